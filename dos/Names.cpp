// DOS name forms of host names and back: upper-casing as DOS shows names,
// and the names that cannot be DOS names at all.
//
// Relies on nothing but the bytes. Host names come from directories
// (untrusted); DOS names from callers and archives (untrusted).
#include <string>

#include "dos/HostNames.h"

namespace dos::detail {
namespace {

// Control characters, and characters that DOS treats as separators or
// wildcards, cannot stand in a DOS name: such a host name could not be
// named back through this layer, or would act as a pattern.
bool unusable_in_name(std::uint8_t c) {
    return c < 0x20 || c == 0x7F || c == '\\' || c == '*' || c == '?';
}

}  // namespace

std::uint8_t upper_dos_char(std::uint8_t c) {
    return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 'a' + 'A') : c;
}

bool dos_form_of_host_name(const char* host_name, std::string& dos_name) {
    dos_name.clear();
    for (const char* p = host_name; *p; ++p) {
        std::uint8_t c = static_cast<std::uint8_t>(*p);
        if (unusable_in_name(c)) return false;
        dos_name += static_cast<char>(upper_dos_char(c));
    }
    return !dos_name.empty();
}

bool host_form_of_dos_name(const char* dos_name, std::string& host_name) {
    host_name.clear();
    for (const char* p = dos_name; *p; ++p) {
        std::uint8_t c = static_cast<std::uint8_t>(*p);
        if (c < 0x20 || c == 0x7F) return false;
        host_name += *p;
    }
    return !host_name.empty();
}

}  // namespace dos::detail
