#include "Ranking.h"

#include <algorithm>
#include <compare>
#include <numeric>
#include <utility>
#include <vector>

namespace {

constexpr int kOverallAverageCol = 8;

// The bubble sort's first pass over rows 1 .. keys.size(), whose keys are
// `keys` in row order.
void OneBubblePass(CellTable& applicants, const std::vector<float>& keys) {
    std::vector<int> order(keys.size());
    std::iota(order.begin(), order.end(), 1);
    for (size_t i = 0; i + 1 < order.size(); ++i)
        if (keys[order[i] - 1] < keys[order[i + 1] - 1]) std::swap(order[i], order[i + 1]);
    applicants.PermuteRows(1, order);
}

}  // namespace

void RankByOverallAverage(CellTable& applicants) {
    const int n = applicants.RowCount() - 1;
    if (n <= 1) return;

    std::vector<float> keys;
    keys.reserve(n);
    for (int r = 1; r <= n; ++r) {
        applicants.Prefetch(r + 16);
        try {
            keys.push_back(StrToFloat(applicants.CellView(kOverallAverageCol, r)));
        } catch (const EConvertError&) {
            // The bubble sort's first pass converts key(i), then key(i + 1),
            // for i = 1, 2, ...: the row at i came from rows 1 .. i and was
            // converted before, the row at i + 1 is still the table's own. So
            // it fails on the first bad text from the top, row r's, having
            // exchanged just as one pass over rows 1 .. r - 1 does.
            OneBubblePass(applicants, keys);
            throw;
        }
    }

    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 1);
    // Stable, as the bubble sort exchanges only when key(i) < key(i + 1).
    // weak_order ties -0 with +0 as < does, and keeps a strict weak order
    // even for NaN, which StrToFloat never gives.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return std::is_gt(std::weak_order(keys[a - 1], keys[b - 1])); });
    applicants.PermuteRows(1, order);
}
