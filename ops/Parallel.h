// Work on several entries at once with results in archive order. A job
// has three parts: what the main thread did before handing it on (its
// console and error lines captured), the work a worker thread does (its
// lines captured too), and the finish, which the main thread runs in the
// order the jobs were submitted, right after showing the job's captured
// lines. So whatever the workers' timing, the lines come out as one
// thread would write them, and the archive or the files are written in
// that order too.
//
// A break seen by the main thread while it waits stops every worker; a
// fatal error of a worker is raised by the main thread in that job's turn,
// after the lines before it. A fatal error of the main thread first
// finishes the jobs submitted before it (unless it is the break), then
// stops the workers, so nothing runs once the exit routines do.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "console/Worker.h"
#include "dos/Threads.h"

class OrderedWork final : public WorkerStopper {
public:
    using Work = std::function<void(unsigned worker)>;  // worker: 0 .. workers - 1
    using Finish = std::function<void()>;
    // What a job's result holds once its work is done (at most its weight).
    using Weigh = std::function<std::size_t()>;

    // max_unfinished: jobs submitted and not yet finished, at most; submit
    // waits (finishing jobs) while that many are. max_working: of those,
    // the jobs whose work is not done yet, at most (what they hold while
    // they wait for a worker, such as an open file). max_weight: the most
    // the weights of the unfinished jobs add up to (what their results may
    // hold in memory), unless one job alone weighs more. Together they
    // bound what waiting jobs hold.
    OrderedWork(unsigned workers, std::size_t max_unfinished,
                std::size_t max_weight = static_cast<std::size_t>(-1),
                std::size_t max_working = static_cast<std::size_t>(-1));
    ~OrderedWork();
    OrderedWork(const OrderedWork&) = delete;
    OrderedWork& operator=(const OrderedWork&) = delete;

    // early: what the main thread wrote for this job so far (may be
    // empty). Either part may be empty. weight: what the job's result may
    // hold until its finish; weigh, when given, tells after the work what
    // it does hold, which then counts instead. Does nothing once stopped.
    // group: jobs of one group (not 0) contend with each other while they
    // run (small files made in one directory), so at most a few of them
    // run at once; a worker takes the first job waiting, or when its
    // group is full the first waiting job of the earliest group with room
    // (groups numbered in the order they first come), else waits.
    // holds: what the job counts against max_working until its work is
    // done (the entries of a run each hold an open file); a job that
    // holds more than max_working alone still goes in, by itself.
    void submit(std::unique_ptr<dos::OutputCapture> early, Work work, Finish finish, std::size_t weight = 0,
                Weigh weigh = nullptr, std::size_t group = 0, std::size_t holds = 1);
    // Finishes every job submitted, in order.
    void drain();
    // Jobs submitted and not yet finished.
    std::size_t unfinished();
    bool stopped() const { return stop_.load(); }
    // True while the main thread runs a job's finish (or shows its lines).
    bool finishing() const { return finishing_; }
    unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

    void stop_workers() override;

private:
    struct Job {
        std::unique_ptr<dos::OutputCapture> early;
        dos::OutputCapture late;
        Work work;
        Finish finish;
        std::size_t weight = 0;
        Weigh weigh;
        std::size_t group = 0;
        std::size_t holds = 0;  // of working_, while its work is not done
        bool started = false;
        bool done = false;
        std::optional<WorkerFault> fault;
        std::exception_ptr failure;
    };
    void run_worker(unsigned index);
    // Moves first_unstarted_ to the first job whose work has not begun;
    // false when there is none. Under the lock.
    bool find_unstarted();
    // The job a worker takes next (see submit), marked as begun; null when
    // none may begin now. Under the lock.
    std::shared_ptr<Job> take_next();
    unsigned running_of(std::size_t group) const;
    // Waits for the first job, polling for a break; false once stopped.
    bool wait_for_first(std::unique_lock<std::mutex>& lock);
    // Waits until a job is done or a while has passed, polling for a
    // break; false once stopped.
    bool wait_for_any(std::unique_lock<std::mutex>& lock);
    // Polls for a break, outside the lock; on one, stops and joins the
    // workers. Takes the lock again before it returns.
    void stop_on_break(std::unique_lock<std::mutex>& lock);
    void finish_first(std::unique_lock<std::mutex>& lock);
    void stop_and_join();

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable job_done_;
    std::deque<std::shared_ptr<Job>> jobs_;  // in order, unfinished
    std::size_t max_unfinished_;
    std::size_t max_weight_;
    std::size_t max_working_;
    std::size_t working_ = 0;  // what the jobs in jobs_ with work not done hold
    std::size_t first_unstarted_ = 0;  // every job of jobs_ before it has begun
    // The jobs of each group (by number) waiting for a worker, in order
    // (no group is there without one), and how many of each run.
    std::map<std::size_t, std::deque<std::shared_ptr<Job>>> waiting_by_group_;
    std::map<std::size_t, unsigned> running_by_group_;
    std::size_t weight_ = 0;  // of the jobs in jobs_
    std::atomic<bool> stop_{false};
    // The counter of the thread that made the pool, which its workers count into.
    std::atomic<std::uint32_t>& errors_ = thread_error_counter();
    bool finishing_ = false;  // the main thread is in a job's finish
    std::vector<std::thread> threads_;
};
