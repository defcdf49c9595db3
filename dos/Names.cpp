// DOS name forms of host names and back: host names are UTF-8, DOS names
// code page 437 and shown upper case; some host names cannot be DOS names
// at all.
//
// Relies on the code page table of CodePage.cpp. Host names come from
// directories (untrusted); DOS names from callers and archives (untrusted).
#include <string>

#include "dos/HostNames.h"

namespace dos::detail {
namespace {

// Characters that DOS treats as a separator or as wildcards cannot stand
// in a DOS name: such a host name could not be named back through this
// layer, or would act as a pattern. (Control characters never convert.)
bool unusable_in_name(char c) { return c == '\\' || c == '*' || c == '?'; }

}  // namespace

std::uint8_t upper_dos_char(std::uint8_t c) { return cp437_upper(c); }

bool dos_form_of_host_name(const char* host_name, std::string& dos_name) {
    if (!utf8_to_cp437(host_name, dos_name) || dos_name.empty()) return false;
    for (char& c : dos_name) {
        if (unusable_in_name(c)) return false;
        c = static_cast<char>(upper_dos_char(static_cast<std::uint8_t>(c)));
    }
    return true;
}

bool host_form_of_dos_name(const char* dos_name, std::string& host_name) {
    for (const char* p = dos_name; *p; ++p) {
        std::uint8_t c = static_cast<std::uint8_t>(*p);
        if (c < 0x20 || c == 0x7F) return false;
    }
    host_name = cp437_to_utf8(dos_name);
    return !host_name.empty();
}

}  // namespace dos::detail

namespace dos {

bool seconds_of_dos_time(DosDateTime when, long long& seconds) { return detail::host_time_from_dos(when, seconds); }
DosDateTime dos_time_of_seconds(long long seconds) { return detail::dos_time_from_host(seconds); }

}  // namespace dos
