#include "Selections.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cstdint>
#include <exception>
#include <span>
#include <vector>

#include "Parallel.h"

namespace {

constexpr int kNameCol = 1;
constexpr int kAddressCol = 2;
constexpr int kExamAverageCol = 7;

// What one part of the rows gave: the rows it chose, up to the first whose
// test threw, and that exception.
template <typename Item>
struct Part {
    std::vector<Item> items;
    std::exception_ptr error;
};

// Row choice: `choose(first, last, items)` tests rows first .. last - 1
// of `table` (at most kBatch of them) in order and appends those it
// chooses to `items`; a scan can then walk a batch of rows in a loop of its
// own, where the core runs many rows' walks at once, before it tests them.
// The rows are tested on every core, each part up to its first row whose
// test throws, and `done(items)` is called on the items of each part that
// has been tested whole, on its thread.
constexpr int kBatch = 64;

template <typename Item, typename Choose, typename Done>
std::vector<Part<Item>> ChooseRows(const CellTable& table, Choose choose, Done done) {
    std::vector<Part<Item>> parts(UsableCores());
    const int used = ForEachPart(1, table.RowCount(), [&](int p, int first, int last) {
        // A vector of its own until the part ends: the parts' vectors lie
        // side by side, and a cache line that cores write in turn at every
        // row chosen stalls them all (2.2 of 5.7 ms on four cores).
        std::vector<Item> items;
        // Room for every row: pages that no chosen row reaches are never touched.
        items.reserve(last - first);
        try {
            for (int batch = first; batch < last; batch += kBatch) choose(batch, std::min(last, batch + kBatch), items);
        } catch (...) {
            parts[p].error = std::current_exception();
            parts[p].items = std::move(items);
            return;
        }
        done(items);
        parts[p].items = std::move(items);
    });
    parts.resize(used);
    return parts;
}

// The selection after the rows of the parts, as testing the rows one after
// another in applicant order leaves it: `rowOf(item)` is an item's
// applicant row. Returns the count of rows; throws the first part's error.
template <typename Item, typename RowOf>
int ShareRowsInOrder(CellTable& applicants, CellTable& selection, const std::vector<Part<Item>>& parts,
                     RowOf rowOf) {
    std::vector<int> rows;
    for (const Part<Item>& part : parts) {
        for (const Item& item : part.items) rows.push_back(rowOf(item));
        if (part.error) break;
    }
    if (!rows.empty()) {
        selection.SetRowCount(static_cast<int>(rows.size()) + 1);
        selection.ShareRowsFrom(applicants, rows, 1);  // both tables have the same nine columns
    }
    for (const Part<Item>& part : parts)
        if (part.error) std::rethrow_exception(part.error);
    return static_cast<int>(rows.size());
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
        unsigned char bytes[kBytes] = {};
        if (!name.empty()) std::memcpy(bytes, name.data(), std::min(name.size(), kBytes));
        NameKey key{{}, static_cast<uint32_t>(std::min<size_t>(name.size(), UINT32_MAX)), row};
        for (size_t w = 0; w < 3; ++w) {
            uint64_t word;
            std::memcpy(&word, bytes + 8 * w, 8);
            key.words[w] = std::endian::native == std::endian::little ? __builtin_bswap64(word) : word;
        }
        return key;
    }
    // Byte `k` (< kBytes) of the name, 0 past its end.
    unsigned Byte(size_t k) const { return static_cast<unsigned>(words[k / 8] >> (56 - 8 * (k % 8))) & 0xFFu; }
};

// Byte-wise order of the names of `table`'s rows; std::string_view compares
// chars as unsigned char (char_traits<char>::lt): the order of the
// Windows-1251 codes, a prefix first.
struct NameBefore {
    const CellTable& table;
    bool operator()(const NameKey& a, const NameKey& b) const {
        for (int w = 0; w < 3; ++w)
            if (a.words[w] != b.words[w]) return a.words[w] < b.words[w];
        if (a.length <= NameKey::kBytes || b.length <= NameKey::kBytes) return a.length < b.length;
        return table.CellView(kNameCol, a.row) < table.CellView(kNameCol, b.row);
    }
};

// Orders `keys` exactly as std::stable_sort with `before` would: applicants'
// names share long prefixes and mostly repeat, so a comparison sort spends
// most of its comparisons on equal bytes. This sorts by one byte at a time,
// from the first, each step a stable counting sort from one of `keys` and
// `spare` (as large) into the other, and lets std::stable_sort finish a
// bucket once it is small or its names are equal in every byte the keys
// hold. The result ends in `spare` when `intoSpare`, else in `keys`.
void SortNameKeys(std::span<NameKey> keys, std::span<NameKey> spare, size_t depth, bool intoSpare,
                  const NameBefore& before) {
    constexpr size_t kSmall = 48;
    for (; keys.size() > kSmall && depth < NameKey::kBytes; ++depth) {
        size_t counts[256] = {};
        for (const NameKey& key : keys) ++counts[key.Byte(depth)];
        if (counts[keys[0].Byte(depth)] == keys.size()) continue;  // one bucket: on to the next byte
        size_t starts[256];
        for (size_t b = 0, sum = 0; b < 256; sum += counts[b++]) starts[b] = sum;
        for (const NameKey& key : keys) spare[starts[key.Byte(depth)]++] = key;
        // Each bucket now lies in `spare`, and is sorted from there.
        for (size_t b = 0, begin = 0; b < 256; begin += counts[b++]) {
            if (counts[b] > 1)
                SortNameKeys(spare.subspan(begin, counts[b]), keys.subspan(begin, counts[b]), depth + 1, !intoSpare,
                             before);
            else if (counts[b] == 1 && !intoSpare)
                keys[begin] = spare[begin];
        }
        return;
    }
    std::stable_sort(keys.begin(), keys.end(), before);
    if (intoSpare) std::copy(keys.begin(), keys.end(), spare.begin());
}

void SortNameKeys(std::vector<NameKey>& keys, const NameBefore& before) {
    if (keys.size() <= 1) return;
    std::vector<NameKey> spare(keys.size());
    SortNameKeys(keys, spare, 0, false, before);
}

// The rows of the parts' keys, each part's sorted, merged in name order;
// of equal names the one of the earlier part first, which keeps them in
// the order of their rows.
std::vector<int> MergedRows(const std::vector<Part<NameKey>>& parts, const NameBefore& before) {
    std::vector<size_t> next(parts.size(), 0);
    size_t count = 0;
    for (const Part<NameKey>& part : parts) count += part.items.size();
    std::vector<int> rows;
    rows.reserve(count);
    while (rows.size() < count) {
        const NameKey* least = nullptr;
        size_t from = 0;
        for (size_t p = 0; p < parts.size(); ++p)
            if (next[p] < parts[p].items.size() && (!least || before(parts[p].items[next[p]], *least)))
                least = &parts[p].items[next[p]], from = p;
        rows.push_back(least->row);
        ++next[from];
    }
    return rows;
}

}  // namespace

void ResetSelection(CellTable& selection) {
    selection.SetRowCount(2);
    for (int c = 0; c < selection.ColCount(); ++c) selection.SetCells(c, 1, "");
}

void SortSelectionByName(CellTable& selection) {
    const int n = selection.RowCount() - 1;
    if (n <= 1) return;
    const NameBefore before{selection};
    // Stable: rows with equal names keep their order. Each core sorts a
    // part of the rows, and the parts are then merged.
    const std::vector<Part<NameKey>> parts = ChooseRows<NameKey>(
        selection,
        [&](int first, int last, std::vector<NameKey>& keys) {
            for (int r = first; r < last; ++r) {
                selection.Prefetch(r + 16);
                keys.push_back(NameKey::Of(selection.Row(r).Cell(kNameCol), r));
            }
        },
        [&](std::vector<NameKey>& keys) { SortNameKeys(keys, before); });
    selection.PermuteRows(1, MergedRows(parts, before));
}

int SelectByCity(CellTable& applicants, CellTable& selection, std::string_view city) {
    ResetSelection(selection);
    const auto parts = ChooseRows<int>(
        applicants,
        [&](int first, int last, std::vector<int>& rows) {
            for (int r = first; r < last; ++r) {
                applicants.Prefetch(r + 16);
                if (Pos(city, applicants.Row(r).Cell(kAddressCol)) > 0) rows.push_back(r);
            }
        },
        [](std::vector<int>&) {});
    return ShareRowsInOrder(applicants, selection, parts, [](int r) { return r; });
}

int SelectByExamAverage(CellTable& applicants, CellTable& selection, float threshold) {
    ResetSelection(selection);
    const NameBefore before{applicants};
    const char separator = DecimalSeparator();
    // The name of each chosen row is taken while the row is at hand, and
    // each part's names are sorted on its own core.
    auto parts = ChooseRows<NameKey>(
        applicants,
        [&](int first, int last, std::vector<NameKey>& keys) {
            std::string_view names[kBatch], averages[kBatch];
            for (int r = first; r < last; ++r) {
                applicants.Prefetch(r + 16);
                CellTable::RowReader cells = applicants.Row(r);
                names[r - first] = cells.Cell(kNameCol);
                averages[r - first] = cells.Cell(kExamAverageCol);
            }
            for (int r = first; r < last; ++r)
                if (StrToFloatQuick(averages[r - first], separator) >= threshold) keys.push_back(NameKey::Of(names[r - first], r));
        },
        [&](std::vector<NameKey>& keys) { SortNameKeys(keys, before); });
    for (const Part<NameKey>& part : parts) {
        if (!part.error) continue;
        // Rows up to the bad text are copied in their order, unsorted.
        for (Part<NameKey>& each : parts)
            std::sort(each.items.begin(), each.items.end(),
                      [](const NameKey& a, const NameKey& b) { return a.row < b.row; });
        return ShareRowsInOrder(applicants, selection, parts, [](const NameKey& key) { return key.row; });
    }
    const std::vector<int> rows = MergedRows(parts, before);
    std::vector<Part<NameKey>>().swap(parts);
    if (!rows.empty()) {
        selection.SetRowCount(static_cast<int>(rows.size()) + 1);
        selection.ShareRowsFrom(applicants, rows, 1);
    }
    return static_cast<int>(rows.size());
}
