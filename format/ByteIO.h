// Byte sources and sinks: the only way the engines and the record code touch
// data. Open files (dos::File) implement both; tests use memory buffers.
// Neither interface opens, creates or seeks anything: the caller positions
// the underlying stream before handing it over.
#pragma once
#include <cstddef>
#include <cstdint>

struct ByteInput {
    // Reads up to n bytes into buf; returns the number read (0 at the end).
    virtual std::size_t read(std::uint8_t* buf, std::size_t n) = 0;
protected:
    ~ByteInput() = default;
};

struct ByteOutput {
    // Writes n bytes; returns the number written (short means failure).
    virtual std::size_t write(const std::uint8_t* buf, std::size_t n) = 0;
protected:
    ~ByteOutput() = default;
};
