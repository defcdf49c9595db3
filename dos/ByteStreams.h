// Byte sources and sinks: the only way the engines and the record code
// touch data. Open files (dos::File) implement them; tests use memory
// buffers. Neither interface opens, creates or seeks anything: the caller
// positions the underlying stream before handing it over. Pure interfaces,
// relying on nothing but the standard integer types.
#pragma once
#include <cstddef>
#include <cstdint>

struct ByteInput {
    // Reads up to n bytes into buf; returns the number read (0 at the end).
    virtual std::size_t read(std::uint8_t* buf, std::size_t n) = 0;
protected:
    ~ByteInput() = default;
};

// A positioned input (an archive being read): dos::File and the memory
// streams of tests implement it.
struct ArchiveInput : ByteInput {
    virtual bool skip(std::uint64_t n) = 0;
    virtual bool seek(std::uint64_t pos) = 0;
    virtual std::uint64_t tell() const = 0;
protected:
    ~ArchiveInput() = default;
};

struct ByteOutput {
    // Writes n bytes; returns the number written (short means failure).
    virtual std::size_t write(const std::uint8_t* buf, std::size_t n) = 0;
protected:
    ~ByteOutput() = default;
};
