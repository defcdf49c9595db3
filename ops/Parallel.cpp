// The ordered work pool (see Parallel.h).
#include "ops/Parallel.h"

#include <chrono>

#include "console/Break.h"
#include "console/Errors.h"

namespace {

// The jobs of one group that run at once, at most: a file system makes
// the names of one directory one at a time, and beyond four threads
// making small files in one directory only queue for it (and, on a busy
// machine, wait for the one that holds it to be given a core again).
constexpr unsigned GROUP_SHARE = 4;

// How often the main thread looks for a break while it waits for a
// worker: often enough that Ctrl-C stops a run at once to the user's eye,
// seldom enough to cost nothing.
constexpr std::chrono::milliseconds BREAK_POLL_INTERVAL{20};

}  // namespace

OrderedWork::OrderedWork(unsigned workers, std::size_t max_unfinished, std::size_t max_weight,
                         std::size_t max_working)
    : max_unfinished_(max_unfinished < 1 ? 1 : max_unfinished),
      max_weight_(max_weight),
      max_working_(max_working < 1 ? 1 : max_working) {
    // The workers never see a break signal: the main thread polls for it.
    dos::BreakSignalsHeld held;
    threads_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this, i] { run_worker(i); });
    register_worker_stopper(this);
}

OrderedWork::~OrderedWork() {
    register_worker_stopper(nullptr);
    stop_and_join();
}

bool OrderedWork::find_unstarted() {
    while (first_unstarted_ < jobs_.size() && jobs_[first_unstarted_]->started) ++first_unstarted_;
    return first_unstarted_ < jobs_.size();
}

unsigned OrderedWork::running_of(std::size_t group) const {
    const auto at = running_by_group_.find(group);
    return at == running_by_group_.end() ? 0 : at->second;
}

std::shared_ptr<OrderedWork::Job> OrderedWork::take_next() {
    if (!find_unstarted()) return nullptr;
    std::shared_ptr<Job> job = jobs_[first_unstarted_];
    if (job->group != 0 && running_of(job->group) >= GROUP_SHARE) {
        job.reset();
        // At most workers / GROUP_SHARE groups are full.
        for (const auto& [group, waiting] : waiting_by_group_)
            if (running_of(group) < GROUP_SHARE) {
                job = waiting.front();
                break;
            }
        if (!job) return nullptr;
    }
    job->started = true;
    if (job->group != 0) {
        running_by_group_[job->group] += 1;
        // Every job of the group before it has begun: it is the first waiting.
        const auto waiting = waiting_by_group_.find(job->group);
        waiting->second.pop_front();
        if (waiting->second.empty()) waiting_by_group_.erase(waiting);
    }
    return job;
}

void OrderedWork::run_worker(unsigned index) {
    WorkerScope scope(stop_, errors_);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        std::shared_ptr<Job> job;
        work_ready_.wait(lock, [&] { return stop_ || (job = take_next()) != nullptr; });
        if (stop_) return;
        lock.unlock();
        job->late.start_here();
        try {
            job->work(index);
        } catch (const WorkerFault& fault) {
            job->fault = fault;
        } catch (...) {
            job->failure = std::current_exception();
        }
        job->late.stop_here();
        const std::size_t held = job->weigh ? job->weigh() : job->weight;
        lock.lock();
        if (held < job->weight) {
            weight_ -= job->weight - held;
            job->weight = held;
        }
        job->done = true;
        working_ -= job->holds;
        // The room this leaves in its group is this worker's to take: no
        // other is woken for it.
        if (job->group != 0 && --running_by_group_[job->group] == 0) running_by_group_.erase(job->group);
        job_done_.notify_all();
    }
}

bool OrderedWork::wait_for_any(std::unique_lock<std::mutex>& lock) {
    if (stop_) return false;
    job_done_.wait_for(lock, BREAK_POLL_INTERVAL);
    stop_on_break(lock);
    return !stop_;
}

bool OrderedWork::wait_for_first(std::unique_lock<std::mutex>& lock) {
    while (!stop_ && !jobs_.front()->done) {
        job_done_.wait_for(lock, BREAK_POLL_INTERVAL);
        if (jobs_.front()->done) break;
        stop_on_break(lock);
    }
    return !stop_;
}

void OrderedWork::stop_on_break(std::unique_lock<std::mutex>& lock) {
    // The break poll and the join of the workers run outside the lock.
    lock.unlock();
    if (break_pending()) stop_and_join();
    lock.lock();
}

void OrderedWork::finish_first(std::unique_lock<std::mutex>& lock) {
    std::shared_ptr<Job> job = jobs_.front();
    jobs_.pop_front();
    if (first_unstarted_ > 0) first_unstarted_ -= 1;
    weight_ -= job->weight;
    lock.unlock();
    finishing_ = true;
    if (job->early) job->early->replay();
    job->late.replay();
    if (job->fault || job->failure) {
        // The job goes first (with what it began, such as a file), then
        // the other workers, before the error ends the run.
        const std::optional<WorkerFault> fault = job->fault;
        const std::exception_ptr failure = job->failure;
        job.reset();
        stop_and_join();
        if (fault) fatal_error(fault->code, fault->name.c_str());
        std::rethrow_exception(failure);
    }
    if (job->finish) job->finish();
    finishing_ = false;
    lock.lock();
}

void OrderedWork::submit(std::unique_ptr<dos::OutputCapture> early, Work work, Finish finish, std::size_t weight,
                         Weigh weigh, std::size_t group, std::size_t holds) {
    if (stop_) return;
    auto job = std::make_shared<Job>();
    job->early = std::move(early);
    job->work = std::move(work);
    job->finish = std::move(finish);
    job->weight = weight;
    job->weigh = std::move(weigh);
    job->group = job->work ? group : 0;
    job->holds = job->work ? holds : 0;
    job->started = job->done = !job->work;
    std::unique_lock<std::mutex> lock(mutex_);
    // Room is made before the job goes in, so that what it will hold is
    // within the bound with the others'; any job done may make it.
    while (!jobs_.empty()) {
        if (jobs_.front()->done) {
            finish_first(lock);
            continue;
        }
        if (jobs_.size() < max_unfinished_ && weight_ + weight <= max_weight_ &&
            (job->holds == 0 || working_ == 0 || working_ + job->holds <= max_working_))
            break;
        if (!wait_for_any(lock)) return;
    }
    jobs_.push_back(job);
    weight_ += weight;
    working_ += job->holds;
    if (job->group != 0) waiting_by_group_[job->group].push_back(job);
    // A job that may not begin yet is left to the worker that makes room
    // in its group.
    if (job->work && (job->group == 0 || running_of(job->group) < GROUP_SHARE)) work_ready_.notify_one();
    // Whatever is done in order goes out now.
    while (!jobs_.empty() && jobs_.front()->done) finish_first(lock);
    while (jobs_.size() >= max_unfinished_) {
        if (!wait_for_first(lock)) return;
        finish_first(lock);
    }
}

void OrderedWork::drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!jobs_.empty()) {
        if (!wait_for_first(lock)) return;
        finish_first(lock);
    }
}

std::size_t OrderedWork::unfinished() {
    std::lock_guard<std::mutex> lock(mutex_);
    return jobs_.size();
}

void OrderedWork::stop_workers() {
    // A fatal error outside the jobs comes after every job submitted:
    // they are finished first, as one thread would have. A break, or a
    // fatal error inside a job's turn, ends the work where it is.
    if (!finishing_ && !stop_ && !break_pending()) drain();
    stop_and_join();
}

void OrderedWork::stop_and_join() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
    // The jobs not finished go with their results (a file begun is removed).
    std::deque<std::shared_ptr<Job>> left;
    std::map<std::size_t, std::deque<std::shared_ptr<Job>>> grouped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        left.swap(jobs_);
        weight_ = working_ = first_unstarted_ = 0;
        grouped.swap(waiting_by_group_);
        running_by_group_.clear();
    }
}
