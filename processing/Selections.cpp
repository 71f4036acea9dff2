#include "Selections.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr int kNameCol = 1;
constexpr int kAddressCol = 2;
constexpr int kExamAverageCol = 7;

// Row copy: each applicant row that passes `selected` is appended to the
// selection, the first one landing in row 1. Returns the count.
template <typename RowTest>
int CopySelectedRows(const CellTable& applicants, CellTable& selection, RowTest selected) {
    int count = 0;
    int target = 1;
    for (int r = 1; r < applicants.RowCount(); ++r) {
        if (!selected(r)) continue;
        selection.SetRowCount(target + 1);
        ++count;
        selection.CopyRowFrom(applicants, r, target);  // both tables have the same nine columns
        ++target;
    }
    return count;
}

// A name to sort by. Its first 16 bytes, big-endian in two words, settle
// most comparisons without reaching into the row; the zero bytes that pad a
// shorter name are the lowest code, so the order of the words never
// contradicts the byte-wise order of the whole names.
struct NameKey {
    uint64_t high, low;
    std::string_view name;
    int row;

    static NameKey Of(std::string_view name, int row) {
        const auto word = [&](size_t from) {
            uint64_t w = 0;
            for (size_t k = from; k < from + 8; ++k)
                w = w << 8 | (k < name.size() ? static_cast<unsigned char>(name[k]) : 0u);
            return w;
        };
        return {word(0), word(8), name, row};
    }

    // std::string_view compares chars as unsigned char (char_traits<char>::lt):
    // the byte-wise order of the Windows-1251 codes, a prefix first.
    friend bool operator<(const NameKey& a, const NameKey& b) {
        if (a.high != b.high) return a.high < b.high;
        if (a.low != b.low) return a.low < b.low;
        return a.name < b.name;
    }
};

}  // namespace

void ResetSelection(CellTable& selection) {
    selection.SetRowCount(2);
    for (int c = 0; c < selection.ColCount(); ++c) selection.SetCells(c, 1, "");
}

void SortSelectionByName(CellTable& selection) {
    const int n = selection.RowCount() - 1;
    if (n <= 1) return;
    std::vector<NameKey> keys;
    keys.reserve(n);
    for (int r = 1; r <= n; ++r) keys.push_back(NameKey::Of(selection.CellView(kNameCol, r), r));
    // Stable: applicants with equal names keep their order.
    std::stable_sort(keys.begin(), keys.end());
    std::vector<int> order;
    order.reserve(n);
    for (const NameKey& key : keys) order.push_back(key.row);
    selection.PermuteRows(1, order);
}

int SelectByCity(const CellTable& applicants, CellTable& selection, std::string_view city) {
    ResetSelection(selection);
    return CopySelectedRows(applicants, selection,
                            [&](int r) { return Pos(city, applicants.CellView(kAddressCol, r)) > 0; });
}

int SelectByExamAverage(const CellTable& applicants, CellTable& selection, float threshold) {
    ResetSelection(selection);
    const int count = CopySelectedRows(applicants, selection, [&](int r) {
        return StrToFloat(applicants.CellView(kExamAverageCol, r)) >= threshold;
    });
    SortSelectionByName(selection);
    return count;
}
