// Table building and the code-length list readers. All lengths arrive from
// the stream and are checked before use; see DecodeTable.h. Every function
// works on the tables it is given, so decoders never share anything here.
#include "unpack/DecodeTable.h"

#include <bit>
#include <cstring>

namespace {
constexpr std::uint32_t CODE_SPACE = 1u << MAX_CODE_LENGTH;   // 65536
// read_short_length's answer for a length beyond MAX_CODE_LENGTH.
constexpr std::uint32_t BAD_LENGTH = MAX_CODE_LENGTH + 1;

// Entries of a code sent in the single-symbol form: the symbol everywhere,
// consuming no bits.
bool fill_single(std::uint32_t* table, int table_bits, std::uint32_t symbol,
                 std::uint32_t symbol_limit, const std::uint32_t* payload) {
    if (symbol >= symbol_limit) return false;
    std::uint32_t entry = payload ? payload[symbol] : symbol;
    std::uint32_t size = 1u << table_bits;
    for (std::uint32_t i = 0; i < size; ++i) table[i] = entry;
    return true;
}

std::uint16_t new_node(DecoderTables& t, std::uint32_t node) {
    t.tree_left[node] = 0;
    t.tree_right[node] = 0;
    return static_cast<std::uint16_t>(node);
}

// Hangs symbol s with the left-aligned 16-bit code `code` of length L below
// its root entry, creating the inner nodes on the way. 0 marks a slot that
// has no node yet (node numbers are never 0).
void insert_long_code(DecoderTables& t, std::uint32_t* table, int table_bits, std::uint32_t code,
                      int length, std::uint32_t symbol, std::uint32_t& avail) {
    std::uint32_t& root = table[code >> (MAX_CODE_LENGTH - table_bits)];
    if (root == 0) root = ENTRY_NODE | new_node(t, avail++);
    std::uint32_t node = root & ENTRY_VALUE_MASK;
    int last_bit = MAX_CODE_LENGTH - length;
    for (int bit = MAX_CODE_LENGTH - 1 - table_bits; bit > last_bit; --bit) {
        std::uint16_t& child = ((code >> bit) & 1) ? t.tree_right[node] : t.tree_left[node];
        if (child == 0) child = new_node(t, avail++);
        node = child;
    }
    std::uint16_t& leaf = ((code >> last_bit) & 1) ? t.tree_right[node] : t.tree_left[node];
    leaf = static_cast<std::uint16_t>(symbol);
}

// One length of the 3-bit form: 0..6 as is; 7 and more as 111 followed by
// (length - 7) one bits and a closing zero bit. BAD_LENGTH when the ones
// run past the longest code.
std::uint32_t read_short_length(BitReader& br) {
    br.refill();
    std::uint32_t v = br.peek(3);
    if (v < 7) {
        br.consume(3);
        return v;
    }
    unsigned ones = static_cast<unsigned>(std::countl_one(br.bits << 3));
    if (ones > MAX_CODE_LENGTH - 7) return BAD_LENGTH;
    br.consume(3 + ones + 1);
    return 7 + ones;
}
// The longest length form fits in one refill.
static_assert(3 + (MAX_CODE_LENGTH - 7) + 1 <= BitReader::REFILL_BITS);

// Symbol 2 of the pre-code: 20 zero lengths plus 7-bit fields, another
// following while the field is 127. Reading stops once the run is longer
// than any list, so a stream of one bits cannot keep it going.
std::uint32_t read_long_zero_run(BitReader& br) {
    std::uint32_t run = 20;
    std::uint32_t field;
    do {
        field = br.get_bits(7);
        run += field;
    } while (field == 127 && run <= LITLEN_SYMBOLS);
    return run;
}

bool unused_from(const std::uint8_t* lengths, int first, int n) {
    for (int i = first; i < n; ++i)
        if (lengths[i] != 0) return false;
    return true;
}
}  // namespace

bool make_decode_table(DecoderTables& t, int alphabet_size, const std::uint8_t* lengths,
                       int table_bits, std::uint32_t* table, const std::uint32_t* payload) {
    std::uint32_t count[MAX_CODE_LENGTH + 1] = {};
    for (int s = 0; s < alphabet_size; ++s) ++count[lengths[s]];

    // Exact completeness, in 32 bits so that over-full codes cannot wrap
    // around to a sum that looks complete.
    std::uint32_t used = 0, sum = 0;
    for (int len = 1; len <= MAX_CODE_LENGTH; ++len) {
        used += count[len];
        sum += count[len] << (MAX_CODE_LENGTH - len);
    }
    if (used != 0 && sum != CODE_SPACE) return false;

    std::uint32_t size = 1u << table_bits;
    std::uint32_t start[MAX_CODE_LENGTH + 2];
    start[1] = 0;
    for (int len = 1; len <= MAX_CODE_LENGTH; ++len)
        start[len + 1] = start[len] + (count[len] << (MAX_CODE_LENGTH - len));

    // Canonical codes put every code longer than table_bits after all the
    // shorter ones: the entries from there on become tree roots.
    int shift = MAX_CODE_LENGTH - table_bits;
    std::uint32_t first_root = start[table_bits + 1] >> shift;
    if (used == 0)   // empty: every lookup is symbol 0 without bits
        return fill_single(table, table_bits, 0, 1, payload);
    for (std::uint32_t i = first_root; i < size; ++i) table[i] = 0;

    std::uint32_t avail = static_cast<std::uint32_t>(alphabet_size);
    for (int s = 0; s < alphabet_size; ++s) {
        int len = lengths[s];
        if (len == 0) continue;
        std::uint32_t code = start[len];
        start[len] += 1u << (MAX_CODE_LENGTH - len);
        if (len <= table_bits) {
            std::uint32_t entry = (payload ? payload[s] : static_cast<std::uint32_t>(s)) |
                                  static_cast<std::uint32_t>(len) << ENTRY_LENGTH_SHIFT;
            std::uint32_t first = code >> shift, span = 1u << (table_bits - len);
            for (std::uint32_t i = first; i < first + span; ++i) table[i] = entry;
        } else {
            insert_long_code(t, table, table_bits, code, len, static_cast<std::uint32_t>(s), avail);
        }
    }
    return true;
}

bool read_precode_lengths(BitReader& br, DecoderTables& t) {
    std::memset(t.short_lengths, 0, sizeof t.short_lengths);
    std::uint32_t n = br.get_bits(5);
    if (n == 0) return fill_single(t.short_table, SHORT_TABLE_BITS, br.get_bits(5), PRECODE_SYMBOLS, nullptr);
    if (n > PRECODE_SYMBOLS) return false;
    for (std::uint32_t i = 0; i < n;) {
        std::uint32_t len = read_short_length(br);
        if (len == BAD_LENGTH) return false;
        t.short_lengths[i++] = static_cast<std::uint8_t>(len);
        // After the third length a 2-bit count of zero lengths follows. The
        // encoder may let it reach past n when the list ends there; the
        // skipped lengths stay 0 and never pass position 6.
        if (i == 3) i += br.get_bits(2);
    }
    return make_decode_table(t, PRECODE_SYMBOLS, t.short_lengths, SHORT_TABLE_BITS, t.short_table);
}

bool read_distance_lengths(BitReader& br, DecoderTables& t, int dist_codes, const std::uint32_t* payload) {
    std::memset(t.short_lengths, 0, sizeof t.short_lengths);
    std::uint32_t n = br.get_bits(5);
    if (n == 0)
        return fill_single(t.short_table, SHORT_TABLE_BITS, br.get_bits(5),
                           static_cast<std::uint32_t>(dist_codes), payload);
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t len = read_short_length(br);
        if (len == BAD_LENGTH) return false;
        t.short_lengths[i] = static_cast<std::uint8_t>(len);
    }
    return unused_from(t.short_lengths, dist_codes, static_cast<int>(n)) &&
           make_decode_table(t, DIST_SYMBOLS_MAX, t.short_lengths, SHORT_TABLE_BITS, t.short_table, payload);
}

bool read_litlen_lengths(BitReader& br, DecoderTables& t, int symbol_limit, const std::uint32_t* payload) {
    std::memset(t.litlen_lengths, 0, sizeof t.litlen_lengths);
    std::uint32_t n = br.get_bits(9);
    if (n == 0)
        return fill_single(t.litlen_table, LITLEN_TABLE_BITS, br.get_bits(9),
                           static_cast<std::uint32_t>(symbol_limit), payload);
    for (std::uint32_t i = 0; i < n;) {
        br.refill();
        std::uint32_t c = decode_entry(br, t, t.short_table, SHORT_TABLE_BITS, PRECODE_SYMBOLS, nullptr,
                                       t.short_lengths) & ENTRY_VALUE_MASK;
        if (c >= 3) {
            t.litlen_lengths[i++] = static_cast<std::uint8_t>(c - 2);
            continue;
        }
        std::uint32_t run = c == 0 ? 1 : c == 1 ? 3 + br.take(4) : read_long_zero_run(br);
        if (run > n - i) return false;
        i += run;   // the lengths are already 0
    }
    return unused_from(t.litlen_lengths, symbol_limit, static_cast<int>(n)) &&
           make_decode_table(t, LITLEN_SYMBOLS, t.litlen_lengths, LITLEN_TABLE_BITS, t.litlen_table, payload);
}
