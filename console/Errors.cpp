// The message table of the error codes and the two program-wide error
// records (the count of non-fatal errors and the unverified-envelope flag).
// Shared by the archiver and the stub; holds data only, no input.
#include "console/Errors.h"

// Indexed by ErrorCode. Several codes share one text: the code, which also
// becomes the exit status, tells the situations apart.
const char* const ERROR_MESSAGES[ERROR_CODE_COUNT] = {
    "",                                   // 0
    "Out of memory",                      // 1
    "Can't write",                        // 2
    "Can't write",                        // 3
    "Can't write",                        // 4
    "Can't read",                         // 5
    "Can't read",                         // 6
    "Can't open",                         // 7
    "Can't open",                         // 8
    "Can't open",                         // 9
    "Can't open",                         // 10
    "Can't create",                       // 11
    "Can't create",                       // 12
    "Can't create",                       // 13
    "Can't create",                       // 14
    "Can't close",                        // 15
    "Can't close",                        // 16
    "Can't close",                        // 17
    "Can't close",                        // 18
    "Header sum error",                   // 19
    "Header corrupted",                   // 20
    "Too many extensions",                // 21
    "Unknown/illegal switch",             // 22
    "Illegal combination of switches",    // 23
    "Terminated by user",                 // 24
    "Unknown type of archive",            // 25
    "Illegal operation on a SFX",         // 26
    "Can only handle MS-DOS",             // 27
    "Errors found",                       // 28
    "",                                   // 29, reserved: keeps the numbering
    "Corrupted archive",                  // 30
    "Can't verify this SECURE ARCHIVE",   // 31
    "Secured Archive",                    // 32
    "Encrypted archive",                  // 33
    "Archive already exists",             // 34
};

std::atomic<std::uint32_t> process_error_count{0};
ErrorCount error_count;
std::atomic<bool> envelope_unverified{false};
