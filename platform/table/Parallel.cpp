#include "Parallel.h"

#include <sched.h>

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
}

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
    std::vector<std::thread> threads;
    threads.reserve(parts - 1);
    const auto bound = [&](int part) { return first + static_cast<int>(int64_t{rows} * part / parts); };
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
    std::vector<std::thread> pool;
    pool.reserve(static_cast<size_t>(std::max(0, parts)));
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
    for (int part = 0; part < parts; ++part) {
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
    std::vector<std::thread> pool;
    pool.reserve(size_t(threads));
    for (int k = 0; k < threads; ++k) {
        try {
            pool.emplace_back(run, k);
        } catch (const std::system_error&) {
            break;  // no thread to be had (no memory for its stack): fewer do the work
        }
    }
    if (pool.empty()) {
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
    if (failed) std::rethrow_exception(failed);
    if (stopped) std::rethrow_exception(stopped);
}
