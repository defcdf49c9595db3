// The optimal-parsing mode of the packer: the smallest streams it can
// make, of the same format and read back by the same decoder as those of
// the ordinary parse. The input goes through in segments: every position
// of a segment is searched in a binary match tree (all match lengths with
// their nearest distances), the segment is parsed by cost, starting from
// the counts of a longest-match parse (and, after the first segment, of
// the last segment's plan), the parse is counted and repeated
// with the costs of its own symbols, the symbols are cut into blocks where
// that saves bits, and each block is parsed again with the real code
// lengths it gets; neighbours that cost less as one are joined, a joined
// block is parsed again with its own codes, and the ends between blocks
// move by a few symbols where that saves bits. The blocks then go out through the ordinary block
// encoder, all but the last of a full segment, which is planned again with
// the next segment (with the matches cached for it). What the packer holds
// is bounded by OPTIMAL_PACKER_MEMORY; the segments follow from the input
// alone. When the method is left open, the first segment
// is planned with method 4, its symbols are costed as every other method
// would code them, and a method that comes out smaller there is planned
// in full; the smallest plan wins and the stream keeps its method. Relies on the match tree, the parse and the block planning,
// the block encoder for output and read_with_crc for input.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "pack/BlockEncoder.h"
#include "pack/BlockPlan.h"
#include "pack/MatchTree.h"
#include "pack/OptimalParse.h"
#include "pack/Pack.h"

class OptimalPacker {
public:
    OptimalPacker() = default;
    OptimalPacker(const OptimalPacker&) = delete;
    OptimalPacker& operator=(const OptimalPacker&) = delete;

    // Allocates the buffer and tables at first use; false when that fails.
    bool allocate();

    // Packs job with the block encoder (its lists allocated); sets
    // job.method_used. The encoder's stream is started here. The match
    // cache grows to the input's first segment here (out_of_memory when
    // that fails, before anything is written).
    PackStatus pack(PackJob& job, const PackSettings& settings, BlockEncoder& encoder);

private:
    struct Plan {
        int method = 0;
        std::vector<LzSymbol> symbols;
        std::vector<std::uint32_t> block_ends;
        std::uint64_t bits = 0;
    };

    bool size_cache(std::uint32_t segment);
    void fill_buffer();
    std::uint32_t find_matches(std::uint32_t segment_end, std::uint32_t data_end);
    void plan_segment(int method, std::uint32_t segment_end, std::uint32_t capacity, Plan& plan);
    void refine_block(std::uint32_t from, std::uint32_t to, const LzSymbol* begin, const LzSymbol* end,
                      std::vector<LzSymbol>& out);
    std::uint64_t recost(const Plan& plan, int method);
    void refine_blocks(Plan& plan, const std::vector<std::uint32_t>& ends, std::uint32_t capacity);
    void merge_blocks(Plan& plan, std::uint32_t capacity);
    bool shift_ends(Plan& plan, std::uint32_t capacity);
    // Sends the first `blocks` blocks of the plan, each of at most
    // capacity symbols (below the encoder's own: checked in builds with
    // assertions).
    void emit(const Plan& plan, std::size_t blocks, std::uint32_t capacity, BlockEncoder& encoder);
    void slide(std::uint32_t keep);

    std::unique_ptr<std::uint8_t[]> buffer_;
    std::uint32_t filled_ = 0;          // valid bytes of buffer_
    std::uint32_t searched_ = 0;        // positions below are in the tree and the cache
    PackJob* job_ = nullptr;
    std::uint32_t unread_ = 0;          // input bytes the source may still give
    const std::uint8_t* preloaded_ = nullptr;
    bool stopped_ = false;
    bool ended_ = false;                // the source gave less than announced

    MatchTree tree_;
    MatchCache cache_;
    OptimalParser parser_;
    SymbolCoding coding_;
    SymbolCounts counts_;
    // The symbols of the last segment's plan, for the first costs of the
    // next one.
    SymbolCounts previous_;
    bool has_previous_ = false;
    CostModel model_;
    BlockSizer sizer_;
    BlockSplitter splitter_;
    std::uint8_t litlen_[LITLEN_SYMBOLS] = {};
    std::uint8_t distance_[DIST_SYMBOLS_MAX] = {};
    // Lists of every segment, kept from one to the next so that their
    // memory is taken once.
    std::vector<std::uint32_t> ends_;
    std::vector<std::uint32_t> merged_;
    std::vector<std::uint8_t> joined_;  // per block of a plan: joined from several
    std::vector<SymbolCounts> block_counts_;  // per block of a plan, while its ends move
    std::vector<std::uint64_t> block_bits_;
    SymbolCounts left_;
    SymbolCounts right_;
    std::vector<LzSymbol> refined_;
    std::vector<LzSymbol> scratch_;
    std::vector<LzSymbol> trial_;
    Plan plans_[2];
};
