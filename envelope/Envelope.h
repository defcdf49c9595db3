// Verification of an archive's security envelope (t, e, x).
#pragma once
#include <cstdint>

#include "format/archive_format.h"

// Called with the archive positioned right after the envelope's type byte;
// returns with it positioned after the record.
void verify_envelope(ArchiveInput& archive, std::uint64_t first_record_offset);
