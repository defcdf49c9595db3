// Helpers for the reading-command tests: capturing what goes to standard
// output, building archive bytes from headers and data, and a reset of the
// run's global state between tests.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cli/RunSettings.h"
#include "console/Country.h"
#include "console/Errors.h"
#include "dos/Dos.h"
#include "format/Crc32.h"
#include "format/archive_format.h"
#include "tests/support/MemoryStreams.h"
#include "tests/support/RunProgram.h"

// Sends a file descriptor (standard output by default) to a file while
// alive; text() ends the capture and returns what was written.
class OutputCapture {
public:
    explicit OutputCapture(int fd = 1) : fd_(fd) {
        dos::flush_stdout();
        std::fflush(nullptr);
        path_ = dir_ / "captured";
        saved_ = dup(fd_);
        const int file = open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        dup2(file, fd_);
        close(file);
    }
    ~OutputCapture() { restore(); }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;
    std::string text() {
        restore();
        return read_file(path_);
    }

private:
    void restore() {
        if (saved_ < 0) return;
        dos::flush_stdout();
        dup2(saved_, fd_);
        close(saved_);
        saved_ = -1;
    }
    ScratchDir dir_;
    std::string path_;
    int fd_;
    int saved_ = -1;
};

inline std::uint32_t crc_of(const std::string& data) {
    std::uint32_t crc = CRC_INITIAL;
    crc32_update(crc, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    return ~crc;
}

// A stored entry's header: sizes and CRC from the data.
inline FileHeader stored_header(const std::string& name, const std::string& data,
                                std::uint16_t date = 0x1C67, std::uint16_t time = 0x48A3) {
    FileHeader h;
    h.header_size = static_cast<std::uint8_t>(18 + name.size());
    h.method = 0;
    h.packed_size = h.original_size = static_cast<std::uint32_t>(data.size());
    h.dos_date = date;
    h.dos_time = time;
    h.attributes = dos::ATTR_ARCHIVE;
    h.crc = crc_of(data);
    std::memcpy(h.stored_name, name.c_str(), name.size() + 1);
    return h;
}

inline std::string archive_header_bytes() {
    MemoryOutput out;
    write_archive_header(out, ArchiveHeader{});
    return out.bytes;
}

inline std::string entry_bytes(const FileHeader& h, const std::string& data) {
    MemoryOutput out;
    write_file_header(out, h);
    return out.bytes + data;
}

inline std::string trailer_bytes() {
    MemoryOutput out;
    write_archive_trailer(out);
    return out.bytes;
}

inline std::string block_bytes(std::uint8_t type, const std::string& data) {
    std::string b(1, static_cast<char>(type));
    b += static_cast<char>(data.size() & 0xFF);
    b += static_cast<char>(data.size() >> 8);
    return b + data;
}

inline std::string le16(std::uint16_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

inline std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// Fresh run settings, country and error count for every test.
inline void reset_run_state(char command) {
    run_settings() = RunSettings{};
    run_settings().command = command;
    set_country_settings(CountrySettings{});
    error_count = 0;
}

// A minimal record walk standing in for the driver: every entry goes to
// extract_entry (test_entry for t), directories are restored for x,
// comments shown, other blocks passed over.
void walk_archive(const std::string& path);

// Archive bytes: the header, the given records and the trailer.
inline std::string archive_of(const std::string& records) {
    return archive_header_bytes() + records + trailer_bytes();
}
