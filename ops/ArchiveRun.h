// The state of one archive run that the driver owns and hands to the
// command handlers: the archive being read, the temporary archive being
// written, the current record, the counts and the run's engines.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "dos/Dos.h"
#include "dos/OutputTree.h"
#include "format/archive_format.h"
#include "ops/Engines.h"
#include "ops/HostRun.h"

struct ArchiveRun {
    std::string archive_name;           // full name as the user sees it
    dos::File* archive = nullptr;       // the archive being read, if open
    dos::File* temp = nullptr;          // the TempArchive, while rewriting
    FileHeader header;                  // the current record
    RecordOptions record_options;
    std::uint64_t first_record_offset = 0;
    std::uint32_t entry_count = 0;      // entries acted on
    std::unique_ptr<dos::OutputTree> output;  // x, e: where files are written
    // Every stored name written in this run, with the file it was read
    // from, so that no second file takes a name already given out.
    struct StoredFile {
        std::string source;             // the path read, as the host names it
        dos::FileIdentity identity;
    };
    std::map<std::string, StoredFile> stored_files;
    std::set<std::string> removed_prefixes;  // reported once each
    RunEngines engines;
    // Host attributes: see ops/HostEntries.h.
    HostRun host;
};
