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

EntryOutcome copy_chunks(Unpacker& unpacker, ArchiveInput& archive, const EntryData& entry, EntrySink& sink,
                         StopRequest stop) {
    EntryChunks chunks(unpacker, archive, entry);
    while (chunks.remaining() > 0) {
        if (stop && stop()) return EntryOutcome::broken_off;
        const std::uint8_t* bytes = nullptr;
        std::uint32_t n = 0;
        const EntryOutcome outcome = chunks.next(bytes, n);
        if (outcome != EntryOutcome::sound) return outcome;
        if (!sink.take(bytes, n, chunks.remaining())) return EntryOutcome::sink_failed;
    }
    return chunks.outcome();
}

}  // namespace

EntryChunks::EntryChunks(Unpacker& unpacker, ArchiveInput& archive, const EntryData& entry)
    : unpacker_(unpacker), archive_(archive), entry_(entry), remaining_(entry.original_size) {
    if (entry.method != 0) unpacker.begin(entry.method, archive, entry.packed_size);
}

EntryOutcome EntryChunks::next(const std::uint8_t*& bytes, std::uint32_t& n) {
    std::uint8_t* const chunk = unpacker_.window();
    n = remaining_ < UNPACK_CHUNK_MAX ? remaining_ : UNPACK_CHUNK_MAX;
    remaining_ -= n;
    if (entry_.method != 0) {
        if (unpacker_.chunk(n) != UnpackStatus::ok) return EntryOutcome::damaged;
    } else if (archive_.read(chunk, n) != n) {
        return EntryOutcome::read_failed;
    }
    crc32_update(crc_, chunk, n);
    bytes = chunk;
    return EntryOutcome::sound;
}

EntryOutcome EntryChunks::outcome() const {
    return ~crc_ == entry_.crc ? EntryOutcome::sound : EntryOutcome::crc_mismatch;
}

EntryOutcome entry_data_problem(const EntryData& entry) {
    if (entry.method < 0 || entry.method > 4) return EntryOutcome::unknown_method;
    if (entry.method == 0 && entry.packed_size != entry.original_size) return EntryOutcome::sizes_disagree;
    return EntryOutcome::sound;
}

EntryOutcome read_entry_data(Unpacker& unpacker, ArchiveInput& archive, const EntryData& entry, EntrySink& sink,
                             StopRequest stop) {
    const std::uint64_t data_end = archive.tell() + entry.packed_size;
    EntryOutcome outcome = entry_data_problem(entry);
    if (outcome == EntryOutcome::sound) outcome = copy_chunks(unpacker, archive, entry, sink, stop);
    if (outcome == EntryOutcome::damaged || outcome == EntryOutcome::read_failed) return outcome;
    if (!archive.seek(data_end)) return EntryOutcome::read_failed;
    return outcome;
}
