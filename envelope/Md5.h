// MD5 message digest (RFC 1321): initialise, add bytes in any number of
// pieces, finalise to 16 bytes. Pure computation over caller-supplied
// bytes; nothing here is trusted or untrusted, any byte sequence is valid.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr std::size_t MD5_DIGEST_SIZE = 16;

struct Md5State {
    std::uint32_t words[4];      // the running chaining values A, B, C, D
    std::uint64_t length;        // bytes added so far
    std::uint8_t pending[64];    // bytes of the block not yet complete
};

void md5_init(Md5State& state);
void md5_update(Md5State& state, const std::uint8_t* bytes, std::size_t n);
// Pads, processes the last block and writes the digest; the state is then
// spent (initialise it again before further use).
void md5_final(Md5State& state, std::uint8_t digest[MD5_DIGEST_SIZE]);
