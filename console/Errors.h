// Error codes, their messages, and the one way out for fatal conditions.
// fatal_error is declared here and defined once per program: the archiver
// has the long form with bells and a pause, the stub the short form, and
// test and fuzz builds a form that throws FatalError so they can go on.
// Every check of outside input goes through require_input, so damaged
// archives always end with the right code and never with ad-hoc handling.
#pragma once
#include <atomic>
#include <cstdint>

enum ErrorCode : int {
    ERR_NONE = 0,
    ERR_OUT_OF_MEMORY = 1,
    ERR_CANT_WRITE_ARCHIVE = 2,   // copying the new archive in place, writing a self-extractor
    ERR_CANT_WRITE_TEMP = 3,      // the temporary archive or the list of added files
    ERR_CANT_WRITE_FILE = 4,      // an extracted file or restored directory
    ERR_CANT_READ_ARCHIVE = 5,
    ERR_CANT_READ_UNUSED = 6,
    ERR_CANT_OPEN_ARCHIVE = 7,
    ERR_CANT_OPEN_SOURCE = 8,     // comment source, volume label drive
    ERR_CANT_OPEN_STUB = 9,
    ERR_CANT_OPEN_TEMP = 10,
    ERR_CANT_CREATE_ARCHIVE = 11,
    ERR_CANT_CREATE_LIST = 12,
    ERR_CANT_CREATE_FILE = 13,
    ERR_CANT_CREATE_SFX = 14,
    ERR_HEADER_SUM = 19,
    ERR_HEADER_CORRUPTED = 20,
    ERR_TOO_MANY_EXTENSIONS = 21,
    ERR_UNKNOWN_SWITCH = 22,
    ERR_ILLEGAL_COMBINATION = 23,
    ERR_TERMINATED = 24,
    ERR_UNKNOWN_ARCHIVE_TYPE = 25,
    ERR_ILLEGAL_ON_SFX = 26,
    ERR_ONLY_MSDOS = 27,
    ERR_ERRORS_FOUND = 28,
    ERR_CORRUPTED = 30,
    ERR_CANT_VERIFY = 31,
    ERR_SECURED = 32,
    ERR_ENCRYPTED = 33,
    ERR_ALREADY_EXISTS = 34,
};

constexpr int ERROR_CODE_COUNT = 35;
extern const char* const ERROR_MESSAGES[ERROR_CODE_COUNT];

// Prints the program's form of the message and ends the program with the
// code as exit status (test builds throw FatalError instead). name may be
// null or empty.
[[noreturn]] void fatal_error(ErrorCode code, const char* name = nullptr);

// The single gate for checks on untrusted data: fatal_error(code, name)
// unless ok.
inline void require_input(bool ok, ErrorCode code, const char* name = nullptr) {
    if (!ok) fatal_error(code, name);
}

// The counter of non-fatal errors that the calling thread counts into:
// the program run's (process_error_count), or that of the run the thread
// works for when one was bound (console/Worker.h; the stub has none).
std::atomic<std::uint32_t>& thread_error_counter();
extern std::atomic<std::uint32_t> process_error_count;

// Non-fatal errors of the whole program run (CRC mismatches, files not
// removed after a move, ...). Wider than a DOS word so it cannot wrap;
// counted by worker threads too, into the calling thread's counter.
class ErrorCount {
public:
    ErrorCount& operator+=(std::uint32_t n) {
        thread_error_counter() += n;
        return *this;
    }
    ErrorCount& operator=(std::uint32_t n) {
        thread_error_counter() = n;
        return *this;
    }
    operator std::uint32_t() const { return thread_error_counter().load(); }
};
extern ErrorCount error_count;

// Set when a security envelope of unknown kind was met.
extern std::atomic<bool> envelope_unverified;
