// The stand-in record walk of the reading-command tests.
#include <gtest/gtest.h>

#include "cli/ProgramSettings.h"
#include "ops/Comment.h"
#include "ops/Commands.h"
#include "ops/Extract.h"
#include "ops/ParallelRun.h"
#include "tests/ops_read/OpsReadSupport.h"

// Opens the archive, reads its header, then handles one record after another until the end block,
// choosing by record type and by the command in the run settings, which must be set beforehand. A
// failed open ends only this function, not the calling test.
void walk_archive(const std::string& path) {
    dos::File file;
    ASSERT_TRUE(file.open(path.c_str(), dos::File::Mode::read)) << path;
    ArchiveRun run;
    run.settings = &run_settings();
    run.archive_name = path;
    run.archive = &file;
    // Points into run.archive_name, which must therefore be set first and stay unchanged.
    run.record_options.archive_name = run.archive_name.c_str();
    const char command = mutable_run_settings().command;
    run.command = &command_row(command);
    read_archive_header(file, path.c_str(), false, fatal_record_faults());
    // The entries go through the pipeline the commands use, with no
    // workers.
    ParallelRun pipeline(run, 0);
    for (;;) {
        const int type = read_record_header(file, run.header, run.record_options);
        if (type == BLOCK_END) break;
        if (type >= FILE_HEADER_MIN) {
            if (command == 'T') pipeline.test(run);
            else pipeline.extract(run);
        } else if (type == BLOCK_DIRECTORY) {
            // Read for every command, since the next header is expected right after this block's
            // data; only x uses the content.
            const BlockData block = read_block_data(BLOCK_DIRECTORY, file, run.record_options);
            if (command == 'X') pipeline.restore(run, parse_directory_block(block, fatal_record_faults()));
        } else if (type == BLOCK_COMMENT || type == BLOCK_OLD_COMMENT) {
            show_comment(run, type);
        } else {
            skip_block(file, run.record_options);
        }
    }
}
