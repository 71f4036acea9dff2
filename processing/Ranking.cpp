#include "Ranking.h"

#include "Parallel.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <exception>
#include <numeric>
#include <utility>
#include <vector>

namespace {

constexpr int kOverallAverageCol = 8;

// The bubble sort's first pass over rows 1 .. keys.size(), whose keys are
// `keys` in row order; gives the order it applied.
std::vector<int> OneBubblePass(CellTable& applicants, const std::vector<float>& keys) {
    std::vector<int> order(keys.size());
    std::iota(order.begin(), order.end(), 1);
    for (size_t i = 0; i + 1 < order.size(); ++i)
        if (keys[order[i] - 1] < keys[order[i + 1] - 1]) std::swap(order[i], order[i + 1]);
    applicants.PermuteRows(1, order);
    return order;
}

// The sort key of an overall average: higher averages give lower keys, and
// -0 and +0 the same one, as the bubble sort's < tells them apart.
uint32_t DescendingKey(float average) {
    if (average == 0.0f) average = 0.0f;
    const uint32_t bits = std::bit_cast<uint32_t>(average);
    const uint32_t ascending = (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
    return ~ascending;
}

// Row numbers in ascending key order, equal keys in row order: a least
// significant digit first radix sort, stable at every pass, in linear time.
// A digit that every key shares (the high bits of marks from 0 to 10, say)
// costs one count and no pass.
std::vector<int> StableOrderByKey(const std::vector<float>& averages) {
    constexpr int kDigitBits = 11;
    constexpr uint32_t kDigits = 1u << kDigitBits;
    const size_t n = averages.size();
    std::vector<uint64_t> items(n), spare(n);  // key << 32 | row
    for (size_t i = 0; i < n; ++i) items[i] = uint64_t{DescendingKey(averages[i])} << 32 | (i + 1);
    for (int shift = 32; shift < 64; shift += kDigitBits) {
        std::vector<size_t> counts(kDigits + 1, 0);
        for (uint64_t item : items) ++counts[((item >> shift) & (kDigits - 1)) + 1];
        if (std::find(counts.begin(), counts.end(), n) != counts.end()) continue;
        std::partial_sum(counts.begin(), counts.end(), counts.begin());
        for (uint64_t item : items) spare[counts[(item >> shift) & (kDigits - 1)]++] = item;
        items.swap(spare);
    }
    std::vector<int> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = static_cast<int>(items[i] & 0xFFFFFFFFu);
    return order;
}

}  // namespace

void RankByOverallAverage(CellTable& applicants, std::vector<int>* applied) {
    if (applied) applied->clear();
    const int n = applicants.RowCount() - 1;
    if (n <= 1) return;

    // The keys are read on every core, each part up to its first text
    // that does not convert, and the rows' sizes with them, while the rows
    // are read in memory order.
    std::vector<float> keys(n);
    std::vector<size_t> sizes(n);
    std::vector<int> stops(UsableCores());
    std::vector<std::exception_ptr> errors(stops.size());
    const int parts = ForEachPart(1, n + 1, [&](int part, int first, int last) {
        int r = first;
        try {
            for (; r < last; ++r) {
                applicants.Prefetch(r + 16);
                keys[r - 1] = StrToFloat(applicants.CellView(kOverallAverageCol, r));
                sizes[r - 1] = applicants.RowBytes(r);
            }
        } catch (...) {
            errors[part] = std::current_exception();
        }
        stops[part] = r;
    });
    for (int part = 0; part < parts; ++part) {
        if (!errors[part]) continue;
        // The bubble sort's first pass converts key(i), then key(i + 1),
        // for i = 1, 2, ...: the row at i came from rows 1 .. i and was
        // converted before, the row at i + 1 is still the table's own. So
        // it fails on the first bad text from the top, row r's, having
        // exchanged just as one pass over rows 1 .. r - 1 does.
        keys.resize(stops[part] - 1);
        std::vector<int> order = OneBubblePass(applicants, keys);
        if (applied) *applied = std::move(order);
        std::rethrow_exception(errors[part]);
    }

    // Stable, as the bubble sort exchanges only when key(i) < key(i + 1).
    std::vector<int> order = StableOrderByKey(keys);
    applicants.PermuteRows(1, order);
    // The commands that follow a ranking (searches, Save) read every row.
    std::vector<size_t> rowBytes(n + 1);
    rowBytes[0] = applicants.RowBytes(0);
    for (int i = 0; i < n; ++i) rowBytes[i + 1] = sizes[order[i] - 1];
    applicants.PackInRowOrder(ForEachPart, rowBytes);
    if (applied) *applied = std::move(order);
}
