// Code page 437 at the host boundary: inside the programs every name is a
// DOS name in code page 437; the host file system and terminal speak
// UTF-8. This file holds the one table between them, the DOS file-name
// upper-case rule, and the conversions the rest of the layer uses.
//
// Relies on nothing but the bytes. UTF-8 text comes from the host (names
// in directories, arguments, the environment) and is untrusted: it is
// decoded strictly, and malformed sequences never convert.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "dos/HostNames.h"

namespace dos {
namespace {

// Unicode code points of the bytes 0x80..0xFF of code page 437. The
// bytes below 0x80 are ASCII (0x00..0x1F and 0x7F stay control
// characters, which no file name may hold).
constexpr std::uint16_t UPPER_HALF[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The DOS file-name upper case of 0x80..0xFF: accented small letters with
// a capital in the code page take it, the others lose their accent.
constexpr std::uint8_t upper_of_high(std::uint8_t c) {
    switch (c) {
    case 0x81: return 0x9A;  case 0x82: return 0x90;  case 0x84: return 0x8E;
    case 0x86: return 0x8F;  case 0x87: return 0x80;  case 0x91: return 0x92;
    case 0x94: return 0x99;  case 0xA4: return 0xA5;
    case 0x83: case 0x85: case 0xA0: return 'A';
    case 0x88: case 0x89: case 0x8A: return 'E';
    case 0x8B: case 0x8C: case 0x8D: case 0xA1: return 'I';
    case 0x93: case 0x95: case 0xA2: return 'O';
    case 0x96: case 0x97: case 0xA3: return 'U';
    case 0x98: return 'Y';
    default: return c;
    }
}

bool is_control(std::uint32_t cp) { return cp < 0x20 || cp == 0x7F; }

std::uint32_t unicode_of(std::uint8_t c) { return c < 0x80 ? c : UPPER_HALF[c - 0x80]; }

// The code page byte of a code point, or -1 when it has none.
int cp437_of(std::uint32_t cp) {
    if (cp < 0x80) return static_cast<int>(cp);
    for (int i = 0; i < 128; ++i)
        if (UPPER_HALF[i] == cp) return 0x80 + i;
    return -1;
}

// Decodes one UTF-8 character at p, before end (strictly: no overlong
// forms, no surrogates, nothing above U+10FFFF). Returns its length, 0
// when the bytes at p are not a valid character.
std::size_t decode_utf8(const unsigned char* p, const unsigned char* end, std::uint32_t& cp) {
    if (p[0] < 0x80) {
        cp = p[0];
        return 1;
    }
    std::size_t len = p[0] >= 0xF0 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC0 ? 2 : 0;
    if (len == 0 || p[0] > 0xF4) return 0;
    cp = p[0] & (0x7F >> len);
    if (end - p < static_cast<std::ptrdiff_t>(len)) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    static constexpr std::uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

std::uint8_t cp437_upper(std::uint8_t c) {
    static constexpr auto table = [] {
        std::array<std::uint8_t, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const auto b = static_cast<std::uint8_t>(i);
            t[i] = (b >= 'a' && b <= 'z') ? static_cast<std::uint8_t>(b - 'a' + 'A')
                 : b < 0x80 ? b : upper_of_high(b);
        }
        return t;
    }();
    return table[c];
}

std::string cp437_to_utf8(const char* cp437) { return detail::utf8_of_cp437(cp437, std::strlen(cp437)); }

bool utf8_to_cp437(const char* utf8, std::string& out) {
    out.clear();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
    const unsigned char* end = p + std::strlen(utf8);
    while (p < end) {
        std::uint32_t cp;
        std::size_t len = decode_utf8(p, end, cp);
        int byte = len ? cp437_of(cp) : -1;
        if (byte < 0 || is_control(cp)) return false;
        out += static_cast<char>(byte);
        p += len;
    }
    return true;
}

namespace {

// UTF-8 from p to end in code page 437, at most max_chars characters;
// '?' for what has no form there. False when any '?' was put in.
bool convert_leniently(const unsigned char* p, const unsigned char* end, std::size_t max_chars,
                       std::string& out) {
    bool exact = true;
    while (p < end && out.size() < max_chars) {
        std::uint32_t cp;
        std::size_t len = decode_utf8(p, end, cp);
        int byte = len ? cp437_of(cp) : -1;
        if (byte < 0) exact = false;
        out += byte < 0 ? '?' : static_cast<char>(byte);
        p += len ? len : 1;
    }
    return exact;
}

// The columns a terminal gives one character: none for a combining mark
// or a zero-width character, two for a wide East Asian one, else one.
struct CodeRange {
    std::uint32_t first, last;
};
constexpr CodeRange ZERO_WIDTH[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0x302A, 0x302D},
    {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};
constexpr CodeRange DOUBLE_WIDTH[] = {
    {0x1100, 0x115F}, {0x231A, 0x231B}, {0x2329, 0x232A}, {0x2E80, 0x303E}, {0x3041, 0x33FF},
    {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA000, 0xA4CF}, {0xA960, 0xA97F}, {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF}, {0xFE10, 0xFE19}, {0xFE30, 0xFE6F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6},
    {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

bool in_ranges(std::uint32_t cp, const CodeRange* first, const CodeRange* last) {
    return std::any_of(first, last, [cp](const CodeRange& r) { return cp >= r.first && cp <= r.last; });
}

std::size_t columns_of(std::uint32_t cp) {
    if (in_ranges(cp, std::begin(ZERO_WIDTH), std::end(ZERO_WIDTH))) return 0;
    return in_ranges(cp, std::begin(DOUBLE_WIDTH), std::end(DOUBLE_WIDTH)) ? 2 : 1;
}

}  // namespace

std::size_t shown_width(const std::string& utf8) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    std::size_t width = 0;
    while (p < end) {
        std::uint32_t cp;
        const std::size_t len = decode_utf8(p, end, cp);
        width += len ? columns_of(cp) : 1;
        p += len ? len : 1;
    }
    return width;
}

std::string shown_tail(const std::string& utf8, std::size_t columns) {
    const auto* begin = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = begin + utf8.size();
    struct Character {
        std::size_t start, columns;
    };
    std::vector<Character> characters;
    for (const unsigned char* p = begin; p < end;) {
        std::uint32_t cp;
        const std::size_t len = decode_utf8(p, end, cp);
        characters.push_back({static_cast<std::size_t>(p - begin), len ? columns_of(cp) : 1});
        p += len ? len : 1;
    }
    std::size_t from = utf8.size(), taken = 0;
    for (auto it = characters.rbegin(); it != characters.rend() && taken + it->columns <= columns; ++it) {
        taken += it->columns;
        from = it->start;
    }
    return utf8.substr(from);
}

bool text_to_cp437(const char* utf8, std::size_t n, std::size_t max_chars, std::string& out) {
    // Editors of some systems begin UTF-8 files with one; it is no text.
    static constexpr char BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";
    out.clear();
    if (n >= 3 && std::memcmp(utf8, BYTE_ORDER_MARK, 3) == 0) {
        utf8 += 3;
        n -= 3;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
    return convert_leniently(p, p + n, max_chars, out);
}

bool is_utf8(const char* text, std::size_t n) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + n;
    for (std::uint32_t cp; p < end;) {
        const std::size_t len = decode_utf8(p, end, cp);
        if (len == 0) return false;
        p += len;
    }
    return true;
}

std::string cp437_text_to_utf8(const char* bytes, std::size_t n) { return detail::utf8_of_cp437(bytes, n); }

std::string utf8_or_replacement(const char* text, std::size_t n) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + n;
    std::string out;
    for (std::uint32_t cp; p < end;) {
        const std::size_t len = decode_utf8(p, end, cp);
        if (len == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD for the byte that begins no character
            ++p;
            continue;
        }
        out.append(reinterpret_cast<const char*>(p), len);
        p += len;
    }
    return out;
}

std::string argument_to_cp437(const char* arg) {
    std::string out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(arg);
    convert_leniently(p, p + std::strlen(arg), std::string::npos, out);
    return out;
}

std::string host_text_for_display(const char* utf8) {
    std::string out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
    const unsigned char* end = p + std::strlen(utf8);
    while (p < end) {
        std::uint32_t cp;
        std::size_t len = decode_utf8(p, end, cp);
        if (len && !is_control(cp) && !(cp >= 0x80 && cp < 0xA0))
            out.append(reinterpret_cast<const char*>(p), len);
        else
            out += '?';
        p += len ? len : 1;
    }
    return out;
}

std::string detail::utf8_of_cp437(const char* bytes, std::size_t n) {
    // The lower half is ASCII in both: text without upper-half bytes (most
    // names and every message) is its own UTF-8 form.
    const auto* end = bytes + n;
    if (std::find_if(bytes, end, [](char c) { return static_cast<std::uint8_t>(c) >= 0x80; }) == end)
        return std::string(bytes, n);
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t cp = unicode_of(static_cast<std::uint8_t>(bytes[i]));
        char code[3];
        std::size_t len = 1;
        if (cp < 0x80) {
            code[0] = static_cast<char>(cp);
        } else if (cp < 0x800) {
            code[0] = static_cast<char>(0xC0 | (cp >> 6));
            code[1] = static_cast<char>(0x80 | (cp & 0x3F));
            len = 2;
        } else {
            code[0] = static_cast<char>(0xE0 | (cp >> 12));
            code[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            code[2] = static_cast<char>(0x80 | (cp & 0x3F));
            len = 3;
        }
        out.append(code, len);
    }
    return out;
}

std::string detail::terminal_form_of_cp437(const char* bytes, std::size_t n) {
    std::string shown(bytes, n);
    for (char& c : shown) {
        const auto b = static_cast<unsigned char>(c);
        // Bell, backspace, tab, line feed and carriage return do what the
        // programs' own texts mean by them; any other control character
        // (escape above all) could steer the terminal.
        const bool steers = (b < 0x20 && !(b >= '\a' && b <= '\n') && b != '\r') || b == 0x7F;
        if (steers) c = '?';
    }
    return utf8_of_cp437(shown.data(), shown.size());
}

void console_put_cp437(const char* bytes, std::size_t n) {
    std::string text = detail::terminal_form_of_cp437(bytes, n);
    console_put(text.data(), text.size());
}

void write_stdout_cp437(const void* bytes, std::size_t n) {
    std::string text = detail::terminal_form_of_cp437(static_cast<const char*>(bytes), n);
    write_stdout(text.data(), text.size());
}

}  // namespace dos
