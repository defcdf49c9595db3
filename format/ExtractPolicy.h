// Extraction policy shared by the archiver and the self-extracting stub:
// a file's attributes and DOS date by name, the "entry is newer" rule, and
// the one place where an output path is built from a stored name.
//
// Stored names come from an archive and are untrusted. An output path is
// always kept inside its destination (a destination directory, or the
// current directory): a drive prefix and leading separators are dropped,
// and a name with a ".." component is refused. Both '/' and '\\' count as
// separators here, as they do for the DOS layer that opens the files.
// Relies on dos/Dos.h for the file services.
#pragma once
#include <cstdint>
#include <string>

#include "dos/Dos.h"
#include "dos/OutputTree.h"
#include "format/HostBlock.h"

// The attribute byte, DOS time and DOS date of a file by name. False (and
// all three zero) when the attributes or the date cannot be read.
bool get_file_info(const char* path, std::uint8_t& attributes, dos::DosDateTime& when);

// Sets the attributes, then the date and time; stops at the first step
// that fails and returns false.
bool set_file_info(const char* path, std::uint8_t attributes, std::uint16_t time,
                   std::uint16_t date);

// True when the entry's (date, time) is later than the file's: dates first,
// then times, as unsigned words. Equal stamps are not newer.
bool entry_is_newer(dos::DosDateTime entry, dos::DosDateTime file);

enum class TargetForm {
    with_path,        // x, restored directories, the stub: the stored path
    final_component,  // e: only the name after the last separator
};

enum class TargetVerdict {
    ok,
    leaves_destination,  // a ".." component
    no_name,             // nothing left to name a file (e of "DIR/")
    is_the_archive,      // the file is the archive being read (set by its reader)
};

// Builds target = dest_dir + the usable part of stored_name, with every
// separator of that part written as separator (the DOS layer takes both,
// and make_parent_directories splits at one). dest_dir may be empty (the
// current directory); when it does not end in a separator, separator is
// put between. target is untouched unless the verdict is ok.
TargetVerdict build_target(TargetForm form, const std::string& dest_dir,
                           const char* stored_name, char separator, std::string& target);

// The exact host path of a host-attributes block as a target below the
// destination: rel gets the path relative to it ('/' alone separates, as
// on the host; leading separators dropped), or for e its final
// component. A ".." component leaves the destination; rel is untouched
// unless the verdict is ok.
TargetVerdict build_host_target(TargetForm form, const std::string& host_path, std::string& rel);

// The permission bits and time of a host-attributes block as they are
// given to what is extracted: the mode without set-user-ID and
// set-group-ID and under the file-creation mask unless the run is root.
dos::HostStamp stamp_to_restore(const HostAttributes& host);
std::uint16_t mode_to_restore(std::uint16_t stored, bool root, std::uint16_t creation_mask);

// The overwrite-if-newer rule for what stands at a target. Nothing there,
// or a directory (which then cannot be replaced and is reported so):
// write. A file: write only when the entry is newer, else skip. A link,
// pipe, socket or device node is never written into, only replaced, and
// only by a newer entry: else refuse (which counts as an error, since the
// entry's data is then nowhere).
enum class NewerRule { write, skip, refuse };
NewerRule apply_newer_rule(const dos::TargetInfo& there, dos::DosDateTime entry);

// The CRC of an entry did not match: its damaged copy goes under the
// target's name only when nothing but a link or node stood there; a file
// there stays, and the copy is put beside it.
bool damaged_copy_goes_beside(const dos::TargetInfo& there);

// Why a target was refused, as the message that skips it words it:
// "no file name", "it is the archive being read" or "path leaves the
// destination". Only for a verdict that is not ok.
const char* refusal_reason(TargetVerdict verdict);
