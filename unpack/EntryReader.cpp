// read_entry_data: the chunk loop shared by every reader of entry data
// (see EntryReader.h). Untrusted: the sizes and method of the header.
#include "unpack/EntryReader.h"

#include "format/Crc32.h"
#include "unpack/Unpack.h"

// Turns an entry's header fields into chunks of plain bytes with a running CRC, either pushed into
// a sink or pulled by the caller. Both ways go through next_chunk, which fills the unpacker's
// window and updates the CRC. The push path checks the entry, runs the loop and then seeks past
// the data; the pull path leaves the check and the final seek to its caller.
EntryData entry_data_of(const FileHeader& h) {
    EntryData e;
    e.method = compression_method(h);
    e.packed_size = h.packed_size;
    e.original_size = h.original_size;
    e.crc = h.crc;
    return e;
}

namespace {

// The next n bytes of an entry's data into the unpacker's window, decoded
// or (stored) read, and fed to crc: the one step of every reader's loop.
inline EntryOutcome next_chunk(Unpacker& unpacker, ArchiveInput& archive, int method, std::uint32_t n,
                               std::uint32_t& crc) {
    std::uint8_t* const chunk = unpacker.window();
    if (method != 0) {
        if (unpacker.chunk(n) != UnpackStatus::ok) return EntryOutcome::damaged;
    } else if (archive.read(chunk, n) != n) {
        return EntryOutcome::read_failed;
    }
    crc32_update(crc, chunk, n);
    return EntryOutcome::sound;
}

// A sink sees remaining already lowered by its own chunk: 70000 bytes arrive as 32768, 32768 and
// 4464, with remaining 37232, 4464 and 0.
EntryOutcome copy_chunks(Unpacker& unpacker, ArchiveInput& archive, const EntryData& entry, EntrySink& sink,
                         StopRequest stop) {
    std::uint32_t remaining = entry.original_size;
    std::uint32_t crc = CRC_INITIAL;
    if (entry.method != 0) unpacker.begin(entry.method, archive, entry.packed_size);
    while (remaining > 0) {
        if (stop && stop()) return EntryOutcome::broken_off;
        const std::uint32_t n = remaining < UNPACK_CHUNK_MAX ? remaining : UNPACK_CHUNK_MAX;
        remaining -= n;
        const EntryOutcome outcome = next_chunk(unpacker, archive, entry.method, n, crc);
        if (outcome != EntryOutcome::sound) return outcome;
        if (!sink.take(unpacker.window(), n, remaining)) return EntryOutcome::sink_failed;
    }
    // The running CRC is kept uninverted, so it is complemented only here. An empty entry skips
    // the loop.
    return ~crc == entry.crc ? EntryOutcome::sound : EntryOutcome::crc_mismatch;
}

}  // namespace

EntryChunks::EntryChunks(Unpacker& unpacker, ArchiveInput& archive, const EntryData& entry)
    : unpacker_(unpacker), archive_(archive), entry_(entry), remaining_(entry.original_size) {
    if (entry.method != 0) unpacker.begin(entry.method, archive, entry.packed_size);
}

// The count drops before the chunk is decoded, so after a failure remaining() no longer includes
// the lost bytes.
EntryOutcome EntryChunks::next(const std::uint8_t*& bytes, std::uint32_t& n) {
    n = remaining_ < UNPACK_CHUNK_MAX ? remaining_ : UNPACK_CHUNK_MAX;
    remaining_ -= n;
    bytes = unpacker_.window();
    return next_chunk(unpacker_, archive_, entry_.method, n, crc_);
}

EntryOutcome EntryChunks::outcome() const {
    return ~crc_ == entry_.crc ? EntryOutcome::sound : EntryOutcome::crc_mismatch;
}

EntryOutcome entry_data_problem(const EntryData& entry) {
    if (entry.method < 0 || entry.method > 4) return EntryOutcome::unknown_method;
    // The stored path reads original_size bytes straight from the archive, so a differing
    // packed_size would make it stop short of the data's end or run beyond it.
    if (entry.method == 0 && entry.packed_size != entry.original_size) return EntryOutcome::sizes_disagree;
    return EntryOutcome::sound;
}

EntryOutcome read_entry_data(Unpacker& unpacker, ArchiveInput& archive, const EntryData& entry, EntrySink& sink,
                             StopRequest stop) {
    // Taken before any reading, because decoding moves the archive position.
    const std::uint64_t data_end = archive.tell() + entry.packed_size;
    EntryOutcome outcome = entry_data_problem(entry);
    if (outcome == EntryOutcome::sound) outcome = copy_chunks(unpacker, archive, entry, sink, stop);
    if (outcome == EntryOutcome::damaged || outcome == EntryOutcome::read_failed) return outcome;
    // Reached even when nothing was read or the sink or a break ended the loop early; a failed
    // seek replaces that outcome.
    if (!archive.seek(data_end)) return EntryOutcome::read_failed;
    return outcome;
}
