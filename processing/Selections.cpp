#include "Selections.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <span>
#include <vector>

#include "Parallel.h"

namespace {

constexpr int kNameCol = 1;
constexpr int kAddressCol = 2;
constexpr int kExamAverageCol = 7;

// Row copy: each applicant row that passes `selected(part, row)` is appended to the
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
                if (selected(p, r)) parts[p].rows.push_back(r);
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
    // Byte `k` (< kBytes) of the name, 0 past its end.
    unsigned Byte(size_t k) const { return static_cast<unsigned>(words[k / 8] >> (56 - 8 * (k % 8))) & 0xFFu; }
};

// Orders `keys` exactly as std::stable_sort with `before` would: applicants'
// names share long prefixes and mostly repeat, so a comparison sort spends
// most of its comparisons on equal bytes. This sorts by one byte at a time,
// from the first, each step a stable counting sort, and lets std::stable_sort
// finish a bucket once it is small or its names are equal in every byte the
// keys hold. `spare` has room for as many keys.
template <typename Before>
void SortNameKeys(std::span<NameKey> keys, std::span<NameKey> spare, size_t depth, const Before& before) {
    constexpr size_t kSmall = 48;
    for (; keys.size() > kSmall && depth < NameKey::kBytes; ++depth) {
        size_t counts[256] = {};
        for (const NameKey& key : keys) ++counts[key.Byte(depth)];
        if (counts[keys[0].Byte(depth)] == keys.size()) continue;  // one bucket: on to the next byte
        size_t starts[256];
        for (size_t b = 0, sum = 0; b < 256; sum += counts[b++]) starts[b] = sum;
        for (const NameKey& key : keys) spare[starts[key.Byte(depth)]++] = key;
        std::copy(spare.begin(), spare.begin() + keys.size(), keys.begin());
        for (size_t b = 0, begin = 0; b < 256; begin += counts[b++])
            if (counts[b] > 1)
                SortNameKeys(keys.subspan(begin, counts[b]), spare.subspan(begin, counts[b]), depth + 1, before);
        return;
    }
    std::stable_sort(keys.begin(), keys.end(), before);
}

}  // namespace

void ResetSelection(CellTable& selection) {
    selection.SetRowCount(2);
    for (int c = 0; c < selection.ColCount(); ++c) selection.SetCells(c, 1, "");
}

namespace {

// Puts rows 1 .. keys.size() of the selection in the order of their names;
// keys[r - 1] is the key of row r.
void SortRowsByName(CellTable& selection, std::vector<NameKey>& keys) {
    const int n = static_cast<int>(keys.size());
    if (n <= 1) return;
    std::vector<NameKey> spare(n);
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
        SortNameKeys(std::span(keys).subspan(first - 1, last - first), std::span(spare).subspan(first - 1, last - first),
                     0, before);
        bounds[part + 1] = last - 1;
    });
    for (int part = 1; part < parts; ++part)
        std::inplace_merge(keys.begin(), keys.begin() + bounds[part], keys.begin() + bounds[part + 1], before);
    std::vector<int> order;
    order.reserve(n);
    for (const NameKey& key : keys) order.push_back(key.row);
    selection.PermuteRows(1, order);
}

}  // namespace

void SortSelectionByName(CellTable& selection) {
    const int n = selection.RowCount() - 1;
    if (n <= 1) return;
    std::vector<NameKey> keys(n);
    ForEachPart(1, n + 1, [&](int, int first, int last) {
        for (int r = first; r < last; ++r) {
            selection.Prefetch(r + 16);
            keys[r - 1] = NameKey::Of(selection.CellView(kNameCol, r), r);
        }
    });
    SortRowsByName(selection, keys);
}

int SelectByCity(const CellTable& applicants, CellTable& selection, std::string_view city) {
    ResetSelection(selection);
    return CopySelectedRows(applicants, selection,
                            [&](int, int r) { return Pos(city, applicants.CellView(kAddressCol, r)) > 0; });
}

int SelectByExamAverage(const CellTable& applicants, CellTable& selection, float threshold) {
    ResetSelection(selection);
    // The name keys are taken while each chosen row is at hand: read again
    // later, the rows would be fetched from memory a second time.
    std::vector<std::vector<NameKey>> partKeys(UsableCores());
    const int count = CopySelectedRows(applicants, selection, [&](int part, int r) {
        if (!(StrToFloat(applicants.CellView(kExamAverageCol, r)) >= threshold)) return false;
        partKeys[part].push_back(NameKey::Of(applicants.CellView(kNameCol, r), 0));
        return true;
    });
    std::vector<NameKey> keys;
    keys.reserve(count);
    for (std::vector<NameKey>& part : partKeys) {
        for (NameKey& key : part) {
            key.row = static_cast<int>(keys.size()) + 1;
            keys.push_back(key);
        }
        std::vector<NameKey>().swap(part);
    }
    SortRowsByName(selection, keys);
    return count;
}
