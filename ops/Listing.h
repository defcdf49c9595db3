// Listing (l, v, lb and the terse form) and the count line after every
// other command. Only formats; the driver decides what is listed, and each
// archive run owns its listing (ArchiveRun::listing).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "format/HostBlock.h"
#include "format/archive_format.h"
#include "ops/JsonListing.h"

enum class ListKind { file, label, directory };

struct RunSettings;

// What a JSON listing walks, told as it goes to a program that keeps it
// (RunSettings::listing_observer). For a file or link, data_offset is
// where its data begin in the archive; for the envelope, where its record
// begins and where the archive's first record does.
class ListingObserver {
public:
    virtual void entry(JsonEntryKind kind, const FileHeader& record, const HostAttributes* host,
                       const std::string* link_target, std::uint64_t data_offset) = 0;
    virtual void comment(const std::string& cp437_text) = 0;
    virtual void envelope(std::uint64_t record_offset, std::uint64_t first_record_offset) = 0;
    // The archive ended before its end marker.
    virtual void cut_short() = 0;

protected:
    ~ListingObserver() = default;
};

// The listing of one archive run: the heading before the first entry,
// the entries, and the totals that the footer shows.
class ArchiveListing {
public:
    // For a label, stored_name holds the label text and crc the serial; for
    // a directory, stored_name holds its path.
    // host: the entry's own host block, whose exact path is shown in place
    // of the stored name; link_target: a link's text, for the JSON listing.
    void print_entry(const RunSettings& settings, ListKind kind, const FileHeader& record,
                     const HostAttributes* host = nullptr, const std::string* link_target = nullptr,
                     std::uint64_t data_offset = 0);
    // The summary line of a run: for a listing its totals (or the brief
    // count the settings ask for), for every other command the brief count.
    // It goes to standard output, or to the console where standard output
    // carries entry data. With --json it writes the run's JSON document.
    void print_footer(const RunSettings& settings, std::uint32_t count, const std::string& archive_name,
                      bool listing = true, bool on_console = false);

    // The JSON document of the run (--json), for what only the walk sees.
    JsonListing& json() { return json_; }

private:
    JsonListing json_;
    bool heading_printed_ = false;
    // Sums of 32-bit sizes: 64 bits, so that no number of entries can wrap them.
    std::uint64_t total_original_ = 0;
    std::uint64_t total_compressed_ = 0;
    // The newest listed entry's date and time (date in the high half): the
    // footer's time when the archive is a stream, which has no date.
    std::uint32_t newest_listed_ = 0;
};
// The date and time of an entry in the country's date order and clock:
// 19 characters ("03-07-1994 14:05:00"); the brief listing shows the first
// 16 of them (without the seconds or the am/pm mark).
constexpr std::size_t DATETIME_TEXT_SIZE = 19;
constexpr std::size_t BRIEF_DATETIME_SIZE = 16;
static_assert(BRIEF_DATETIME_SIZE < DATETIME_TEXT_SIZE, "the brief form is a prefix of the full one");
std::string format_dos_datetime(std::uint16_t date, std::uint16_t time);
