// Writing extracted files below a destination so that nothing in the way
// can turn the writing against the user: every directory below the
// destination is opened one component at a time without following a
// symbolic link, a file is written to a new owner-only temporary file in
// its target's directory and renamed over the target only when it is
// complete (a new target's temporary file has no name until it is linked
// in under the target's name, which fails rather than replace anything),
// and nothing is ever written into what stands at a target name
// (a link, a pipe, a device): it is replaced.
//
// Names are DOS names relative to the destination, '/' or '\\' separated,
// with no ".." component (the extraction policy refuses those before they
// come here); they come from archives and are untrusted. Each component is
// looked up exactly first (one call), then without regard to case: through
// a CaseIndex when one is given (one case-folded index per directory, so
// that a run costs a bounded number of system calls per file whatever the
// size of its directories), else by reading the directory. The
// destination itself is the user's choice and is opened as given.
// Relies on POSIX openat/fstatat/mkdirat/renameat/linkat and directory
// reading.
#pragma once
#include <cstddef>
#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

#include "dos/Dos.h"

namespace dos {

// What stands at a target's name.
enum class TargetKind : std::uint8_t {
    none,       // nothing (nor the directories that would hold it)
    regular,    // a regular file
    special,    // a symbolic link, pipe, socket or device node
    directory,  // a directory
};

struct TargetInfo {
    TargetKind kind = TargetKind::none;
    bool read_only = false;      // a regular file without the owner's write permission
    bool is_protected = false;   // the file named to protect (the archive being read)
    DosDateTime when;            // of the file, or of the link or node itself
    // Its identity, where the lookup gives one (else 0): tells whether
    // what stands at a name later is still what was looked at.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// Why a target could not be looked at or written.
enum class OutputFailure : std::uint8_t {
    none,
    link_in_path,      // a symbolic link where a directory is needed
    file_in_path,      // something other than a directory where one is needed
    directory_in_way,  // a directory at the target name
    read_only,         // the file at the target name is read-only
    host_refused,      // the host refused; error_text() tells why
};

// A directory by its device and inode.
struct DirectoryKey {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    auto operator<=>(const DirectoryKey&) const = default;
};

// The exact permission bits and time to give what is written, in place
// of the DOS stamp (each part only when present).
struct HostStamp {
    bool has_mode = false;
    std::uint16_t mode = 0;  // applied as given: the caller has masked it
    bool has_time = false;
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
};

// Finds names in a directory without regard to case (dir_fd: the
// directory, open; key: its identity).
class CaseIndex {
public:
    // The host name whose DOS form is dos_name's upper case; empty when
    // there is none.
    virtual std::string find(int dir_fd, DirectoryKey key, const std::string& dos_name) = 0;
    // A name the run has just made in that directory.
    virtual void note(DirectoryKey key, const std::string& host_name) = 0;
    virtual ~CaseIndex() = default;
};

// The directories a tree's reach decided to make (OutputTree.cpp): made
// by the first thread that needs them.
class DirectoryPlans;

class OutputTree final : public ByteOutput {
public:
    // dest: the destination directory as a DOS path ("" for the current
    // directory); it is opened on first use, and made (with its parents)
    // when a file is to be written into it. index: null to read a
    // directory whenever a name is not found exactly.
    OutputTree(const std::string& dest, std::unique_ptr<CaseIndex> index);
    // A tree of exact host names: each component is a host name taken byte
    // for byte ('/' alone separates), found only as it is, never by case.
    struct ExactNames {};
    OutputTree(const std::string& dest, ExactNames);
    ~OutputTree();  // a temporary file not put in place is removed
    OutputTree(const OutputTree&) = delete;
    OutputTree& operator=(const OutputTree&) = delete;

    // A file (by DOS path, as given) that no target may be: its info then
    // has is_protected set.
    void protect(const char* dos_path);

    // What stands at target rel; missing directories on the way read as
    // none. Fails only for a link or a file where a directory is needed.
    OutputFailure look(const char* rel, TargetInfo& info);
    // The same for the target reach (or split_off) left, whose directory
    // is made first when reach only decided on it.
    OutputFailure look_after_reach(const char* rel, TargetInfo& info);

    // Makes the missing directories of rel and opens a new temporary file
    // beside its target name for writing.
    OutputFailure begin(const char* rel);
    // Finds the directories of rel and decides the names of the missing
    // ones, looking at nothing at the target's name, for split_off: the
    // directories of a run's targets are found and named in order by one
    // thread, the targets themselves written by others. A missing
    // directory is made by whichever tree needs it first (look_after_reach
    // of this tree or of one split off, or a later reach of this one)
    // under the name decided here, which is what one thread making it
    // here would have made. Before any other walk of this tree that may
    // make directories, make_planned_directories makes those not made yet.
    OutputFailure reach(const char* rel);
    void make_planned_directories();
    std::size_t write(const std::uint8_t* bytes, std::size_t n) override;
    // Puts the finished temporary file in place under the target name,
    // with the attributes, the time and the permissions of the file it
    // replaces (a new file's when it replaces none).
    OutputFailure commit(std::uint8_t attributes, DosDateTime when);
    // Puts it under a name beside the target instead (the target's name
    // with ".BAD", or ".BAD1" to ".BAD9" when that is taken), leaving the
    // file at the target as it was; suffix: what was added to the name.
    OutputFailure commit_beside(std::uint8_t attributes, DosDateTime when, std::string& suffix);
    // Removes the temporary file; safe to call when there is none.
    void discard();
    // Hands the target reached or begun last, with its temporary file if
    // begun, to a tree of its own that looks at it, writes it and puts it
    // in place or discards it (another thread may, as long as this tree's
    // index may be used by several threads at once); it looks names up in
    // this tree's index and notes the names it makes there. This tree is
    // left with no target and may reach or begin the next one at once.
    std::unique_ptr<OutputTree> split_off();
    // Lets go of what the tree holds on the system: its temporary file
    // (removed, unless put in place), its directories and the destination
    // closed. The thread that wrote through a tree split off calls it once
    // done, so that the tree itself can go on the thread that made it:
    // memory freed by the thread that allocated it waits for no other
    // thread's allocator.
    void let_go();
    // From now on reach makes the missing directories itself, and those it
    // decided on and that are not made yet are made now: for a run that
    // writes through two trees into one destination, where each must find
    // the directories the other makes.
    void stop_planning();
    // The stamp that gives what is written the DOS time when as the host
    // keeps times (none when the host cannot hold it), for use_host_stamp:
    // worked out by the thread that hands the writing on, since the
    // conversion takes the system's time-zone lock, which writers working
    // at once would each wait for.
    static HostStamp stamp_of_dos_time(DosDateTime when);
    // The stamp that the next commit gives instead of the DOS time and the
    // permissions of the file replaced (cleared by every commit).
    void use_host_stamp(const HostStamp& stamp);

    // Puts a symbolic link holding text at rel (a new link under a
    // temporary name, renamed over what stands there unless that is a
    // directory), with the stamp's time.
    OutputFailure make_link(const char* rel, const std::string& text, const HostStamp& stamp);
    // Gives the existing directory rel (never a link) the stamp.
    OutputFailure stamp_directory(const char* rel, const HostStamp& stamp);

    // Makes the directory rel and its missing parents; made: rel itself
    // was made now. attributes go to a directory made now.
    OutputFailure make_directory(const char* rel, std::uint8_t attributes, bool& made);

    // The host's reason for the last host_refused.
    std::string error_text() const;

    // What the tree holds; open to its own helpers only.
    struct State {
        std::string dest;
        std::unique_ptr<CaseIndex> index;
        bool exact = false;        // exact host names
        bool stamped = false;      // the next commit takes host_stamp
        HostStamp host_stamp;
        int root_fd = -1;          // the destination, once opened
        std::uint64_t protected_dev = 0;
        std::uint64_t protected_ino = 0;
        bool has_protected = false;
        int error = 0;
        mode_t new_mode = 0;       // of a new file: 0666 less the umask
        // The target last resolved.
        std::string rel;           // as given
        // Its directory, kept open for the targets that follow in it (-1
        // also while it is one that reach decided on and nobody has made
        // yet: plans holds it).
        int dir_fd = -1;
        std::string dir_rel;       // its part of rel, as given
        DirectoryKey dir_key;
        bool dir_key_known = false;
        std::string name;          // the target's host name
        bool name_is_new = false;  // nothing stood at the name
        TargetInfo target;
        mode_t replaced_mode = 0;
        // The temporary file of the entry being written (in dir_fd).
        std::string temp;          // empty while open: a file without a name
        int temp_fd = -1;
        int unnamed_files = 0;     // files without a name: 1 work here, 2 do not, 0 not known yet
        int descriptor_links = 0;  // they are linked in by descriptor alone: 1 yes, 2 no, 0 not known yet
        bool split = false;        // split off: its temporary file is its owner's to remove
        // The descriptor of the directory a tree split off works in, shared
        // by this tree and its parts (dir_fd, or a copy when dir_fd is the
        // destination's): the last of them to let go closes it.
        std::shared_ptr<const int> dir_share;
        // The directories reach decided on (none until it is used; in a
        // tree split off, the target's directory when it was one), held by
        // the tree's index.
        DirectoryPlans* plans = nullptr;
    };

private:
    State state_;
};

// The text that tells why a target could not be written.
std::string output_failure_text(OutputFailure failure, const OutputTree& tree);

}  // namespace dos
