// Proves that damaged streams are reported as damaged (which the callers
// turn into error 30, "Corrupted archive") and never end with a read or
// write outside the decoder's tables, lists, window or
// buffers, nor an endless loop: one case per kind of damage the encoder
// never writes, then random and mutated streams of every method (run under
// the sanitizer build to see stray accesses), then the inputs the fuzzer
// found (regression guards).
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "console/Errors.h"
#include "tests/unpack/StreamWriter.h"

using namespace unpack_test;

namespace {
// Outcome of decoding: 0 when it completed, else the error code the
// callers raise for a damaged stream.
int decode_error(int method, const std::vector<std::uint8_t>& stream, std::uint32_t size) {
    bool damaged = false;
    decode(method, stream, size, &damaged);
    return damaged ? ERR_CORRUPTED : 0;
}

// Block start with a single-symbol pre-code (symbol sym).
void put_single_precode(BitWriter& w, std::uint32_t symbols, std::uint32_t sym) {
    w.put(14, symbols);
    w.put(5, 0);
    w.put(5, sym);
}

void put_litlen_single(BitWriter& w, std::uint32_t sym) {
    w.put(9, 0);
    w.put(9, sym);
}

void put_dist_single(BitWriter& w, std::uint32_t sym) {
    w.put(5, 0);
    w.put(5, sym);
}

// The pre-code used by the cases below, written in full.
Code pre() { return standard_precode(); }

// Literal/length lengths 1 for 'a' and 'b' through the standard pre-code:
// 97 zero lengths, then two lengths of 1.
void put_litlen_ab(BitWriter& w) {
    w.put(9, 99);
    pre().put(w, 2); w.put(7, 77);
    pre().put(w, 3); pre().put(w, 3);
}

// Every case writes a stream that is sound when `damaged` is false (it
// decodes `size` bytes in valid_method) and carries exactly one kind of
// damage otherwise (decoded in damaged_method), so the error can only come
// from that damage.
struct Case {
    const char* what;
    int valid_method, damaged_method;
    std::uint32_t size;
    std::function<void(BitWriter&, bool)> write;
};
}  // namespace

TEST(DamagedStream, EachKindOfDamageIsCorrupted) {
    const Case cases[] = {
        {"block count 0", 4, 4, 1, [](BitWriter& w, bool bad) {
             put_single_precode(w, bad ? 0 : 1, 0); put_litlen_single(w, 'a'); put_dist_single(w, 0);
         }},
        {"pre-code count above 19", 4, 4, 1, [](BitWriter& w, bool bad) {
             w.put(14, 1);
             w.put(5, bad ? 20 : 19);
             for (int i = 0; i < PRECODE_SYMBOLS; ++i) {
                 w.put_short_length(pre().lengths[i]);
                 if (i == 2) w.put(2, 0);
             }
             if (bad) w.put_short_length(0);
             put_litlen_ab(w); put_dist_single(w, 0); w.put(1, 0);
         }},
        {"pre-code length above 16", 4, 4, 1, [](BitWriter& w, bool bad) {
             // Lengths 1..15, 16, 16 for pre-code symbols 0..16.
             w.put(14, 1);
             w.put(5, 17);
             for (int i = 0; i < 17; ++i) {
                 w.put_short_length(i < 15 ? i + 1 : (bad ? 17 : 16));
                 if (i == 2) w.put(2, 0);
             }
             std::vector<std::uint8_t> l(PRECODE_SYMBOLS, 0);
             for (int i = 0; i < 17; ++i) l[i] = static_cast<std::uint8_t>(i < 15 ? i + 1 : 16);
             Code p = code_from_lengths(l);
             w.put(9, 2); p.put(w, 3); p.put(w, 3);
             put_dist_single(w, 0); w.put(1, 1);
         }},
        {"distance length above 16", 4, 4, 1, [](BitWriter& w, bool bad) {
             put_single_precode(w, 1, 0); put_litlen_single(w, 'a');
             w.put(5, 17);
             for (int i = 0; i < 17; ++i) w.put_short_length(i < 15 ? i + 1 : (bad ? 17 : 16));
         }},
        {"pre-code single symbol 19", 4, 4, 1, [](BitWriter& w, bool bad) {
             put_single_precode(w, 1, bad ? 19 : 10);
             w.put(9, 256); put_dist_single(w, 0); w.put(8, 'a');
         }},
        {"literal/length single symbol 511", 2, 2, 319, [](BitWriter& w, bool bad) {
             put_single_precode(w, 1, 0); put_litlen_single(w, bad ? 511 : 510); put_dist_single(w, 0); w.put(1, 0);
         }},
        {"single symbol 288 in the coded form", 4, 4, 451, [](BitWriter& w, bool bad) {
             put_single_precode(w, 1, 0); put_litlen_single(w, bad ? 288 : 287); put_dist_single(w, 0); w.put(6, 0);
         }},
        {"lengths for symbols 300, 301 in the coded form", 1, 3, 47, [](BitWriter& w, bool) {
             w.put(14, 1);
             put_precode_lengths(w, pre());
             w.put(9, 302);
             pre().put(w, 2); w.put(7, 127); w.put(7, 127); w.put(7, 26);
             pre().put(w, 3); pre().put(w, 3);
             put_dist_single(w, 0);
             w.put(1, 0);                       // symbol 300: length 47, distance 1
             // Enough bytes after it that a decoder taking symbol 300 for
             // an empty match would still complete.
             put_block(w, 1, lits(std::string(47, 'x')));
         }},
        {"distance single code 16 with 16 codes", 2, 1, 3, [](BitWriter& w, bool) {
             put_single_precode(w, 1, 0); put_litlen_single(w, 256); put_dist_single(w, 16); w.put(6, 0);
         }},
        {"distance single code 31", 2, 2, 3, [](BitWriter& w, bool bad) {
             put_single_precode(w, 1, 0); put_litlen_single(w, 256); put_dist_single(w, bad ? 31 : 30); w.put(13, 0);
         }},
        {"distance lengths for codes 16, 17 with 16 codes", 4, 3, 3, [](BitWriter& w, bool) {
             put_single_precode(w, 1, 0); put_litlen_single(w, 256);
             w.put(5, 18);
             for (int i = 0; i < 16; ++i) w.put_short_length(0);
             w.put_short_length(1); w.put_short_length(1);
             w.put(1, 0); w.put(6, 0);
         }},
        {"zero run past the count", 4, 4, 1, [](BitWriter& w, bool bad) {
             w.put(14, 1); put_precode_lengths(w, pre());
             w.put(9, bad ? 5 : 6);
             pre().put(w, 1); w.put(4, 0); pre().put(w, 1); w.put(4, 0);
             put_dist_single(w, 0);
         }},
        {"long zero run past the count", 4, 4, 1, [](BitWriter& w, bool bad) {
             w.put(14, 1); put_precode_lengths(w, pre());
             w.put(9, bad ? 29 : 30);
             pre().put(w, 2); w.put(7, 10);
             put_dist_single(w, 0);
         }},
        {"endless 127 fields of a zero run", 4, 4, 1, [](BitWriter& w, bool bad) {
             w.put(14, 1); put_precode_lengths(w, pre());
             w.put(9, 511);
             pre().put(w, 2);
             for (int i = 0; i < (bad ? 300 : 3); ++i) w.put(7, 127);
             w.put(7, 110);
             put_dist_single(w, 0);
         }},
        {"incomplete literal/length code", 4, 4, 1, [](BitWriter& w, bool bad) {
             w.put(14, 1); put_precode_lengths(w, pre());
             w.put(9, 2); pre().put(w, 3); pre().put(w, bad ? 4 : 3);
             put_dist_single(w, 0); w.put(2, 0);
         }},
        {"over-full literal/length code", 4, 4, 1, [](BitWriter& w, bool bad) {
             w.put(14, 1); put_precode_lengths(w, pre());
             w.put(9, 3); pre().put(w, 3); pre().put(w, bad ? 3 : 4); pre().put(w, 4);
             put_dist_single(w, 0); w.put(2, 0);
         }},
        {"four pre-code lengths of 1", 4, 4, 1, [](BitWriter& w, bool bad) {
             w.put(14, 1);
             w.put(5, 4);
             for (unsigned l : {1u, 1u, bad ? 1u : 0u}) w.put_short_length(l);
             w.put(2, 0);
             w.put_short_length(bad ? 1 : 0);
             w.put(9, 20); w.put(1, 1); w.put(4, 15); w.put(1, 0); w.put(1, 0);
             put_dist_single(w, 0);
         }},
        {"offset 32768", 4, 4, 3, [](BitWriter& w, bool bad) {
             put_single_precode(w, 1, 0); put_litlen_single(w, 256); put_dist_single(w, 30);
             w.put(13, bad ? 8191 : 8190);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool bad : {false, true}) {
            BitWriter w;
            c.write(w, bad);
            EXPECT_EQ(decode_error(bad ? c.damaged_method : c.valid_method, w.bytes(), c.size),
                      bad ? ERR_CORRUPTED : 0) << (bad ? "damaged" : "sound");
        }
    }
}

// Random bytes and valid streams with flipped bits, for every method:
// each decode completes or ends with error 30.
TEST(DamagedStream, RandomAndMutatedStreamsEndCleanly) {
    std::mt19937 rng(2024);
    std::vector<Symbol> text;
    for (int i = 0; i < 3000; ++i)
        text.push_back(i % 5 == 4 ? match(3 + static_cast<int>(rng() % 40), 1 + static_cast<int>(rng() % 3000))
                                  : lit(static_cast<int>(rng() % 64) + 32));
    for (int method = 1; method <= 4; ++method) {
        SCOPED_TRACE(method);
        std::vector<std::uint8_t> valid = encode(method, text, 500);
        for (int round = 0; round < 150; ++round) {
            std::vector<std::uint8_t> stream;
            if (round % 3 == 0) {
                stream.resize(1 + rng() % 600);
                for (auto& b : stream) b = static_cast<std::uint8_t>(rng());
            } else {
                stream = valid;
                for (unsigned flips = 1 + rng() % 4; flips > 0; --flips)
                    stream[rng() % stream.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            }
            int error = decode_error(method, stream, 70000);
            ASSERT_TRUE(error == 0 || error == ERR_CORRUPTED) << error;
        }
    }
}

namespace {
std::vector<std::uint8_t> from_hex(const char* hex) {
    std::vector<std::uint8_t> v;
    for (; hex[0] && hex[1]; hex += 2) v.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex, 2), nullptr, 16)));
    return v;
}
}  // namespace

// Inputs kept from fuzzing runs (method byte, 3 size bytes, stream; laid
// out as the fuzz target reads them), replayed so the sanitizer build keeps
// checking them: each completes or ends with error 30.
TEST(DamagedStream, FuzzInputsReplay) {
    const char* inputs[] = {
        "01972a0003ea72424924924b6db7ec00000024000000001140",
        "03a8040000ca72424924924b6db61a5b00005515b800",
        "03a8040000ca72424924924b6db61a00000672",
        "01f82c000340404040404040080000170000",
        "403d023b040000ca72421111020000004924",
        "ffff10ba1555b65500006976407ffc0000",
        "f82c7d07b92000004000fe012001212121",
        "972a010003ea72424924924b6db7ec0000",
    };
    for (const char* hex : inputs) {
        SCOPED_TRACE(hex);
        std::vector<std::uint8_t> data = from_hex(hex);
        int method = 1 + (data[0] & 3);
        std::uint32_t size = data[1] | data[2] << 8 | data[3] << 16;
        std::vector<std::uint8_t> stream(data.begin() + 4, data.end());
        MemoryInput in(stream);
        std::uint32_t packed = static_cast<std::uint32_t>(stream.size()) + (data[0] >> 7) * 64;
        bool damaged = false;
        decode_from(in, method, packed, size, &damaged);
        (void)damaged;   // either outcome is fine; the sanitizer checks the way there
    }
}
