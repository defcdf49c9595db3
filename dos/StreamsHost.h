// Internal to dos/: the system side of the standard streams. Streams.cpp
// holds the buffers of standard output and standard input and the order
// in which the streams and the console are written; reading standard
// input and waiting for it are declared here and defined once a system
// (StreamsHost.cpp, and its Windows twin in win32/). Writing a
// descriptor whole is detail::write_all (HostNames.h), defined there too.
//
// Input bytes are data; nothing here interprets them.
#pragma once
#include <cstddef>

namespace dos::detail::streams_host {

// True when typed input arrives on standard input within ms milliseconds.
bool stdin_ready(int ms);
// The next bytes of standard input, at most n: their count, 0 at its end
// or -1 when it fails.
long long read_stdin(char* bytes, std::size_t n);

}  // namespace dos::detail::streams_host
