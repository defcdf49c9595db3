// read_entry_data: the chunk loop shared by every reader of entry data
// (see EntryReader.h). Untrusted: the sizes and method of the header.
#include "unpack/EntryReader.h"

#include "format/Crc32.h"
#include "unpack/Unpack.h"

EntryData entry_data_of(const FileHeader& h) {
    EntryData e;
    e.method = compression_method(h);
    e.packed_size = h.packed_size;
    e.original_size = h.original_size;
    e.crc = h.crc;
    return e;
}

namespace {

// The unpacker's window serves both paths: decoded chunks appear there, and stored bytes are read
// into it, so the CRC and sink steps are the same for either.
EntryOutcome copy_chunks(Unpacker& unpacker, ArchiveInput& archive, const EntryData& entry, EntrySink& sink,
                         StopRequest stop) {
    std::uint32_t remaining = entry.original_size;
    std::uint32_t crc = CRC_INITIAL;
    std::uint8_t* const chunk = unpacker.window();
    if (entry.method != 0) unpacker.begin(entry.method, archive, entry.packed_size);
    while (remaining > 0) {
        if (stop && stop()) return EntryOutcome::broken_off;
        // Every chunk but the last must be full size for the decoder: 70000 bytes go as 32768,
        // 32768 and 4464.
        const std::uint32_t n = remaining < UNPACK_CHUNK_MAX ? remaining : UNPACK_CHUNK_MAX;
        // Lowered before the sink is called, so the last chunk arrives with remaining 0.
        remaining -= n;
        if (entry.method != 0) {
            if (unpacker.chunk(n) != UnpackStatus::ok) return EntryOutcome::damaged;
        } else if (archive.read(chunk, n) != n) {
            return EntryOutcome::read_failed;
        }
        crc32_update(crc, chunk, n);
        if (!sink.take(chunk, n, remaining)) return EntryOutcome::sink_failed;
    }
    // The running CRC is kept uninverted between chunks and complemented only here.
    return ~crc == entry.crc ? EntryOutcome::sound : EntryOutcome::crc_mismatch;
}

}  // namespace

EntryOutcome entry_data_problem(const EntryData& entry) {
    if (entry.method < 0 || entry.method > 4) return EntryOutcome::unknown_method;
    // Copying original_size stored bytes relies on this equality to stay within the entry's data.
    if (entry.method == 0 && entry.packed_size != entry.original_size) return EntryOutcome::sizes_disagree;
    return EntryOutcome::sound;
}

EntryOutcome read_entry_data(Unpacker& unpacker, ArchiveInput& archive, const EntryData& entry, EntrySink& sink,
                             StopRequest stop) {
    // Taken before any read moves the position.
    const std::uint64_t data_end = archive.tell() + entry.packed_size;
    EntryOutcome outcome = entry_data_problem(entry);
    if (outcome == EntryOutcome::sound) outcome = copy_chunks(unpacker, archive, entry, sink, stop);
    // These two skip the seek, leaving the position wherever reading stopped.
    if (outcome == EntryOutcome::damaged || outcome == EntryOutcome::read_failed) return outcome;
    // A failed seek replaces even a sound outcome.
    if (!archive.seek(data_end)) return EntryOutcome::read_failed;
    return outcome;
}
