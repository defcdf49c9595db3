// In-memory streams for unit tests: an archive input over a byte string
// and an output that collects what is written (optionally failing after a
// given number of bytes, to test write errors).
#pragma once
#include <algorithm>
#include <cstring>
#include <string>

#include "format/ByteIO.h"

class MemoryInput final : public ArchiveInput {
public:
    explicit MemoryInput(std::string bytes) : bytes_(std::move(bytes)) {}
    std::size_t read(std::uint8_t* buf, std::size_t n) override {
        std::size_t avail = pos_ < bytes_.size() ? bytes_.size() - pos_ : 0;
        std::size_t got = std::min(n, avail);
        if (got) std::memcpy(buf, bytes_.data() + pos_, got);
        pos_ += got;
        return got;
    }
    bool skip(std::uint64_t n) override { pos_ += n; return true; }
    bool seek(std::uint64_t pos) override { pos_ = pos; return true; }
    std::uint64_t tell() const override { return pos_; }
private:
    std::string bytes_;
    std::uint64_t pos_ = 0;
};

class MemoryOutput final : public ByteOutput {
public:
    explicit MemoryOutput(std::size_t limit = std::string::npos) : limit_(limit) {}
    std::size_t write(const std::uint8_t* buf, std::size_t n) override {
        std::size_t room = limit_ == std::string::npos ? n : std::min(n, limit_ - bytes.size());
        bytes.append(reinterpret_cast<const char*>(buf), room);
        return room;
    }
    std::string bytes;
private:
    std::size_t limit_;
};
