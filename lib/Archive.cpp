// vak::Archive: the walk of an archive's records (the listing command run
// with an observer that keeps each entry), the data of one entry read
// through the decoder with its CRC checked, and extraction and testing as
// the x, e and t commands. Relies on the update driver (lib/Runs.h), the
// record readers and the entry data reader. Archives are untrusted: the
// walk is the listing's, which checks every record, and an entry's data
// are read within the sizes its header gives.
#include <algorithm>
#include <cstring>

#include "dos/Dos.h"
#include "format/Crc32.h"
#include "format/HostBlock.h"
#include "lib/CallScope.h"
#include "lib/Runs.h"
#include "ops/Listing.h"
#include "unpack/EntryReader.h"
#include "unpack/Unpack.h"

namespace vak {

Error::Error(Status status, const std::string& message, std::string entry, int exit_code)
    : std::runtime_error(message), status_(status), entry_(std::move(entry)), exit_code_(exit_code) {}

const char* version() { return VAK_VERSION; }

EntryStream::~EntryStream() = default;
InputStream::~InputStream() = default;

namespace {

// What an entry needs to be read again: its header as the walk read it
// and where its data begin.
struct Located {
    FileHeader header;
    std::uint64_t data_offset = 0;
};

std::int64_t seconds_of(std::uint16_t date, std::uint16_t time) {
    long long seconds = 0;
    return dos::seconds_of_dos_time(dos::DosDateTime{time, date}, seconds) ? seconds : 0;
}

// Keeps the walk of the listing command.
class EntryCollector final : public ListingObserver {
public:
    std::vector<Entry> entries;
    std::vector<Located> located;  // index for index with entries
    std::string comment_text, label;
    bool envelope_seen = false;

    void entry(JsonEntryKind kind, const FileHeader& record, const HostAttributes* host,
               const std::string* link_target, std::uint64_t data_offset) override {
        Entry e;
        e.name = dos::cp437_to_utf8(record.stored_name);
        e.dos_date = record.dos_date;
        e.dos_time = record.dos_time;
        e.attributes = record.attributes;
        e.mtime_sec = seconds_of(record.dos_date, record.dos_time);
        switch (kind) {
        case JsonEntryKind::label:
            e.kind = Kind::label;
            if (label.empty()) label = e.name;
            break;
        case JsonEntryKind::directory: e.kind = Kind::directory; break;
        case JsonEntryKind::link: e.kind = Kind::link; break;
        case JsonEntryKind::file: e.kind = Kind::file; break;
        }
        if (kind == JsonEntryKind::file || kind == JsonEntryKind::link) {
            e.size = record.original_size;
            e.packed_size = record.packed_size;
            e.method = compression_method(record);
            e.crc = record.crc;
        }
        if (host) {
            e.host_name = host->path;
            if (host->has_mode) e.mode = host->mode;
            if (host->has_time) {
                e.mtime_sec = host->seconds;
                e.mtime_nsec = host->nanoseconds;
            }
        }
        if (link_target) e.link_target = *link_target;
        e.index = entries.size();
        entries.push_back(std::move(e));
        located.push_back({record, data_offset});
    }
    void comment(const std::string& cp437_text) override {
        comment_text = dos::cp437_text_to_utf8(cp437_text.data(), cp437_text.size());
    }
    void envelope() override { envelope_seen = true; }
};

std::string lower_dos(std::string name) {
    for (char& c : name) {
        if (c == '\\') c = '/';
        c = char(dos::cp437_upper(static_cast<std::uint8_t>(c)));
    }
    return name;
}

}  // namespace

struct Archive::Impl {
    std::string path;
    ReadOptions options;
    std::vector<Entry> entries;
    std::vector<Located> located;
    std::string comment, label;
    Envelope envelope = Envelope::none;
    std::unique_ptr<Unpacker> unpacker;
    std::string spool;  // a spooled stream's file, removed with the archive
    ~Impl() {
        if (!spool.empty()) dos::remove_file(dos::argument_to_cp437(spool.c_str()).c_str());
    }
};

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

Archive Archive::open(const std::string& path, const ReadOptions& options) {
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->options = options;
    detail::CallScope scope;
    EntryCollector collector;
    RunSettings s = detail::settings_for('V');
    s.json_listing = true;
    s.listing_observer = &collector;
    s.include_subdirs = true;
    s.dos_view = !options.exact_host;
    s.workers = 1;
    detail::RunOutcome outcome;
    try {
        outcome = detail::run_command(scope, s, path, {});
    } catch (const Error& e) {
        // No file at all is a name not found, not a failure to read one.
        if (e.exit_code() == ERR_CANT_OPEN_ARCHIVE && !dos::exists(dos::argument_to_cp437(path.c_str()).c_str()))
            throw Error(Status::not_found, e.what(), path, e.exit_code());
        throw;
    }
    if (outcome.errors != 0)
        throw Error(Status::bad_archive,
                    path + ": " + (outcome.messages.empty() ? std::string("damaged") : outcome.messages.back()), "",
                    ERR_ERRORS_FOUND);
    impl->entries = std::move(collector.entries);
    impl->located = std::move(collector.located);
    impl->comment = std::move(collector.comment_text);
    impl->label = std::move(collector.label);
    impl->envelope = collector.envelope_seen ? Envelope::verified : Envelope::none;
    return Archive(std::move(impl));
}

const std::vector<Entry>& Archive::entries() const { return impl_->entries; }

const Entry* Archive::find(const std::string& name) const {
    for (const Entry& e : impl_->entries)
        if (!e.host_name.empty() && e.host_name == name) return &e;
    const std::string wanted = lower_dos(dos::argument_to_cp437(name.c_str()));
    for (const Entry& e : impl_->entries)
        if (lower_dos(dos::argument_to_cp437(e.name.c_str())) == wanted) return &e;
    return nullptr;
}

std::string Archive::comment() const { return impl_->comment; }
std::string Archive::label() const { return impl_->label; }
Archive::Envelope Archive::envelope() const { return impl_->envelope; }

}  // namespace vak
