// The emulated console line (see ConsoleLine.h). Fixed storage and no
// containers: the self-extractor shares this code and must stay small.
#include "dos/ConsoleLine.h"

namespace dos::detail {
namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

void ConsoleLine::place(char byte, std::string& out) {
    // A continuation byte belongs to the character just written: one cell
    // per character, so columns count characters, not bytes.
    if (is_continuation(static_cast<unsigned char>(byte)) && column_ > 0) {
        Cell& last = cells_[column_ - 1];
        if (last.size < sizeof last.bytes) last.bytes[last.size++] = byte;
        return;
    }
    // A full line wraps, as on a terminal: it goes out and a fresh one begins.
    if (column_ == WIDTH && take_pending(out)) out += '\n';
    Cell& cell = cells_[column_++];
    cell.bytes[0] = byte;
    cell.size = 1;
    if (column_ > length_) length_ = column_;
}

void ConsoleLine::put(const char* bytes, std::size_t n, std::string& out) {
    for (std::size_t i = 0; i < n; ++i) {
        switch (bytes[i]) {
        case '\r':
            column_ = 0;
            break;
        case '\b':
            if (column_ > 0) --column_;
            break;
        case '\n': {
            // A line cleared of what it showed (a passing status) is
            // dropped; one that never showed anything is a blank line.
            const bool written = length_ > 0;
            if (take_pending(out) || !written) out += '\n';
            break;
        }
        default:
            place(bytes[i], out);
        }
    }
}

void ConsoleLine::text(std::size_t n, std::string& out) const {
    for (std::size_t i = 0; i < n && i < length_; ++i) out.append(cells_[i].bytes, cells_[i].size);
}

bool ConsoleLine::take_pending(std::string& out) {
    std::size_t shown = length_;
    while (shown > 0 && cells_[shown - 1].size == 1 && cells_[shown - 1].bytes[0] == ' ') --shown;
    for (std::size_t i = 0; i < shown; ++i) out.append(cells_[i].bytes, cells_[i].size);
    length_ = 0;
    column_ = 0;
    return shown > 0;
}

}  // namespace dos::detail
