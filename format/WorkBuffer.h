// The 32768-byte transfer buffer: copying, storing and block reads use it,
// and it is also the decoder's window and the encoder's window. One owner
// (this module); between the chunks of one decoded stream nobody else may
// write to it.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr std::size_t WORK_BUFFER_SIZE = 32768;

std::uint8_t* work_buffer();
