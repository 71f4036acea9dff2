#include "Parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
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

int ForEachPart(int first, int last, const std::function<void(int, int, int)>& scan) {
    // Below this many rows a part costs more to start than it saves.
    constexpr int kRowsPerPart = 32768;
    const int rows = std::max(0, last - first);
    const int forced = gForcedParts;
    const int parts = forced > 0 ? std::clamp(rows, 1, forced) : std::clamp(rows / kRowsPerPart, 1, UsableCores());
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
