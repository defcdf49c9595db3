// The progress of a library call told to the caller's callback: once as
// the call begins and then entry by entry, as the run reports them
// (ops/RunObserver.h). A false answer, or an exception out of the
// callback, raises the call's cancel flag, which the run's break polls
// see, so that the run winds down as it does on a break; the callback's
// exception is kept and thrown again by the call once the run has ended,
// so that the commands never meet an exception of the caller's.
#pragma once
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "include/vak/vak.hpp"
#include "ops/RunObserver.h"

namespace vak::detail {

class ProgressRelay final : public RunObserver {
public:
    // progress: the figures told (its totals set by the caller), which
    // several runs of one call may share.
    ProgressRelay(const ProgressCallback& callback, std::atomic<bool>& cancel, Progress& progress)
        : callback_(callback), cancel_(cancel), progress_(progress) {}
    void entry_acted_on(const FileHeader& header) override;
    void entry_damaged(const FileHeader& header, std::uint64_t data_end) override;
    // Where the data of each damaged entry ended, in no order.
    std::vector<std::uint64_t> damaged_ends() const {
        const std::lock_guard<std::mutex> lock(damaged_lock_);
        return damaged_;
    }
    // Asks the callback now; false when the call is to stop.
    bool ask();
    // Throws what the callback threw, if it threw.
    void rethrow_failure() const {
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    const ProgressCallback& callback_;
    std::atomic<bool>& cancel_;
    Progress& progress_;
    std::string name_;
    std::exception_ptr failure_;
    mutable std::mutex damaged_lock_;
    std::vector<std::uint64_t> damaged_;
};

// Runs body; a cancelled run whose callback threw ends with the
// callback's exception instead.
template <class Body>
auto with_progress(ProgressRelay& relay, Body&& body) -> decltype(body()) {
    try {
        auto result = body();
        relay.rethrow_failure();
        return result;
    } catch (const Error&) {
        relay.rethrow_failure();
        throw;
    }
}

}  // namespace vak::detail
