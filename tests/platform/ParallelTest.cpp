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
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Parallel.h"

#if defined(__SANITIZE_THREAD__)
#define KVORLIN_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KVORLIN_TSAN 1
#endif
#endif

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

// Every row of the range in exactly one part, the parts in order.
bool CoversOnce(int first, int last, int parts, const std::vector<std::pair<int, int>>& ranges) {
    if (static_cast<int>(ranges.size()) < parts) return false;
    int at = first;
    for (int part = 0; part < parts; ++part) {
        if (ranges[part].first != at || ranges[part].second < at) return false;
        at = ranges[part].second;
    }
    return at == last;
}

// The threads ForEachPart keeps serve one split at a time: a split from
// another thread at the same time, and one inside a part, still run every
// part, on threads of their own.
TEST(ForEachPart, SplitsAtOnceFromTwoThreadsAndFromInsideAPart) {
    ForcePartCount(4);
    constexpr int kRows = 1000;
    std::atomic<int> bad = 0;
    const auto split = [&](bool nested) {
        for (int round = 0; round < 200; ++round) {
            std::vector<std::pair<int, int>> ranges(4);
            std::vector<char> inner(4, true);
            const int parts = ForEachPart(0, kRows, [&](int part, int first, int last) {
                ranges[part] = {first, last};
                if (!nested || part != 1) return;
                std::vector<std::pair<int, int>> mine(4);
                const int n = ForEachPart(first, last, [&](int p, int f, int l) { mine[p] = {f, l}; });
                inner[part] = CoversOnce(first, last, n, mine);
            });
            if (parts != 4 || !CoversOnce(0, kRows, parts, ranges) || !inner[1]) ++bad;
        }
    };
    std::thread other(split, false);
    split(true);
    other.join();
    ForcePartCount(0);
    EXPECT_EQ(bad, 0);
}

// A child process has none of its parent's threads: its splits must not
// wait for them.
TEST(ForEachPart, SplitsInAChildAfterFork) {
#ifdef KVORLIN_TSAN
    GTEST_SKIP() << "ThreadSanitizer cannot start threads in a child of a process with threads";
#endif
    ForcePartCount(3);
    ForEachPart(0, 100, [](int, int, int) {});  // the parent's threads exist now
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(10);  // a split that waits for threads the child lacks ends it by SIGALRM
        std::vector<std::pair<int, int>> ranges(3);
        const int parts = ForEachPart(0, 100, [&](int part, int first, int last) { ranges[part] = {first, last}; });
        _exit(CoversOnce(0, 100, parts, ranges) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ForcePartCount(0);
    EXPECT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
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
