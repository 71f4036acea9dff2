#include "Ranking.h"

#include "Parallel.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <exception>
#include <memory>
#include <numeric>
#include <span>
#include <utility>
#include <vector>

namespace {

constexpr int kOverallAverageCol = 8;

// The sort key of an overall average: higher averages give lower keys, and
// -0 and +0 the same one, as the bubble sort's < tells them apart.
uint32_t DescendingKey(float average) {
    if (average == 0.0f) average = 0.0f;
    const uint32_t bits = std::bit_cast<uint32_t>(average);
    const uint32_t ascending = (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
    return ~ascending;
}

// A row to sort: its key in the high half, its row number in the low one.
uint32_t KeyOf(uint64_t item) { return static_cast<uint32_t>(item >> 32); }
int RowOf(uint64_t item) { return static_cast<int>(item & 0xFFFFFFFFu); }

// The bubble sort's first pass over rows 1 .. items.size(), items[i] being
// row 1 + i's; gives the order it applied.
std::vector<int> OneBubblePass(CellTable& applicants, std::span<const uint64_t> items) {
    std::vector<int> order(items.size());
    std::iota(order.begin(), order.end(), 1);
    for (size_t i = 0; i + 1 < order.size(); ++i)
        if (KeyOf(items[order[i] - 1]) > KeyOf(items[order[i + 1] - 1])) std::swap(order[i], order[i + 1]);
    applicants.PermuteRows(1, order);
    return order;
}

// Row numbers in ascending key order, equal keys in row order: a least
// significant digit first radix sort, stable at every pass, in linear time.
// A digit that every key shares (the high bits of marks from 0 to 10, say)
// costs one count and no pass. Each pass counts and moves the keys on every
// core: each part's keys of one digit go after those of the parts before it.
std::vector<int> StableOrderByKey(std::span<uint64_t> items) {
    constexpr int kDigitBits = 11;
    constexpr uint32_t kDigits = 1u << kDigitBits;
    const int n = static_cast<int>(items.size());
    const std::unique_ptr<uint64_t[]> spare(new uint64_t[n]);  // not value-initialised: every item is written
    uint64_t* from = items.data();
    uint64_t* to = spare.get();
    std::vector<std::vector<uint32_t>> counts(UsableCores(), std::vector<uint32_t>(kDigits));
    std::vector<std::pair<int, int>> ranges(counts.size());
    for (int shift = 32; shift < 64; shift += kDigitBits) {
        const auto digit = [shift](uint64_t item) { return (item >> shift) & (kDigits - 1); };
        const int parts = ForEachPart(0, n, [&](int part, int first, int last) {
            std::vector<uint32_t>& c = counts[part];
            std::fill(c.begin(), c.end(), 0);
            for (int i = first; i < last; ++i) ++c[digit(from[i])];
            ranges[part] = {first, last};
        });
        // Where each part's keys of each digit go.
        bool shared = false;
        for (uint32_t d = 0, at = 0; d < kDigits; ++d) {
            const uint32_t start = at;
            for (int part = 0; part < parts; ++part) at += std::exchange(counts[part][d], at);
            shared = shared || at - start == static_cast<uint32_t>(n);
        }
        if (shared) continue;
        std::vector<char> moved(parts, false);
        const auto move = [&](int part) {
            std::vector<uint32_t>& next = counts[part];
            for (int i = ranges[part].first; i < ranges[part].second; ++i) to[next[digit(from[i])]++] = from[i];
            moved[part] = true;
        };
        // The same split again, each part where it was counted; a part it
        // does not give back is moved here.
        ForEachPart(0, n, [&](int part, int first, int last) {
            if (part < parts && ranges[part] == std::pair(first, last)) move(part);
        });
        for (int part = 0; part < parts; ++part)
            if (!moved[part]) move(part);
        std::swap(from, to);
    }
    std::vector<int> order;
    order.reserve(n);
    for (int i = 0; i < n; ++i) order.push_back(RowOf(from[i]));
    return order;
}

}  // namespace

void RankByOverallAverage(CellTable& applicants, std::vector<int>* applied) {
    if (applied) applied->clear();
    const int n = applicants.RowCount() - 1;
    if (n <= 1) return;

    // The keys are read on every core, each part up to its first text that
    // does not convert, and with them the rows' sizes: one walk along each
    // row, while the rows are read in memory order.
    const int cols = applicants.ColCount();
    const char separator = DecimalSeparator();
    // Not value-initialised: the walk writes every entry, on its core,
    // instead of the calling thread clearing them all first.
    std::unique_ptr<uint64_t[]> items(new uint64_t[n]);
    std::unique_ptr<size_t[]> sizes(new size_t[n + 1]);
    sizes[0] = applicants.RowBytes(0);
    std::vector<int> stops(UsableCores());
    std::vector<std::exception_ptr> errors(stops.size());
    const int parts = ForEachPart(1, n + 1, [&](int part, int first, int last) {
        // The walks along the rows, a chain of loads each, in a loop of their
        // own: the core then runs many rows' walks at once.
        constexpr int kBatch = 64;
        std::string_view texts[kBatch];
        int r = first;
        try {
            for (int batch = first; batch < last; batch += kBatch) {
                const int end = std::min(last, batch + kBatch);
                for (int k = batch; k < end; ++k) {
                    applicants.Prefetch(k + 16);
                    CellTable::RowReader cells = applicants.Row(k);
                    if (cells.Empty()) {
                        texts[k - batch] = {};
                        sizes[k] = 0;
                        continue;
                    }
                    texts[k - batch] = cells.Cell(kOverallAverageCol);
                    cells.SkipTo(cols);
                    sizes[k] = cells.Offset();
                }
                for (r = batch; r < end; ++r)
                    items[r - 1] = uint64_t{DescendingKey(StrToFloatQuick(texts[r - batch], separator))} << 32 | static_cast<uint32_t>(r);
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
        std::vector<int> order = OneBubblePass(applicants, std::span(items.get(), stops[part] - 1));
        if (applied) *applied = std::move(order);
        std::rethrow_exception(errors[part]);
    }

    // Stable, as the bubble sort exchanges only when key(i) < key(i + 1).
    std::vector<int> order = StableOrderByKey(std::span(items.get(), n));
    items.reset();
    // The commands that follow a ranking (searches, Save) read every row:
    // the rows are copied into their new order.
    applicants.PermuteRowsPacked(1, order, std::span<const size_t>(sizes.get(), n + 1));
    if (applied) *applied = std::move(order);
}
