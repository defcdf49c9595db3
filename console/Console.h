// The console channel (the terminal, never standard output), number
// formats, percentages, progress figures and the y/N/all prompt.
// Console text goes out unbuffered, each call at once; a caller that has a
// whole line to show assembles it and writes it with one call. The format
// functions return their text by value, so that workers may call them at
// the same time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

void console_put_char(char c);
void console_new_line();                 // CR LF
void console_write(const char* text);    // CR before every LF
// Host text (UTF-8, an exact host name) on the console as it is, control
// characters and malformed bytes shown as '?'.
void console_write_host(const char* utf8);
void console_clear_line(std::size_t n);  // CR, n spaces, CR

std::string format_hex32(std::uint32_t v);  // 8 upper-case digits
std::string format_decimal(std::uint32_t v);
std::string format_signed_decimal(std::int32_t v);
// width characters of fill, v right-aligned (only its width lowest digits
// when longer), a zero byte after it when terminate is set.
void format_decimal_field(char* buf, std::size_t width, std::uint64_t v, char fill, bool terminate);

std::uint16_t per_mille(std::uint32_t part, std::uint32_t whole);
// The 3 characters of the whole percentage: "100", "  0", " 45", "  7".
void format_percent(char* out, std::uint32_t part, std::uint32_t whole);
void show_percent(std::uint32_t part, std::uint32_t whole);         // 3 characters
void show_progress(std::uint32_t remaining, std::uint32_t total);   // CR + show_percent
// The 5 characters of the percentage with tenths: " 45.3", "100.0".
void format_percent_tenths(char* out, std::uint32_t part, std::uint32_t whole);

// Prompts "question name (y/N/all)? " and reads one key. The answer "all"
// sets overwrite_mode to 1. Returns true for yes (or when overwrite_mode is 1).
// Without a terminal nothing is asked: "name exists; not replaced (no
// terminal to ask; use -o1)" goes to standard error, the run counts an
// error, and the answer is no.
bool ask_yes_no_all(const char* question, const char* name, std::uint8_t& overwrite_mode);

// show_progress for counts beyond 32 bits (files over 4 GiB): both are
// scaled down alike until the total fits.
inline void show_progress_wide(std::uint64_t remaining, std::uint64_t total) {
    while (total > 0xFFFFFFFFu) {
        total >>= 1;
        remaining >>= 1;
    }
    show_progress(std::uint32_t(remaining), std::uint32_t(total));
}
