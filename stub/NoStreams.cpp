// The stub reads its own program file and nothing else, never a stream:
// its build leaves the stream paths of dos::File out (VAK_STUB_BUILD), and
// these stand in for the archiver's stream reading (dos/FileStream.cpp)
// should a build keep a call to them.
#include "dos/Dos.h"
#include "dos/FileHost.h"

namespace dos {
bool File::fill_stream() { return false; }
bool File::skip_stream(std::uint64_t) { return false; }
bool detail::descriptor_is_stream(int) { return false; }
}  // namespace dos
