// The workers of an archive run (see ParallelRun.h). Each worker has its
// own engines and its own stream on the archive, positioned at the data
// of the entry it is given; the main thread reads the records in order,
// passes over each entry's data and goes on. Relies on the extraction,
// testing and adding steps, which write the same lines in the same order
// wherever they run.
#include "ops/ParallelRun.h"

#include <algorithm>

#include "console/Break.h"
#include "console/Errors.h"
#include "dos/Dos.h"
#include "dos/Threads.h"
#include "ops/AddFile.h"
#include "ops/Commands.h"
#include "ops/EntryBuffer.h"
#include "ops/Extract.h"
#include "ops/HeldEntry.h"
#include "ops/HostEntries.h"
#include "ops/RunSettings.h"

namespace {

// Files waiting to be added, per worker, at most: deep enough that the
// workers never wait for the main thread to hand on the next file (two
// runs of ADDS_PER_JOB small files each); each holds its file open.
constexpr std::size_t UNFINISHED_PER_WORKER = 32;
// a, u, m: the small files one job packs, at most, and the bytes of input
// after which a job takes no more (a file as large goes alone): a hand-off
// per many small files, while a short run of them is still shared by the
// workers and a large file is begun at once. The items of a job besides
// the files (entries kept, directories, lines of a file refused) count
// towards ADDED_ITEMS_PER_JOB only.
constexpr std::size_t ADDS_PER_JOB = 16;
constexpr std::uint64_t ADDED_BYTES_PER_JOB = 64u << 10;
constexpr std::size_t ADDED_ITEMS_PER_JOB = 64;
// The entries that hold an open file, at most, whatever the workers: half
// of the 1024 open files a process is commonly allowed, so that the
// window never runs the run out of descriptors.
constexpr std::size_t OPEN_ENTRIES_LIMIT = 512;
// The entries worked on and waiting for their turn, at most. Each keeps
// its record and its lines (WAITING_ENTRY_MEMORY) besides, for a and u,
// its packed data, which WAITING_DATA_MEMORY bounds with them; more lets
// the workers run further ahead of a slow entry among many small ones. An
// entry of x waits with its file in place and closed.
constexpr std::size_t WAITING_ENTRIES_LIMIT = 4096;
// What an entry of a and u holds until its turn besides its packed data:
// its record, its input's state, its job and its captured lines (measured
// about 1.6 KiB with a line of the usual length). It counts with the data,
// so that a great many small entries stay within the figure too.
constexpr std::size_t WAITING_ENTRY_MEMORY = 2u << 10;
// What the entries of a and u handed on and not yet written may hold in
// memory together, their packed data and records (beyond
// ENTRY_BUFFER_MEMORY an entry's data spills to its file): more lets the
// workers run further ahead of a slow entry, less keeps the peak memory of
// a run with every core lower.
constexpr std::size_t WAITING_DATA_MEMORY = 32u << 20;
// t: the entries one job tests, at most, and the packed bytes after which
// a job takes no more: enough that a run of tiny entries costs a hand-off
// per many of them, few enough that the workers share a short run of
// small entries and a large entry still has a job nearly to itself.
constexpr std::size_t TESTS_PER_JOB = 64;
constexpr std::uint64_t TESTED_BYTES_PER_JOB = 64u << 10;
// x, e: the small files of one directory one job writes, at most (fewer
// once their sizes reach GROUPED_FILE_SIZE): a hand-off per many of them,
// while a few jobs of one directory still run at once.
constexpr std::size_t EXTRACTIONS_PER_JOB = 16;
// x, e: files smaller than this are written by a few workers at a time
// per directory (see OrderedWork::submit).
constexpr std::uint32_t GROUPED_FILE_SIZE = 64u << 10;
// The most workers a run starts, whatever -j asks: far beyond that the
// archive is read and written by one thread anyway.
constexpr unsigned WORKER_LIMIT = 64;
// Adding with the optimal parse (q+): every worker's packer holds up to
// OPTIMAL_PACKER_MEMORY (its thread's stack and input buffer included),
// so the run bounds what its entries waiting may hold lower and starts no
// more workers than fit, beside the rest of the program, in
// OPTIMAL_RUN_MEMORY. Its packing is slow enough that the smaller waiting
// figure still lets the workers run further ahead of a slow entry, in
// time, than the ordinary packer's larger one does. With packers of
// 4.25 MiB that comes to 10 workers: a larger waiting figure or program
// share would take a worker, a smaller one risks workers waiting on a
// slow entry.
constexpr std::size_t OPTIMAL_WAITING_DATA_MEMORY = 12u << 20;
// The program with one thread adding, its packer aside: code, libraries,
// the main thread's buffers and stack (measured about 4 MiB).
constexpr std::size_t PROGRAM_MEMORY = 5u << 20;
// The names of the files of the run and what is kept of each, for the
// whole run (about 300 bytes a file with short names, 650 with paths of
// 60 characters): what 6,000 to 13,000 files take. A run of more files
// needs that much more, as it does with one thread.
constexpr std::size_t RUN_LISTS_MEMORY = 4u << 20;
constexpr std::size_t OPTIMAL_RUN_MEMORY = 64u << 20;
constexpr unsigned OPTIMAL_WORKER_LIMIT = static_cast<unsigned>(
    (OPTIMAL_RUN_MEMORY - PROGRAM_MEMORY - RUN_LISTS_MEMORY - OPTIMAL_WAITING_DATA_MEMORY) / OPTIMAL_PACKER_MEMORY);
static_assert(UNFINISHED_PER_WORKER >= 2 * ADDS_PER_JOB, "each worker has a run to work on and one waiting");
static_assert(ADDED_ITEMS_PER_JOB >= ADDS_PER_JOB);
static_assert(OPEN_ENTRIES_LIMIT > WORKER_LIMIT + ADDS_PER_JOB, "every worker has an entry to work on");
static_assert(WAITING_ENTRIES_LIMIT >= OPEN_ENTRIES_LIMIT, "the packed entries waiting include those worked on");
static_assert(WAITING_DATA_MEMORY >= 2 * (ENTRY_BUFFER_MEMORY + WAITING_ENTRY_MEMORY),
              "an entry of the largest kept in memory waits beside another");
static_assert(OPTIMAL_WAITING_DATA_MEMORY >= 2 * (ENTRY_BUFFER_MEMORY + WAITING_ENTRY_MEMORY) &&
              OPTIMAL_WAITING_DATA_MEMORY <= WAITING_DATA_MEMORY);
// Small entries holding an open file all fit within the figure, so that
// it never keeps idle a worker that the open files would let work.
static_assert(OPTIMAL_WAITING_DATA_MEMORY >= OPEN_ENTRIES_LIMIT * WAITING_ENTRY_MEMORY);
static_assert(OPTIMAL_WORKER_LIMIT >= 2, "the optimal parse runs on several workers");
static_assert(PROGRAM_MEMORY + RUN_LISTS_MEMORY + OPTIMAL_WAITING_DATA_MEMORY +
                  OPTIMAL_WORKER_LIMIT * OPTIMAL_PACKER_MEMORY <=
              OPTIMAL_RUN_MEMORY);

bool packs_optimally(const ArchiveRun& run) { return run.command->adds_files && run.settings->optimal_parse; }

unsigned workers_of(const ArchiveRun& run, unsigned workers) {
    return packs_optimally(run) ? std::min(workers, OPTIMAL_WORKER_LIMIT) : workers;
}

std::string upper_key(const std::string& rel) {
    std::string key = rel;
    for (char& c : key) {
        c = static_cast<char>(dos::cp437_upper(static_cast<std::uint8_t>(c)));
        if (c == '\\') c = '/';
    }
    return key;
}

// The console and error lines of a step of the main thread, kept for the
// entry's turn.
class EarlyLines {
public:
    EarlyLines() : capture_(std::make_unique<dos::OutputCapture>()) { capture_->start_here(); }
    ~EarlyLines() {
        if (capturing_) capture_->stop_here();
    }
    // Lets the thread write directly again for a while (pause) and
    // capture again (resume).
    void pause() {
        capture_->stop_here();
        capturing_ = false;
    }
    void resume() {
        capture_->start_here();
        capturing_ = true;
    }
    std::unique_ptr<dos::OutputCapture> take() {
        pause();
        return std::move(capture_);
    }

private:
    std::unique_ptr<dos::OutputCapture> capture_;
    bool capturing_ = true;
};

// A worker's part of a gathered run (of x and e, or of a, u and m): each
// item with work pending is worked on in turn, its lines captured apart
// (item.late), until the pool stops or an item fails. The items taken up
// are counted in gathered.worked, the failed one last, with its fault or
// exception in gathered.fault or gathered.failure: the run's finish shows
// the lines and finishes the items before it, then raises the failure.
template <typename Gathered, typename Work>
void work_through(const OrderedWork& pool, Gathered& gathered, Work work) {
    for (const auto& item : gathered.items) {
        if (pool.stopped()) return;
        gathered.worked += 1;
        if (!item->pending) continue;
        item->late.start_here();
        try {
            work(*item);
        } catch (const WorkerFault& fault) {
            gathered.fault = fault;
        } catch (...) {
            gathered.failure = std::current_exception();
        }
        item->late.stop_here();
        if (gathered.fault || gathered.failure) return;
    }
}

// The lines of the entries of one run, gathered as they are shown and
// written at once as it ends: a write for the run where there was one for
// each entry. A fatal error on the way writes them before its message (it
// writes what the thread kept), an exception as it leaves. On a terminal
// each entry's lines go out in its turn, with the whole run's progress
// drawn after them.
class RunLines {
public:
    RunLines() : gathering_(!dos::console_is_terminal()) {
        if (gathering_) lines_.start_here();
    }
    ~RunLines() {
        if (!gathering_) return;
        lines_.stop_here();
        lines_.replay();
    }
    RunLines(const RunLines&) = delete;
    RunLines& operator=(const RunLines&) = delete;

private:
    const bool gathering_;
    dos::OutputCapture lines_;
};

// The main thread's part of a gathered run, in its turn: for each item a
// worker took up, its lines (the decision's, then the work's), then its
// finish; a failed item ends it after its lines. On a failure every item
// lets go of what it holds (let_go), then the fault or exception ends the
// run, before the pool stops.
template <typename Gathered, typename Finish, typename LetGo>
void finish_through(Gathered& gathered, Finish finish, LetGo let_go) {
    const bool failed = gathered.fault || gathered.failure;
    for (std::size_t k = 0; k < gathered.worked; ++k) {
        auto& item = *gathered.items[k];
        if (item.early) item.early->replay();
        item.late.replay();
        if (failed && k + 1 == gathered.worked) break;
        finish(item);
    }
    if (!failed) return;
    for (const auto& item : gathered.items) let_go(*item);
    if (gathered.fault) fatal_error(gathered.fault->code, gathered.fault->name.c_str());
    std::rethrow_exception(gathered.failure);
}

}  // namespace

struct ParallelRun::Worker {
    explicit Worker(const RunJob& main) : job(main, RunJob::ForWorker{}) {}
    // A copy of the main thread's job, and this worker's stream, entry and
    // engines; nothing of the main thread's run state.
    const RunJob job;
    RunThread thread;
    dos::File archive;

    // The archive, open on this worker's own stream, at pos; or, read off
    // a stream, the entry's data held for it.
    void seek(std::uint64_t pos, std::shared_ptr<HeldEntry> data) {
        thread.held = std::move(data);
        if (thread.held) {
            // The main thread passed over it when it handed it on.
            thread.held->seek(pos);
            return;
        }
        if (!archive.is_open()) {
            require_input(archive.open(job.open_name.c_str(), dos::File::Mode::read), ERR_CANT_OPEN_ARCHIVE,
                          job.archive_name.c_str());
            archive.set_buffer_size(job.settings->io_buffer_size);
            thread.archive = &archive;
        }
        require_input(archive.seek(pos), ERR_CANT_READ_ARCHIVE, job.archive_name.c_str());
    }
};

namespace {

// The entries of a, u and m handed on that hold their file open, at most:
// besides them, the run being gathered holds up to ADDS_PER_JOB more.
std::size_t open_entries_of(unsigned workers) {
    return std::min(UNFINISHED_PER_WORKER * workers + 1, OPEN_ENTRIES_LIMIT - ADDS_PER_JOB);
}

}  // namespace

ParallelRun::ParallelRun(const ArchiveRun& run, unsigned workers)
    // An entry waiting to be added holds its file open; one being tested
    // holds none, nor does one being extracted until a worker begins its
    // file (its target's directory is shared).
    : waiting_data_(std::make_shared<EntryBufferPool>()),
      work_(workers_of(run, workers), WAITING_ENTRIES_LIMIT,
            packs_optimally(run) ? OPTIMAL_WAITING_DATA_MEMORY : WAITING_DATA_MEMORY,
            run.command->adds_files ? open_entries_of(workers_of(run, workers)) : WAITING_ENTRIES_LIMIT) {
    // Two runs for every worker within the bound of open files.
    if (const unsigned n = work_.workers(); n != 0)
        adds_per_job_ = std::clamp<std::size_t>(open_entries_of(n) / (2 * n), 1, ADDS_PER_JOB);
    for (unsigned i = 0; i < work_.workers(); ++i) workers_.push_back(std::make_unique<Worker>(run));
    if (run.archive) archive_length_ = run.archive->length();
    // In the pool's place: the entries gathered go before the pool stops.
    register_worker_stopper(this);
}

ParallelRun::~ParallelRun() { register_worker_stopper(nullptr); }

ParallelRun::Worker& ParallelRun::worker(unsigned index) { return *workers_[index]; }

bool ParallelRun::data_cut_short(ArchiveRun& run) {
    if (run.archive->is_stream()) return !hold_entry_data(run, waiting_data_).complete();
    return run.archive->tell() + run.header.packed_size > archive_length_;
}

namespace {

// What the held data of a stream's entries keeps in memory.
std::size_t memory_of(const std::shared_ptr<HeldEntry>& held) { return held ? held->memory_held() : 0; }

// A job's held data is let go by its work: once done it weighs nothing.
// Without held data (an archive file) the job weighs nothing throughout.
OrderedWork::Weigh held_data_weigh(std::size_t held) {
    if (held == 0) return nullptr;
    return [] { return std::size_t(0); };
}

}  // namespace

bool ParallelRun::works_here(ArchiveRun& run) {
    if (workers_.empty()) return true;
    if (!data_cut_short(run)) return false;
    drain();
    return true;
}

void ParallelRun::test(ArchiveRun& run) {
    if (works_here(run)) {
        test_entry(run, run);
        return;
    }
    tests_.push_back({run.header, entry_input(run).tell(), run.held});
    tests_bytes_ += run.header.packed_size;
    skip_entry_data(entry_input(run), run.header, run.record_options);
    if (tests_.size() >= TESTS_PER_JOB || tests_bytes_ >= TESTED_BYTES_PER_JOB) hand_on_tests();
}

void ParallelRun::hand_on_tests() {
    if (tests_.empty()) return;
    auto entries = std::make_shared<std::vector<TestedEntry>>();
    entries->swap(tests_);
    tests_.reserve(TESTS_PER_JOB);
    tests_bytes_ = 0;
    std::size_t held = 0;
    for (const TestedEntry& e : *entries) held += memory_of(e.held);
    // One after the other, their lines in one capture, in order: a fatal
    // error in one of them comes after the lines of those before it.
    work_.submit(nullptr,
                 [this, entries](unsigned i) {
                     Worker& w = worker(i);
                     for (TestedEntry& e : *entries) {
                         if (work_.stopped()) return;
                         w.seek(e.at, std::move(e.held));
                         w.thread.header = e.header;
                         test_entry(w.job, w.thread);
                         w.thread.held.reset();
                     }
                 },
                 nullptr, held, held_data_weigh(held));
}

void ParallelRun::stop_workers() {
    if (!work_.finishing() && !work_.stopped() && !break_pending()) {
        hand_on_adds();
        hand_on_tests();
        hand_on_extracts();
    }
    work_.stop_workers();
}

void ParallelRun::wait_for_related(const std::string& rel) {
    // The same target, or a file where this one needs a directory: as one
    // thread would, the earlier entry is in place before this one looks.
    const std::string key = upper_key(rel);
    bool related = pending_targets_.count(key) != 0;
    for (std::size_t at = key.find('/'); !related && at != std::string::npos; at = key.find('/', at + 1))
        related = pending_targets_.count(key.substr(0, at)) != 0;
    if (related) drain();
}

void ParallelRun::extract(ArchiveRun& run) {
    // p writes its data to standard output, which only the main thread
    // may do.
    if (run.command->data_on_stdout || works_here(run)) {
        PendingExtraction here;
        if (!prepare_extraction(run, here, false, [](const std::string&) {})) return;
        write_extraction(run, run, here);
        finish_extraction(run, here);
        return;
    }
    auto pending = std::make_shared<PendingExtraction>();
    EarlyLines early;
    std::string key;
    const bool begun = prepare_extraction(run, *pending, true, [&](const std::string& rel) {
        early.pause();
        wait_for_related(rel);
        early.resume();
        key = upper_key(rel);
    });
    auto item = std::make_unique<GatheredExtraction>();
    if (!begun) {
        item->early = early.take();
        gather(run, std::move(item), 0, 0);
        return;
    }
    item->at = entry_input(run).tell();
    item->held = run.held;
    skip_entry_data(entry_input(run), run.header, run.record_options);
    item->where = pending_targets_.insert(key);
    // The small files of one directory are one group: the workers spread
    // over the directories in reach instead of all queuing for one. A
    // larger file's time goes into its data, not into the directory.
    std::size_t group = 0;
    if (run.header.original_size < GROUPED_FILE_SIZE) {
        const std::size_t slash = key.rfind('/');
        group = directory_groups_
                    .emplace(slash == std::string::npos ? std::string() : key.substr(0, slash),
                             directory_groups_.size() + 1)
                    .first->second;
    }
    item->early = early.take();
    item->pending = std::move(pending);
    gather(run, std::move(item), group, run.header.original_size);
}

void ParallelRun::gather(ArchiveRun& run, std::unique_ptr<GatheredExtraction> item, std::size_t group,
                         std::uint32_t size) {
    const bool works = item->pending != nullptr;
    // A file of another directory, or a large one, starts a job of its own.
    if (works && extracts_ && extracts_->works && (group == 0 || group != extracts_->group)) hand_on_extracts();
    if (!extracts_) {
        extracts_ = std::make_shared<ExtractionRun>();
        extracts_->run = &run;
    }
    ExtractionRun& gathered = *extracts_;
    if (works && !gathered.works) {
        gathered.works = true;
        gathered.group = group;
    }
    gathered.items.push_back(std::move(item));
    gathered.bytes += size;
    if (group == 0 && works) hand_on_extracts();
    else if (gathered.items.size() >= EXTRACTIONS_PER_JOB || gathered.bytes >= GROUPED_FILE_SIZE) hand_on_extracts();
}

void ParallelRun::hand_on_extracts() {
    if (!extracts_) return;
    std::shared_ptr<ExtractionRun> gathered = std::move(extracts_);
    extracts_.reset();
    const std::size_t group = gathered->group;
    ArchiveRun& run = *gathered->run;
    std::size_t held = 0;
    for (const std::unique_ptr<GatheredExtraction>& item : gathered->items) held += memory_of(item->held);
    work_.submit(nullptr,
                 [this, gathered](unsigned i) {
                     Worker& w = worker(i);
                     work_through(work_, *gathered, [&w](GatheredExtraction& item) {
                         w.seek(item.at, std::move(item.held));
                         write_extraction(w.job, w.thread, *item.pending);
                         w.thread.held.reset();
                     });
                 },
                 [this, &run, gathered] { finish_extracts(run, *gathered); }, held, held_data_weigh(held),
                 group);
}

void ParallelRun::finish_extracts(ArchiveRun& run, ExtractionRun& gathered) {
    RunLines lines;
    finish_through(
        gathered,
        [&](GatheredExtraction& item) {
            if (!item.pending) return;
            pending_targets_.erase(item.where);
            finish_extraction(run, *item.pending);
        },
        // The file the failed entry began goes first.
        [](GatheredExtraction& item) {
            if (item.pending) item.pending->out.reset();
        });
}

void ParallelRun::restore(ArchiveRun& run, const DirectoryRecord& dir) {
    if (workers_.empty()) {
        restore_directory(run, dir, [](const std::string&) {});
        return;
    }
    // Made here rather than in its turn: the entries after it find it as
    // one thread leaves it (with its stored attributes when it is new).
    hand_on_extracts();
    EarlyLines early;
    restore_directory(run, dir, [&](const std::string& rel) {
        early.pause();
        wait_for_related(rel);
        early.resume();
    });
    work_.submit(early.take(), nullptr, nullptr);
}

namespace {

// Copies the entry h whose data stands at at, from where it stands; the
// archive is put back where it was.
void copy_entry_from(ArchiveRun& run, const FileHeader& h, std::uint64_t at) {
    const std::uint64_t back = run.archive->tell();
    require_input(run.archive->seek(at), ERR_CANT_READ_ARCHIVE, run.archive_name.c_str());
    copy_entry_record(run, h);
    require_input(run.archive->seek(back), ERR_CANT_READ_ARCHIVE, run.archive_name.c_str());
}

}  // namespace

void ParallelRun::gather_add(ArchiveRun& run, std::unique_ptr<GatheredAdd> item) {
    const bool works = item->pending != nullptr;
    const std::uint64_t bytes = works ? item->pending->data_bound() : 0;
    // A large file starts a job of its own, begun as soon as a worker is
    // free rather than after the small files gathered before it.
    const bool large = bytes >= ADDED_BYTES_PER_JOB;
    if (large && adds_ && adds_->holds != 0) hand_on_adds();
    if (!adds_) {
        adds_ = std::make_shared<AddRun>();
        adds_->run = &run;
        adds_->items.reserve(adds_per_job_);
    }
    AddRun& gathered = *adds_;
    // Every entry waits with its record and lines; a file to pack with
    // its packed data too.
    gathered.weight += WAITING_ENTRY_MEMORY;
    if (works) {
        const std::size_t held = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, ENTRY_BUFFER_MEMORY));
        item->data = std::make_unique<EntryBuffer>(run.settings->work_dir, held, waiting_data_);
        gathered.weight += held;
        gathered.holds += 1;
        gathered.bytes += bytes;
    }
    gathered.items.push_back(std::move(item));
    if (large || gathered.holds >= adds_per_job_ || gathered.bytes >= ADDED_BYTES_PER_JOB ||
        gathered.items.size() >= ADDED_ITEMS_PER_JOB)
        hand_on_adds();
}

void ParallelRun::hand_on_adds() {
    if (!adds_) return;
    std::shared_ptr<AddRun> gathered = std::move(adds_);
    adds_.reset();
    ArchiveRun& run = *gathered->run;
    OrderedWork::Work work;
    if (gathered->holds != 0)
        work = [this, gathered](unsigned i) {
            Worker& w = worker(i);
            work_through(work_, *gathered, [&w](GatheredAdd& item) {
                BufferedEntryOutput out(*item.data);
                pack_pending_add(*w.job.settings, w.thread.engines, *item.pending, out);
                // The input is closed: its read buffer is given back now
                // rather than kept while the entry waits.
                item.pending->input.set_buffer_size(0);
            });
        };
    else
        gathered->worked = gathered->items.size();
    OrderedWork::Weigh weigh;
    if (gathered->holds != 0)
        weigh = [gathered] {
            std::size_t held = gathered->items.size() * WAITING_ENTRY_MEMORY;
            for (const std::unique_ptr<GatheredAdd>& item : gathered->items)
                if (item->data) held += item->data->memory_held();
            return held;
        };
    work_.submit(nullptr, std::move(work), [this, &run, gathered] { finish_adds(run, *gathered); }, gathered->weight,
                 std::move(weigh), 0, gathered->holds);
}


void ParallelRun::finish_adds(ArchiveRun& run, AddRun& gathered) {
    RunLines lines;
    finish_through(
        gathered,
        [&run](GatheredAdd& item) {
            if (item.pending) {
                BufferedEntryOutput out(*item.data);
                const bool added = write_pending_add(run, *item.pending, out);
                if (added) run.entry_count += 1;
                if (item.written) item.written(added);
                // What the entry held goes back to the pool for the next.
                item.data.reset();
                item.pending.reset();
            } else if (item.step) {
                item.step();
            }
        },
        // The failed entry's data goes first.
        [](GatheredAdd& item) {
            item.data.reset();
            item.pending.reset();
        });
}

void ParallelRun::add(ArchiveRun& run, const std::string& name, const std::string& source) {
    auto item = std::make_unique<GatheredAdd>();
    auto pending = std::make_unique<PendingAdd>();
    EarlyLines early;
    if (prepare_add(run, name, source, false, *pending)) item->pending = std::move(pending);
    item->early = early.take();
    gather_add(run, std::move(item));
}

bool ParallelRun::replace(ArchiveRun& run, const std::string& name, const std::string& source) {
    auto item = std::make_unique<GatheredAdd>();
    auto pending = std::make_unique<PendingAdd>();
    EarlyLines early;
    if (!prepare_add(run, name, source, true, *pending)) {
        item->early = early.take();
        gather_add(run, std::move(item));
        drain();
        return false;
    }
    const FileHeader old = run.header;
    const std::uint64_t at = run.archive->tell();
    skip_entry_data(*run.archive, old, run.record_options);
    item->early = early.take();
    item->pending = std::move(pending);
    item->written = [&run, old, at](bool added) {
        if (!added) {
            copy_entry_from(run, old, at);  // kept as it was
            return;
        }
        // The old entry's host block goes with it: the block that stands
        // right after it, the record after it (whose walk may have begun).
        const std::uint64_t after = at + old.packed_size;
        if (run.record_offset < after) run.host.dropped_entry = read_file_record_id(old);
        else if (run.record_offset == after) run.host.dropped_before = read_file_record_id(old);
    };
    gather_add(run, std::move(item));
    return true;
}

void ParallelRun::keep(ArchiveRun& run) {
    note_kept_entry(run);
    // Nothing waits, or the data reaches past the archive's end (read on
    // the main thread, which reports it): copied at once.
    if ((!adds_ && work_.unfinished() == 0) || data_cut_short(run)) {
        drain();
        copy_entry_record(run, run.header);
        return;
    }
    const FileHeader kept = run.header;
    const std::uint64_t at = run.archive->tell();
    skip_entry_data(*run.archive, kept, run.record_options);
    auto item = std::make_unique<GatheredAdd>();
    item->step = [&run, kept, at] { copy_entry_from(run, kept, at); };
    gather_add(run, std::move(item));
}

void ParallelRun::add_directory(ArchiveRun& run, const std::string& name, const std::string& source) {
    auto item = std::make_unique<GatheredAdd>();
    auto pending = std::make_shared<PendingDirectoryBlock>();
    EarlyLines early;
    if (prepare_directory_block(run, name, source, *pending))
        item->step = [&run, pending] { write_pending_directory(run, *pending); };
    item->early = early.take();
    gather_add(run, std::move(item));
}

void ParallelRun::in_turn(std::function<void()> step) {
    hand_on_adds();
    hand_on_tests();
    hand_on_extracts();
    work_.submit(nullptr, nullptr, std::move(step));
}

void ParallelRun::on_worker(std::function<void()> work) {
    if (workers_.empty()) {
        work();
        return;
    }
    hand_on_adds();
    hand_on_tests();
    hand_on_extracts();
    work_.submit(nullptr, [work = std::move(work)](unsigned) { work(); }, nullptr);
}

void ParallelRun::drain() {
    hand_on_adds();
    hand_on_tests();
    hand_on_extracts();
    work_.drain();
}

unsigned workers_wanted(const RunSettings& s) {
    const unsigned n = s.workers == 0 ? dos::available_cores() : s.workers;
    return n < WORKER_LIMIT ? n : WORKER_LIMIT;
}

bool runs_in_parallel(const ArchiveRun& run) {
    const RunSettings& s = *run.settings;
    switch (run.command->parallel) {
    case ParallelWork::always: return true;
    case ParallelWork::unless_asking_first: return run.overwrite_mode(s) != 2;
    case ParallelWork::none: return false;
    }
    return false;
}
