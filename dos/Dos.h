// The DOS services layer: every operating-system service the programs use,
// served over POSIX with DOS behaviour. Nothing outside dos/ calls the
// operating system.
//
// Names passed in are DOS names: '\\' and '/' both separate; an optional
// "C:" (the one drive, the host's root when the path is absolute, the
// current directory otherwise); other drive letters name a drive that is
// not there, so every operation on them fails. Each component is resolved
// without regard to case (an exact match first). Names returned by
// directory search are upper-cased, as DOS shows them. Names are in code
// page 437 here and UTF-8 on the host (see cp437_to_utf8 below).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dos/ByteStreams.h"

namespace dos {

// DOS attribute bits.
constexpr std::uint8_t ATTR_READ_ONLY = 0x01;
constexpr std::uint8_t ATTR_HIDDEN = 0x02;
constexpr std::uint8_t ATTR_SYSTEM = 0x04;
constexpr std::uint8_t ATTR_VOLUME_LABEL = 0x08;
constexpr std::uint8_t ATTR_DIRECTORY = 0x10;
constexpr std::uint8_t ATTR_ARCHIVE = 0x20;

struct DosDateTime {
    std::uint16_t time = 0;  // hour<<11 | minute<<5 | second/2
    std::uint16_t date = 0;  // (year-1980)<<9 | month<<5 | day
};

// True when stamp a is later than stamp b: dates first, then times, as
// unsigned words, so equal stamps are not later.
constexpr bool is_later(DosDateTime a, DosDateTime b) {
    return a.date != b.date ? a.date > b.date : a.time > b.time;
}

// Both separators of DOS names: the backslash and '/' divide directories
// whichever of them the switch character makes the preferred one.
constexpr bool is_separator(char c) { return c == '/' || c == '\\'; }

// Tells files apart: two names of one file have the same identity.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// One state of a file: which file it is, its length and its last
// modification (to the nanosecond where the system keeps it). A file
// written to, cut short or replaced by another since has another version.
struct FileVersion {
    FileIdentity identity;
    std::uint64_t size = 0;
    std::int64_t modified_seconds = 0;  // since 1970
    std::uint32_t modified_nanoseconds = 0;
    bool operator==(const FileVersion&) const = default;
};

// A buffered binary file stream, like a DOS handle with a stream buffer.
// read/write/seek report failures through their results and error().
class File final : public ArchiveInput, public ByteOutput {
public:
    enum class Mode {
        read,        // existing file, reading
        create,      // create or truncate, writing (reading allowed too)
        update,      // existing file, reading and writing
        // existing plain file, reading; a FIFO, socket or device at the
        // name is refused without waiting for it
        read_regular,
        // an existing FIFO or device, written in order (nothing created or
        // cut); a FIFO waits here for its reader
        write_stream,
    };
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    bool open(const char* dos_path, Mode mode);
    // Opens the existing plain file at dos_path for reading as
    // Mode::read_regular does (a FIFO, socket or device refused without
    // waiting for it); found: its version as the open found it, before a
    // byte of it is read (no further look at the file). Its reads are made
    // to wait again only by wait_on_reads, which is to come before the
    // first read: a thread other than the one that opened it may do it.
    bool open_plain(const char* dos_path, std::optional<FileVersion>& found);
    // Standard input or output as a binary stream of its own (the
    // descriptor duplicated: closing the stream leaves the program's
    // standard streams open). False when there is none.
    bool open_standard_input();
    bool open_standard_output();
    // Opens the plain file at an exact host path for reading, a link at
    // its final name not followed (dos/HostFiles.h); with found, as
    // open_plain: its version as found, its reads made to wait by
    // wait_on_reads.
    bool open_exact(const std::string& host_path);
    bool open_exact(const std::string& host_path, std::optional<FileVersion>& found);
    // After open_plain, or open_exact with found, before the first read:
    // reads wait for their bytes again. False (an error) when they cannot
    // be made to.
    bool wait_on_reads();
    // Creates a file of a new name in the directory dos_dir ("" for the
    // current one, else ending in a separator): prefix, random characters,
    // extension. Only a name that did not exist is taken (never a link, a
    // stale file or another process's file; a clash draws a new name); the
    // file is owner-only, open for reading and writing, and held under an
    // exclusive lock. Its name goes to dos_path.
    bool create_unique(const std::string& dos_dir, const char* prefix, const char* extension,
                       std::string& dos_path);
    // The lock of an existing file: opens the plain file at dos_path for
    // reading without following a link at that name, waits for an
    // exclusive lock on it, and checks that the name still leads to the
    // locked file (a lock holder may have renamed a new file over it, or
    // removed it, meanwhile); when it no longer does, it starts again.
    enum class LockResult { locked, missing, refused };
    LockResult open_locked(const char* dos_path);
    // Creates a new empty file at dos_path only when no file or link is
    // there (0666 less the umask, as a new file), open for reading and
    // holding an exclusive lock.
    bool create_locked(const char* dos_path);
    // True while dos_path still leads to this open file itself.
    bool still_named(const char* dos_path);
    // The bytes handed to the system so far (what a stream has sent on).
    std::uint64_t written_through() const { return dirty_ ? base_ : base_ + pos_; }
    // Forgets the writes not yet handed to the system.
    void discard_pending();
    // Writes n bytes over bytes written before, at pos (pos + n at most
    // tell()), leaving the position and the writes still pending where
    // they are: those within the pending writes are replaced in the buffer,
    // those handed to the system already are written in place. So a record
    // written again over its placeholder hands the system the same writes
    // as a record written once where it stands. Not on a stream.
    bool write_over(std::uint64_t pos, const std::uint8_t* bytes, std::size_t n);
    // Cuts the file at its current position (after flushing).
    bool truncate_here();
    bool is_open() const;
    // True for an open stream that is read or written only in order (a
    // pipe, a FIFO, a character device, a socket). Such a stream is never
    // positioned: seek and skip move forward by reading on, and back only
    // within what the read buffer still holds (at least the
    // STREAM_LOOK_BEHIND bytes before the position, and what peek made
    // readable); length is unknown (0) and sync only flushes.
    bool is_stream() const { return stream_; }
    static constexpr std::size_t STREAM_LOOK_BEHIND = 16;
    // The buffer of a stream, at least: room for the largest record a
    // reader looks at ahead of its position.
    static constexpr std::size_t STREAM_BUFFER_SIZE = 128u << 10;
    // Makes up to n bytes from the position readable without moving on
    // (n at most STREAM_BUFFER_SIZE - STREAM_LOOK_BEHIND): their number,
    // fewer only at the end of the input; they stand at peeked().
    std::size_t peek(std::size_t n);
    const std::uint8_t* peeked() const { return buf_ + pos_; }
    // A stream's bytes from the position on are handed to tap, in order
    // and each once, as they leave the read buffer; tap_up_to(pos) hands
    // on those before pos at once (pos within the buffer). Null ends it.
    void tap_from_here(ByteOutput* tap);
    void tap_up_to(std::uint64_t pos);

    std::size_t read(std::uint8_t* buf, std::size_t n) override;
    // Up to n bytes at pos (not a stream), the position and the read-ahead
    // left as they are: a look at a later part of the file that costs no
    // seek back. Their number, fewer at the end or on a failure.
    std::size_t read_at(std::uint64_t pos, std::uint8_t* buf, std::size_t n);
    std::size_t write(const std::uint8_t* buf, std::size_t n) override;
    // -1 at end of file. Inline fast path: a byte from the read-ahead.
    int read_byte() { return pos_ < len_ ? buf_[pos_++] : read_byte_slow(); }
    bool seek(std::uint64_t pos) override;    // absolute
    bool skip(std::uint64_t n) override;      // forward from the current position
    std::uint64_t tell() const override;
    std::uint64_t length();
    // The open file's attributes, DOS time and length, as get_attributes,
    // get_file_time and length give them, without looking its name up
    // again.
    bool get_info(std::uint8_t& attributes, DosDateTime& when, std::uint64_t& size);
    // Which file is open: equal for two streams on one file, whatever
    // names led to it. False when nothing is open.
    bool identity(FileIdentity& id) const;
    // The open file's version as it stands now. False when nothing is open.
    bool version(FileVersion& v) const;
    // The open file's permission bits (07777; has_mode false where the
    // system keeps none, as on Windows) and whether the name it was opened
    // by is a symbolic link to it, with get_info's attributes and DOS time,
    // from one look at the file. False when nothing is open.
    bool host_details(std::uint8_t& attributes, DosDateTime& when, bool& has_mode, std::uint16_t& mode,
                      bool& through_link) const;
    // Why the last open of this stream failed, as the system says it ("No
    // such file or directory", "Permission denied"); empty when the last
    // open succeeded or the system gave no reason.
    std::string open_failure() const;
    // Why the last write failed, as the system says it ("No space left on
    // device"); empty when none failed or the system gave no reason.
    std::string failure() const;
    bool at_end();                   // the next read would return nothing
    bool flush();
    bool sync();                     // flush and commit to the device
    bool error() const;              // any read or write failure so far
    bool close();                    // false when flushing or closing failed
    void set_buffer_size(std::size_t bytes);  // 0: a small default buffer
    // Makes the file executable as a new program would be (umask applied).
    bool make_executable();

private:
    void adopt(int fd, const std::string& host, bool plain = false);
    bool open_standard(bool output);
    bool fill_stream();
    bool skip_stream(std::uint64_t n);
    void tap_bytes(std::uint64_t end);
    bool open_host(const char* dos_path, int flags, bool writable);
    int read_byte_slow();
    bool fill();
    bool ensure_buffer();
    bool start_writing();
    bool write_all(const std::uint8_t* bytes, std::size_t n);
    bool write_pending();
    bool reposition(std::uint64_t pos);
    // Reading: buf_[0, len_) holds the file from offset base_, pos_ is the
    // cursor, and the descriptor stands at base_ + len_. Writing (dirty_):
    // buf_[0, dirty_end_) is pending for offset base_, pos_ (at most
    // dirty_end_) is the cursor, len_ is 0, and the descriptor stands at
    // base_. So tell() is base_ + pos_ either way.
    int fd_ = -1;
    bool error_ = false;
    std::uint8_t* buf_ = nullptr;
    std::size_t cap_ = 0, pos_ = 0, len_ = 0, dirty_end_ = 0;
    std::size_t wanted_cap_ = 0;              // 0: the default size
    bool dirty_ = false;
    std::uint64_t base_ = 0;
    bool dot_name_ = false;                   // the name begins with '.'
    std::string host_;                        // the host path it was opened by
    int open_error_ = 0;                      // the system's code, 0 for none
    int write_error_ = 0;                     // of the last failed write
    bool stream_ = false;                     // read or written only in order
    ByteOutput* tap_ = nullptr;               // a stream's bytes handed on
    std::uint64_t tapped_ = 0;                // up to here (at least base_)
};

// The version of the file dos_path leads to (a link followed, as opening
// it for reading follows it).
bool file_version(const char* dos_path, FileVersion& v);
// True when this user may write the existing file dos_path leads to, by
// its permissions and the file system's (the superuser may write any file
// of a writable file system).
bool file_writable(const char* dos_path);

bool remove_file(const char* dos_path);
// The file that a symbolic link at dos_path finally leads to, as a DOS
// path; dos_path itself when there is no link there, or when the link
// leads nowhere or to a name that has no DOS form.
std::string link_target(const char* dos_path);
// True when this user may create files in the directory dos_dir ("" for
// the current one).
bool directory_writable(const char* dos_dir);
// Renames from over to, replacing an existing to atomically.
bool rename_file(const char* from, const char* to);
// Gives a finished temporary file (made owner-only) the permissions of the
// file it is about to replace, or those of a new file (0666 less the umask)
// when there is none.
bool take_permissions_of(const char* dos_path, const char* replaced);
bool make_directory(const char* dos_path);
bool exists(const char* dos_path);
bool is_directory(const char* dos_path);
// What a name leads to (links followed).
enum class FileKind { missing, regular, directory, other };
FileKind file_kind(const char* dos_path);
// What an archive's name leads to (links followed), telling apart the
// streams that are read or written only in order: a FIFO (a named pipe)
// and a character device (a terminal, the null device). other: a socket,
// a block device.
enum class StreamKind { missing, regular, directory, fifo, character_device, other };
StreamKind stream_kind(const char* dos_path);
// Which standard stream a name given for an archive stands for: "-" for
// either (the command's direction decides), and the host's own names of
// standard input and output; none for every other name.
enum class StandardStream { none, input, output, either };
StandardStream standard_stream_named(const std::string& name);
// True when both paths lie on one file system (a rename can work).
bool same_file_system(const char* a, const char* b);
// True when both names lead to one existing file (whatever the case, a
// link or a second name of the same file).
bool same_file(const char* a, const char* b);

bool get_attributes(const char* dos_path, std::uint8_t& attributes);
bool set_attributes(const char* dos_path, std::uint8_t attributes);
bool get_file_time(const char* dos_path, DosDateTime& when);
bool set_file_time(const char* dos_path, DosDateTime when);

// The current directory as DOS reports it: no drive, no leading separator,
// components upper-cased and joined with separator ("" in the root).
bool current_directory(std::string& out, char separator);

// One directory search (find first / find next). The pattern is the last
// component of search_path; the DOS wildcard rule of match_wildcards applies.
// Results come in sorted order; "." and ".." are returned for
// subdirectories as DOS does; links to directories are never reported
// as directories.
// What a search leaves out besides the names its pattern does not select:
// a symbolic link it does not follow (to a directory, to nothing, or to
// what is no plain file), a FIFO, a socket or a device.
enum class UnstoredKind : std::uint8_t { link, fifo, socket, device };

struct FindResult {
    std::uint8_t attributes = 0;
    DosDateTime when;
    std::uint32_t size = 0;
    std::string name;        // upper-cased
    std::string exact_name;  // the same in the case the host stores it
};
class DirectorySearch {
public:
    // warn_unnamed: a host name with no DOS form is reported on the console
    // and passed over; when false it is passed over silently and kept for
    // unnamed(), so that the caller can report it.
    explicit DirectorySearch(bool warn_unnamed = true);
    ~DirectorySearch();
    DirectorySearch(const DirectorySearch&) = delete;
    DirectorySearch& operator=(const DirectorySearch&) = delete;
    // attribute_mask: hidden, system, directory and volume-label entries
    // are returned only when their bit is in the mask. A pattern without
    // wildcards that names an entry exactly as the host stores it finds
    // that entry alone (and nothing passed over), as a path names it,
    // without reading the rest of the directory; any other pattern finds
    // every entry whose DOS name it selects, names that differ only in case
    // among them.
    bool first(const char* search_path, std::uint8_t attribute_mask, FindResult& out);
    bool next(FindResult& out);
    // The entries of the last first() passed over because their host name
    // has no DOS form, among those the pattern selects when each character
    // without a form is taken for '?' (with warn_unnamed off).
    struct Unnamed {
        std::string host_name;  // UTF-8, as the host stores it
        bool directory = false;
    };
    const std::vector<Unnamed>& unnamed() const;
    // The entries of the last first() that the pattern selects (a link to
    // a directory whatever its name, when the mask has directories) and
    // that a search leaves out, in byte order of their host names.
    struct LeftOut {
        std::string host_name;  // UTF-8, as the host stores it
        UnstoredKind kind = UnstoredKind::link;
        bool directory_link = false;  // a link to a directory
    };
    const std::vector<LeftOut>& left_out() const;
    // Why the last first() could not read its directory, which stands
    // there as a directory (the system's words, "Permission denied");
    // empty when it was read or when there is no such directory.
    const std::string& unreadable() const;
private:
    bool find_exactly(const std::string& host, const std::string& given, const std::string& pattern,
                      std::uint8_t attribute_mask);
    struct State;
    State* state_;
};

// Whether a search for pattern (a last component, in any case) reports an
// entry of that DOS name; and, for a host name it passes over (without a
// DOS form, or left out), whether it is among those the pattern selects.
bool search_selects(const char* pattern, const char* dos_name);
bool search_selects_host_name(const char* pattern, const char* host_name);

// The wildcard rule shared by directory search and entry selection:
// '*' skips to the next '.' (in both pattern and name), '?' takes one
// character other than '.', a '.' in the pattern also matches the end of a
// name without extension; everything else compares byte for byte. A name
// with several points, which no DOS name can be, has as its extension what
// follows its last point; in the base name before it, points are ordinary
// characters for '*' (any run of characters) and '?'. So "*.*" selects
// every name and "*.GZ" selects "FOO.TAR.GZ".
bool match_wildcards(const char* pattern, const char* name);

// The console warning for a host name, in directory dos_dir (DOS form,
// with its trailing separator, or empty), that has no DOS form.
void warn_unnamed(const std::string& dos_dir, const char* host_name);

// Volume label and serial of the one drive.
bool volume_label(std::string& label, DosDateTime& when, std::uint32_t& serial);

// Locale-derived country data.
struct CountryInfo {
    std::uint16_t date_format;
    char date_separator, time_separator, decimal_separator;
    bool clock_24h;
};
CountryInfo country_info();
char switch_character();  // '-'

// Console device: the terminal when one can be opened, else standard error.
// On a console that is no terminal each line is written once, as a screen
// would finally show it (CR and BS redraws resolved, blank lines dropped);
// the unfinished line follows at program exit. The bytes are UTF-8.
void console_put(const char* bytes, std::size_t n);
bool console_is_terminal();
// A figure that passes along the bottom of a terminal console (a whole
// run's progress): shown two columns after a progress line's text, or on
// an empty line, where the terminal's width allows; taken off before any
// other text and shown again after the next progress figure or line end.
// Empty text: none. Nothing on a console that is no terminal, so that it
// never reaches a log or a pipe. Called on the main thread alone.
void console_set_passing(const std::string& text);
// While one lives, the keys typed on a terminal console are neither echoed
// nor held back for a line, so a wait for a key (the countdown after a
// fatal message) shows nothing of what was typed; Ctrl-C typed then is
// read as a key by read_key, which counts it as a break. Without a
// terminal it does nothing.
class QuietKeys {
public:
    QuietKeys();
    ~QuietKeys();
    QuietKeys(const QuietKeys&) = delete;
    QuietKeys& operator=(const QuietKeys&) = delete;
    struct Saved;  // the terminal's settings before, one form a system
private:
    std::unique_ptr<Saved> saved_;
};
bool key_waiting();
// One key without echo; -1 when there is no terminal. A key that is no
// single character (arrow and function keys, a non-ASCII character) is
// read whole and gives 0x100. Ctrl-C read here also counts as a break.
int read_key();
void sleep_ms(unsigned ms);

// Standard output as a byte stream (entry data goes out unchanged; text
// for people takes write_stdout_cp437 below). Standard error carries the
// programs' messages, code page 437 text like every name inside, written
// as write_stdout_cp437 writes it, after the console line shown so far
// when the console shares standard error.
void write_stdout(const void* bytes, std::size_t n);
void flush_stdout();
void write_stderr(const void* bytes, std::size_t n);
// True when standard error shows on a terminal (not a file or a pipe).
bool stderr_is_terminal();
bool stdout_is_terminal();
// From now on standard output carries binary data written through a
// stream of its own (File::open_standard_output): text written with
// write_stdout and write_stdout_cp437 goes to the console instead, and
// what was buffered for standard output before goes out first.
void reserve_stdout_for_data();
// -1 at end of input; on a terminal also as soon as a break is counted,
// so that Ctrl-C ends typed input at once.
int read_stdin_byte();
bool stdin_is_terminal();

// Ticks of about 18.2 per second from a monotonic clock.
std::uint32_t tick_count();
struct LocalTime { int year, month, day, hour, minute, second; };
LocalTime local_time();
// The host time (seconds since 1970) of a DOS date and time read as local
// time, as extraction stamps a file; false when the words name no time.
bool seconds_of_dos_time(DosDateTime when, long long& seconds);
// The DOS date and time of a host time, as adding stamps an entry.
DosDateTime dos_time_of_seconds(long long seconds);

// Break signals (SIGINT, SIGQUIT, SIGTERM, SIGHUP) counted into a counter.
void install_break_signals(volatile std::uint32_t* counter);
void restore_break_signals();

// Exact, case-sensitive; null if unset. The value comes back in code page
// 437 (characters it lacks as '?'), like every name inside the programs.
const char* environment(const char* name);
// The program's own path as a DOS name: argv0 (as the system passed it)
// when it names a path, else the executable.
std::string own_program_path(const char* argv0);
// The program's arguments (argc and argv as main received them) in code
// page 437, each as argument_to_cp437 gives it; on a host whose arguments
// are wide text they are read from the system's own copy, which keeps
// every character argv may have lost.
std::vector<std::string> program_arguments(int argc, char** argv);
// The same arguments as the host gave them (UTF-8), for what names host
// files exactly.
std::vector<std::string> host_program_arguments(int argc, char** argv);

// Code page 437 at the host boundary. Inside the programs every name is a
// DOS name in code page 437; this layer converts names to UTF-8 before
// they reach the file system, and names found there back (a host name
// without a code page 437 form is passed over with a warning).
std::string cp437_to_utf8(const char* cp437);
// False when a character has no code page 437 form, is a control
// character, or the text is not valid UTF-8.
bool utf8_to_cp437(const char* utf8, std::string& out);
// True when the n bytes are valid UTF-8 (as text of this host is, and code
// page 437 text with upper-half characters seldom is).
bool is_utf8(const char* text, std::size_t n);
// The n bytes of a code page 437 text (zero bytes among them) in UTF-8.
std::string cp437_text_to_utf8(const char* bytes, std::size_t n);
// The n bytes as UTF-8: each byte that begins no valid character becomes
// U+FFFD; valid text comes back unchanged.
std::string utf8_or_replacement(const char* text, std::size_t n);
// A command-line argument in code page 437; characters without a form
// there (and malformed bytes) become '?'.
std::string argument_to_cp437(const char* arg);
// Host text (the UTF-8 of a text file or typed text, n bytes) in code page
// 437, at most max_chars characters of it; a leading byte order mark is
// dropped, characters without a form there (and malformed bytes) become
// '?', control characters stay. False when any '?' was put in.
bool text_to_cp437(const char* utf8, std::size_t n, std::size_t max_chars, std::string& out);
// Host text (UTF-8) made safe to show: control characters and malformed
// bytes become '?'.
std::string host_text_for_display(const char* utf8);
// The columns a terminal gives UTF-8 text: two for each wide East Asian
// character, none for a combining mark, one for every other character
// (and for each malformed byte); and the longest tail of the text, cut
// between characters, that takes at most columns.
std::size_t shown_width(const std::string& utf8);
std::string shown_tail(const std::string& utf8, std::size_t columns);
// The DOS file-name upper case of one code page 437 byte.
std::uint8_t cp437_upper(std::uint8_t c);
// Console and standard output for code page 437 text: each byte is
// written as its UTF-8 form; control characters other than BEL, BS, TAB,
// LF and CR show as '?', so that no name or comment from an archive can
// steer the terminal. (write_stdout itself stays byte for byte.)
void console_put_cp437(const char* bytes, std::size_t n);
void write_stdout_cp437(const void* bytes, std::size_t n);

}  // namespace dos
