// The console channel, the number formats, the percentage arithmetic and
// the y/N/all prompt. Console text goes straight to the console device
// through the dos layer (never to standard output, so it cannot mix into
// a listing or into printed entry data). The texts written are the
// callers'; the only outside input is the key read at the prompt.
#include "console/Console.h"

#include <cstring>
#include <limits>
#include <string>

#include "console/Errors.h"
#include "dos/Dos.h"

namespace {

// The one way console bytes leave this module: the texts are code page
// 437 (names from archives and the command line) and are shown in the
// terminal's own form.
void put_console_bytes(const char* bytes, std::size_t n) { dos::console_put_cp437(bytes, n); }

// Ten digits and a sign: the longest 32-bit number.
constexpr std::size_t NUMBER_TEXT_MAX = 11;
static_assert(NUMBER_TEXT_MAX == std::numeric_limits<std::uint32_t>::digits10 + 2,
              "every digit of a 32-bit number and a sign");

// Writes the decimal digits of v right-aligned ending before end; returns
// the first digit written.
char* write_decimal_backwards(char* end, std::uint32_t v) {
    char* p = end;
    do {
        *--p = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    return p;
}

}  // namespace

void console_put_char(char c) { put_console_bytes(&c, 1); }

void console_new_line() { put_console_bytes("\r\n", 2); }

void console_write(const char* text) {
    if (!std::strchr(text, '\n')) {
        put_console_bytes(text, std::strlen(text));
        return;
    }
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') out += '\r';
        out += *p;
    }
    put_console_bytes(out.data(), out.size());
}

void console_write_host(const char* utf8) {
    const std::string shown = dos::host_text_for_display(utf8);
    dos::console_put(shown.data(), shown.size());
}

void console_clear_line(std::size_t n) {
    std::string out(n + 2, ' ');
    out.front() = '\r';
    out.back() = '\r';
    put_console_bytes(out.data(), out.size());
}

std::string format_hex32(std::uint32_t v) {
    static const char DIGITS[] = "0123456789ABCDEF";
    std::string text(8, '0');
    for (int i = 7; i >= 0; --i) {
        text[std::size_t(i)] = DIGITS[v & 0xF];
        v >>= 4;
    }
    return text;
}

std::string format_decimal(std::uint32_t v) {
    char digits[NUMBER_TEXT_MAX];
    char* end = digits + sizeof digits;
    return std::string(write_decimal_backwards(end, v), end);
}

std::string format_signed_decimal(std::int32_t v) {
    char digits[NUMBER_TEXT_MAX];
    char* end = digits + sizeof digits;
    // The magnitude of the most negative value still fits in 32 unsigned bits.
    const std::uint32_t magnitude = v < 0 ? 0u - std::uint32_t(v) : std::uint32_t(v);
    char* p = write_decimal_backwards(end, magnitude);
    if (v < 0) *--p = '-';
    return std::string(p, end);
}

void format_decimal_field(char* buf, std::size_t width, std::uint64_t v, char fill, bool terminate) {
    std::memset(buf, fill, width);
    if (terminate) buf[width] = '\0';
    if (width == 0) return;
    std::size_t pos = width;
    do {
        buf[--pos] = char('0' + v % 10);
        v /= 10;
    } while (v != 0 && pos > 0);
}

std::uint16_t per_mille(std::uint32_t part, std::uint32_t whole) {
    for (int i = 0; i < 3; ++i) {
        if (part <= 0x19999999u)
            part *= 10;
        else
            whole /= 10;
    }
    if (part + whole / 2 < part) {  // the sum would not fit in 32 bits
        part >>= 1;
        whole >>= 1;
    }
    if (whole == 0) return 0;
    return std::uint16_t((part + whole / 2) / whole);
}

void format_percent(char* out, std::uint32_t part, std::uint32_t whole) {
    const unsigned t = per_mille(part, whole) / 10;
    if (t >= 100) {
        std::memcpy(out, "100", 3);
    } else if (t == 0) {
        std::memcpy(out, "  0", 3);
    } else {
        out[0] = ' ';
        out[1] = t < 10 ? ' ' : char('0' + t / 10);
        out[2] = char('0' + t % 10);
    }
}

void show_percent(std::uint32_t part, std::uint32_t whole) {
    char out[3];
    format_percent(out, part, whole);
    put_console_bytes(out, sizeof out);
}

void show_progress(std::uint32_t remaining, std::uint32_t total) {
    char out[4] = {'\r'};
    format_percent(out + 1, remaining, total);
    put_console_bytes(out, sizeof out);
}

void format_percent_tenths(char* out, std::uint32_t part, std::uint32_t whole) {
    format_percent(out, part, whole);
    out[3] = '.';
    out[4] = char('0' + per_mille(part, whole) % 10);
}

bool ask_yes_no_all(const char* question, const char* name, std::uint8_t& overwrite_mode) {
    if (overwrite_mode == 1) return true;
    // Without a terminal nobody can answer: nothing is replaced, the
    // message says why, and the run counts it as not done.
    if (!dos::console_is_terminal()) {
        const std::string text = std::string(name) + " exists; not replaced (no terminal to ask; use -o1)\n";
        dos::write_stderr(text.data(), text.size());
        error_count += 1;
        return false;
    }
    console_put_char('\r');
    console_write(question);
    console_write(name);
    console_write(" (y/N/all)? ");
    // No terminal gives -1 and an arrow or function key a code above 255:
    // both answer no.
    const int key = dos::read_key();
    if (key == 'a' || key == 'A') overwrite_mode = 1;
    console_clear_line(std::strlen(question) + std::strlen(name) + 11);
    return key == 'y' || key == 'Y' || overwrite_mode == 1;
}
