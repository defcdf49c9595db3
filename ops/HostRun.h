// What a run keeps about host-attributes blocks: the DOS names given out
// when a and u keep host attributes, the entry whose block goes with it
// when it is deleted or replaced, a block ignored as another's, and,
// for x and e, the links and
// directory stamps (with or without host blocks) that wait for the end of the archive. Plain data,
// filled and read by ops/HostEntries.cpp.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dos/OutputTree.h"
#include "format/HostBlock.h"

struct HostRun {
    // Every DOS name of the new archive so far -> the exact host path
    // stored with it ("" for an entry without one).
    std::map<std::string, std::string> dos_names;
    // The entry just deleted or replaced, and the one before the current
    // record: a host block right after it goes with it.
    std::optional<std::uint32_t> dropped_entry, dropped_before;
    // The valid host block right after the current record, when the
    // command looked for one.
    std::optional<HostAttributes> current;
    // The exact path of a block that named the current record but whose
    // path does not give the record's DOS name: ignored, and reported
    // once when the record is acted on.
    std::optional<std::string> foreign_path;
    // x, e: exact host names are written through their own tree.
    std::unique_ptr<dos::OutputTree> output;
    // A link entry accepted under the overwrite mode, to be made at rel
    // once every file is written: its entry's DOS stamp (which a later
    // entry of the same target is judged against) and what stood at rel
    // when it was accepted (which must still stand there when it is made).
    struct PendingLink {
        std::string rel, text, shown;
        dos::HostStamp stamp;
        dos::DosDateTime when;
        dos::TargetInfo there;
    };
    std::vector<PendingLink> links;  // in archive order; text empty: dropped
    std::map<std::string, std::size_t> link_at;  // rel -> its waiting link
    // A restored directory's stamp, given once every file is written:
    // exact, under its host name (mode and time of its host block); else
    // under its DOS name, with its block's DOS time.
    struct PendingDirectory {
        std::string rel, shown;
        dos::HostStamp stamp;
        bool exact = true;
    };
    std::vector<PendingDirectory> directories;
};
