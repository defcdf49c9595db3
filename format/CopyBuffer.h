// The buffer of one copy loop (archive records, stored entries, whole
// files): each loop owns its own, on its stack, so no two users ever share
// one. 32 KiB moves a file in few system calls and fits any stack.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr std::size_t COPY_BUFFER_SIZE = 32768;

struct CopyBuffer {
    alignas(64) std::uint8_t bytes[COPY_BUFFER_SIZE];
};
