// The listing for programs (l and v with --json): one JSON document per
// archive on standard output, written whole at the end of the run, so that
// a run that ends on a fatal error leaves nothing half-written on standard
// output. Each entry's text is made as soon as the entry is met and kept
// in an entry buffer (ops/EntryBuffer.h): in memory up to
// JSON_ENTRIES_MEMORY, beyond it in an unlinked file in the work
// directory, so that an archive of millions of entries takes no more
// memory than one of a few thousand. Keys and forms are described in
// doc/vak.1. Relies on the code page conversions of the dos layer and on
// the host block's fields. Untrusted: every name, the comment, the label
// and a link's target come from the archive; each is escaped so that the
// document stays valid JSON and valid UTF-8 whatever bytes it holds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "format/HostBlock.h"
#include "format/archive_format.h"
#include "ops/EntryBuffer.h"

struct ArchiveRun;

// What the entries' text may keep in memory before the rest waits in the
// spill file: some 3,500 entries of short names.
constexpr std::size_t JSON_ENTRIES_MEMORY = ENTRY_BUFFER_MEMORY;

enum class JsonEntryKind { file, link, directory, label };

class JsonListing {
public:
    void set_comment(const std::string& cp437_text) { comment_ = cp437_text; }
    void note_envelope() { envelope_ = true; }
    // One entry: for a label, the label text in stored_name and its serial
    // in crc; host: the entry's own host block, when it has one; link_target:
    // a link's text as read from the entry (nullptr when it could not be).
    // work_dir: where the text spills ("" the current directory, else
    // ending in a separator). A spill that cannot be written ends the
    // program with error 3, before anything reaches standard output.
    void add_entry(const std::string& work_dir, JsonEntryKind kind, const FileHeader& record,
                   const HostAttributes* host, const std::string* link_target);
    // Writes the document on standard output and starts afresh.
    void finish(const std::string& archive_name, std::uint32_t count, std::uint64_t total_original,
                std::uint64_t total_packed, std::uint32_t errors);

private:
    // The entries' objects, comma-separated; made with the first entry.
    std::unique_ptr<EntryBuffer> entries_;
    std::string work_dir_;  // of the spill file
    std::optional<std::string> comment_, label_;
    bool envelope_ = false;
};

// text as the characters of a JSON string, quotes included: quote,
// backslash and control characters escaped, text that is not valid UTF-8
// made so (each byte that begins no character as U+FFFD).
std::string json_string(const std::string& utf8);
// A host time (seconds since 1970 and nanoseconds, UTC) in ISO 8601 form,
// "1970-01-01T00:00:00.000000000Z".
std::string iso_utc_time(std::int64_t seconds, std::uint32_t nanoseconds);
// A DOS date and time in ISO 8601 form without an offset (DOS times are
// the local time of the machine that stored them): "1994-03-07T14:05:00";
// empty for a stamp that is no date and time (month or day 0, hour 24...).
std::string iso_dos_time(std::uint16_t date, std::uint16_t time);

// The target of the current entry, a link, read from its data; the
// archive is left after the data. Nothing when the text is damaged or
// not a link's (reported on the console and counted as an error).
std::optional<std::string> read_link_target(ArchiveRun& run);
