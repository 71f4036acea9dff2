#include "Parallel.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {
std::atomic<int> gForcedParts = 0;

// Threads kept from one split to the next, each sent to a core of its own.
// A thread started for a part is put by Linux on the caller's own core,
// where it waits behind the caller and, on the virtual machines measured
// (whose idle cores the system takes for busy ones), stays for the whole
// part: two parts then took as long as all their rows on one core, and the
// thread began 3 to 6 ms late; a kept thread woken may likewise be queued
// behind a busy one. So before it wakes a kept thread, the caller allows it
// one core alone, where it then wakes: the cores the caller may use, from
// the one after the caller's on; once running, the thread allows itself
// all of them again. One caller uses the threads at a time; another at the
// same time (a second thread, or a part that splits its own work) starts
// threads of its own, as does a child process after fork, which has none.
class KeptThreads {
public:
    // Starts work(k) for k = 0 .. count - 1, each on a kept thread; false,
    // and nothing started, when they are busy or cannot be had.
    bool Start(int count, std::function<void(int)> work) {
        constexpr int kMost = 256;
        if (count > kMost || getpid() != pid_ || busy_.exchange(true)) return false;
        const std::lock_guard lock(mutex_);
        while (static_cast<int>(threads_.size()) < count) {
            try {
                threads_.emplace_back(&KeptThreads::Serve, this, static_cast<int>(threads_.size()), round_);
            } catch (const std::system_error&) {
                busy_ = false;  // no thread to be had (no memory for its stack)
                return false;
            }
        }
        CPU_ZERO(&allowed_);
        cores_.clear();
        const int mine = sched_getcpu();
        if (sched_getaffinity(0, sizeof allowed_, &allowed_) == 0) {
            for (int c = 0; c < CPU_SETSIZE; ++c)
                if (CPU_ISSET(c, &allowed_)) cores_.push_back(c);
            const auto after = std::upper_bound(cores_.begin(), cores_.end(), mine);
            std::rotate(cores_.begin(), after, cores_.end());
        }
        for (int k = 0; k < count && !cores_.empty(); ++k) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cores_[k % cores_.size()], &one);
            pthread_setaffinity_np(threads_[k].native_handle(), sizeof one, &one);
        }
        work_ = std::move(work);
        count_ = running_ = count;
        ++round_;
        wake_.notify_all();
        return true;
    }
    // Returns once every work Start started has ended.
    void Wait() {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [&] { return running_ == 0; });
        work_ = nullptr;
        busy_ = false;
    }

    // Never destroyed: its threads wait until the process ends.
    static KeptThreads& Get() {
        static KeptThreads* const threads = new KeptThreads;
        return *threads;
    }

private:
    void Serve(int k, uint64_t seen) {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return round_ != seen; });
            seen = round_;
            if (k >= count_) continue;
            // Neither changes before this thread's part has ended.
            const std::function<void(int)>& work = work_;
            const bool placed = !cores_.empty();
            lock.unlock();
            if (placed) pthread_setaffinity_np(pthread_self(), sizeof allowed_, &allowed_);
            work(k);
            lock.lock();
            if (--running_ == 0) ended_.notify_one();
        }
    }

    const pid_t pid_ = getpid();
    std::atomic<bool> busy_ = false;
    std::mutex mutex_;
    std::condition_variable wake_, ended_;
    std::vector<std::thread> threads_;
    std::function<void(int)> work_;
    cpu_set_t allowed_;
    std::vector<int> cores_;  // where thread k wakes: cores_[k % size]
    int count_ = 0;
    int running_ = 0;
    uint64_t round_ = 0;
};
}  // namespace

int UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = sched_getaffinity(0, sizeof set, &set) == 0
                          ? std::max(1, CPU_COUNT(&set))
                          : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::max(cores, gForcedParts.load());
}

void ForcePartCount(int parts) { gForcedParts = std::max(0, parts); }

int PartCount(int64_t rows, int minRowsPerPart) {
    const int forced = gForcedParts;
    if (forced > 0) return static_cast<int>(std::clamp<int64_t>(rows, 1, forced));
    return static_cast<int>(std::clamp<int64_t>(rows / std::max(1, minRowsPerPart), 1, UsableCores()));
}

int ForEachPart(int first, int last, const std::function<void(int, int, int)>& scan) {
    // Below this many rows a part costs more to start than it saves.
    constexpr int kRowsPerPart = 32768;
    const int rows = std::max(0, last - first);
    const int parts = PartCount(rows, kRowsPerPart);
    if (parts == 1) {
        scan(0, first, last);
        return 1;
    }
    const auto bound = [&](int part) { return first + static_cast<int>(int64_t{rows} * part / parts); };
    KeptThreads& kept = KeptThreads::Get();
    if (kept.Start(parts - 1, [&](int k) { scan(k + 1, bound(k + 1), bound(k + 2)); })) {
        scan(0, bound(0), bound(1));
        kept.Wait();
        return parts;
    }
    std::vector<std::thread> threads;
    threads.reserve(parts - 1);
    for (int part = 1; part < parts; ++part)
        threads.emplace_back([&, part] { scan(part, bound(part), bound(part + 1)); });
    scan(0, bound(0), bound(1));
    for (std::thread& t : threads) t.join();
    return parts;
}

void RunParts(int parts, const std::function<void(int)>& work, const std::function<bool()>& tick) {
    std::mutex mutex;
    std::condition_variable finished;
    int running = parts;
    std::exception_ptr failed;
    const auto run = [&](int part) {
        std::exception_ptr e;
        try {
            work(part);
        } catch (...) {
            e = std::current_exception();
        }
        const std::lock_guard lock(mutex);
        if (e && !failed) failed = e;
        if (--running == 0) finished.notify_all();
    };
    KeptThreads& kept = KeptThreads::Get();
    const bool onKept = parts > 0 && kept.Start(parts, run);
    std::vector<std::thread> pool;
    pool.reserve(static_cast<size_t>(std::max(0, onKept ? 0 : parts)));
    for (int part = 0; part < parts && !onKept; ++part) {
        try {
            pool.emplace_back(run, part);
        } catch (const std::system_error&) {
            run(part);  // no thread to be had (no memory for its stack): the part is done here
        }
    }
    bool ticking = static_cast<bool>(tick);
    for (std::unique_lock lock(mutex); running > 0;) {
        if (finished.wait_for(lock, std::chrono::milliseconds(20), [&] { return running == 0; })) break;
        if (ticking) {
            lock.unlock();
            ticking = tick();
            lock.lock();
        }
    }
    for (std::thread& t : pool) t.join();
    if (onKept) kept.Wait();
    if (failed) std::rethrow_exception(failed);
}

void RunRounds(int pieces, int threads, const std::function<void(int, int)>& work, const std::function<void(int)>& check) {
    std::mutex mutex;
    std::condition_variable changed;
    int next = 0, finished = 0, allowed = std::min(pieces, 2 * threads);
    int failedAt = std::numeric_limits<int>::max();
    std::exception_ptr failed;
    bool stop = false;
    const auto run = [&](int k) {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stop || next >= pieces || next < allowed; });
            // The pieces below a failed one are all handed out already.
            if (stop || next >= pieces || next > failedAt) return;
            const int piece = next++;
            lock.unlock();
            std::exception_ptr e;
            try {
                work(piece, k);
            } catch (...) {
                e = std::current_exception();
            }
            lock.lock();
            if (e && piece < failedAt) failedAt = piece, failed = e;
            ++finished;
            changed.notify_all();
        }
    };
    KeptThreads& kept = KeptThreads::Get();
    const bool onKept = threads > 0 && kept.Start(threads, run);
    std::vector<std::thread> pool;
    pool.reserve(size_t(onKept ? 0 : threads));
    for (int k = 0; k < threads && !onKept; ++k) {
        try {
            pool.emplace_back(run, k);
        } catch (const std::system_error&) {
            break;  // no thread to be had (no memory for its stack): fewer do the work
        }
    }
    if (pool.empty() && !onKept) {
        for (int piece = 0; piece < pieces; ++piece) {
            work(piece, 0);
            check(piece + 1);
        }
        return;
    }
    std::exception_ptr stopped;
    try {
        for (int end = std::min(pieces, threads);; end = std::min(pieces, end + threads)) {
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return failed || finished >= end; });
                if (failed) break;
            }
            check(end);
            if (end == pieces) break;
            const std::lock_guard lock(mutex);
            allowed = std::min(pieces, end + 2 * threads);
            changed.notify_all();
        }
    } catch (...) {
        stopped = std::current_exception();
    }
    {
        const std::lock_guard lock(mutex);
        stop = true;
        changed.notify_all();
    }
    for (std::thread& t : pool) t.join();
    if (onKept) kept.Wait();
    if (failed) std::rethrow_exception(failed);
    if (stopped) std::rethrow_exception(stopped);
}
