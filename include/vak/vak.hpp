// libvak: reading, testing, extracting and creating .VAK archives from a
// program. This is the library's one public header; it needs nothing but
// the C++ standard library (C++17 or later).
//
// The library runs the same code as the `vak` program: extraction and
// testing go through the commands' own pipelines (the name policy, the
// exact host paths of -k, the overwrite rule, the refusal of names that
// leave the destination), and an archive a Writer makes is the one
// `vak a` makes with the matching switches. Unlike the program it never
// ends the process, never prompts and never prints: every failure comes
// back as a vak::Error, what the program would have shown goes to
// Result::messages, and progress and cancellation are callbacks.
//
// Thread safety: an Archive, an EntryStream or a Writer is used by one
// thread at a time; distinct objects may be used on distinct threads at
// once. An EntryStream, once made, has its own view of the archive file
// and its own decoder and needs its Archive no more. vak::version() may
// be called from anywhere.
//
// Archives read are untrusted input: every record is checked before use,
// and extraction writes nothing outside the destination.
//
// Paths of archives and destinations are UTF-8 and must have a code page
// 437 form, as the program's archive names do: one with a character
// without such a form is Error unsupported, a path (or a file to add)
// holding a zero byte Error usage; neither is ever taken for another file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#define VAK_VERSION_MAJOR 1
#define VAK_VERSION_MINOR 0
#define VAK_VERSION_PATCH 0

#if defined(__GNUC__) && !defined(_WIN32)
#define VAK_API __attribute__((visibility("default")))
#else
#define VAK_API
#endif

namespace vak {

// "1.0.0": the library's version as built (the macros above are the
// header's).
VAK_API const char* version();

enum class Status {
    ok,
    bad_archive,   // not an archive, a damaged or truncated record (an archive without its end marker)
    crc_error,     // an entry's data do not match its CRC (or cannot be decoded)
    io_error,      // a file could not be opened, read, written or created; files an add could not store
    not_found,     // no archive or file at a path given, no entry of a name given
    unsafe_path,   // a name to store under would lead outside (extraction refuses and counts such entries)
    cancelled,     // the progress callback returned false or threw
    unsupported,   // an unknown method, an encrypted archive, or what this system cannot do
    usage,         // an argument or option the operation cannot take
};

// Every failure of the API.
class VAK_API Error : public std::runtime_error {
public:
    Error(Status status, const std::string& message, std::string entry = {}, int exit_code = 0);
    Status status() const noexcept { return status_; }
    // The name of the entry (or file) concerned, "" when none.
    const std::string& entry() const noexcept { return entry_; }
    // The exit status `vak` ends with for the same failure.
    int exit_code() const noexcept { return exit_code_; }
    // What the run had shown up to the failure, line by line (may be empty).
    const std::vector<std::string>& messages() const noexcept { return messages_; }
    Error& with_messages(std::vector<std::string> messages) {
        messages_ = std::move(messages);
        return *this;
    }

private:
    Status status_;
    std::string entry_;
    int exit_code_;
    std::vector<std::string> messages_;
};

enum class Kind { file, directory, link, label };

// One entry of an archive, as walked when it is opened.
struct Entry {
    std::string name;        // the stored DOS name, decoded from code page 437 to UTF-8
    std::string host_name;   // the exact host path kept by -k (UTF-8), "" when none
    Kind kind = Kind::file;
    std::uint64_t size = 0;          // original size (a link: its target's length)
    std::uint64_t packed_size = 0;   // stored size
    int method = 0;                  // 0 stored, 1..4 packed; 0 for directories and labels
    std::uint32_t crc = 0;
    // The modification time as POSIX seconds: the exact time kept by -k
    // when there is one, else the DOS date and time read as local time
    // (as `vak x` stamps the file).
    std::int64_t mtime_sec = 0;
    std::uint32_t mtime_nsec = 0;
    std::uint16_t dos_date = 0, dos_time = 0;
    std::uint8_t attributes = 0;     // the DOS attribute byte
    std::uint32_t mode = 0;          // the permission bits kept by -k, 0 when none
    std::string link_target;         // a link's target text (read when the archive is opened)
    std::size_t index = 0;           // position among entries()
};

struct Progress {
    std::uint64_t done_bytes = 0, total_bytes = 0;      // original sizes
    std::size_t done_entries = 0, total_entries = 0;
    const std::string* entry = nullptr;                 // the entry (or file) at hand, may be null
};
// Called as a call begins and after each entry it acts on; return false
// to cancel: the call then ends with Error(Status::cancelled) once the run
// has wound down (nothing half-written is left). An exception thrown by
// the callback cancels the call the same way and is then thrown by it.
using ProgressCallback = std::function<bool(const Progress&)>;

struct ReadOptions {
    ProgressCallback progress;
    unsigned threads = 1;        // worker threads for test and extract (-j): 0 one per core, 1 none
    bool exact_host = true;      // false: the DOS view (-k0), host blocks are not read
};

enum class Overwrite {
    if_newer,  // -o0, vak's default: a file is replaced only by a newer entry
    always,    // -o1
};

struct ExtractOptions {
    ProgressCallback progress;
    unsigned threads = 1;                  // -j
    Overwrite overwrite = Overwrite::if_newer;
    bool keep_paths = true;                // false: names only, as `vak e`
    bool exact_host = true;                // false: -k0
};

// Reads one entry's data; the CRC is checked when the end is reached
// (Error crc_error, naming the entry, on a mismatch or damaged data).
// Each stream has its own view of the archive file and its own decoder:
// several streams of one Archive may be open at once and read in turn
// (on the Archive's thread), beside the Archive's own calls.
class VAK_API EntryStream {
public:
    virtual ~EntryStream();
    // Up to n bytes into out; 0 at the end.
    virtual std::size_t read(void* out, std::size_t n) = 0;
};

// A source of archive bytes for Archive::open(InputStream&).
class VAK_API InputStream {
public:
    virtual ~InputStream();
    // Up to n bytes into out; 0 at the end.
    virtual std::size_t read(void* out, std::size_t n) = 0;
};

class VAK_API Archive {
public:
    // Opens the archive (or self-extractor) at path and walks its records;
    // options.progress is told each entry walked (its totals 0) and may
    // cancel the open.
    static Archive open(const std::string& path, const ReadOptions& options = {});
    // Reads the stream to its end into a temporary file (spooled, removed
    // when the Archive goes), then opens that; a self-extractor's archive
    // is found as in a file. Messages name the archive "(stream)".
    static Archive open(InputStream& in, const ReadOptions& options = {});

    Archive(Archive&&) noexcept;
    Archive& operator=(Archive&&) noexcept;
    ~Archive();

    const std::vector<Entry>& entries() const;
    // By exact host name first, then by stored name (either separator;
    // stored names without regard to case); null when none.
    const Entry* find(const std::string& name) const;
    std::string comment() const;   // the archive comment, UTF-8, "" when none
    std::string label() const;     // the stored volume label, "" when none
    // none: the archive has no security envelope; otherwise checked when
    // first asked: verified (the digest matches), damaged (it does not),
    // unverifiable (an envelope of a kind this library cannot check).
    // unknown is never returned.
    enum class Envelope { none, verified, damaged, unverifiable, unknown };
    Envelope envelope() const;

    // The data of a file or link entry. read() grows its result as the
    // data come (a size the header only claims is never allocated).
    std::unique_ptr<EntryStream> open_entry(const Entry& entry);
    std::vector<std::uint8_t> read(const Entry& entry);

    struct Result {
        std::size_t entries = 0;            // entries acted on
        std::size_t errors = 0;             // errors counted (CRC errors, files not written, ...)
        std::vector<std::string> messages;  // what `vak` would have shown, line by line
        // The entries whose data did not read back sound (a wrong CRC,
        // damaged data), in archive order: the exact host name when the
        // entry has one, else the stored name.
        std::vector<std::string> failed;
    };
    // As `vak x` (or e) into destination (created when missing): names
    // select entries as on the command line (wildcards allowed; with
    // exact_host, as with -k, a name typed exactly selects by the entries'
    // exact host names; "@FILE" reads the names from FILE; none: all).
    // Entries the overwrite rule passes over are no error; names that
    // leave the destination are refused and counted.
    Result extract(const std::string& destination, const std::vector<std::string>& names = {},
                   const ExtractOptions& options = {});
    // The same for exactly the entries given (of this archive's entries()),
    // whatever characters their names hold; none: nothing is extracted.
    Result extract_entries(const std::string& destination, const std::vector<const Entry*>& entries,
                           const ExtractOptions& options = {});
    // As `vak t`: every entry's data decoded and checked.
    Result test(const ReadOptions& options = {});

private:
    struct Impl;
    explicit Archive(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The settings of `vak a`:
//   method    -1 no -m switch (the default, method 4; with q_plus each
//             file's method is chosen), 0 store (-m0), 1..4 -m1..-m4
//   level     the speed level, higher is faster and larger: 6, the
//             default, is the program's without a -q switch (the same as
//             -q5); 1..10 are -q0..-q9, 0 the slowest search of all
//   q_plus    -q+, the smallest output (level then does not matter)
//   keep_host -k: exact host names, modes, times and links kept
//   threads   -j<threads>: 0 one per core (the default), 1 one at a time
//   store_directories  with a directory added recursively (-s), -S: its
//             directories are stored as entries too
// The archive's bytes do not depend on threads.
struct CreateOptions {
    int method = -1;
    int level = 6;
    bool q_plus = false;
    bool keep_host = false;
    unsigned threads = 0;
    bool store_directories = false;
    // Told each entry as it is written (the totals are 0: not known
    // before the files are found).
    ProgressCallback progress;
};

// Creates a new archive at path: the adds are kept until close(), which
// writes the archive as `vak a` does and only then puts it at path
// (replacing what stood there). The destructor closes a writer that was
// not closed, unless it runs because an exception is leaving the scope
// (or discard() was called): the writer is then abandoned and leaves
// nothing behind, and the archive at path stays as it was.
//
// Each add is `vak a` with its path as the name: consecutive adds with
// the same switches are one run, as if given on one command line; a file
// add never searches subdirectories, a directory added recursively is -s.
// An arcname that the path ends in (add("/data/tree", "tree")) is read
// from the directory above it; any other arcname, and add_data, are put
// in a staging directory under $TMPDIR (linked, or copied, with their
// modes and times) and read from there. Those runs work on a thread of
// the writer's own (whose working directory is that directory, the
// process's staying as it is), so the progress callback may be called on
// another thread than the caller's (never on two at once). Names of the
// caller's choosing must be relative, with no "." or ".." component
// (Error unsafe_path). The file at path, which the new archive replaces,
// is never added, whatever name a tree holding it is added under. On Windows only add(path) with no arcname is
// supported (Error unsupported).
class VAK_API Writer {
public:
    static Writer create(const std::string& path, const CreateOptions& options = {});
    Writer(Writer&&) noexcept;
    Writer& operator=(Writer&&) noexcept;
    ~Writer();  // closes; errors are then swallowed

    // A file or directory (recursive: its tree, as -s). arcname: the name
    // to store it under ("": path as given, as `vak a` stores it).
    void add(const std::string& path, const std::string& arcname = "", bool recursive = true);
    // A file holding data under name; mtime_sec -1: now.
    void add_data(const std::string& name, const void* data, std::size_t size, std::int64_t mtime_sec = -1);
    // Writes the archive. Error on failure (no archive is then left at a
    // new path, and an old one stays as it was). Once written, a further
    // close() does nothing; after a close() that failed, every further
    // close() throws that failure again, since nothing was written. The
    // writer takes no add after either.
    void close();
    // Abandons the archive: nothing is written, nothing is left behind;
    // a close() after it does nothing (even after a close() that failed).
    void discard();

private:
    struct Impl;
    explicit Writer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vak
