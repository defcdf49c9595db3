// OutputTree (see OutputTree.h): the directories of a target opened one
// by one beneath the destination without following links, and the
// temporary file of the entry being written.
//
// Relies on openat/fstatat/mkdirat/renameat/linkat/unlinkat and the name
// forms of HostNames.h. The relative names come from archives and are
// untrusted: a component is only ever looked up in, made in or opened from
// the directory opened before it, with O_NOFOLLOW, so a link planted at
// any point is met as a link and refused (or, at the target name,
// replaced), never crossed.
#include "dos/OutputTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "dos/HostFiles.h"
#include "dos/HostNames.h"

namespace dos {

namespace {

// A seed for temporary names that differs between processes; the process
// id is asked for once.
unsigned process_seed() {
    static const unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u;
    return seed;
}

constexpr int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The run's temporary file, should the program end before it was put in
// place or removed (a fatal error ends through the exit routines). There
// is at most one: the file being written.
OutputTree::State* pending_output = nullptr;

void remove_temp(OutputTree::State& s) {
    if (s.temp_fd >= 0) close(s.temp_fd);
    if (!s.temp.empty()) unlinkat(s.dir_fd, s.temp.c_str(), 0);
    s.temp_fd = -1;
    s.temp.clear();
    if (pending_output == &s) pending_output = nullptr;
}

void remove_pending_output() {
    if (pending_output) remove_temp(*pending_output);
}

bool separates(const OutputTree::State& s, char c) { return c == '/' || (!s.exact && c == '\\'); }

void close_dir(OutputTree::State& s) {
    if (s.dir_fd >= 0 && s.dir_fd != s.root_fd) close(s.dir_fd);
    s.dir_fd = -1;
    s.dir_rel.clear();
    s.dir_key_known = false;
}

// The identity of the open directory fd, asked of the host once for the
// directory kept open; false when the host cannot tell it.
bool key_of(OutputTree::State& s, int fd, DirectoryKey& key) {
    if (fd == s.dir_fd && s.dir_key_known) {
        key = s.dir_key;
        return true;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    key = DirectoryKey{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    if (fd == s.dir_fd) {
        s.dir_key = key;
        s.dir_key_known = true;
    }
    return true;
}

void note_made_in(OutputTree::State& s, int fd, const std::string& host_name) {
    DirectoryKey key;
    if (s.index && key_of(s, fd, key)) s.index->note(key, host_name);
}

// Makes every missing directory of the host path (the destination the
// user named: its own links are followed), outermost first.
void make_host_directories(const std::string& host) {
    for (std::size_t at = host.find('/', 1); at != std::string::npos; at = host.find('/', at + 1))
        mkdir(host.substr(0, at).c_str(), 0777);
    mkdir(host.c_str(), 0777);
}

// The destination, opened once it exists; made first when make is set.
int root_fd(OutputTree::State& s, bool make) {
    if (s.root_fd >= 0) return s.root_fd;
    std::string host = ".";
    if (!s.dest.empty() && !detail::host_path(s.dest.c_str(), host)) {
        s.error = ENOENT;
        return -1;
    }
    s.root_fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (s.root_fd < 0 && errno == ENOENT && make) {
        make_host_directories(host);
        s.root_fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (s.root_fd < 0) s.error = errno;
    return s.root_fd;
}

// Finds the DOS name in the directory dir_fd (key: its DOS path): the
// exact host form, else a match without regard to case. False when
// neither exists (s.error ENOENT; host_name is then the form to create) or
// the lookup failed.
bool find_name(OutputTree::State& s, int dir_fd, const std::string& dos_name, std::string& host_name,
               struct stat& st) {
    if (s.exact) {
        host_name = dos_name;
        if (fstatat(dir_fd, host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
        s.error = errno;
        return false;
    }
    if (!detail::host_form_of_dos_name(dos_name.c_str(), host_name)) {
        s.error = EINVAL;
        return false;
    }
    if (fstatat(dir_fd, host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    s.error = errno;
    if (errno != ENOENT) return false;
    DirectoryKey key;
    const std::string match = s.index && key_of(s, dir_fd, key) ? s.index->find(dir_fd, key, dos_name)
                                                                : detail::case_match_at(dir_fd, dos_name);
    if (match.empty() || match == host_name || fstatat(dir_fd, match.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    host_name = match;
    return true;
}

void note_made(OutputTree::State& s, const std::string& host_name) { note_made_in(s, s.dir_fd, host_name); }

OutputFailure host_refused(OutputTree::State& s) {
    if (s.error == 0) s.error = errno;
    return OutputFailure::host_refused;
}

// Opens the directories of rel, making the missing ones when make is set,
// into s.dir_fd, and leaves the final component in last. A directory that
// is missing while make is clear leaves s.dir_fd at -1 with no failure.
// The directory of the last target stays open: a target beside it costs
// no walk. That directory was reached without crossing a link, and a run
// never removes a directory, so it is still the one the walk would find.
OutputFailure open_directories(OutputTree::State& s, const char* rel, bool make, std::string& last) {
    s.error = 0;
    const char* final_part = rel;
    for (const char* p = rel; *p; ++p)
        if (is_separator(*p)) final_part = p + 1;
    if (s.dir_fd >= 0 && s.dir_rel.compare(0, std::string::npos, rel, final_part - rel) == 0) {
        last = final_part;
        return OutputFailure::none;
    }
    close_dir(s);
    int fd = root_fd(s, make);
    if (fd < 0) return s.error == ENOENT && !make ? OutputFailure::none : OutputFailure::host_refused;
    std::string component, host;
    last.clear();
    for (const char* p = rel;;) {
        while (separates(s, *p)) ++p;
        const char* end = p;
        while (*end && !separates(s, *end)) ++end;
        component.assign(p, end);
        if (*end == '\0') {
            last = component;  // empty after a final separator: a directory
            s.dir_fd = fd;
            s.dir_rel.assign(rel, final_part);
            return OutputFailure::none;
        }
        p = end;
        if (component == ".") continue;
        struct stat st;
        if (!find_name(s, fd, component, host, st)) {
            if (s.error != ENOENT || !make) {
                if (fd != s.root_fd) close(fd);
                return s.error == ENOENT ? OutputFailure::none : OutputFailure::host_refused;
            }
            if (mkdirat(fd, host.c_str(), 0777) == 0) note_made_in(s, fd, host);
            else if (errno != EEXIST) s.error = errno;
            st.st_mode = S_IFDIR;
        }
        OutputFailure failure = S_ISLNK(st.st_mode)  ? OutputFailure::link_in_path
                                : !S_ISDIR(st.st_mode) ? OutputFailure::file_in_path
                                                       : OutputFailure::none;
        const int next = failure == OutputFailure::none ? openat(fd, host.c_str(), DIRECTORY_FLAGS) : -1;
        if (next < 0 && failure == OutputFailure::none) {
            failure = errno == ELOOP ? OutputFailure::link_in_path
                      : errno == ENOTDIR ? OutputFailure::file_in_path
                                         : host_refused(s);
        }
        if (fd != s.root_fd) close(fd);
        if (failure != OutputFailure::none) return failure;
        fd = next;
    }
}

// Resolves the target rel into s (kind none when it does not exist).
OutputFailure resolve_target(OutputTree::State& s, const char* rel, bool make) {
    s.target = TargetInfo{};
    s.rel = rel;
    std::string last;
    const OutputFailure failure = open_directories(s, rel, make, last);
    s.name_is_new = true;
    s.replaced_mode = s.new_mode;
    if (failure != OutputFailure::none || s.dir_fd < 0) {
        s.rel.clear();
        return failure;
    }
    if (last.empty() || last == ".") {
        s.error = EISDIR;
        return OutputFailure::directory_in_way;
    }
    struct stat st;
    if (!find_name(s, s.dir_fd, last, s.name, st)) return s.error == ENOENT ? OutputFailure::none : OutputFailure::host_refused;
    s.name_is_new = false;
    TargetInfo& info = s.target;
    info.when = detail::dos_time_from_host(st.st_mtim.tv_sec);
    info.kind = S_ISREG(st.st_mode)   ? TargetKind::regular
                : S_ISDIR(st.st_mode) ? TargetKind::directory
                                      : TargetKind::special;
    info.read_only = S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR);
    info.is_protected = s.has_protected && std::uint64_t(st.st_dev) == s.protected_dev &&
                        std::uint64_t(st.st_ino) == s.protected_ino;
    if (S_ISREG(st.st_mode)) s.replaced_mode = st.st_mode & 07777;
    return OutputFailure::none;
}

}  // namespace

OutputTree::OutputTree(const std::string& dest, std::unique_ptr<CaseIndex> index) {
    state_.dest = dest;
    state_.index = std::move(index);
    state_.new_mode = 0666 & ~mode_t(creation_mask());
    state_.temp_seed = process_seed() ^ tick_count();
}

OutputTree::~OutputTree() {
    remove_temp(state_);
    close_dir(state_);
    if (state_.root_fd >= 0) close(state_.root_fd);
}

void OutputTree::protect(const char* dos_path) {
    std::string host;
    struct stat st;
    if (detail::host_path(dos_path, host) && stat(host.c_str(), &st) == 0) {
        state_.protected_dev = st.st_dev;
        state_.protected_ino = st.st_ino;
        state_.has_protected = true;
    }
}

OutputFailure OutputTree::look(const char* rel, TargetInfo& info) {
    const OutputFailure failure = resolve_target(state_, rel, false);
    info = state_.target;
    return failure;
}

namespace {

std::string next_temp_name(OutputTree::State& s) {
    std::string name = ".VAK";
    for (unsigned k = 0, w = s.temp_seed; k < 6; ++k, w >>= 4) name += "0123456789ABCDEF"[w & 15];
    s.temp_seed = s.temp_seed * 1103515245u + 12345u;
    return name + ".$$$";
}

// Files without a name are linked in through /proc/self/fd; the host
// without it (or a file system without them) gets named temporary files.
bool unnamed_files_work(OutputTree::State& s) {
    if (s.unnamed_files == 0) s.unnamed_files = access("/proc/self/fd", X_OK) == 0 ? 1 : 2;
    return s.unnamed_files == 1;
}

void hold_temp(OutputTree::State& s, int fd, const std::string& name) {
    s.temp = name;
    s.temp_fd = fd;
    pending_output = &s;
    static const bool registered = std::atexit(remove_pending_output) == 0;
    (void)registered;
}

// Links the open unnamed temporary file under name in its directory.
bool link_unnamed(OutputTree::State& s, const std::string& name) {
    char path[32] = "/proc/self/fd/";
    char* end = path + 14;
    char digits[12];
    int n = 0;
    for (unsigned v = static_cast<unsigned>(s.temp_fd); n == 0 || v != 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    while (n > 0) *end++ = digits[--n];
    *end = '\0';
    return linkat(AT_FDCWD, path, s.dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Gives the unnamed temporary file a temporary name.
bool name_unnamed(OutputTree::State& s) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::string name = next_temp_name(s);
        if (link_unnamed(s, name)) {
            s.temp = name;
            return true;
        }
        if (errno != EEXIST) break;
    }
    s.error = errno;
    return false;
}

}  // namespace

OutputFailure OutputTree::begin(const char* rel) {
    State& s = state_;
    remove_temp(s);
    // A target just looked at, with its directories there, needs no second walk.
    if (s.dir_fd < 0 || s.rel != rel) {
        const OutputFailure failure = resolve_target(s, rel, true);
        if (failure != OutputFailure::none) return failure;
    }
    if (s.target.kind == TargetKind::directory) return OutputFailure::directory_in_way;
    if (s.target.read_only) return OutputFailure::read_only;
    detail::ignore_file_size_signal();
    // A new target is written to a file without a name, linked under the
    // target's name only when complete (nothing is ever left behind, and
    // the directory is changed once); else to a named temporary file.
    if (s.name_is_new && unnamed_files_work(s)) {
        const int fd = openat(s.dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            hold_temp(s, fd, "");
            return OutputFailure::none;
        }
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) s.unnamed_files = 2;
    }
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::string name = next_temp_name(s);
        const int fd = openat(s.dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            hold_temp(s, fd, name);
            return OutputFailure::none;
        }
        if (errno != EEXIST) break;
    }
    return host_refused(s);
}

std::size_t OutputTree::write(const std::uint8_t* bytes, std::size_t n) {
    State& s = state_;
    std::size_t done = 0;
    while (s.temp_fd >= 0 && done < n) {
        const ssize_t r = ::write(s.temp_fd, bytes + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            s.error = r < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(r);
    }
    return done;
}

namespace {

// Gives the open temporary file its attributes, permissions and time.
void settle_temp(OutputTree::State& s, std::uint8_t attributes, DosDateTime when) {
    const bool stamped = std::exchange(s.stamped, false);
    const HostStamp& stamp = s.host_stamp;
    // With exact permissions the read-only bit is theirs to give.
    const std::uint8_t kept = stamped && stamp.has_mode ? attributes & ~ATTR_READ_ONLY : attributes;
    detail::set_new_file_attributes(s.temp_fd, s.name[0] == '.', kept, s.replaced_mode);
    if (stamped && stamp.has_mode) fchmod(s.temp_fd, stamp.mode);
    if (stamped && stamp.has_time) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {stamp.seconds, stamp.nanoseconds}};
        futimens(s.temp_fd, times);
    } else {
        detail::set_open_file_time(s.temp_fd, when);
    }
}

// Links an unnamed temporary file straight under the new target's name;
// false when the file is to be put in place by name instead (it has a
// name, or something took the target's name meanwhile), else true with
// the outcome in result (on failure the file is gone).
bool linked_in_place(OutputTree::State& s, OutputFailure& result) {
    if (s.temp_fd < 0 || !s.temp.empty()) return false;
    result = OutputFailure::host_refused;
    if (!link_unnamed(s, s.name)) {
        if (errno == EEXIST) return false;
        s.error = errno;
        remove_temp(s);
        return true;
    }
    const int fd = s.temp_fd;
    s.temp_fd = -1;
    pending_output = nullptr;
    if (close(fd) != 0) {
        s.error = errno;
        unlinkat(s.dir_fd, s.name.c_str(), 0);
        return true;
    }
    result = OutputFailure::none;
    return true;
}

// Gives the settled temporary file a name when it has none and closes it;
// false (the file removed) when that fails.
bool finish_temp(OutputTree::State& s) {
    if (s.temp_fd < 0) return false;
    if (s.temp.empty() && !name_unnamed(s)) {
        remove_temp(s);
        return false;
    }
    const int fd = s.temp_fd;
    s.temp_fd = -1;
    if (close(fd) == 0) return true;
    s.error = errno;
    remove_temp(s);
    return false;
}

}  // namespace

OutputFailure OutputTree::commit(std::uint8_t attributes, DosDateTime when) {
    State& s = state_;
    s.error = 0;
    if (s.temp_fd < 0) return host_refused(s);
    settle_temp(s, attributes, when);
    OutputFailure linked;
    if (linked_in_place(s, linked)) {
        if (linked != OutputFailure::none) return linked;
        note_made(s, s.name);
        s.rel.clear();
        return linked;
    }
    if (!finish_temp(s)) return host_refused(s);
    if (renameat(s.dir_fd, s.temp.c_str(), s.dir_fd, s.name.c_str()) != 0) {
        s.error = errno;
        remove_temp(s);
        return OutputFailure::host_refused;
    }
    s.temp.clear();
    pending_output = nullptr;
    if (s.name_is_new) note_made(s, s.name);
    s.rel.clear();
    return OutputFailure::none;
}

OutputFailure OutputTree::commit_beside(std::uint8_t attributes, DosDateTime when, std::string& suffix) {
    State& s = state_;
    s.error = 0;
    if (s.temp_fd < 0) return host_refused(s);
    settle_temp(s, attributes, when);
    if (!finish_temp(s)) return host_refused(s);
    for (char k = '0'; k <= '9'; ++k) {
        suffix = ".BAD";
        if (k > '0') suffix += k;
        const std::string name = s.name + suffix;
        // A second link fails when the name is taken, whatever stands
        // there; the temporary name then goes.
        if (linkat(s.dir_fd, s.temp.c_str(), s.dir_fd, name.c_str(), 0) == 0) {
            remove_temp(s);
            note_made(s, name);
            s.rel.clear();
            return OutputFailure::none;
        }
        if (errno != EEXIST) break;
    }
    s.error = errno;
    remove_temp(s);
    return OutputFailure::host_refused;
}

void OutputTree::discard() { remove_temp(state_); }

namespace {

// The index of a split-off tree: it finds nothing (its target is resolved
// already) and passes the names it makes on to its parent's index.
class NotingIndex final : public CaseIndex {
public:
    explicit NotingIndex(CaseIndex* parent) : parent_(parent) {}
    std::string find(int, DirectoryKey, const std::string&) override { return {}; }
    void note(DirectoryKey key, const std::string& host_name) override {
        if (parent_) parent_->note(key, host_name);
    }

private:
    CaseIndex* parent_;
};

}  // namespace

std::unique_ptr<OutputTree> OutputTree::split_off() {
    State& s = state_;
    auto part = std::make_unique<OutputTree>(s.dest, std::make_unique<NotingIndex>(s.index.get()));
    State& p = part->state_;
    // The directory stays open here for the targets that follow in it; the
    // part has a descriptor of its own.
    p.dir_fd = fcntl(s.dir_fd, F_DUPFD_CLOEXEC, 0);
    p.dir_rel = s.dir_rel;
    p.dir_key = s.dir_key;
    p.dir_key_known = s.dir_key_known;
    p.exact = s.exact;
    p.new_mode = s.new_mode;
    p.unnamed_files = s.unnamed_files;
    p.rel = s.rel;
    p.name = s.name;
    p.name_is_new = s.name_is_new;
    p.target = s.target;
    p.replaced_mode = s.replaced_mode;
    p.stamped = std::exchange(s.stamped, false);
    p.host_stamp = s.host_stamp;
    p.temp = std::exchange(s.temp, std::string());
    p.temp_fd = std::exchange(s.temp_fd, -1);
    s.rel.clear();
    if (pending_output == &s) pending_output = nullptr;
    return part;
}

void OutputTree::use_host_stamp(const HostStamp& stamp) {
    state_.host_stamp = stamp;
    state_.stamped = true;
}

OutputTree::OutputTree(const std::string& dest, ExactNames) : OutputTree(dest, nullptr) { state_.exact = true; }

namespace {

void set_time_at(int dir_fd, const char* name, const HostStamp& stamp) {
    if (!stamp.has_time) return;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {stamp.seconds, stamp.nanoseconds}};
    utimensat(dir_fd, name, times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

OutputFailure OutputTree::make_link(const char* rel, const std::string& text, const HostStamp& stamp) {
    State& s = state_;
    remove_temp(s);
    const OutputFailure failure = resolve_target(s, rel, true);
    s.rel.clear();
    if (failure != OutputFailure::none) return failure;
    if (s.target.kind == TargetKind::directory) return OutputFailure::directory_in_way;
    unsigned v = process_seed() ^ tick_count();
    for (int attempt = 0; attempt < 64; ++attempt, v = v * 1103515245u + 12345u) {
        std::string temp = ".VAK";
        for (unsigned k = 0, w = v; k < 6; ++k, w >>= 4) temp += "0123456789ABCDEF"[w & 15];
        temp += ".$$$";
        if (symlinkat(text.c_str(), s.dir_fd, temp.c_str()) != 0) {
            if (errno == EEXIST) continue;
            return host_refused(s);
        }
        if (renameat(s.dir_fd, temp.c_str(), s.dir_fd, s.name.c_str()) != 0) {
            s.error = errno;
            unlinkat(s.dir_fd, temp.c_str(), 0);
            return OutputFailure::host_refused;
        }
        if (s.name_is_new) note_made(s, s.name);
        set_time_at(s.dir_fd, s.name.c_str(), stamp);
        return OutputFailure::none;
    }
    return host_refused(s);
}

OutputFailure OutputTree::stamp_directory(const char* rel, const HostStamp& stamp) {
    State& s = state_;
    s.rel.clear();
    std::string last, host;
    const OutputFailure failure = open_directories(s, rel, false, last);
    if (failure != OutputFailure::none || s.dir_fd < 0) return failure;
    struct stat st;
    if (last.empty() || !find_name(s, s.dir_fd, last, host, st)) return OutputFailure::none;
    if (!S_ISDIR(st.st_mode)) return S_ISLNK(st.st_mode) ? OutputFailure::link_in_path : OutputFailure::file_in_path;
    const int fd = openat(s.dir_fd, host.c_str(), DIRECTORY_FLAGS);
    if (fd < 0) return host_refused(s);
    if (stamp.has_mode) fchmod(fd, stamp.mode);
    if (stamp.has_time) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {stamp.seconds, stamp.nanoseconds}};
        futimens(fd, times);
    }
    close(fd);
    return OutputFailure::none;
}

OutputFailure OutputTree::make_directory(const char* rel, std::uint8_t attributes, bool& made) {
    State& s = state_;
    made = false;
    s.rel.clear();
    std::string last, host;
    OutputFailure failure = open_directories(s, rel, true, last);
    if (failure != OutputFailure::none) return failure;
    if (last.empty() || last == ".") return OutputFailure::none;
    struct stat st;
    if (find_name(s, s.dir_fd, last, host, st))
        return S_ISLNK(st.st_mode)  ? OutputFailure::link_in_path
               : !S_ISDIR(st.st_mode) ? OutputFailure::file_in_path
                                      : OutputFailure::none;
    if (s.error != ENOENT) return OutputFailure::host_refused;
    if (mkdirat(s.dir_fd, host.c_str(), 0777) != 0) return errno == EEXIST ? OutputFailure::none : host_refused(s);
    note_made(s, host);
    made = true;
    const int fd = openat(s.dir_fd, host.c_str(), DIRECTORY_FLAGS);
    const bool set = fd >= 0 && detail::set_open_file_attributes(fd, host[0] == '.', attributes);
    if (fd >= 0) close(fd);
    if (set) return OutputFailure::none;
    s.error = EPERM;
    return OutputFailure::host_refused;
}

const char* OutputTree::error_text() const { return std::strerror(state_.error); }

const char* output_failure_text(OutputFailure failure, const OutputTree& tree) {
    switch (failure) {
    case OutputFailure::link_in_path: return "a symbolic link stands in its path";
    case OutputFailure::file_in_path: return "a file stands where a directory is needed";
    case OutputFailure::directory_in_way: return "a directory stands at its name";
    case OutputFailure::read_only: return "the file there is read-only";
    default: return tree.error_text();
    }
}

}  // namespace dos
