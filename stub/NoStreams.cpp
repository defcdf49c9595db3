// The stub reads its own program file and nothing else, never a stream:
// these stand in for the archiver's stream reading (dos/FileStream.cpp).
#include "dos/Dos.h"
#include "dos/FileHost.h"

namespace dos {
bool File::fill_stream() { return false; }
bool File::skip_stream(std::uint64_t) { return false; }
bool detail::descriptor_is_stream(int) { return false; }
}  // namespace dos
