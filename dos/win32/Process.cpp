// The process's surroundings on Windows: environment strings, the
// program's own path and its arguments, all read as wide text from the
// system and turned into DOS names (code page 437).
//
// Relies on GetEnvironmentVariableW, GetModuleFileNameW, GetCommandLineW
// and CommandLineToArgvW. Environment and arguments come from whoever
// started the program; they are only converted and used as names.
#include <map>
#include <string>
#include <vector>

#include "dos/win32/Win32.h"

#include <shellapi.h>

namespace dos {

const char* environment(const char* name) {
    // The converted values live as long as the program, so callers may
    // keep the pointers, as they could keep getenv's.
    static std::map<std::string, std::string> converted;
    const std::wstring wide_name = win32::wide_of(name);
    DWORD n = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (n == 0) return nullptr;
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), n);
    value.resize(n);
    std::string& slot = converted[name];
    slot = argument_to_cp437(win32::utf8_of(value).c_str());
    return slot.c_str();
}

std::string own_program_path(const char*) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (n == 0) return std::string();
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    if (path.rfind(L"\\\\?\\", 0) == 0) path = path.substr(4);
    return argument_to_cp437(win32::utf8_of(path).c_str());
}

std::vector<std::string> program_arguments(int argc, char** argv) {
    // The arguments as typed, from the wide command line (argv holds them
    // in the system's ANSI code page, which loses characters).
    std::vector<std::string> out;
    int n = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (wide && n == argc) {
        for (int i = 0; i < n; ++i) out.push_back(argument_to_cp437(win32::utf8_of(wide[i], wcslen(wide[i])).c_str()));
    } else {
        for (int i = 0; i < argc; ++i) out.push_back(argument_to_cp437(argv[i]));
    }
    if (wide) LocalFree(wide);
    return out;
}

std::vector<std::string> host_program_arguments(int argc, char** argv) {
    std::vector<std::string> out;
    int n = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (wide && n == argc) {
        for (int i = 0; i < n; ++i) out.push_back(win32::utf8_of(wide[i], wcslen(wide[i])));
    } else {
        out.assign(argv, argv + argc);
    }
    if (wide) LocalFree(wide);
    return out;
}

}  // namespace dos
