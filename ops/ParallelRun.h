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
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "console/Worker.h"
#include "ops/ArchiveRun.h"
#include "ops/Extract.h"
#include "ops/Parallel.h"

class EntryBuffer;
class EntryBufferPool;
class HeldEntry;
struct PendingAdd;

class ParallelRun final : public WorkerStopper {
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
    // Work for a worker, with its lines shown in their turn after those
    // of everything submitted before it; with no workers it runs here at
    // once.
    void on_worker(std::function<void()> work);
    bool has_workers() const { return !workers_.empty(); }
    // Everything submitted, finished in order.
    void drain();

    // A fatal error of the main thread: the entries of t gathered and not
    // yet handed on are tested first, as one thread would have (not on a
    // break, nor inside an entry's turn), then the workers stop.
    void stop_workers() override;

private:
    struct Worker;
    Worker& worker(unsigned index);
    // a, u, m: an entry decided (see adds_): gathered into the run handed
    // on as one job, which a large file or a full run hands on.
    struct GatheredAdd;
    struct AddRun;
    void gather_add(ArchiveRun& run, std::unique_ptr<GatheredAdd> item);
    void hand_on_adds();
    // In order on the main thread: each entry's lines and finish; a fault
    // of one ends the run after the lines of those before it.
    void finish_adds(ArchiveRun& run, AddRun& gathered);
    // Waits for the entries whose targets the one at rel depends on.
    void wait_for_related(const std::string& rel);
    // True when the entry's data reaches past the archive's end: it is
    // then read on the main thread, which reports the short archive. A
    // stream's entry is held here (ops/HeldEntry.h), to be handed on.
    bool data_cut_short(ArchiveRun& run);
    // True when the current entry's work runs on the main thread (no
    // workers, or its data cut short), every entry before it finished.
    bool works_here(ArchiveRun& run);
    // t: the entries gathered, handed on as one job.
    void hand_on_tests();
    // x, e: an entry decided (see extracts_), in the run gathered for one
    // job; group: of its directory (0: a large file, or nothing to work),
    // size: its original size.
    struct GatheredExtraction;
    struct ExtractionRun;
    void gather(ArchiveRun& run, std::unique_ptr<GatheredExtraction> item, std::size_t group, std::uint32_t size);
    void hand_on_extracts();
    // In order on the main thread: each entry's lines and finish; a fault
    // of one ends the run after the lines of those before it.
    void finish_extracts(ArchiveRun& run, ExtractionRun& gathered);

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
    // t: small entries gathered to be tested by one job, one after the
    // other (a job each would cost more in hand-offs than their data), and
    // their packed bytes.
    struct TestedEntry {
        FileHeader header;
        std::uint64_t at;  // where its data begins
        std::shared_ptr<HeldEntry> held;  // a stream's: the data itself
    };
    std::vector<TestedEntry> tests_;
    std::uint64_t tests_bytes_ = 0;

    // x, e: consecutive small files of one directory, with the entries
    // dealt with in their decision between them, written by one job one
    // after the other; each keeps its own lines.
    struct GatheredExtraction {
        std::unique_ptr<dos::OutputCapture> early;  // the decision's lines
        std::shared_ptr<PendingExtraction> pending;  // null: nothing to write
        std::uint64_t at = 0;                        // where its data begins
        std::shared_ptr<HeldEntry> held;             // a stream's: the data itself
        std::multiset<std::string>::iterator where;  // in pending_targets_
        dos::OutputCapture late;                     // the work's lines
    };
    struct ExtractionRun {
        ArchiveRun* run = nullptr;
        std::vector<std::unique_ptr<GatheredExtraction>> items;
        bool works = false;     // some item has a file to write
        std::size_t group = 0;  // of the files written
        std::uint64_t bytes = 0;
        // Set by the worker: the items it took up (the last one failed
        // when a fault is set).
        std::size_t worked = 0;
        std::optional<WorkerFault> fault;
        std::exception_ptr failure;
    };
    std::shared_ptr<ExtractionRun> extracts_;

    // a, u, m: consecutive entries, packed by one job one after the other
    // (a job each would cost more in hand-offs than the packing of a small
    // file), each with its own lines, data and finish: a file to pack
    // (pending), or a step of the main thread in its turn (an entry kept,
    // a directory's block), or only the decision's lines.
    struct GatheredAdd {
        std::unique_ptr<dos::OutputCapture> early;  // the decision's lines
        std::unique_ptr<PendingAdd> pending;        // null: nothing to pack
        std::unique_ptr<EntryBuffer> data;          // the packed data, with pending
        std::function<void(bool)> written;          // after the entry, whether it was written
        std::function<void()> step;                 // without pending
        dos::OutputCapture late;                    // the work's lines
    };
    struct AddRun {
        ArchiveRun* run = nullptr;
        std::vector<std::unique_ptr<GatheredAdd>> items;
        std::size_t holds = 0;    // files to pack (each holds its input open)
        std::uint64_t bytes = 0;  // their sizes
        std::size_t weight = 0;   // what the items may hold until their turn
        // Set by the worker: the items it took up (the last one failed
        // when a fault is set).
        std::size_t worked = 0;
        std::optional<WorkerFault> fault;
        std::exception_ptr failure;
    };
    std::shared_ptr<AddRun> adds_;
    // The files to pack in one job, at most: fewer with many workers, so
    // that the open files of the jobs waiting stay within their bound.
    std::size_t adds_per_job_ = 1;
};

// The workers the settings ask for: -j0 (or no switch) one per core; 1
// means none: every stage runs on the main thread.
unsigned workers_wanted(const RunSettings& s);
// Whether this run's command may use workers at all: t, x and e (not with
// the overwrite prompt), a and u always.
bool runs_in_parallel(const ArchiveRun& run);
