// Proves the block decoder against hand-built streams: the two known
// streams, the single-symbol forms, the pre-code zero-run field, long
// zero runs, long codes through the tree, the preset window, overlapping
// matches, matches cut by chunk ends and wrapping around the window, entry
// sizes at the chunk size, block boundaries inside chunks and the switch of
// distance tables between entries.
#include <gtest/gtest.h>

#include <random>

#include "tests/unpack/StreamWriter.h"
#include "unpack/StreamTables.h"

using namespace unpack_test;

namespace {
std::vector<std::uint8_t> ab_times_100() {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "ab";
    return bytes_of(s);
}
}  // namespace

TEST(BlockDecoder, KnownStreamsDecodeToTheirText) {
    struct Case { int method; std::vector<std::uint8_t> stream; };
    const Case cases[] = {
        {4, {0x00, 0x0C, 0xA0, 0x11, 0x28, 0xDA, 0x6F, 0x3F, 0xA4, 0xC0, 0x19, 0x8C}},
        {2, {0x00, 0x0C, 0xA0, 0x11, 0x2E, 0x12, 0x6F, 0x3F, 0xFF, 0x99, 0x80, 0x33, 0x80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        EXPECT_EQ(decode(c.method, c.stream, 200), ab_times_100());
    }
}

// Every method decodes the writer's streams of literals and matches of all
// sizes, including overlapping ones and ones reaching into the preset.
TEST(BlockDecoder, LiteralsAndMatchesOfEveryMethod) {
    std::vector<Symbol> symbols = lits("Hello, window! ");
    for (int len : {3, 10, 11, 194, 195, 196, 300, 320}) symbols.push_back(match(len, 1 + len % 7));
    symbols.push_back(match(3, 64));     // reaches into the preset spaces
    symbols.push_back(match(17, 4000));  // reaches into the zeros
    for (int d : {2, 3, 5, 8, 9, 100, 1000, 16384, 16385, 32768}) symbols.push_back(match(5, d));
    std::vector<Symbol> coded_only = {match(321, 3), match(450, 9), match(514, 1)};
    for (int method = 1; method <= 4; ++method) {
        SCOPED_TRACE(method);
        std::vector<Symbol> s = symbols;
        if (uses_coded_lengths(method)) s.insert(s.end(), coded_only.begin(), coded_only.end());
        std::vector<std::uint8_t> want = reference(s);
        EXPECT_EQ(decode(method, encode(method, s), static_cast<std::uint32_t>(want.size())), want);
    }
}

TEST(BlockDecoder, PresetWindowAtTheStart) {
    struct Case { int distance; std::string want; };
    const Case cases[] = {
        {64, "   "},
        {65, std::string("\0  ", 3)},
        {1, "   "},               // spaces repeat
        {32768, std::string(3, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        std::vector<Symbol> s = {match(3, c.distance)};
        EXPECT_EQ(decode(4, encode(4, s), 3), bytes_of(c.want));
    }
}

TEST(BlockDecoder, SingleSymbolLiteralCodeConsumesNoBits) {
    BitWriter w;
    // Block 1: five times 'x' without a bit per symbol.
    w.put(14, 5);
    w.put(5, 0); w.put(5, 0);          // pre-code: single symbol 0
    w.put(9, 0); w.put(9, 'x');        // literal/length: single 'x'
    w.put(5, 0); w.put(5, 0);          // distance: single code 0
    // Block 2: a single match symbol (length 6) with a single distance code
    // 2 (offset 2, one extra bit): each match reads only its extra bit.
    w.put(14, 2);
    w.put(5, 0); w.put(5, 0);
    w.put(9, 0); w.put(9, 256 + 3);    // direct form: length 6
    w.put(5, 0); w.put(5, 2);
    w.put(1, 1);                       // offset 3: distance 4
    w.put(1, 0);                       // offset 2: distance 3
    std::string want = "xxxxx" "xxxxxx" "xxxxxx";
    EXPECT_EQ(decode(1, w.bytes(), static_cast<std::uint32_t>(want.size())), bytes_of(want));
}

// A pre-code sent as the single symbol 10 makes every literal/length length 8
// with no bits at all: the 256 byte values are their own 8-bit codes.
TEST(BlockDecoder, SingleSymbolPrecodeGivesLengthsWithoutBits) {
    BitWriter w;
    w.put(14, 256);
    w.put(5, 0); w.put(5, 10);
    w.put(9, 256);                     // 256 lengths, no bits follow
    w.put(5, 0); w.put(5, 0);
    std::vector<std::uint8_t> want;
    for (int i = 0; i < 256; ++i) want.push_back(static_cast<std::uint8_t>(255 - i));
    for (std::uint8_t b : want) w.put(8, b);
    EXPECT_EQ(decode(4, w.bytes(), 256), want);
}

// The 2-bit zero-run field follows the third pre-code length: also when
// the count is exactly 3 and the run reaches past the count (the encoder
// writes that when the list ends there), and in the middle of a list.
TEST(BlockDecoder, PrecodeZeroRunField) {
    {
        SCOPED_TRACE("count 3, run of 3 past it");
        BitWriter w;
        w.put(14, 2);
        w.put(5, 3);
        for (unsigned l : {1, 1, 0}) w.put_short_length(l);
        w.put(2, 3);
        // Pre-code symbols 0 and 1 only: 20 zero lengths, an empty code that
        // yields literal 0 without bits.
        Code pre = code_from_lengths({1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        w.put(9, 20);
        pre.put(w, 1); w.put(4, 15);   // 18 zero lengths
        pre.put(w, 0); pre.put(w, 0);
        w.put(5, 0); w.put(5, 0);
        put_block(w, 4, lits("ok"));   // proves every field was consumed exactly
        EXPECT_EQ(decode(4, w.bytes(), 4), bytes_of(std::string("\0\0ok", 4)));
    }
    {
        SCOPED_TRACE("count 11, run of 2 inside it");
        // Pre-code symbols 0, 5 and 10 with lengths 2, 2, 1.
        std::vector<std::uint8_t> pre_lengths(PRECODE_SYMBOLS, 0);
        pre_lengths[0] = 2; pre_lengths[5] = 2; pre_lengths[10] = 1;
        BitWriter w;
        w.put(14, 2);
        w.put(5, 11);
        for (unsigned l : {2, 0, 0}) w.put_short_length(l);
        w.put(2, 2);                    // positions 3 and 4
        for (unsigned l : {2, 0, 0, 0, 0, 1}) w.put_short_length(l);
        // Literal/length: symbols 0..3 of length 3, 4..131 of length 8.
        std::vector<std::uint8_t> lengths(LITLEN_SYMBOLS, 0);
        for (int s = 0; s < 132; ++s) lengths[s] = s < 4 ? 3 : 8;
        Code lit = code_from_lengths(lengths);
        put_litlen_lengths(w, lit, code_from_lengths(pre_lengths));
        w.put(5, 0); w.put(5, 0);
        lit.put(w, 2);
        lit.put(w, 131);
        put_block(w, 4, lits("ok"));
        EXPECT_EQ(decode(4, w.bytes(), 4), bytes_of(std::string("\x02\x83ok", 4)));
    }
}

// Zero runs written as the encoder writes them: 19 as symbol 0 then symbol 1
// with field 15, 147 as symbol 2 with fields 127 and 0.
TEST(BlockDecoder, LongZeroRunsInLiteralLengths) {
    Code pre = standard_precode();
    BitWriter w;
    w.put(14, 3);
    put_precode_lengths(w, pre);
    w.put(9, 19 + 1 + 147 + 1);
    pre.put(w, 0); pre.put(w, 1); w.put(4, 15);
    pre.put(w, 3);                            // symbol 19: length 1
    pre.put(w, 2); w.put(7, 127); w.put(7, 0);
    pre.put(w, 3);                            // symbol 167: length 1
    w.put(5, 0); w.put(5, 0);
    w.put(1, 0); w.put(1, 1); w.put(1, 0);    // 19, 167, 19
    EXPECT_EQ(decode(4, w.bytes(), 3), (std::vector<std::uint8_t>{19, 167, 19}));
}

// Literal codes of 1 to 16 bits: the ones longer than 12 bits go through the
// tree, and the table entries of the shorter codes stay intact. Distance
// codes of 9 bits go through the tree of the 8-bit short table.
TEST(BlockDecoder, LongCodesDecodeThroughTheTree) {
    std::vector<std::uint8_t> lit_lengths(LITLEN_SYMBOLS, 0), dist_lengths(DIST_SYMBOLS_MAX, 0);
    for (int i = 0; i < 15; ++i) lit_lengths['A' + i] = static_cast<std::uint8_t>(i + 1);
    lit_lengths['z'] = 16;
    lit_lengths[256 + 7] = 16;                // match length 10 (direct form)
    for (int i = 0; i < 8; ++i) dist_lengths[i] = static_cast<std::uint8_t>(i + 1);
    dist_lengths[8] = 9;
    dist_lengths[9] = 9;
    Code litcode = code_from_lengths(lit_lengths), dist = code_from_lengths(dist_lengths);
    Code pre = standard_precode();

    std::vector<Symbol> symbols;
    for (int i = 0; i < 15; ++i) symbols.push_back(lit('A' + i));
    symbols.push_back(lit('z'));
    symbols.push_back(match(10, 20));         // distance code 9 of method 2 (9 bits), 3 extra bits
    symbols.push_back(match(10, 14));         // code 8 (9 bits), 2 extra bits
    for (int i = 14; i >= 0; --i) symbols.push_back(lit('A' + i));
    symbols.push_back(lit('z'));

    BitWriter w;
    w.put(14, static_cast<std::uint32_t>(symbols.size()));
    put_precode_lengths(w, pre);
    put_litlen_lengths(w, litcode, pre);
    put_distance_lengths(w, dist);
    put_symbols(w, 2, symbols, litcode, dist);
    std::vector<std::uint8_t> want = reference(symbols);
    EXPECT_EQ(decode(2, w.bytes(), static_cast<std::uint32_t>(want.size())), want);
}

namespace {
// Random literals and matches (all distances allowed, the preset covers
// what lies before the start), deterministic for a seed.
std::vector<Symbol> random_symbols(int method, std::size_t out_size, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<Symbol> s;
    std::size_t produced = 0;
    int max_len = max_match_of(method);
    while (produced < out_size) {
        unsigned r = rng() % 8;
        if (r < 4) {
            s.push_back(lit(static_cast<int>("abcdefgh"[rng() % 8])));
            ++produced;
            continue;
        }
        int len = r == 4 ? 3 + static_cast<int>(rng() % (max_len - 2)) : 3 + static_cast<int>(rng() % 20);
        int dist = r == 5 ? 1 + static_cast<int>(rng() % 8) : 1 + static_cast<int>(rng() % 32768);
        s.push_back(match(len, dist));
        produced += len;
    }
    return s;
}
}  // namespace

// Large streams decoded in 32768-byte chunks equal the reference: matches
// cross chunk ends and wrap around the window; blocks end inside chunks.
TEST(BlockDecoder, ChunkedStreamsMatchTheReference) {
    for (int method = 1; method <= 4; ++method) {
        SCOPED_TRACE(method);
        std::vector<Symbol> s = random_symbols(method, 150000, 1234u + method);
        std::vector<std::uint8_t> want = reference(s);
        std::vector<std::uint8_t> stream = encode(method, s, 997);
        EXPECT_EQ(decode(method, stream, static_cast<std::uint32_t>(want.size())), want);
    }
}

// A match starting 5 bytes before a chunk end writes 5 bytes there and the
// other 15 at the start of the next chunk; one whose source runs from
// window position 32767 to 0 wraps.
TEST(BlockDecoder, MatchesCutByTheChunkEndAndWrappingSources) {
    std::vector<Symbol> s;
    std::mt19937 rng(7);
    for (int i = 0; i < 32763; ++i) s.push_back(lit(static_cast<int>(rng() % 256)));
    s.push_back(match(20, 1000));             // 32763 .. 32782
    for (int i = 0; i < 7232 - 15; ++i) s.push_back(lit(static_cast<int>(rng() % 256)));
    s.push_back(match(20, 7240));             // at window 7232, source 32760 .. 11
    s.push_back(match(300, 32768));
    std::vector<std::uint8_t> want = reference(s);
    EXPECT_EQ(decode(3, encode(3, s), static_cast<std::uint32_t>(want.size())), want);
}

TEST(BlockDecoder, EntriesOfTheChunkSizeAndOneMore) {
    for (std::uint32_t size : {32767u, 32768u, 32769u, 65536u, 65537u}) {
        SCOPED_TRACE(size);
        std::vector<Symbol> s = lits("0123456789");
        std::uint32_t made = 10;
        while (made < size) {
            int len = static_cast<int>(std::min<std::uint32_t>(300, size - made));
            if (len < 3) { s.push_back(lit('!')); made += 1; continue; }
            s.push_back(match(len, 10));
            made += static_cast<std::uint32_t>(len);
        }
        std::vector<std::uint8_t> want = reference(s);
        ASSERT_EQ(want.size(), size);
        EXPECT_EQ(decode(2, encode(2, s), size), want);
    }
}

// Blocks of a few symbols each, with codes of their own, cut inside chunks
// and inside the first chunk.
TEST(BlockDecoder, ManySmallBlocks) {
    for (std::size_t block : {1u, 2u, 7u}) {
        SCOPED_TRACE(block);
        std::vector<Symbol> s = random_symbols(4, 40000, 99);
        std::vector<std::uint8_t> want = reference(s);
        EXPECT_EQ(decode(4, encode(4, s, block), static_cast<std::uint32_t>(want.size())), want);
    }
}

// The same symbols decode to the same bytes whatever the method, so a
// method switch between entries (with their different distance tables)
// shows at once when a stale table is used.
TEST(BlockDecoder, DistanceTablesFollowTheMethodOfEachEntry) {
    std::vector<Symbol> s = random_symbols(1, 5000, 5);
    std::vector<std::uint8_t> want = reference(s);
    Unpacker unpacker;
    for (int method : {4, 1, 1, 2, 3, 4, 3}) {
        SCOPED_TRACE(method);
        const std::vector<std::uint8_t> stream = encode(method, s);
        MemoryInput in(stream);
        EXPECT_EQ(decode_with(unpacker, in, method, static_cast<std::uint32_t>(stream.size()),
                              static_cast<std::uint32_t>(want.size())),
                  want);
    }
}

// The comment display decodes a whole text in one chunk of its length.
TEST(BlockDecoder, OneShortChunk) {
    std::vector<Symbol> s = lits("comment: ");
    s.push_back(match(12, 3));
    std::vector<std::uint8_t> want = reference(s);
    MemoryInput in(encode(1, s));
    Unpacker unpacker;
    unpacker.begin(1, in, 1000);
    ASSERT_EQ(unpacker.chunk(static_cast<std::uint32_t>(want.size())), UnpackStatus::ok);
    EXPECT_EQ(std::vector<std::uint8_t>(unpacker.window(), unpacker.window() + want.size()), want);
}
