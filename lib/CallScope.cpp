// The calling thread's treatment during a library call (see CallScope.h)
// and the mapping of the programs' fatal error codes to the API's status.
#include "lib/CallScope.h"

#include "console/Country.h"
#include "dos/Dos.h"
#include "dos/HostFiles.h"
#include "format/Crc32.h"

namespace vak::detail {

void ensure_ready() {
    static const bool ready = [] {
        read_country_settings();
        // Read now, before the caller's other threads are likely to be
        // creating files: reading the mask sets it for a moment.
        dos::creation_mask();
        return true;
    }();
    (void)ready;
}

CallScope::CallScope() : worker_(cancel_, errors_) {
    ensure_ready();
    capture_.take_stdout_too();
    capture_.start_here();
}

CallScope::~CallScope() { capture_.stop_here(); }

std::vector<std::string> CallScope::take_lines() {
    const std::string text = capture_.take_text();
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // What a carriage return overwrote on the console is gone.
        while (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t cr = line.rfind('\r');
        if (cr != std::string::npos) line.erase(0, cr + 1);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (!line.empty()) lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

Status status_of(ErrorCode code) {
    switch (code) {
    case ERR_NONE: return Status::ok;
    case ERR_CANT_READ_ARCHIVE:
    case ERR_HEADER_SUM:
    case ERR_HEADER_CORRUPTED:
    case ERR_UNKNOWN_ARCHIVE_TYPE:
    case ERR_ONLY_MSDOS:
    case ERR_CORRUPTED:
    case ERR_SECURED:
    case ERR_CANT_VERIFY: return Status::bad_archive;
    case ERR_ENCRYPTED:
    case ERR_ILLEGAL_ON_SFX: return Status::unsupported;
    case ERR_ERRORS_FOUND: return Status::crc_error;
    case ERR_UNKNOWN_SWITCH:
    case ERR_ILLEGAL_COMBINATION:
    case ERR_TOO_MANY_EXTENSIONS: return Status::usage;
    case ERR_TERMINATED: return Status::cancelled;
    default: return Status::io_error;
    }
}

Error error_of(const WorkerFault& fault, const std::vector<std::string>& messages) {
    const int code = fault.code;
    std::string text = code >= 0 && code < ERROR_CODE_COUNT ? ERROR_MESSAGES[code] : "Error";
    const std::string name = dos::cp437_to_utf8(fault.name.c_str());
    if (!name.empty()) text.append(" ").append(name);
    // The line that says what went wrong, when the run wrote one.
    if (!messages.empty() && code != ERR_TERMINATED && messages.back().rfind("Processing ", 0) != 0 &&
        messages.back().rfind("{", 0) != 0)
        text.append(" (").append(messages.back()).append(")");
    Error error(status_of(fault.code), text, dos::cp437_to_utf8(fault.name.c_str()), code);
    error.with_messages(messages);
    return error;
}

}  // namespace vak::detail
