// Proves that the ordered work pool finishes its jobs in the order they
// were submitted whatever order the workers end them in (also when the
// workers spread over groups of jobs and take later ones first), keeps no
// more jobs unfinished than it was given, and no more work in hand than its
// bound counted by what each job holds (one holding more alone goes on
// alone), raises a worker's fatal error in that
// job's turn (after the jobs before it, and no job after it finishes), and
// that an entry buffer gives back exactly what was written, also past its
// memory budget, where it spills to a file; that it never keeps more in
// memory than the limit it was given (what the run counts for it) nor much
// more than it was given to keep; and that the pieces of the buffers of
// a run go back to their pool and are taken again, from any thread.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "console/Errors.h"
#include "ops/EntryBuffer.h"
#include "ops/Parallel.h"
#include "tests/support/FatalError.h"
#include "tests/support/MemoryStreams.h"

namespace {

void pause_ms(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

TEST(OrderedWork, FinishesInSubmitOrderWithinItsBound) {
    for (const unsigned workers : {1u, 3u, 8u}) {
        const std::size_t bound = 2 * workers + 1;
        std::vector<int> finished;
        std::atomic<int> unfinished{0};
        int most_unfinished = 0;
        std::mt19937 rng(workers);
        {
            OrderedWork work(workers, bound);
            for (int i = 0; i < 40; ++i) {
                const unsigned delay = rng() % 4;
                most_unfinished = std::max(most_unfinished, ++unfinished);
                // Every third job has no work part: it only finishes in turn.
                OrderedWork::Work part;
                if (i % 3 != 0) part = [delay](unsigned) { pause_ms(delay); };
                work.submit(nullptr, part, [&finished, &unfinished, i] {
                    finished.push_back(i);
                    --unfinished;
                });
            }
            work.drain();
        }
        ASSERT_EQ(finished.size(), 40u) << workers;
        for (int i = 0; i < 40; ++i) EXPECT_EQ(finished[i], i) << workers;
        EXPECT_LE(most_unfinished, static_cast<int>(bound)) << workers;
    }
}

TEST(OrderedWork, KeepsTheWaitingWeightAndWorkWithinTheirBounds) {
    struct Case {
        std::size_t max_weight, max_working, weight, weighed;
        std::size_t holds = 1;  // what a job counts against max_working
    };
    // weighed: what a job's result holds once worked on (its weight counts
    // until then). holds: as a run of files to add, each open.
    for (const Case c : {Case{10, 1000, 3, 3}, Case{10, 1000, 3, 1}, Case{1000, 2, 1, 1}, Case{2, 1000, 5, 5},
                         Case{1000, 8, 1, 1, 3}, Case{1000, 2, 1, 1, 5}}) {
        std::vector<int> finished;
        std::mutex mutex;
        std::size_t held = 0, most_held = 0;  // the weights of the jobs begun and not finished
        std::atomic<std::size_t> working{0};
        std::size_t most_working = 0;
        {
            OrderedWork work(4, 1000, c.max_weight, c.max_working);
            for (int i = 0; i < 30; ++i) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    working += c.holds;
                    most_working = std::max(most_working, working.load());
                }
                work.submit(
                    nullptr,
                    [&, i](unsigned) {
                        {
                            std::lock_guard<std::mutex> lock(mutex);
                            held += c.weight;
                            most_held = std::max(most_held, held);
                        }
                        pause_ms(i % 5 == 0 ? 6 : 0);
                    },
                    [&, i] {
                        finished.push_back(i);
                        std::lock_guard<std::mutex> lock(mutex);
                        held -= c.weighed;
                    },
                    c.weight,
                    [&] {
                        std::lock_guard<std::mutex> lock(mutex);
                        working -= c.holds;
                        held = held - c.weight + c.weighed;
                        return c.weighed;
                    },
                    0, c.holds);
            }
            work.drain();
        }
        ASSERT_EQ(finished.size(), 30u) << c.max_weight;
        for (int i = 0; i < 30; ++i) EXPECT_EQ(finished[i], i) << c.max_weight;
        // A job heavier than the bound alone goes on alone.
        EXPECT_LE(most_held, std::max(c.max_weight, c.weight)) << c.max_weight;
        // Besides the job being submitted; one that holds more than the
        // bound alone goes on alone.
        EXPECT_LE(most_working, std::max(c.max_working, c.holds) + c.holds) << c.max_working;
    }
}

TEST(OrderedWork, WorkersSpreadOverGroupsAndFinishInOrder) {
    // Twenty slow jobs of one group, then ten of another: the workers that
    // find the first group full take the second group's jobs meanwhile
    // (eight workers are more than one group takes), and every job still
    // finishes in its turn.
    std::vector<int> finished;
    std::vector<int> started;
    std::mutex mutex;
    {
        OrderedWork work(8, 100);
        for (int i = 0; i < 30; ++i) {
            work.submit(
                nullptr,
                [&, i](unsigned) {
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        started.push_back(i);
                    }
                    pause_ms(i < 20 ? 5 : 0);
                },
                [&finished, i] { finished.push_back(i); }, 0, nullptr, i < 20 ? 1 : 2);
        }
        work.drain();
    }
    ASSERT_EQ(finished.size(), 30u);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(finished[i], i);
    ASSERT_EQ(started.size(), 30u);
    const auto first_of_second = std::find(started.begin(), started.end(), 20);
    const auto last_of_first = std::find(started.begin(), started.end(), 19);
    EXPECT_LT(first_of_second, last_of_first) << "the second group waited for the first";
}

TEST(OrderedWork, AWorkersFatalErrorComesInItsTurn) {
    std::vector<int> finished;
    try {
        OrderedWork work(4, 9);
        for (int i = 0; i < 8; ++i) {
            OrderedWork::Work part = [i](unsigned) {
                if (i == 3) fatal_error(ERR_CORRUPTED);
                pause_ms(i == 0 ? 30 : 0);  // the later jobs end first
            };
            work.submit(nullptr, part, [&finished, i] { finished.push_back(i); });
        }
        work.drain();
        ADD_FAILURE() << "the fatal error was not raised";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.code, ERR_CORRUPTED);
    }
    EXPECT_EQ(finished, (std::vector<int>{0, 1, 2}));
}

TEST(EntryBuffer, GivesBackWhatWasWrittenAcrossTheSpill) {
    std::mt19937 rng(7);
    std::string bytes(ENTRY_BUFFER_MEMORY * 2 + 12345, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    for (const std::size_t total : {std::size_t{0}, std::size_t{1000}, ENTRY_BUFFER_MEMORY, bytes.size()}) {
        EntryBuffer buffer("", ENTRY_BUFFER_MEMORY);
        // Something written first and forgotten, as when packing did not pay.
        buffer.write(reinterpret_cast<const std::uint8_t*>(bytes.data()), std::min<std::size_t>(total, 5000));
        buffer.clear();
        for (std::size_t at = 0; at < total;) {
            const std::size_t n = std::min<std::size_t>(total - at, 1 + rng() % 70000);
            ASSERT_EQ(buffer.write(reinterpret_cast<const std::uint8_t*>(bytes.data() + at), n), n);
            at += n;
        }
        EXPECT_EQ(buffer.size(), total);
        MemoryOutput out;
        ASSERT_TRUE(buffer.copy_to(out)) << total;
        EXPECT_TRUE(out.bytes == bytes.substr(0, total)) << total;
    }
}

TEST(EntryBuffer, KeepsWithinItsLimitAndCloseToWhatItHolds) {
    std::mt19937 rng(11);
    std::string bytes(ENTRY_BUFFER_MEMORY + 70000, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    const std::size_t piece = ENTRY_BUFFER_PIECE;
    for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{100}, ENTRY_BUFFER_FIRST_PIECE,
                                    std::size_t{5000}, piece, piece + 1000, 3 * piece + 7, ENTRY_BUFFER_MEMORY}) {
        for (const std::size_t total : {std::size_t{0}, std::size_t{100}, limit / 3, limit, limit + 3000}) {
            EntryBuffer buffer("", limit);
            for (std::size_t at = 0; at < total;) {
                const std::size_t n = std::min<std::size_t>(total - at, 1 + rng() % 9000);
                ASSERT_EQ(buffer.write(reinterpret_cast<const std::uint8_t*>(bytes.data() + at), n), n);
                at += n;
            }
            const std::size_t kept = std::min(total, limit);
            // Never past the limit, and no more than twice what it keeps
            // (or its first piece) below a pool piece, one piece more above.
            EXPECT_LE(buffer.memory_held(), limit) << limit << " " << total;
            EXPECT_LE(buffer.memory_held(), std::max(ENTRY_BUFFER_FIRST_PIECE, std::min(2 * kept, kept + piece)))
                << limit << " " << total;
            EXPECT_GE(buffer.memory_held(), kept) << limit << " " << total;
            MemoryOutput out;
            ASSERT_TRUE(buffer.copy_to(out)) << limit << " " << total;
            EXPECT_TRUE(out.bytes == bytes.substr(0, total)) << limit << " " << total;
        }
    }
}

TEST(EntryBuffer, PiecesGoBackToThePoolForTheNextEntries) {
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 6;
    const std::string bytes(ENTRY_BUFFER_MEMORY, 'x');
    auto pool = std::make_shared<EntryBufferPool>();
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < ROUNDS; ++round) {
                // Filled on this thread, given back wherever it ends.
                auto buffer = std::make_shared<EntryBuffer>("", ENTRY_BUFFER_MEMORY, pool);
                buffer->write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
                std::thread([buffer = std::move(buffer)]() mutable { buffer.reset(); }).join();
            }
        });
    for (std::thread& t : threads) t.join();
    // A full buffer takes the pool pieces above its doubling small ones;
    // no more were ever made than the buffers alive at once could hold.
    const std::size_t per_buffer = (ENTRY_BUFFER_MEMORY - ENTRY_BUFFER_PIECE) / ENTRY_BUFFER_PIECE;
    EXPECT_GE(pool->pieces_made(), per_buffer);
    EXPECT_LE(pool->pieces_made(), THREADS * per_buffer);
}
