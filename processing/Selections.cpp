#include "Selections.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <vector>

#include "Parallel.h"

namespace {

constexpr int kNameCol = 1;
constexpr int kAddressCol = 2;
constexpr int kExamAverageCol = 7;

// Row copy: each applicant row that passes `selected` is appended to the
// selection, the first one landing in row 1, sharing the applicant row's
// bytes. Returns the count. The rows are tested on every core, each part
// up to its first row whose test throws; the rows are then appended in
// order up to that row, and the exception is thrown as if the rows had been
// tested one after another.
template <typename RowTest>
int CopySelectedRows(const CellTable& applicants, CellTable& selection, RowTest selected) {
    struct Part {
        std::vector<int> rows;
        std::exception_ptr error;
    };
    std::vector<Part> parts(UsableCores());
    const int used = ForEachPart(1, applicants.RowCount(), [&](int p, int first, int last) {
        try {
            for (int r = first; r < last; ++r) {
                applicants.Prefetch(r + 16);
                if (selected(r)) parts[p].rows.push_back(r);
            }
        } catch (...) {
            parts[p].error = std::current_exception();
        }
    });
    int count = 0;
    for (int p = 0; p < used && (p == 0 || !parts[p - 1].error); ++p) count += static_cast<int>(parts[p].rows.size());
    if (count > 0) selection.SetRowCount(count + 1);
    int target = 1;
    for (int p = 0; p < used; ++p) {
        for (int r : parts[p].rows) {
            applicants.Prefetch(r + 16);
            selection.ShareRowFrom(applicants, r, target++);  // both tables have the same nine columns
        }
        if (parts[p].error) std::rethrow_exception(parts[p].error);
    }
    return count;
}

// A name to sort by. Its first 24 bytes, big-endian in three words, and its
// length settle every comparison of names that fit in them (applicants'
// names mostly repeat, so most comparisons are of equal names) without
// reaching into the rows; the zero bytes that pad a shorter name are the
// lowest code, so the words never contradict the byte-wise order of the
// whole names, and of two names the words cannot tell apart the shorter
// is the prefix of the longer.
struct NameKey {
    static constexpr size_t kBytes = 24;
    uint64_t words[3];
    uint32_t length;
    int row;

    static NameKey Of(std::string_view name, int row) {
        NameKey key{{}, static_cast<uint32_t>(std::min<size_t>(name.size(), UINT32_MAX)), row};
        for (size_t k = 0; k < kBytes; ++k)
            key.words[k / 8] = key.words[k / 8] << 8 | (k < name.size() ? static_cast<unsigned char>(name[k]) : 0u);
        return key;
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
    std::vector<NameKey> keys(n);
    // std::string_view compares chars as unsigned char (char_traits<char>::lt):
    // the byte-wise order of the Windows-1251 codes, a prefix first.
    const auto before = [&](const NameKey& a, const NameKey& b) {
        for (int w = 0; w < 3; ++w)
            if (a.words[w] != b.words[w]) return a.words[w] < b.words[w];
        if (a.length <= NameKey::kBytes || b.length <= NameKey::kBytes) return a.length < b.length;
        return selection.CellView(kNameCol, a.row) < selection.CellView(kNameCol, b.row);
    };
    // Stable: applicants with equal names keep their order. Each core sorts
    // a part of the rows; the parts, in order, are then merged, which keeps
    // equal names in the order of their parts.
    std::vector<int> bounds(UsableCores() + 1, 0);
    const int parts = ForEachPart(1, n + 1, [&](int part, int first, int last) {
        for (int r = first; r < last; ++r) {
            selection.Prefetch(r + 16);
            keys[r - 1] = NameKey::Of(selection.CellView(kNameCol, r), r);
        }
        std::stable_sort(keys.begin() + (first - 1), keys.begin() + (last - 1), before);
        bounds[part + 1] = last - 1;
    });
    for (int part = 1; part < parts; ++part)
        std::inplace_merge(keys.begin(), keys.begin() + bounds[part], keys.begin() + bounds[part + 1], before);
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
