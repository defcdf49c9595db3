// vak::Writer: the adds kept in order until close(), which runs them as
// `vak a` runs (lib/Runs.h) into a new archive of its own name beside the
// target and puts it in the target's place only once every run went
// through. Consecutive adds that take the same switches are one run, with
// their paths as its names, as on one command line. Relies on the update
// driver and dos/ for the files. The paths and names come from the
// caller and are handed to the driver as arguments, which checks them as
// it checks the command line's (stored names never lead outside a
// destination).
#include <algorithm>

#include "dos/Dos.h"
#include "dos/HostFiles.h"
#include "dos/PathNames.h"
#include "format/archive_format.h"
#include "lib/CallScope.h"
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
    std::vector<std::string> names;
};

// The progress of an adding run, file by file (the totals are not known
// before the files are found: 0).
class AddProgress final : public RunObserver {
public:
    AddProgress(const ProgressCallback& callback, std::atomic<bool>& cancel, Progress& progress)
        : callback_(callback), cancel_(cancel), progress_(progress) {}
    void entry_acted_on(const FileHeader& header) override {
        progress_.done_bytes += header.original_size;
        progress_.done_entries += 1;
        name_ = dos::cp437_to_utf8(header.stored_name);
        progress_.entry = &name_;
        if (callback_ && !callback_(progress_)) cancel_ = true;
    }

private:
    const ProgressCallback& callback_;
    std::atomic<bool>& cancel_;
    Progress& progress_;
    std::string name_;
};

}  // namespace

struct Writer::Impl {
    std::string path;
    CreateOptions options;
    std::vector<AddRun> runs;
    bool closed = false;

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

    void take(const std::string& name, bool subdirectories) {
        if (runs.empty() || runs.back().subdirectories != subdirectories) runs.push_back({subdirectories, {}});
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

Writer::~Writer() {
    if (!impl_ || impl_->closed) return;
    try {
        close();
    } catch (...) {
        // A destructor reports nothing; no archive is left behind.
    }
}

Writer Writer::create(const std::string& path, const CreateOptions& options) {
    if (path.empty()) throw Error(Status::usage, "An archive needs a name");
    if (options.method < -1 || options.method > 4)
        throw Error(Status::usage, "No method " + std::to_string(options.method) + " (0 to 4)");
    if (options.level < LEVEL_SLOWEST || options.level > LEVEL_FASTEST)
        throw Error(Status::usage, "No level " + std::to_string(options.level) + " (0 to 10)");
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->options = options;
    return Writer(std::move(impl));
}

void Writer::add(const std::string& path, const std::string& arcname, bool recursive) {
    Impl& impl = *impl_;
    if (impl.closed) throw Error(Status::usage, "The archive is closed");
    if (path.empty()) throw Error(Status::usage, "An empty path");
    detail::ensure_ready();
    dos::HostStat st;
    if (!dos::host_stat(path, st) || st.kind == dos::HostFileKind::missing)
        throw Error(Status::not_found, "No file " + path, path, ERR_CANT_OPEN_SOURCE);
    if (!arcname.empty() && arcname != path)
        throw Error(Status::unsupported, "Storing " + path + " under another name is not supported here", path);
    // A name the command line would read as a list file is given as a path.
    const std::string name = path[0] == '@' ? "./" + path : path;
    impl.take(name, recursive && st.kind == dos::HostFileKind::directory);
}

void Writer::add_data(const std::string& name, const void*, std::size_t, std::int64_t) {
    throw Error(Status::unsupported, "Data added from memory are not supported here", name);
}

void Writer::close() {
    Impl& impl = *impl_;
    if (impl.closed) return;
    impl.closed = true;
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

    Progress progress;
    AddProgress relay(impl.options.progress, scope.cancel(), progress);
    if (impl.options.progress && !impl.options.progress(progress))
        throw Error(Status::cancelled, "Terminated by user", "", ERR_TERMINATED);
    for (const AddRun& run : impl.runs) {
        RunSettings s = impl.settings(run.subdirectories);
        s.observer = &relay;
        const detail::RunOutcome outcome = detail::run_command(scope, s, temp, run.names);
        if (outcome.errors != 0)
            throw Error(Status::io_error,
                        "Errors found adding to " + impl.path +
                            (outcome.messages.empty() ? std::string() : ": " + outcome.messages.back()),
                        "", ERR_ERRORS_FOUND);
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
    if (!dos::rename_file(dos_temp.c_str(), dos_target.c_str()))
        throw Error(Status::io_error, "Can't create " + impl.path, impl.path, ERR_CANT_CREATE_ARCHIVE);
    remove_temp.kept = true;
}

}  // namespace vak
