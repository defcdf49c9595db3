// The whole run's progress on a terminal: how many entries and bytes are
// done, of the totals when known, kept as the console's passing figure
// (dos::console_set_passing) beside each file's percentage. Nothing of it
// reaches a console that is no terminal, and a run of few entries and
// bytes shows none. The main thread counts, in the order entries finish;
// the figure is made again at most a few times a second, so counting
// costs a comparison of the clock.
//
// Relies on dos/ for the terminal, the clock and the passing figure; the
// counts are the run's own.
#pragma once
#include <cstdint>
#include <string>

class RunProgress {
public:
    RunProgress() = default;
    RunProgress(const RunProgress&) = delete;
    RunProgress& operator=(const RunProgress&) = delete;
    ~RunProgress() { end(); }

    // Starts counting: the entries and bytes of the whole run, 0 where
    // not known. Nothing is shown unless the console is a terminal.
    void start(std::uint64_t entries, std::uint64_t bytes);
    // One or more entries finished (or passed over), bytes with them;
    // or gone through, the bytes read so far moved on to bytes_now.
    void done(std::uint64_t entries, std::uint64_t bytes);
    void reached(std::uint64_t entries, std::uint64_t bytes_now);
    // The figure taken off for good (the run's closing lines follow).
    void end();

    // The figure for these counts, as the terminal shows it:
    // "[12 of 345 files, 1.2 of 5.6 MiB]".
    static std::string figure(std::uint64_t entries, std::uint64_t entries_total, std::uint64_t bytes,
                              std::uint64_t bytes_total);

private:
    void refresh(bool now);
    bool active_ = false;
    bool shown_ = false;
    std::uint64_t entries_ = 0, entries_total_ = 0;
    std::uint64_t bytes_ = 0, bytes_total_ = 0;
    std::uint32_t shown_at_ = 0;  // clock ticks
};
