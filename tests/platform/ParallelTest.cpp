// The work splitter as the data file reader and writer use it: how many
// parts a count of rows makes, and running parts with a tick on the calling
// thread and their exceptions carried back.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "Parallel.h"

namespace {

TEST(PartCount, AtLeastTheGivenRowsInEachPartAndOnePerCoreAtMost) {
    const int cores = UsableCores();
    struct Case {
        int64_t rows;
        int expected;
    };
    for (const Case& c : {Case{0, 1}, Case{16383, 1}, Case{16384, 1}, Case{2 * 16384 - 1, 1},
                          Case{2 * 16384, std::min(2, cores)}, Case{int64_t{16384} * 100'000, cores}}) {
        SCOPED_TRACE(c.rows);
        EXPECT_EQ(PartCount(c.rows, 16384), c.expected);
    }
}

TEST(PartCount, ForcedCountWhateverTheRowsPerPart) {
    ForcePartCount(7);
    struct Case {
        int64_t rows;
        int expected;
    };
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{3, 3}, Case{7, 7}, Case{150'000, 7}}) {
        SCOPED_TRACE(c.rows);
        EXPECT_EQ(PartCount(c.rows, 16384), c.expected);
    }
    EXPECT_GE(UsableCores(), 7);
    ForcePartCount(0);
    EXPECT_EQ(PartCount(3, 16384), 1) << "ForcePartCount(0) did not give back the split by rows";
}

// The tick runs on the calling thread while the parts wait for it, and is
// not called again once it has said false.
TEST(RunParts, TicksOnTheCallingThreadUntilTheTickSaysNo) {
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> ticks = 0;
    std::mutex mutex;
    std::multiset<int> ran;
    bool onCaller = false, waitedTooLong = false;
    RunParts(
        4,
        [&](int part) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (ticks < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // time for ticks that should not come
            const std::lock_guard lock(mutex);
            ran.insert(part);
            onCaller = onCaller || std::this_thread::get_id() == caller;
            waitedTooLong = waitedTooLong || ticks < 3;
        },
        [&] {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            return ++ticks < 3;
        });
    EXPECT_EQ(ran, (std::multiset<int>{0, 1, 2, 3}));
    EXPECT_FALSE(onCaller) << "a part ran on the thread that ticks";
    EXPECT_FALSE(waitedTooLong) << "the tick did not come while the parts ran";
    EXPECT_EQ(ticks, 3);
}

// The exception of a part comes back to the caller, and only once every
// other part has ended.
TEST(RunParts, APartsExceptionIsRaisedOnceAllHaveEnded) {
    std::atomic<int> ended = 0;
    const auto run = [&] {
        RunParts(4, [&](int part) {
            if (part == 2) throw std::runtime_error("part 2");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ++ended;
        });
    };
    try {
        run();
        ADD_FAILURE() << "nothing raised";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "part 2");
    }
    EXPECT_EQ(ended, 3);

    int calls = 0;
    RunParts(0, [&](int) { ++calls; }, [&] { return ++calls, true; });
    EXPECT_EQ(calls, 0);
}

}  // namespace
