// vak::Writer: the adds kept in order until close(), which runs them as
// `vak a` runs (lib/Runs.h) into a new archive of its own name beside the
// target and puts it in the target's place only once every run went
// through. Consecutive adds that take the same switches and are read from
// the same directory are one run, with their paths as its names, as on
// one command line. A name of the caller's choosing is given to a run as
// a relative path: from the directory the path ends in that name below
// (read there on a thread of the call's own whose working directory it
// is), else from a staging directory of the writer's where the file is
// linked (or copied) under that name; data from memory are written there.
// Relies on the update driver and dos/ for the files. The paths come from
// the caller and are handed to the driver as arguments, which treats them
// as it treats the command line's; a name to stage under is refused when
// it is absolute or has a ".." component, so nothing is staged outside
// the staging directory.
#include <algorithm>
#include <exception>
#include <thread>

#include "dos/Dos.h"
#include "dos/HostFiles.h"
#include "dos/PathNames.h"
#include "dos/Staging.h"
#include "format/archive_format.h"
#include "lib/CallScope.h"
#include "lib/Progress.h"
#include "lib/Runs.h"
#include "ops/RunObserver.h"

namespace vak {

namespace {

constexpr int LEVEL_SLOWEST = 0;   // -q followed by the infinity sign
constexpr int LEVEL_FASTEST = 10;  // -q9
constexpr int LEVEL_DEFAULT = 6;   // no -q switch, the same as -q5
static_assert(LEVEL_DEFAULT == SPEED_LEVEL_DEFAULT, "the default level is the program's");

// One run of `vak a`: the names it is given and the switches that set it apart.
struct AddRun {
    bool subdirectories = false;  // -s (-S with store_directories)
    std::string directory;        // where the names are read from ("": the caller's working directory)
    std::vector<std::string> names;
};

// A stored name the caller chose, as the relative path it is given as:
// '/' between components, none empty or "." or "..", not absolute.
bool safe_relative_name(const std::string& name) {
    if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos) return false;
    for (std::size_t at = 0; at <= name.size();) {
        std::size_t end = name.find('/', at);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(at, end - at);
        if (part.empty() || part == "." || part == "..") return false;
        at = end + 1;
    }
    return true;
}

std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

struct Writer::Impl {
    std::string path;
    CreateOptions options;
    std::vector<AddRun> runs;
    bool closed = false;
    std::exception_ptr failure;  // why close() wrote nothing; thrown by every later close()
    int exceptions_at_create = 0;  // uncaught when the writer was made
    std::string staging;  // the staging directory, made when first needed

    ~Impl() {
        if (!staging.empty()) dos::remove_host_tree(staging);
    }

    const std::string& staging_directory() {
        // In the system's directory for temporary files, where no tree
        // the writer adds is likely to take it in.
        if (staging.empty() && !dos::make_staging_directory(dos::temporary_host_directory(), "vak-stage-", staging))
            throw Error(Status::unsupported, "Can't make a directory to stage names in", path, ERR_CANT_CREATE_FILE);
        return staging;
    }

    RunSettings settings(bool subdirectories) const {
        RunSettings s = detail::settings_for('A');
        s.keep_host_attributes = options.keep_host;
        s.workers = options.threads;
        if (options.method >= 0) {
            s.pack_method = options.method;
            s.method_chosen = true;
        }
        s.search_limit = SEARCH_LIMIT_DEFAULT;
        if (options.level != LEVEL_DEFAULT) {
            s.speed_level = options.level;
            s.search_limit = std::uint16_t((4096 >> options.level) + 1);
            s.speed_chosen = true;
        }
        s.optimal_parse = options.q_plus;
        s.include_subdirs = subdirectories;
        s.store_directories = subdirectories && options.store_directories;
        return s;
    }

    // Writes the archive and puts it at the path (close()).
    void write();

    void take(const std::string& name, bool subdirectories, const std::string& directory = "") {
        if (runs.empty() || runs.back().subdirectories != subdirectories || runs.back().directory != directory)
            runs.push_back({subdirectories, directory, {}});
        runs.back().names.push_back(name);
    }
};

Writer::Writer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&& other) noexcept {
    if (this != &other) {
        // The archive this writer was making is abandoned, as by the destructor.
        impl_ = std::move(other.impl_);
    }
    return *this;
}

void Writer::discard() {
    if (!impl_) return;
    impl_->closed = true;
    impl_->failure = nullptr;  // abandoned on purpose: a later close() is no error
}

Writer::~Writer() {
    if (!impl_ || impl_->closed) return;
    // Destroyed by an exception on its way out: abandoned.
    if (std::uncaught_exceptions() > impl_->exceptions_at_create) return;
    try {
        close();
    } catch (...) {
        // A destructor reports nothing; no archive is left behind.
    }
}

Writer Writer::create(const std::string& path, const CreateOptions& options) {
    if (path.empty()) throw Error(Status::usage, "An archive needs a name");
    detail::dos_path_of(path, ERR_CANT_CREATE_ARCHIVE);
    if (options.method < -1 || options.method > 4)
        throw Error(Status::usage, "No method " + std::to_string(options.method) + " (0 to 4)");
    if (options.level < LEVEL_SLOWEST || options.level > LEVEL_FASTEST)
        throw Error(Status::usage, "No level " + std::to_string(options.level) + " (0 to 10)");
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->options = options;
    impl->exceptions_at_create = std::uncaught_exceptions();
    return Writer(std::move(impl));
}

void Writer::add(const std::string& path, const std::string& arcname, bool recursive) {
    Impl& impl = *impl_;
    if (impl.closed) throw Error(Status::usage, "The archive is closed");
    if (path.empty()) throw Error(Status::usage, "An empty path");
    // A zero byte would cut the path short and add another file.
    if (path.find('\0') != std::string::npos)
        throw Error(Status::usage, "A path holding a zero byte: " + std::string(path.c_str()) + "...", path,
                    ERR_CANT_OPEN_SOURCE);
    detail::ensure_ready();
    dos::HostStat st;
    if (!dos::host_stat(path, st) || st.kind == dos::HostFileKind::missing)
        throw Error(Status::not_found, "No file " + path, path, ERR_CANT_OPEN_SOURCE);
    const bool subdirectories = recursive && st.kind == dos::HostFileKind::directory;
    const std::string name = without_trailing_slashes(arcname);
    if (name.empty() || name == without_trailing_slashes(path)) {
        // A name the command line would read as a list file is given as a path.
        impl.take(path[0] == '@' ? "./" + path : path, subdirectories);
        return;
    }
    if (!safe_relative_name(name) || name[0] == '@')
        throw Error(Status::unsafe_path, "Not a name to store under: " + arcname, arcname);
    const std::string source = without_trailing_slashes(path);
    if (source.size() > name.size() && source.compare(source.size() - name.size(), name.size(), name) == 0 &&
        source[source.size() - name.size() - 1] == '/') {
        // The name is what the path ends in: read from the directory above it.
        impl.take(name, subdirectories, dos::absolute_host_path(source.substr(0, source.size() - name.size())));
        return;
    }
    const std::string& staging = impl.staging_directory();
    // The file the new archive replaces, wherever the tree holds it, is
    // not staged: under another name it would be added as any other file.
    if (!dos::stage_host_tree(source, staging + "/" + name, recursive, impl.path))
        throw Error(Status::io_error, "Can't stage " + path + " as " + arcname, path, ERR_CANT_CREATE_FILE);
    // The path was that file itself: passed over, as under its own name.
    dos::HostStat staged;
    if (!dos::host_stat(staging + "/" + name, staged) || staged.kind == dos::HostFileKind::missing) return;
    impl.take(name, subdirectories, staging);
}

void Writer::add_data(const std::string& name, const void* data, std::size_t size, std::int64_t mtime_sec) {
    Impl& impl = *impl_;
    if (impl.closed) throw Error(Status::usage, "The archive is closed");
    if (!safe_relative_name(name) || name[0] == '@')
        throw Error(Status::unsafe_path, "Not a name to store under: " + name, name);
    detail::ensure_ready();
    const std::string& staging = impl.staging_directory();
    if (!dos::write_staged_file(staging + "/" + name, data, size, mtime_sec))
        throw Error(Status::io_error, "Can't stage the data of " + name, name, ERR_CANT_CREATE_FILE);
    impl.take(name, false, staging);
}

void Writer::close() {
    Impl& impl = *impl_;
    if (impl.closed) {
        // A close that failed wrote nothing: each close after it says so again.
        if (impl.failure) std::rethrow_exception(impl.failure);
        return;
    }
    impl.closed = true;
    try {
        impl.write();
    } catch (...) {
        impl.failure = std::current_exception();
        throw;
    }
}

void Writer::Impl::write() {
    Impl& impl = *this;
    detail::CallScope scope;
    // The new archive under a name of its own beside the target.
    const std::string dos_target = dos::argument_to_cp437(impl.path.c_str());
    const std::string dos_dir = dos_target.substr(0, dos::base_name_start(dos_target));
    dos::File placeholder;
    std::string dos_temp;
    if (!placeholder.create_unique(dos_dir, "VKW", ".VAK", dos_temp))
        throw Error(Status::io_error, "Can't create an archive in " + (dos_dir.empty() ? std::string(".") : dos_dir),
                    impl.path, ERR_CANT_CREATE_ARCHIVE);
    placeholder.close();  // the run takes its own lock on it
    const std::string temp = dos::cp437_to_utf8(dos_temp.c_str());
    struct RemoveUnlessKept {
        std::string dos_path;
        bool kept = false;
        ~RemoveUnlessKept() {
            if (!kept) dos::remove_file(dos_path.c_str());
        }
    } remove_temp{dos_temp};

    // The totals are not known before the files are found: 0.
    Progress progress;
    detail::ProgressRelay relay(impl.options.progress, scope.cancel(), progress);
    if (!relay.ask()) {
        relay.rethrow_failure();
        throw Error(Status::cancelled, "Terminated by user", "", ERR_TERMINATED);
    }
    const std::string archive = dos::absolute_host_path(temp);
    // The file at the path, which the new archive replaces, is no file to add.
    const std::string replaced = dos::argument_to_cp437(dos::absolute_host_path(impl.path).c_str());
    for (const AddRun& run : impl.runs) {
        RunSettings s = impl.settings(run.subdirectories);
        s.observer = &relay;
        s.replaced_archive = replaced;
        detail::RunOutcome outcome;
        if (run.directory.empty()) {
            outcome = detail::with_progress(relay, [&] { return detail::run_command(scope, s, archive, run.names); });
        } else {
            // The run reads its names from its directory, on a thread of
            // its own that has it as its working directory.
            std::exception_ptr failure;
            const ProgressCallback& callback = impl.options.progress;
            std::thread worker([&] {
                try {
                    detail::CallScope own;
                    const dos::ThreadDirectory there(run.directory);
                    if (!there.ok())
                        throw Error(Status::unsupported, "Can't read names from " + run.directory, run.directory,
                                    ERR_CANT_OPEN_SOURCE);
                    detail::ProgressRelay own_relay(callback, own.cancel(), progress);
                    RunSettings here = s;
                    here.observer = &own_relay;
                    outcome = detail::with_progress(own_relay,
                                                    [&] { return detail::run_command(own, here, archive, run.names); });
                } catch (...) {
                    failure = std::current_exception();
                }
            });
            worker.join();
            if (failure) std::rethrow_exception(failure);
        }
        if (outcome.errors != 0) {
            // The first line that says what could not be done.
            std::string first;
            for (const std::string& line : outcome.messages)
                if (first.empty() && (line.find("Can't") != std::string::npos || line.rfind("ADD:", 0) == 0))
                    first = line;
            Error error(Status::io_error,
                        std::to_string(outcome.errors) + (outcome.errors == 1 ? " error" : " errors") + " adding to " +
                            impl.path + (first.empty() ? std::string() : ": " + first),
                        "", ERR_ERRORS_FOUND);
            error.with_messages(outcome.messages);
            throw error;
        }
    }
    dos::File check;
    const bool written = check.open(dos_temp.c_str(), dos::File::Mode::read) && check.length() > 0;
    check.close();
    if (!written) {
        // Nothing was added: an archive that holds no entry.
        dos::File out;
        if (!out.open(dos_temp.c_str(), dos::File::Mode::create) || !write_archive_header(out, ArchiveHeader{}) ||
            !write_archive_trailer(out) || !out.close())
            throw Error(Status::io_error, "Can't write " + impl.path, impl.path, ERR_CANT_WRITE_ARCHIVE);
    }
    // The permissions of the archive it replaces, or those of a new file.
    dos::take_permissions_of(dos_temp.c_str(), dos_target.c_str());
    if (!dos::rename_file(dos_temp.c_str(), dos_target.c_str()))
        throw Error(Status::io_error, "Can't create " + impl.path, impl.path, ERR_CANT_CREATE_ARCHIVE);
    remove_temp.kept = true;
}

}  // namespace vak
