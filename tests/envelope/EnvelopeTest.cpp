// Proves verify_envelope on sealed records: both kinds accepted with the
// creator reported (in the host's form, control characters masked); any
// change inside the covered range (or, for kind 32, in the stored name)
// rejected with error 30 naming the creator; a creator name of all 64
// bytes taken as it is; bytes before the first record ignored; unknown kinds reported without stopping; damaged records
// refused without reading past the record buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/Errors.h"
#include "dos/Dos.h"
#include "envelope/Envelope.h"
#include "tests/envelope/SealedFixture.h"
#include "tests/support/FatalError.h"
#include "tests/support/MemoryStreams.h"

namespace {

// A stand-in self-extractor front, an archive header and two entries'
// worth of bytes; the covered range starts after the header.
struct SealedArchive {
    std::vector<std::uint8_t> bytes;
    std::size_t first_record = 0;
    // Index of the record's type byte. It is also the exclusive end of the covered range, so the
    // type byte itself is never hashed.
    std::size_t envelope_type_byte = 0;
};

// With the defaults, first_record is 300 + 8 = 308 and envelope_type_byte is 308 + 70000 = 70308.
SealedArchive make_sealed(const EnvelopeLayout& pattern, std::size_t front = 300,
                          std::size_t body = 70000) {
    SealedArchive a;
    for (std::size_t i = 0; i < front; ++i) a.bytes.push_back(std::uint8_t(i * 13));
    const char header[8] = {'H', 'E', 'A', 'D', 'E', 'R', 0, 3};
    a.bytes.insert(a.bytes.end(), header, header + 8);
    a.first_record = a.bytes.size();
    // The i >> 9 term shifts the pattern every 512 bytes, so blocks of the body are not all alike.
    for (std::size_t i = 0; i < body; ++i) a.bytes.push_back(std::uint8_t(i * 7 + (i >> 9)));
    a.envelope_type_byte = a.bytes.size();
    // The digest is taken from first_record to the current end of bytes, so the whole body must be
    // in place before this call and nothing covered may change after it.
    append_sealed_envelope(a.bytes, a.first_record, pattern);
    a.bytes.push_back(0);  // end marker after the record
    return a;
}

struct Outcome {
    bool fatal = false;
    FatalError error{ERR_NONE, ""};
    std::string out, err;
    std::uint64_t position_after = 0;
};

// Runs verify_envelope as the driver would: positioned after the type byte.
Outcome verify(const SealedArchive& a) {
    MemoryInput in(std::string(a.bytes.begin(), a.bytes.end()));
    in.seek(a.envelope_type_byte + 1);
    Outcome o;
    // This flag outlives a call, so it is cleared here to keep an earlier unknown-kind run from
    // showing up in this outcome.
    envelope_unverified = false;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
        verify_envelope(in, a.first_record);
    } catch (const FatalError& e) {
        o.fatal = true;
        o.error = e;
    }
    // Runs after a caught error too, and must precede reading the capture, or text still buffered
    // would be missing from out.
    dos::flush_stdout();
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    o.position_after = in.tell();
    return o;
}

TEST(VerifyEnvelope, AcceptsAnUnchangedArchiveOfEitherKind) {
    for (std::uint16_t kind : {std::uint16_t(16), std::uint16_t(32)}) {
        // The length word counts the two kind words and the data: 4 + 16 + 64 = 84 without extra
        // bytes, 124 with 40.
        for (std::size_t extra : {std::size_t(0), std::size_t(40)}) {
            const SealedArchive a = make_sealed({kind, "ACME Seal Works", extra});
            const Outcome o = verify(a);
            ASSERT_FALSE(o.fatal) << "kind " << kind << " error " << o.error.code;
            EXPECT_EQ(o.out, "SE ok: Creator: ACME Seal Works\n");
            // The last byte is the end marker, so the verifier must stop on it, having passed over
            // any extra bytes.
            EXPECT_EQ(o.position_after, a.bytes.size() - 1) << "kind " << kind;
            EXPECT_FALSE(envelope_unverified);
        }
    }
}

TEST(VerifyEnvelope, CoversOnlyTheBytesFromTheFirstRecordToTheEnvelope) {
    struct Case { const char* what; std::uint16_t kind; std::size_t (*offset)(const SealedArchive&); bool breaks; };
    // In the name offsets, 7 is the type byte plus the length, kind and unused words (1 + 2 + 2 +
    // 2) and 16 is the digest. Adding 5 hits the sixth name byte, 63 the last.
    const Case cases[] = {
        {"first covered byte", 16, [](const SealedArchive& a) { return a.first_record; }, true},
        {"middle of the range", 32, [](const SealedArchive& a) { return a.first_record + 40000; }, true},
        {"byte before the type byte", 32, [](const SealedArchive& a) { return a.envelope_type_byte - 1; }, true},
        {"stored name, kind 32", 32, [](const SealedArchive& a) { return a.envelope_type_byte + 7 + 16 + 5; }, true},
        {"archive header", 32, [](const SealedArchive& a) { return a.first_record - 1; }, false},
        {"front before the archive", 16, [](const SealedArchive&) { return std::size_t(0); }, false},
        {"stored name, kind 16", 16, [](const SealedArchive& a) { return a.envelope_type_byte + 7 + 16 + 63; }, false},
    };
    for (const Case& c : cases) {
        SealedArchive a = make_sealed({c.kind, "ACME Seal Works", 0});
        // Flips a single bit after sealing, so the stored digest still describes the unchanged
        // bytes.
        a.bytes[c.offset(a)] ^= 0x20;
        const Outcome o = verify(a);
        EXPECT_EQ(o.fatal, c.breaks) << c.what;
        if (c.breaks) {
            EXPECT_EQ(o.error.code, ERR_CORRUPTED) << c.what;
            EXPECT_EQ(o.out, "") << c.what;
        } else {
            // Only the prefix is compared: kind 16 leaves the name out of the digest, so the
            // flipped name byte passes but garbles the creator shown.
            EXPECT_EQ(o.out.rfind("SE ok: Creator: ", 0), 0u) << c.what;
        }
    }
}

TEST(VerifyEnvelope, ShowsTheCreatorInTheHostFormWithControlsMasked) {
    // Code page 437 0x81 is u-umlaut; ESC could steer the terminal.
    const SealedArchive a = make_sealed({32, "M\x81ller \x1b[2J", 0});
    const Outcome o = verify(a);
    ASSERT_FALSE(o.fatal);
    // The one byte 0x81 becomes the two UTF-8 bytes C3 BC. Only ESC turns into a question mark;
    // the printable [2J after it stays.
    EXPECT_EQ(o.out, "SE ok: Creator: M\xC3\xBCller ?[2J\n");
}

TEST(VerifyEnvelope, NamesTheCreatorWhenTheDigestDiffers) {
    SealedArchive a = make_sealed({32, "Jo Sealer", 0});
    // Changes covered data but not the stored name, so the creator can still be revealed for the
    // error.
    a.bytes[a.first_record + 3] ^= 1;
    const Outcome o = verify(a);
    ASSERT_TRUE(o.fatal);
    EXPECT_EQ(o.error.code, ERR_CORRUPTED);
    EXPECT_EQ(o.error.name, "Jo Sealer");
}

// A creator name may fill all 64 bytes: it then has no zero byte after it,
// and is the whole block.
TEST(VerifyEnvelope, TakesACreatorNameOfAllSixtyFourBytes) {
    const std::string full = "Sixty-four letters of seal: ACME Seal Works, Archive Division 64";
    ASSERT_EQ(full.size(), 64u);
    for (std::uint16_t kind : {std::uint16_t(16), std::uint16_t(32)}) {
        SealedArchive a = make_sealed({kind, full, 0});
        const Outcome sound = verify(a);
        ASSERT_FALSE(sound.fatal) << "kind " << kind << " error " << sound.error.code;
        EXPECT_EQ(sound.out, "SE ok: Creator: " + full + "\n");
        a.bytes[a.first_record + 5] ^= 1;
        const Outcome changed = verify(a);
        ASSERT_TRUE(changed.fatal) << "kind " << kind;
        EXPECT_EQ(changed.error.code, ERR_CORRUPTED);
        EXPECT_EQ(changed.error.name, full);
    }
}

TEST(VerifyEnvelope, ReportsAnUnknownKindAndGoesOn) {
    // Kind 48 is hexadecimal 30, which the message prints as 0030. The ten extra bytes make the
    // length 94, and the reader must skip by that length to reach the end marker.
    SealedArchive a = make_sealed({48, "ACME Seal Works", 10});
    const Outcome o = verify(a);
    ASSERT_FALSE(o.fatal);
    EXPECT_EQ(o.err, "Can't verify this SECURE ARCHIVE (0030)!\n");
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(envelope_unverified);
    EXPECT_EQ(o.position_after, a.bytes.size() - 1);
}

TEST(VerifyEnvelope, RefusesDamagedRecordsAsCorrupted) {
    // A stored name that reveals 64 letters and no terminator, under a
    // digest that was never sealed: read within its 64 bytes.
    std::vector<std::uint8_t> unterminated_name(80, 'A');
    envelope_unscramble(unterminated_name.data() + 16, 64);
    struct Case { const char* what; std::uint16_t length; std::uint16_t kind; std::vector<std::uint8_t> data; };
    const Case cases[] = {
        {"length below 84", 83, 32, std::vector<std::uint8_t>(79, 0)},
        {"length below the kind words", 2, 48, {}},
        {"data beyond the header buffer", 260, 16, std::vector<std::uint8_t>(256, 0)},
        {"record cut off by the end of file", 84, 16, std::vector<std::uint8_t>(50, 0)},
        {"64-letter name, digest not sealed", 84, 16, unterminated_name},
    };
    for (const Case& c : cases) {
        SealedArchive a;
        a.bytes.assign(20, 0x11);
        a.first_record = 8;
        a.envelope_type_byte = a.bytes.size();
        append_raw_envelope(a.bytes, c.length, c.kind, c.data);
        const Outcome o = verify(a);
        ASSERT_TRUE(o.fatal) << c.what;
        EXPECT_EQ(o.error.code, ERR_CORRUPTED) << c.what;
        EXPECT_EQ(o.out, "") << c.what;
    }
}

TEST(VerifyEnvelope, AcceptsAnEnvelopeRightAfterTheHeader) {
    // Nothing to cover: the digest is that of no bytes (kind 16).
    SealedArchive a;
    a.bytes.assign(8, 0x33);
    a.first_record = 8;
    // Equal to first_record, which makes the covered range empty. Kind 32 would still hash the 64
    // name bytes.
    a.envelope_type_byte = 8;
    append_sealed_envelope(a.bytes, 8, {16, "Empty", 0});
    const Outcome o = verify(a);
    ASSERT_FALSE(o.fatal);
    EXPECT_EQ(o.out, "SE ok: Creator: Empty\n");
}

}  // namespace
