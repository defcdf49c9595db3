// The whole run's progress figure (console/RunProgress.h). Relies on dos/
// for the terminal, its clock ticks and the passing figure; the counts
// are the run's own.
#include "console/RunProgress.h"

#include "dos/Dos.h"

namespace {

// A run this long is worth a figure: by its totals when known, else once
// it has done that much.
constexpr std::uint64_t MANY_ENTRIES = 20;
constexpr std::uint64_t MANY_BYTES = 16u << 20;
// The figure is made again at most every this many clock ticks (18.2 a
// second): about four times a second.
constexpr std::uint32_t REFRESH_TICKS = 4;
static_assert(REFRESH_TICKS > 0 && REFRESH_TICKS < 19, "several times a second, never at every entry");

// "1.2 MiB", "340 KiB", "12 B": the unit of the larger figure of a pair,
// one decimal from MiB on.
std::string amount(std::uint64_t bytes, std::uint64_t scale_of) {
    static const char* const UNITS[] = {"KiB", "MiB", "GiB", "TiB"};
    if (scale_of < 1024) return std::to_string(bytes).append(" B");
    if (scale_of < (1u << 20)) return std::to_string(bytes >> 10).append(" KiB");
    int unit = 1;
    std::uint64_t divisor = 1u << 20;
    while (unit < 3 && scale_of >= divisor << 10) {
        divisor <<= 10;
        unit += 1;
    }
    const std::uint64_t tenths = bytes * 10 / divisor;  // bytes stay far below 2^60
    std::string text = std::to_string(tenths / 10);
    text += '.';
    text += std::to_string(tenths % 10);
    text += ' ';
    text += UNITS[unit];
    return text;
}

}  // namespace

std::string RunProgress::figure(std::uint64_t entries, std::uint64_t entries_total, std::uint64_t bytes,
                                std::uint64_t bytes_total) {
    // Built by appending, which the compiler does not misread as an
    // overlapping copy.
    std::string text(1, '[');
    text += std::to_string(entries);
    if (entries_total != 0) {
        text += " of ";
        text += std::to_string(entries_total);
    }
    text += (entries_total == 1 || (entries_total == 0 && entries == 1)) ? " file" : " files";
    const std::uint64_t scale = bytes_total > bytes ? bytes_total : bytes;
    if (bytes_total != 0) {
        // Both in the unit of the total: "1.2 of 5.6 MiB".
        const std::string done = amount(bytes, scale);
        text += ", ";
        text.append(done, 0, done.find(' '));
        text += " of ";
        text += amount(bytes_total, scale);
    } else if (bytes != 0) {
        text += ", ";
        text += amount(bytes, scale);
    }
    text += ']';
    return text;
}

void RunProgress::start(std::uint64_t entries, std::uint64_t bytes) {
    active_ = dos::console_is_terminal();
    entries_ = bytes_ = 0;
    entries_total_ = entries;
    bytes_total_ = bytes;
    // A run known to be long shows its figure from the start.
    if (active_) refresh(true);
}

void RunProgress::done(std::uint64_t entries, std::uint64_t bytes) {
    if (!active_) return;
    entries_ += entries;
    bytes_ += bytes;
    refresh(false);
}

void RunProgress::reached(std::uint64_t entries, std::uint64_t bytes_now) {
    if (!active_) return;
    entries_ += entries;
    if (bytes_now > bytes_) bytes_ = bytes_now;
    refresh(false);
}

void RunProgress::end() {
    if (shown_) dos::console_set_passing("");
    shown_ = active_ = false;
}

void RunProgress::refresh(bool now) {
    const bool many = entries_total_ >= MANY_ENTRIES || bytes_total_ >= MANY_BYTES || entries_ >= MANY_ENTRIES ||
                      bytes_ >= MANY_BYTES;
    if (!many) return;
    const std::uint32_t ticks = dos::tick_count();
    if (shown_ && !now && ticks - shown_at_ < REFRESH_TICKS) return;
    shown_at_ = ticks;
    shown_ = true;
    dos::console_set_passing(figure(entries_, entries_total_, bytes_, bytes_total_));
}
