// What changes on a worker thread of a run: a break poll there reads the
// pool's stop flag (only the main thread counts polls and sees the break
// signals), and a fatal error there does not end the program but throws
// WorkerFault, which the pool hands to the main thread to raise in the
// entry's turn. The main thread registers the pool as the one to stop
// before the program exits on a fatal error, so that no worker outlives
// the exit routines.
#pragma once
#include <atomic>
#include <string>

#include "console/Errors.h"

struct WorkerFault {
    ErrorCode code;
    std::string name;
};

// Marks the calling thread as a worker for as long as it lives; errors
// it counts go to errors (the counter of the thread that started it).
class WorkerScope {
public:
    WorkerScope(const std::atomic<bool>& stop, std::atomic<std::uint32_t>& errors);
    ~WorkerScope();
    WorkerScope(const WorkerScope&) = delete;
    WorkerScope& operator=(const WorkerScope&) = delete;

private:
    std::atomic<std::uint32_t>* previous_errors_;
};

// While it lives, the calling thread counts its errors (and those of the
// workers it starts) into counter instead of the program run's.
class ErrorCountScope {
public:
    explicit ErrorCountScope(std::atomic<std::uint32_t>& counter);
    ~ErrorCountScope();
    ErrorCountScope(const ErrorCountScope&) = delete;
    ErrorCountScope& operator=(const ErrorCountScope&) = delete;

private:
    std::atomic<std::uint32_t>* previous_;
};

// The stop flag of the calling worker thread; null on the main thread
// (and always in the stub, which has no workers and defines it so).
const std::atomic<bool>* worker_stop_flag();

// Called first by every fatal_error: on a worker thread it throws
// WorkerFault; on the main thread it stops the registered workers and
// returns.
void fatal_error_on_worker(ErrorCode code, const char* name);

// Something whose threads must end before the program does.
class WorkerStopper {
public:
    virtual void stop_workers() = 0;

protected:
    ~WorkerStopper() = default;
};

// Registers (or with null, clears) the workers to stop at a fatal error.
void register_worker_stopper(WorkerStopper* stopper);
