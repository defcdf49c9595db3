// The Packer (see Pack.h): owns one match finder and one block encoder and
// runs a stream through them, or through the optimal-parsing packer when
// the settings ask for it. Relies on the match finder, the parse, the
// block encoder and the optimal packer.
#include <new>

#include "pack/BlockEncoder.h"
#include "pack/MatchFinder.h"
#include "pack/OptimalPacker.h"
#include "pack/Pack.h"
#include "pack/Parse.h"

struct PackerParts {
    MatchFinder finder;
    BlockEncoder encoder;
    std::unique_ptr<OptimalPacker> optimal;  // made at the first optimal stream
};

Packer::Packer(ListAllocator allocate) : allocate_(allocate) {}

Packer::~Packer() = default;

std::uint32_t Packer::block_capacity() const { return parts_ ? parts_->encoder.capacity() : 0; }

PackStatus Packer::pack(PackJob& job, const PackSettings& settings) {
    if (!parts_) {
        parts_.reset(new (std::nothrow) PackerParts);
        if (!parts_) return PackStatus::out_of_memory;
    }
    MatchFinder& finder = parts_->finder;
    BlockEncoder& encoder = parts_->encoder;
    if (settings.optimal) {
        if (!parts_->optimal) parts_->optimal.reset(new (std::nothrow) OptimalPacker);
        if (!parts_->optimal || !parts_->optimal->allocate() || !encoder.allocate_lists(allocate_))
            return PackStatus::out_of_memory;
        return parts_->optimal->pack(job, settings, encoder);
    }
    job.method_used = settings.method;
    if (!finder.allocate_chains() || !encoder.allocate_lists(allocate_)) return PackStatus::out_of_memory;
    encoder.start_stream(job, settings.method);
    const bool whole_buffer = job.size < SMALL_INPUT_LIMIT && uses_coded_lengths(settings.method);
    if (whole_buffer) finder.buffer_init(job, settings);
    else finder.ring_init(job, settings);
    parse(finder, encoder, settings, whole_buffer);
    encoder.finish_stream();
    return encoder.overflowed() ? PackStatus::does_not_pay : PackStatus::packed;
}
