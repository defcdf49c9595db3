// The one way to read an entry's data out of an archive, for every reader
// (x, e, p, t, comments and the self-extractor): checks what the header
// says about the data, decodes or copies exactly the stored bytes into a
// sink chunk by chunk, computes the CRC and says how it went. The archive
// is always left right after the entry's data, whatever the outcome, so
// the walk over the records stays in step.
//
// The header and the data come from the archive and are untrusted: a
// stored entry is never read past its packed size (its two sizes must
// agree), a packed one is decoded from no more than its packed size, and
// a damaged stream ends the run with error 30. The chunks pass through the
// given Unpacker's window, for stored entries too. Relies on format/ (CRC,
// records), the decoder and the break counter.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "format/ByteIO.h"
#include "format/archive_format.h"
#include "unpack/Unpack.h"

// What the data of an entry (or a comment's text) is said to be.
struct EntryData {
    int method = 0;                  // 0 stored, 1..4 packed
    std::uint32_t packed_size = 0;   // bytes in the archive
    std::uint32_t original_size = 0; // bytes once decoded
    std::uint32_t crc = 0;           // CRC of the decoded bytes
};

EntryData entry_data_of(const FileHeader& h);

// Receives the entry's bytes, in chunks of at most 32768 bytes.
class EntrySink {
public:
    // Takes the next n bytes; remaining is what is still to come after
    // them. False when they could not be taken: the read then stops.
    virtual bool take(const std::uint8_t* bytes, std::size_t n, std::uint32_t remaining) = 0;

protected:
    ~EntrySink() = default;
};

// Keeps an entry's bytes as text, up to LIMIT bytes (a longer entry is
// refused): the text of a link entry, which no system makes that long.
class LinkTextSink final : public EntrySink {
public:
    static constexpr std::size_t LIMIT = 65536;
    bool take(const std::uint8_t* bytes, std::size_t n, std::uint32_t) override {
        if (text.size() + n > LIMIT) return false;
        text.append(reinterpret_cast<const char*>(bytes), n);
        return true;
    }
    std::string text;
};

enum class EntryOutcome {
    sound,           // every byte delivered, CRC as stored
    crc_mismatch,    // every byte delivered, CRC differs
    sizes_disagree,  // a stored entry whose two sizes differ: nothing read
    unknown_method,  // a method above 4: nothing read
    sink_failed,     // the sink refused a chunk
    broken_off,      // a break stopped the read
    damaged,         // the packed stream cannot be decoded
    read_failed,     // the archive ended early or could not be read
};

// read_entry_data's loop taken one chunk at a time (the same step), by a
// reader that pulls the bytes (the entry's problem checked before, the archive
// at the entry's first data byte). Each chunk lies in the unpacker's
// window until the next one is asked for.
class EntryChunks {
public:
    EntryChunks(Unpacker& unpacker, ArchiveInput& archive, const EntryData& entry);
    // Bytes not yet delivered.
    std::uint32_t remaining() const { return remaining_; }
    // The next chunk (only while remaining() > 0): sound, or damaged or
    // read_failed, after which the entry cannot be read on.
    EntryOutcome next(const std::uint8_t*& bytes, std::uint32_t& n);
    // Once every byte is delivered: sound, or crc_mismatch.
    EntryOutcome outcome() const;

private:
    Unpacker& unpacker_;
    ArchiveInput& archive_;
    EntryData entry_;
    std::uint32_t remaining_;
    std::uint32_t crc_ = 0xFFFFFFFFu;
};

// Asked between chunks; true ends the read (a pending break).
using StopRequest = bool (*)();

// sound when the data can be read; otherwise why not (unknown_method,
// sizes_disagree). Lets a reader decide before it makes anything for the
// entry; read_entry_data makes the same check.
EntryOutcome entry_data_problem(const EntryData& entry);

// Reads the data of one entry from archive (positioned at its first data
// byte) into sink through unpacker and leaves archive right after the
// data. stop, when given, can end the read after the current chunk
// (otherwise the entry is read to its end). A stream that cannot be
// decoded gives damaged, a short read of the archive read_failed; the
// caller ends the run for those.
EntryOutcome read_entry_data(Unpacker& unpacker, ArchiveInput& archive, const EntryData& entry, EntrySink& sink,
                             StopRequest stop);
