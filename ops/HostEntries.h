// Host attributes in the archive commands: finding the block that belongs
// to an entry, dropping it with the entry, writing it for a new entry,
// giving new entries DOS names of their own, and restoring links and
// directory stamps after the files. Relies on the block codec
// (format/HostBlock.h), the extraction policy, dos/HostFiles.h and the
// run's streams. Untrusted: every block read from the archive (a block
// that is not valid, or names another entry, is ignored without a word;
// one that names the entry but whose path is not the entry's name is
// ignored with a message and counted).
#pragma once
#include <string>

#include "dos/HostFiles.h"
#include "format/HostBlock.h"
#include "ops/ArchiveRun.h"

// Looks for a valid block right after the current file entry's data that
// names it, into run.host.current; the archive stays at the entry's data.
// A block whose exact path does not give the entry's stored name (its
// DOS form, as adding makes it, perhaps with the "~N" of a name taken) is
// not the entry's: it is kept aside in run.host.foreign_path instead.
void look_for_host_block_of_entry(ArchiveRun& run);
// The same right after a directory block just read (the archive stands
// after it), whose stored path is stored_path; a block found not to be
// the directory's is reported at once.
void look_for_host_block_of_directory(ArchiveRun& run, const BlockData& directory, const std::string& stored_path);
// Reports and counts the block of the current record kept aside as
// another's (shown: the record's name), once; nothing when there is none.
void report_foreign_host_block(ArchiveRun& run, const char* shown);

// Whether the archive at archive_name already holds a valid host block:
// a run that keeps no host attributes by its switches then keeps them all
// the same, so that an archive made to keep them goes on doing so. Reads
// its own stream; an archive that cannot be opened or read (or is none)
// holds none here, and the run itself then meets what is wrong with it.
bool archive_holds_host_blocks(const std::string& archive_name, const RecordOptions& options);

// While rewriting, a block of the host type met by the walk: dropped when
// it belongs to the entry just deleted or replaced, else copied.
void pass_host_block(ArchiveRun& run);

// Archives written before exact paths of the full-path mode (-p2) began
// at the root as the host names it held the directories of the current
// directory in their DOS forms: "/HOME/ME/src/Run.sh" for the file
// "/home/me/src/Run.sh", whose DOS name it gives all the same. The key
// under which the two forms meet (every component but the last in its
// DOS form), and whether older is host_path in that form (its first
// components in their DOS forms, the others, the last among them,
// exactly).
std::string older_exact_path_key(const std::string& host_path);
bool is_older_exact_path(const std::string& older, const std::string& host_path);

// a and u keeping host attributes: the names entry that the current entry
// is the file of, by the exact host path of its block (or the older form
// of that path; by its DOS name when it has none), 0 for none.
std::size_t host_entry_selection(ArchiveRun& run);
// u keeping host attributes: whether the file at source is newer than the
// current entry, to the nanosecond when its block holds the time.
bool host_file_is_newer(ArchiveRun& run, const std::string& source);
// Records the DOS name of an entry that goes into the new archive as it is.
void note_kept_entry(ArchiveRun& run);

// The host attributes of the file or directory at source, stored under
// host_stored; false when nothing is there.
bool describe_host_file(const std::string& source, const std::string& host_stored, HostAttributes& out,
                        dos::HostStat& st);
// A DOS name that no other entry of the new archive holds: name itself, or
// name with "~2", "~3", ... before its extension; given to host_path.
std::string distinct_dos_name(ArchiveRun& run, const std::string& name, const std::string& host_path);
// Writes the block for the record whose identity is id.
void write_host_block(ArchiveRun& run, std::uint32_t id, HostAttributes host);

// x and e: the exact tree, and the links and directory stamps put in
// place once every file is written (a link only over what stood at its
// name when its entry was accepted; else it is reported and counted; a
// directory without a host block gets its stored DOS time).
dos::OutputTree& host_output_tree(ArchiveRun& run);
void finish_host_extraction(ArchiveRun& run);
