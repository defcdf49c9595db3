// The workers of one archive run: t, x and e decode and check entries on
// them, a, u and m pack the files they add (new or replacing an entry) on
// them, and everything they show
// and write comes out in archive order (ops/Parallel.h). A reading
// command (x, e, p, t) always runs its entries through here, as the stages
// of ops/Extract.h: with no workers (-j1, p, the overwrite prompt) each
// entry's work runs on the main thread between its decision and its
// finish. a and u call in here only when the run has more than one
// worker; with one they run the same stages of ops/AddFile.h in a row.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ops/ArchiveRun.h"
#include "ops/Parallel.h"

class EntryBufferPool;

class ParallelRun {
public:
    // workers: 0 for none (every stage on the main thread).
    ParallelRun(const ArchiveRun& run, unsigned workers);
    ~ParallelRun();

    // The current entry, positioned at its data; the archive is left
    // after it.
    void test(ArchiveRun& run);
    void extract(ArchiveRun& run);
    // x: a directory record just read. It is made now, once the entries
    // it depends on are in place, and its lines come in their turn.
    void restore(ArchiveRun& run, const DirectoryRecord& dir);
    // A new file to add; counted and noted when written.
    void add(ArchiveRun& run, const std::string& name, const std::string& source);
    // a, u: the current entry replaced by the file at source; the archive
    // is left after the entry's data. False when the file is not to be
    // added after all (reported), once everything before it is finished:
    // the caller keeps the old entry, still current and positioned at its
    // data. When the file cannot be read through on the worker, the old
    // entry is kept in its turn.
    bool replace(ArchiveRun& run, const std::string& name, const std::string& source);
    // a, u: the current entry kept as it is, copied in its turn; the
    // archive is left after the entry's data.
    void keep(ArchiveRun& run);
    // A directory's block: decided now, written in turn.
    void add_directory(ArchiveRun& run, const std::string& name, const std::string& source);
    // A step of the main thread that must come in order (writes to the
    // archive or shows lines).
    void in_turn(std::function<void()> step);
    // Everything submitted, finished in order.
    void drain();

private:
    struct Worker;
    Worker& worker(unsigned index);
    // Waits for the entries whose targets the one at rel depends on.
    void wait_for_related(const std::string& rel);
    // True when the entry's data reaches past the archive's end: it is
    // then read on the main thread, which reports the short archive.
    bool data_cut_short(ArchiveRun& run);
    // True when the current entry's work runs on the main thread (no
    // workers, or its data cut short), every entry before it finished.
    bool works_here(ArchiveRun& run);

    std::vector<std::unique_ptr<Worker>> workers_;
    // a, u: the memory of the packed data waiting, shared by its entries.
    std::shared_ptr<EntryBufferPool> waiting_data_;
    OrderedWork work_;
    std::uint64_t archive_length_ = 0;
    // x, e: the targets begun and not yet in place, in upper case.
    std::multiset<std::string> pending_targets_;
    // x, e: the directories of the targets (in upper case), numbered in
    // the order they first come.
    std::map<std::string, std::size_t> directory_groups_;
};

// The workers the settings ask for: -j0 (or no switch) one per core; 1
// means the single-threaded path.
unsigned workers_wanted(const RunSettings& s);
// Whether this run's command may use workers at all: t, x and e (not with
// the overwrite prompt), a and u always.
bool runs_in_parallel(const ArchiveRun& run);
