// The packer and unpacker of one archive run, made at first use and kept
// for the run's later entries, and the console's side of packing: the
// progress figure, the break and the notice of a flattened code. Running
// out of memory for an engine ends the run here (error 1).
#pragma once
#include <cstdint>
#include <memory>

#include "pack/Pack.h"
#include "unpack/Unpack.h"

class RunEngines {
public:
    Unpacker& unpacker();
    Packer& packer();

private:
    std::unique_ptr<Unpacker> unpacker_;
    std::unique_ptr<Packer> packer_;
};

// Progress on the console, the break flag as the stop request, and "17"
// on standard error for every unit a too deep code was flattened by.
class ConsolePackEvents final : public PackEvents {
public:
    void progress(std::uint32_t left, std::uint32_t size) override;
    bool stop_requested() override;
    void code_flattened() override;
};

// Packs job with the run's packer, with the console's events; true when the
// stream is smaller than the input, false when the entry is to be stored.
bool pack_for_run(RunEngines& engines, PackJob& job, const PackSettings& settings);
