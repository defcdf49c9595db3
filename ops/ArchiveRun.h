// The state of one archive run that the driver owns and hands to the
// command handlers: the archive being read, the temporary archive being
// written, the current record and the counts.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "dos/Dos.h"
#include "dos/OutputTree.h"
#include "format/archive_format.h"

struct ArchiveRun {
    std::string archive_name;           // full name as the user sees it
    dos::File* archive = nullptr;       // the archive being read, if open
    dos::File* temp = nullptr;          // the TempArchive, while rewriting
    FileHeader header;                  // the current record
    RecordOptions record_options;
    std::uint64_t first_record_offset = 0;
    std::uint32_t entry_count = 0;      // entries acted on
    std::unique_ptr<dos::OutputTree> output;  // x, e: where files are written
};
