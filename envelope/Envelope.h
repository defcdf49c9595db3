// Verification of an archive's security envelope (t, e, x).
#pragma once
#include <cstdint>

#include "envelope/Md5.h"
#include "format/archive_format.h"

// Called with the archive positioned right after the envelope's type byte;
// returns with it positioned after the record. covered, when given, is the
// digest of the bytes from the first record up to the envelope's record,
// taken while they were read (an archive read as a stream cannot be read
// again); else they are read again here.
void verify_envelope(ArchiveInput& archive, std::uint64_t first_record_offset, const Md5State* covered = nullptr);

// Adds count bytes of the file from offset first to the digest, reading
// in pieces of a buffer of its own, with a progress figure after each piece, and
// restores the file position. A short file ends the range early (the
// digest then simply differs).
void md5_file_range(Md5State& state, ArchiveInput& file, std::uint64_t first, std::uint64_t count);
