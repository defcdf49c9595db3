// vak::Archive: the walk of an archive's records (the listing command run
// with an observer that keeps each entry), the data of one entry read
// through the decoder with its CRC checked, and extraction and testing as
// the x, e and t commands. Relies on the update driver (lib/Runs.h), the
// record readers and the entry data reader. Archives are untrusted: the
// walk is the listing's, which checks every record, and an entry's data
// are read within the sizes its header gives.
#include <algorithm>
#include <cstring>
#include <set>

#include "dos/Dos.h"
#include "envelope/Envelope.h"
#include "format/Crc32.h"
#include "format/HostBlock.h"
#include "lib/CallScope.h"
#include "lib/Progress.h"
#include "lib/Runs.h"
#include "dos/Staging.h"
#include "ops/Listing.h"
#include "ops/RunObserver.h"
#include "unpack/EntryReader.h"
#include "unpack/Unpack.h"

namespace vak {

Error::Error(Status status, const std::string& message, std::string entry, int exit_code)
    : std::runtime_error(message), status_(status), entry_(std::move(entry)), exit_code_(exit_code) {}

const char* version() { return VAK_VERSION; }

EntryStream::~EntryStream() = default;
InputStream::~InputStream() = default;

namespace {

// What an entry needs to be read again: what its header says about its
// data, as the walk read it, and where they begin.
struct Located {
    EntryData data;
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
    bool cut_short_seen = false;
    std::uint64_t envelope_at = 0, first_record_at = 0;
    // Told each entry as it is walked, when the caller asked for progress.
    detail::ProgressRelay* relay = nullptr;
    Progress* progress = nullptr;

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
        located.push_back({entry_data_of(record), data_offset});
        if (relay) {
            // A false answer raises the call's cancel flag, which ends the walk.
            progress->done_entries = entries.size();
            progress->done_bytes += entries.back().size;
            progress->entry = &entries.back().name;
            relay->ask();
            progress->entry = nullptr;
        }
    }
    void comment(const std::string& cp437_text) override {
        comment_text = dos::cp437_text_to_utf8(cp437_text.data(), cp437_text.size());
    }
    void cut_short() override { cut_short_seen = true; }
    void envelope(std::uint64_t record_offset, std::uint64_t first_record_offset) override {
        if (envelope_seen) return;
        envelope_seen = true;
        envelope_at = record_offset;
        first_record_at = first_record_offset;
    }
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
    std::uint64_t envelope_at = 0, first_record_at = 0;
    ReadOptions options;
    std::vector<Entry> entries;
    std::vector<Located> located;
    std::string comment, label;
    Envelope envelope = Envelope::none;
    std::unique_ptr<Unpacker> unpacker;  // for read(), with file
    dos::File file;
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
    // The totals are not known before the walk: 0.
    Progress progress;
    detail::ProgressRelay relay(options.progress, scope.cancel(), progress);
    if (!relay.ask()) {
        relay.rethrow_failure();
        throw Error(Status::cancelled, "Terminated by user", "", ERR_TERMINATED);
    }
    EntryCollector collector;
    collector.relay = &relay;
    collector.progress = &progress;
    RunSettings s = detail::settings_for('V');
    s.json_listing = true;
    s.listing_observer = &collector;
    // -s: the stored directories are listed too.
    s.include_subdirs = true;
    s.dos_view = !options.exact_host;
    s.workers = 1;
    detail::RunOutcome outcome;
    try {
        outcome = detail::with_progress(relay, [&] { return detail::run_command(scope, s, path, {}); });
    } catch (const Error& e) {
        // No file at all is a name not found, not a failure to read one.
        if (e.exit_code() == ERR_CANT_OPEN_ARCHIVE && e.status() == Status::io_error &&
            !dos::exists(dos::argument_to_cp437(path.c_str()).c_str()))
            throw Error(Status::not_found, e.what(), path, e.exit_code());
        throw;
    }
    // An archive without its end marker may have lost entries: it is not
    // taken as whole. The other errors a walk counts (a damaged link
    // text, a host block that is not its entry's) leave the entry listed.
    if (collector.cut_short_seen) {
        std::string why = "may be truncated: its end marker is missing";
        for (const std::string& line : outcome.messages)
            if (line.find("truncated") != std::string::npos) why = line;
        throw Error(Status::bad_archive, why, "", ERR_ERRORS_FOUND);
    }
    impl->entries = std::move(collector.entries);
    impl->located = std::move(collector.located);
    impl->comment = std::move(collector.comment_text);
    impl->label = std::move(collector.label);
    impl->envelope = collector.envelope_seen ? Envelope::unknown : Envelope::none;
    impl->envelope_at = collector.envelope_at;
    impl->first_record_at = collector.first_record_at;
    return Archive(std::move(impl));
}

Archive Archive::open(InputStream& in, const ReadOptions& options) {
    // The stream is read to its end into a file of the archive's own, in
    // the system's directory for temporary files, which goes with it.
    std::string dos_dir = dos::argument_to_cp437(dos::temporary_host_directory().c_str());
    if (!dos_dir.empty() && dos_dir.back() != '/') dos_dir += '/';
    std::string dos_path;
    std::vector<std::uint8_t> buffer(1 << 16);
    // A program (a self-extractor) is looked into for its archive, as a
    // file of its kind is: its copy is named so.
    std::size_t first = 0;
    while (first < 4) {
        const std::size_t n = in.read(buffer.data() + first, buffer.size() - first);
        if (n == 0) break;
        first += n;
    }
    // A Windows program begins with "MZ", one of this system with "\x7F" "ELF".
    const bool program = (first >= 2 && buffer[0] == 'M' && buffer[1] == 'Z') ||
                         (first >= 4 && std::memcmp(buffer.data(), "\x7F" "ELF", 4) == 0);
    {
        detail::CallScope scope;
        dos::File spool;
        if (!spool.create_unique(dos_dir, "VKI", program ? ".EXE" : ".VAK", dos_path))
            throw Error(Status::io_error, "Can't create a file to hold the archive in " + dos_dir, "", ERR_CANT_CREATE_FILE);
        struct RemoveOnFailure {
            std::string path;
            bool kept = false;
            ~RemoveOnFailure() {
                if (!kept) dos::remove_file(path.c_str());
            }
        } remove{dos_path};
        if (first != 0 && spool.write(buffer.data(), first) != first)
            throw Error(Status::io_error, "Can't write the archive's copy", "", ERR_CANT_WRITE_FILE);
        for (;;) {
            const std::size_t n = in.read(buffer.data(), buffer.size());
            if (n == 0) break;
            if (spool.write(buffer.data(), n) != n)
                throw Error(Status::io_error, "Can't write the archive's copy", "", ERR_CANT_WRITE_FILE);
        }
        if (!spool.close()) throw Error(Status::io_error, "Can't write the archive's copy", "", ERR_CANT_WRITE_FILE);
        remove.kept = true;
    }
    const std::string path = dos::cp437_to_utf8(dos_path.c_str());
    try {
        Archive archive = open(path, options);
        archive.impl_->spool = path;
        return archive;
    } catch (const Error& e) {
        dos::remove_file(dos_path.c_str());
        // The caller never saw the copy's name: the archive is the stream.
        const auto named = [&path](std::string text) {
            for (std::size_t at; (at = text.find(path)) != std::string::npos;) text.replace(at, path.size(), "(stream)");
            return text;
        };
        std::vector<std::string> messages;
        for (const std::string& line : e.messages()) messages.push_back(named(line));
        Error renamed(e.status(), named(e.what()), named(e.entry()), e.exit_code());
        renamed.with_messages(std::move(messages));
        throw renamed;
    } catch (...) {
        dos::remove_file(dos_path.c_str());
        throw;
    }
}

const std::vector<Entry>& Archive::entries() const { return impl_->entries; }

const Entry* Archive::find(const std::string& name) const {
    // No stored name holds a zero byte; cut there, it would name another entry.
    if (name.find('\0') != std::string::npos) return nullptr;
    for (const Entry& e : impl_->entries)
        if (!e.host_name.empty() && e.host_name == name) return &e;
    const std::string wanted = lower_dos(dos::argument_to_cp437(name.c_str()));
    for (const Entry& e : impl_->entries)
        if (lower_dos(dos::argument_to_cp437(e.name.c_str())) == wanted) return &e;
    return nullptr;
}

std::string Archive::comment() const { return impl_->comment; }
std::string Archive::label() const { return impl_->label; }
Archive::Envelope Archive::envelope() const {
    Impl& impl = *impl_;
    if (impl.envelope != Envelope::unknown || impl.envelope_at == 0) return impl.envelope;
    // Checked when first asked, as t checks it: the digest of every byte
    // before the envelope against the sealed one.
    detail::CallScope scope;
    dos::File file;
    if (!file.open_exact(impl.path) || !file.seek(impl.envelope_at + 1)) return Envelope::unknown;
    try {
        verify_envelope(file, impl.first_record_at);
    } catch (const WorkerFault& fault) {
        if (fault.code != ERR_CORRUPTED) throw detail::error_of(fault, scope.take_lines());
        impl.envelope = Envelope::damaged;
        return impl.envelope;
    }
    const std::vector<std::string> lines = scope.take_lines();
    const bool ok = std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("SE ok", 0) == 0; });
    impl.envelope = ok ? Envelope::verified : Envelope::unverifiable;
    return impl.envelope;
}

namespace {

// An entry's data pulled chunk by chunk through the entry data reader,
// from a stream on the archive and through a decoder of its own, or those
// of its archive (borrowed: the archive's whole reads, one at a time).
class DataStream final : public EntryStream {
public:
    DataStream(const std::string& path, const Entry& entry, const EntryData& data, std::uint64_t data_offset,
               dos::File* file = nullptr, Unpacker* unpacker = nullptr)
        : name_(entry.host_name.empty() ? entry.name : entry.host_name),
          file_(file ? *file : own_file_),
          unpacker_(unpacker) {
        detail::CallScope scope;
        const EntryOutcome problem = entry_data_problem(data);
        if (problem == EntryOutcome::unknown_method)
            throw Error(Status::unsupported, "Unknown method " + std::to_string(data.method) + ": " + name_, name_);
        if (problem != EntryOutcome::sound) throw Error(Status::bad_archive, "Damaged entry " + name_, name_, ERR_CORRUPTED);
        if ((!file_.is_open() && !file_.open_exact(path)) || !file_.seek(data_offset))
            throw Error(Status::io_error, "Can't read " + path, name_, ERR_CANT_READ_ARCHIVE);
        file_.set_buffer_size(UNPACK_CHUNK_MAX);
        if (!unpacker_) {
            own_unpacker_ = std::make_unique<Unpacker>();
            unpacker_ = own_unpacker_.get();
        }
        chunks_.emplace(*unpacker_, file_, data);
    }

    std::size_t read(void* out, std::size_t n) override {
        std::size_t done = 0;
        auto* to = static_cast<std::uint8_t*>(out);
        while (done < n) {
            if (left_ == 0) {
                if (finished_) break;
                if (chunks_->remaining() == 0) {
                    finished_ = true;
                    if (chunks_->outcome() != EntryOutcome::sound)
                        throw Error(Status::crc_error, "CRC-error in " + name_, name_, ERR_ERRORS_FOUND);
                    break;
                }
                const EntryOutcome outcome = chunks_->next(at_, left_);
                if (outcome != EntryOutcome::sound) {
                    finished_ = true;
                    left_ = 0;
                    if (outcome == EntryOutcome::read_failed)
                        throw Error(Status::bad_archive, "Can't read the data of " + name_, name_, ERR_CANT_READ_ARCHIVE);
                    throw Error(Status::crc_error, "CRC-error in " + name_ + " (damaged data)", name_, ERR_CORRUPTED);
                }
            }
            const std::size_t take = std::min<std::size_t>(left_, n - done);
            std::memcpy(to + done, at_, take);
            at_ += take;
            left_ -= std::uint32_t(take);
            done += take;
        }
        return done;
    }

private:
    std::string name_;
    dos::File own_file_;
    dos::File& file_;
    std::unique_ptr<Unpacker> own_unpacker_;
    Unpacker* unpacker_;
    std::optional<EntryChunks> chunks_;
    const std::uint8_t* at_ = nullptr;
    std::uint32_t left_ = 0;
    bool finished_ = false;
};

}  // namespace

std::unique_ptr<EntryStream> Archive::open_entry(const Entry& entry) {
    const Impl& impl = *impl_;
    if (entry.index >= impl.entries.size() || &impl.entries[entry.index] != &entry) {
        const Entry* own = find(entry.host_name.empty() ? entry.name : entry.host_name);
        if (!own) throw Error(Status::not_found, "No entry " + entry.name, entry.name);
        return open_entry(*own);
    }
    if (entry.kind != Kind::file && entry.kind != Kind::link)
        throw Error(Status::usage, entry.name + " holds no data", entry.name);
    const Located& at = impl.located[entry.index];
    return std::make_unique<DataStream>(impl.path, entry, at.data, at.data_offset);
}

std::vector<std::uint8_t> Archive::read(const Entry& entry) {
    Impl& impl = *impl_;
    if (entry.index >= impl.entries.size() || &impl.entries[entry.index] != &entry ||
        (entry.kind != Kind::file && entry.kind != Kind::link)) {
        std::unique_ptr<EntryStream> stream = open_entry(entry);  // finds the entry, or says why not
        std::vector<std::uint8_t> bytes;
        std::uint8_t buffer[1 << 14];
        for (std::size_t n; (n = stream->read(buffer, sizeof buffer)) != 0;) bytes.insert(bytes.end(), buffer, buffer + n);
        return bytes;
    }
    // Through the archive's own stream and decoder, kept from read to read.
    if (!impl.unpacker) impl.unpacker = std::make_unique<Unpacker>();
    const Located& at = impl.located[entry.index];
    std::optional<DataStream> own;
    own.emplace(impl.path, entry, at.data, at.data_offset, &impl.file, impl.unpacker.get());
    EntryStream* stream = &*own;
    // The size is what the header claims: the room grows with the data
    // that come, from at most READ_RESERVE_LIMIT at first.
    constexpr std::uint64_t READ_RESERVE_LIMIT = std::uint64_t(64) << 20;
    // One byte more than the size, so that the end is met without growing.
    std::vector<std::uint8_t> bytes(std::size_t(std::min(entry.size, READ_RESERVE_LIMIT) + 1));
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size()) bytes.resize(bytes.size() * 2);
        const std::size_t n = stream->read(bytes.data() + got, bytes.size() - got);
        if (n == 0) break;  // the end, where the CRC was checked
        got += n;
    }
    bytes.resize(got);
    return bytes;
}

namespace {

std::uint64_t total_size(const std::vector<Entry>& entries) {
    std::uint64_t total = 0;
    for (const Entry& e : entries) total += e.size;
    return total;
}

Archive::Result result_of(detail::RunOutcome&& outcome) {
    Archive::Result r;
    r.entries = outcome.entries;
    r.errors = outcome.errors;
    r.messages = std::move(outcome.messages);
    return r;
}

}  // namespace

namespace {

Progress totals_of(const std::vector<Entry>& entries) {
    Progress p;
    p.total_bytes = total_size(entries);
    p.total_entries = entries.size();
    return p;
}

}  // namespace

namespace {

// Chooses the entries given, by where their data begin.
class ChosenEntries final : public EntryChooser {
public:
    bool chooses(std::uint64_t data_offset) const override { return offsets.count(data_offset) != 0; }
    std::set<std::uint64_t> offsets;
};

// The result with the names of the damaged entries, in archive order
// (each found by where its data ended).
Archive::Result with_failed(Archive::Result result, const detail::ProgressRelay& relay,
                            const std::vector<Entry>& entries, const std::vector<Located>& located) {
    std::vector<std::uint64_t> ends = relay.damaged_ends();
    std::sort(ends.begin(), ends.end());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Located& at = located[i];
        if (std::binary_search(ends.begin(), ends.end(), at.data_offset + at.data.packed_size)) {
            const Entry& e = entries[i];
            result.failed.push_back(e.host_name.empty() ? e.name : e.host_name);
        }
    }
    return result;
}

// x or e over the archive at path, selecting by names or, when chooser
// is given, by the entries it chooses.
Archive::Result run_extract(const std::string& path, const std::vector<Entry>& entries,
                            const std::vector<Located>& located, const std::string& destination,
                            const std::vector<std::string>& names, const ExtractOptions& options,
                            const EntryChooser* chooser);

}  // namespace

Archive::Result Archive::test(const ReadOptions& options) {
    detail::CallScope scope;
    Progress progress = totals_of(impl_->entries);
    detail::ProgressRelay relay(options.progress, scope.cancel(), progress);
    if (!relay.ask()) {
        relay.rethrow_failure();
        throw Error(Status::cancelled, "Terminated by user", "", ERR_TERMINATED);
    }
    RunSettings s = detail::settings_for('T');
    s.workers = options.threads;
    s.keep_host_attributes = options.exact_host;
    s.dos_view = !options.exact_host;
    s.observer = &relay;
    return detail::with_progress(relay, [&] {
        return with_failed(result_of(detail::run_command(scope, s, impl_->path, {})), relay, impl_->entries,
                           impl_->located);
    });
}


Archive::Result Archive::extract_entries(const std::string& destination, const std::vector<const Entry*>& entries,
                                         const ExtractOptions& options) {
    ChosenEntries chosen;
    for (const Entry* e : entries) {
        if (!e || e->index >= impl_->entries.size() || &impl_->entries[e->index] != e)
            throw Error(Status::usage, "Not an entry of this archive: " + (e ? e->name : std::string("(null)")),
                        e ? e->name : std::string());
        if (e->kind == Kind::file || e->kind == Kind::link) chosen.offsets.insert(impl_->located[e->index].data_offset);
    }
    if (chosen.offsets.empty()) return Result{};
    return run_extract(impl_->path, impl_->entries, impl_->located, destination, {}, options, &chosen);
}

Archive::Result Archive::extract(const std::string& destination, const std::vector<std::string>& names,
                                 const ExtractOptions& options) {
    return run_extract(impl_->path, impl_->entries, impl_->located, destination, names, options, nullptr);
}

namespace {

Archive::Result run_extract(const std::string& path, const std::vector<Entry>& entries,
                            const std::vector<Located>& located, const std::string& destination,
                            const std::vector<std::string>& names, const ExtractOptions& options,
                            const EntryChooser* chooser) {
    detail::CallScope scope;
    Progress progress = totals_of(entries);
    detail::ProgressRelay relay(options.progress, scope.cancel(), progress);
    if (!relay.ask()) {
        relay.rethrow_failure();
        throw Error(Status::cancelled, "Terminated by user", "", ERR_TERMINATED);
    }
    RunSettings s = detail::settings_for(options.keep_paths ? 'X' : 'E');
    s.workers = options.threads;
    s.keep_host_attributes = options.exact_host;
    s.dos_view = !options.exact_host;
    s.entry_chooser = chooser;
    s.overwrite_mode = options.overwrite == Overwrite::always ? 1 : 0;
    s.observer = &relay;
    std::string dest = destination.empty() ? std::string(".") : destination;
    const std::string dos_dest = detail::dos_path_of(dest, ERR_CANT_CREATE_FILE);
    if (!dos::is_directory(dos_dest.c_str()) && !dos::make_directory(dos_dest.c_str()))
        throw Error(Status::io_error, "Can't create " + dest, dest, ERR_CANT_CREATE_FILE);
    if (dest.back() != '/') dest += '/';
    s.dest_dir = dos::argument_to_cp437(dest.c_str());
    return detail::with_progress(relay, [&] {
        return with_failed(result_of(detail::run_command(scope, s, path, names)), relay, entries, located);
    });
}

}  // namespace

}  // namespace vak
