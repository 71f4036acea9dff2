// The cells and rows of a table: reading and writing them, whole-row
// moves, and the first cells kept apart.
#include "CellTable.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "CellTableStorage.h"
#include "Parallel.h"

using namespace cell_table;

namespace {

// Cells packed aside before they go into a row, since the texts written may
// be views of the very table they are written to.
std::string& Scratch() {
    // One buffer for each thread, kept between calls so that its memory is reused. A second call
    // on the same thread clears what an earlier caller packed, so a caller must be done with its
    // bytes before another one starts.
    static thread_local std::string packed;
    packed.clear();
    return packed;
}

}  // namespace

// The row count goes into changes_ too, so that a new table reports no change: Changes::Any
// compares that count with the present one.
CellTable::CellTable(int colCount, int rowCount)
    : colCount_(colCount), noCells_(colCount, '\0'), storage_(NewStorage()) {
    s_.rows.assign(rowCount, nullptr);
    changes_.oldRowCount = rowCount;
}

// Walks the source twice: first to add up the bytes, then to copy them into a single block of
// exactly that size. PackedWhole folds first cells kept apart into their rows, so the copy starts
// with an empty firstCell and shares no block with the source.
CellTable::CellTable(const CellTable& other)
    : colCount_(other.colCount_), noCells_(other.noCells_), storage_(NewStorage()), changes_(other.changes_),
      pending_(other.pending_) {
    s_.rows.assign(other.s_.rows.size(), nullptr);
    s_.keys = other.s_.keys;
    s_.keyOwner = other.s_.keyOwner;
    std::string whole;
    size_t bytes = 0;
    for (size_t r = 0; r < s_.rows.size(); ++r) bytes += other.PackedWhole(static_cast<int>(r), whole).size();
    if (bytes == 0) return;
    s_.tail = s_.blocks.Add(NewBytes(bytes), bytes);
    char* to = s_.tail->bytes.get();
    for (size_t r = 0; r < s_.rows.size(); ++r) {
        const std::string_view packed = other.PackedWhole(static_cast<int>(r), whole);
        if (packed.empty()) continue;
        // std::copy returns the end of what it wrote; less the row's size, that is where the row
        // starts.
        s_.rows[r] = std::copy(packed.begin(), packed.end(), to) - packed.size();
        to += packed.size();
    }
    s_.used = s_.liveBytes = bytes;
}

CellTable& CellTable::operator=(const CellTable& other) {
    if (this != &other) {
        // The move assignment below replaces listener_ as well, with the empty one of the
        // temporary, so ours is held aside and put back. The listener is not called here, though
        // the pending changes are now those of `other`.
        auto listener = std::move(listener_);
        *this = CellTable(other);
        listener_ = std::move(listener);
    }
    return *this;
}

// No row stores its size. The offset just past the last cell gives it: cells "ab" and "" lie as a
// length 2, two letters and a length 0, so a table of two columns gets 4.
std::string_view CellTable::Packed(int row) const {
    const char* p = Bytes(s_.rows[row]);
    return p ? std::string_view(p, CellOffset(p, colCount_)) : std::string_view();
}

// The result may view `into`, so it lasts only until the next call with the same string or the
// next change of the table.
std::string_view CellTable::PackedWhole(int row, std::string& into) const {
    const std::string_view packed = Packed(row);
    const char* first = FirstApart(row);
    if (!first) return packed;
    size_t end = 0, ownEnd = 0;
    // ReadLength moves `end` past the length before the sum is stored, so one statement passes the
    // whole cell: for "12", `end` goes from 0 to 1, then to 1 + 2 = 3.
    end += CellCoding::ReadLength(first, end);
    ownEnd += CellCoding::ReadLength(packed.data(), ownEnd);
    into.assign(first, end);
    into.append(packed.substr(ownEnd));
    return into;
}

// An empty view means either that nothing is kept apart or that the text kept apart is empty.
// Where the two differ, ask FirstApart first, as CellView and SameFirstApart do.
std::string_view CellTable::FirstApartText(int row) const {
    const char* first = FirstApart(row);
    if (!first) return {};
    size_t at = 0;
    const size_t n = CellCoding::ReadLength(first, at);
    return {first + at, n};
}

bool CellTable::SameFirstApart(int row, const CellTable& other, int otherRow) const {
    const bool mine = FirstApart(row), theirs = other.FirstApart(otherRow);
    return mine == theirs && (!mine || FirstApartText(row) == other.FirstApartText(otherRow));
}

// The text's bytes stay in firstTexts, merely no longer counted in firstLive, until SetFirstApart
// compacts them. The call may free firstCell altogether, so callers test it for empty again before
// indexing it.
void CellTable::DropFirstApart(int row) {
    if (s_.firstCell.empty() || !s_.firstCell[row]) return;
    const uint32_t entry = std::exchange(s_.firstCell[row], 0);
    if (entry & kNumberApart) {
        --s_.firstNumbers;
    } else {
        size_t at = entry - 1;
        const size_t start = at;
        at += CellCoding::ReadLength(s_.firstTexts.data(), at);
        s_.firstLive -= at - start;
    }
    if (s_.firstLive == 0 && s_.firstNumbers == 0) {  // the last one: no array of a million zeros is left behind
        s_.firstCell = {};
        s_.firstTexts = {};
    }
}

void CellTable::SetFirstApart(int row, std::string_view text) {
    // The text may lie in s_.firstTexts, which is about to grow or be compacted.
    const std::string copy(text);
    // Dropped before the compaction below, so that the old text counts as dead and its zero entry
    // is passed over. This may also have freed firstCell, hence the next test.
    DropFirstApart(row);
    if (s_.firstCell.empty()) s_.firstCell.assign(s_.rows.size(), 0);
    const size_t dead = s_.firstTexts.size() - s_.firstLive;
    // Compacting visits the entry of every row, so it waits until dead bytes outweigh the live
    // ones and a whole kFirstBlock.
    if (dead > s_.firstLive && dead > kFirstBlock) {
        std::string live;
        live.reserve(s_.firstLive);
        for (uint32_t& at : s_.firstCell) {
            if (!at || (at & kNumberApart)) continue;
            size_t end = at - 1;
            end += CellCoding::ReadLength(s_.firstTexts.data(), end);
            const size_t start = live.size();
            live.append(s_.firstTexts, at - 1, end - (at - 1));
            // `at` refers to the row's entry, so this points the row at its text's new place.
            // Number entries hold no offset and were skipped.
            at = static_cast<uint32_t>(start + 1);
        }
        s_.firstTexts.swap(live);
    }
    const size_t at = s_.firstTexts.size();
    // Offsets share their 32 bits with the kNumberApart flag in the top one; an offset that
    // reached it would be read as a number.
    if (at + copy.size() + 10 >= kNumberApart) throw std::bad_alloc();
    // Room for the longest length, 10 bytes, then cut back to where PackCell stopped: "12" grows
    // the string by 12 bytes and keeps 3.
    s_.firstTexts.resize(at + copy.size() + 10);
    s_.firstTexts.resize(PackCell(s_.firstTexts.data() + at, copy) - s_.firstTexts.data());
    // One more than the offset, since 0 stands for a row with nothing apart: a text at offset 0
    // gets entry 1.
    s_.firstCell[row] = static_cast<uint32_t>(at + 1);
    s_.firstLive += s_.firstTexts.size() - at;
}

// Settles the counters only; the caller clears, replaces or removes the pointer. The bytes of a
// borrowed row belong to another table's count, so they enter neither liveBytes nor deadBytes.
void CellTable::Forget(char* row) {
    if (!row) return;
    if (Borrowed(row)) {
        --s_.borrowedRows;
        return;
    }
    const size_t size = CellOffset(Bytes(row), colCount_);
    s_.liveBytes -= size;
    s_.deadBytes += size;
}

void CellTable::Store(int row, std::string_view packed) {
    DropFirstApart(row);
    char*& p = s_.rows[row];
    // If the sharers are gone, the row becomes our own and can be written in place below. `p` is a
    // reference into the row array, so it shows any change made here.
    if (p && Shared(p)) ReclaimShared();
    // Empty cells have a zero length byte each and nothing else.
    const bool empty = packed.size() == static_cast<size_t>(colCount_);
    const size_t old = p ? CellOffset(Bytes(p), colCount_) : 0;
    // A cell with text takes at least two bytes, so a size equal to the column count proves every
    // cell empty: three columns, three zero lengths. Such a row is kept as nullptr.
    if (empty) {
        Forget(p);
        p = nullptr;
    } else if (p && !Shared(p) && packed.size() <= old) {
        // The row keeps its start and may end earlier; the bytes left over count as dead. Going
        // from 20 bytes to 15 moves 5 from live to dead.
        std::copy(packed.begin(), packed.end(), p);
        s_.liveBytes -= old - packed.size();
        s_.deadBytes += old - packed.size();
    } else {
        // The old row is counted out and its pointer cleared before compacting, or its bytes would
        // be copied along as live. Room is taken afterwards, since compacting may replace the last
        // block.
        Forget(p);
        p = nullptr;
        CompactIfWasteful();
        char* at = Allocate(packed.size());
        std::copy(packed.begin(), packed.end(), at);
        s_.rows[row] = at;
        s_.liveBytes += packed.size();
    }
    Touch(row, row);
}

void CellTable::SetRowCount(int rowCount) {
    assert(rowCount >= 0);
    const int old = RowCount();
    if (rowCount == old) return;
    // The test is repeated at each step because dropping the last first cell kept apart frees the
    // array.
    for (int r = rowCount; r < old && !s_.firstCell.empty(); ++r) DropFirstApart(r);
    if (!s_.firstCell.empty()) s_.firstCell.resize(rowCount, 0);
    if (!s_.keys.empty()) s_.keys.resize(rowCount, 0);
    if (rowCount > old) {
        s_.rows.resize(rowCount, nullptr);
        Touch(old, rowCount - 1);
        return;
    }
    // The bytes in use are counted over the shorter side: cutting a table
    // down to a few rows (a selection emptied) costs those few rows, not
    // every row it drops.
    if (rowCount < old - rowCount) {
        // Live and dead bytes together stay the same, so dead is what remains after counting the
        // rows kept. Cutting 1,000,000 rows to 10 walks 10 rows here; cutting 10 to 9 walks the
        // one dropped row in the other branch.
        const size_t held = s_.liveBytes + s_.deadBytes;
        s_.liveBytes = 0;
        s_.borrowedRows = 0;
        for (int r = 0; r < rowCount; ++r) {
            if (char* p = s_.rows[r]; p && Borrowed(p)) ++s_.borrowedRows;
            else if (p) s_.liveBytes += CellOffset(Bytes(p), colCount_);
        }
        s_.deadBytes = held - s_.liveBytes;
    } else {
        for (int r = rowCount; r < old; ++r) Forget(s_.rows[r]);
    }
    s_.rows.resize(rowCount);
    // A table cut down from a million rows gives their memory back.
    if (s_.rows.capacity() > 4 * s_.rows.size() + 1024)
        s_.rows.shrink_to_fit(), s_.firstCell.shrink_to_fit(), s_.keys.shrink_to_fit();
    CompactIfWasteful();
    // No row has a new text, but the view must still hear of the change; Changes::Any sees it from
    // the row count.
    Touch(-1, -1);
}

std::string_view CellTable::CellView(int col, int row) const {
    assert(col >= 0 && col < colCount_ && row >= 0 && row < RowCount());
    const char* p = Bytes(s_.rows[row]);
    if (!p) return {};
    if (col == 0 && FirstApart(row)) return FirstApartText(row);
    size_t at = CellOffset(p, col);
    const size_t n = CellCoding::ReadLength(p, at);
    return {p + at, n};
}

void CellTable::SetCells(int col, int row, std::string_view text) {
    assert(col >= 0 && col < colCount_ && row >= 0 && row < RowCount());
    // The pointer is read again after this call, since the row may have become our own.
    if (s_.rows[row] && Shared(s_.rows[row])) ReclaimShared();
    if (char* p = s_.rows[row]; p && Shared(p) && col == 0) {
        // Kept apart, unless it is the row's own first cell again.
        size_t at = 0;
        const size_t n = CellCoding::ReadLength(Bytes(p), at);
        if (std::string_view(Bytes(p) + at, n) == text) DropFirstApart(row);
        else SetFirstApart(row, text);
        Touch(row, row);
        return;
    }
    if (char* p = s_.rows[row]; p && !Shared(p)) {
        // A text as long as the old one (a renumbered row, mostly) goes in its place.
        size_t at = CellOffset(p, col);
        if (CellCoding::ReadLength(p, at) == text.size()) {
            // memmove, because `text` may be a view that overlaps this very place.
            std::memmove(p + at, text.data(), text.size());
            if (col == 0) DropFirstApart(row);
            Touch(row, row);
            return;
        }
    }
    static thread_local std::vector<std::string_view> cells;
    cells.resize(colCount_);
    // These are views of the row as it stands, with `text` then put in for one of them. SetRow
    // packs them aside before the row's old bytes are given up.
    RowCells(row, cells);
    cells[col] = text;
    SetRow(row, cells);
}

// Equal lengths mean that the length bytes stay right and no other cell moves. The first loop
// checks all lengths before the second writes: lengths 3 and 4 over cells of 3 and 5 return false
// with nothing written. Touch is left to the caller, through MarkChanged.
bool CellTable::RewriteCellsInPlace(int col, int row, std::span<const std::string_view> texts, size_t at) {
    constexpr size_t kMaxCols = 16;
    assert(col >= 0 && col + texts.size() <= static_cast<size_t>(colCount_) && row >= 0 && row < RowCount());
    char* p = s_.rows[row];
    // With a first cell kept apart, a text written into the row's bytes at column 0 would stay
    // hidden behind it.
    if (!p || Shared(p) || texts.size() > kMaxCols || (col == 0 && FirstApart(row))) return false;
    size_t offsets[kMaxCols];
    if (at == npos) at = CellOffset(p, col);
    assert(at == CellOffset(p, col));
    for (size_t k = 0; k < texts.size(); ++k) {
        if (CellCoding::ReadLength(p, at) != texts[k].size()) return false;
        offsets[k] = at;
        at += texts[k].size();
    }
    for (size_t k = 0; k < texts.size(); ++k)
        if (!texts[k].empty()) std::memcpy(p + offsets[k], texts[k].data(), texts[k].size());
    return true;
}

bool CellTable::RewriteInPlace(int row, std::span<const std::string_view> cells) {
    char* p = s_.rows[row];
    constexpr int kMaxCols = 16;
    if (!p || Shared(p) || colCount_ > kMaxCols || FirstApart(row)) return false;
    size_t offsets[kMaxCols];
    size_t at = 0;
    for (int c = 0; c < colCount_; ++c) {
        if (CellCoding::ReadLength(p, at) != cells[c].size()) return false;
        offsets[c] = at;
        at += cells[c].size();
    }
    // A text of this row may be written only to its own place.
    for (int c = 0; c < colCount_; ++c) {
        const char* from = cells[c].data();
        // Trading two equally long cells through views of the row would overwrite one before it is
        // read. Such a call returns false and SetRow packs the texts aside instead.
        if (from >= p && from < p + at && from != p + offsets[c]) return false;
    }
    for (int c = 0; c < colCount_; ++c)
        if (!cells[c].empty() && cells[c].data() != p + offsets[c])
            std::memcpy(p + offsets[c], cells[c].data(), cells[c].size());
    return true;
}

void CellTable::SetRow(int row, std::span<const std::string_view> cells) {
    assert(static_cast<int>(cells.size()) == colCount_ && row >= 0 && row < RowCount());
    // Computed averages replace texts of the same length, mostly.
    if (RewriteInPlace(row, cells)) {
        Touch(row, row);
        return;
    }
    size_t size = 0;
    // At least what the length bytes need: a text of 200 bytes counts 200 + 1 + 1 = 202, and its
    // length does take two bytes.
    for (std::string_view cell : cells) size += cell.size() + 1 + cell.size() / 0x80;
    std::string& packed = Scratch();
    packed.resize(size + 16);
    char* to = packed.data();
    for (std::string_view cell : cells) to = PackCell(to, cell);
    Store(row, std::string_view(packed.data(), to - packed.data()));
}

void CellTable::RowCells(int row, std::span<std::string_view> cells) const {
    assert(static_cast<int>(cells.size()) == colCount_ && row >= 0 && row < RowCount());
    const char* p = Bytes(s_.rows[row]);
    if (!p) {
        std::fill(cells.begin(), cells.end(), std::string_view());
        return;
    }
    size_t at = 0;
    for (std::string_view& cell : cells) {
        const size_t n = CellCoding::ReadLength(p, at);
        cell = {p + at, n};
        at += n;
    }
    // The walk above read the row's own first cell, which was needed to reach the second one; the
    // text kept apart now takes its place.
    if (FirstApart(row)) cells[0] = FirstApartText(row);
}

void CellTable::CopyRowFrom(const CellTable& source, int sourceRow, int row) {
    assert(source.colCount_ == colCount_);
    TakeKey(row, source.Key(sourceRow));
    static thread_local std::string whole;
    const std::string_view packed = source.PackedWhole(sourceRow, whole);
    if (&source != this) {
        // Store tells an empty row by one zero length for each column, so the empty view that
        // stands for such a row is spelled out first.
        Store(row, packed.empty() ? std::string_view(Scratch().assign(colCount_, '\0')) : packed);
        return;
    }
    std::string& copy = Scratch();  // our own blocks may move while the row is stored
    if (packed.empty()) copy.assign(colCount_, '\0');
    else copy.assign(packed);
    Store(row, copy);
}

// Bytes stay where they are; the pointer, the first cell kept apart and the key must move
// together, or a row would show another's first cell.
void CellTable::SwapRows(int a, int b) {
    std::swap(s_.rows[a], s_.rows[b]);
    if (!s_.firstCell.empty()) std::swap(s_.firstCell[a], s_.firstCell[b]);
    if (!s_.keys.empty()) std::swap(s_.keys[a], s_.keys[b]);
    Touch(std::min(a, b), std::max(a, b));
}

void CellTable::EraseRow(int row) {
    Forget(s_.rows[row]);
    s_.rows.erase(s_.rows.begin() + row);
    // Done while firstCell still has the removed row's entry, so that its text or number leaves
    // the counts.
    DropFirstApart(row);
    if (!s_.firstCell.empty()) s_.firstCell.erase(s_.firstCell.begin() + row);
    if (!s_.keys.empty()) s_.keys.erase(s_.keys.begin() + row);
    CompactIfWasteful();
    Touch(row, RowCount() - 1);
}

void CellTable::InsertRow(int row) {
    assert(row >= 0 && row <= RowCount());
    s_.rows.insert(s_.rows.begin() + row, nullptr);
    if (!s_.firstCell.empty()) s_.firstCell.insert(s_.firstCell.begin() + row, 0);
    if (!s_.keys.empty()) s_.keys.insert(s_.keys.begin() + row, 0);
    Touch(row, RowCount() - 1);
}

namespace {

// Moves values[first + i] to where `order` says, in parts on every core:
// from order[i] (a gather) or, for `inverse`, to order[i] (a scatter).
// Either way each part writes its own places only.
template <class T>
void Permute(std::vector<T>& values, int first, std::span<const int> order, bool inverse) {
    const int n = static_cast<int>(order.size());
    std::vector<T> moved(order.size());
    if (inverse) {
        ForEachPart(0, n, [&](int, int from, int to) {
            std::copy(values.begin() + first + from, values.begin() + first + to, moved.begin() + from);
        });
        ForEachPart(0, n, [&](int, int from, int to) {
            for (int i = from; i < to; ++i) values[order[i]] = moved[i];
        });
    } else {
        ForEachPart(0, n, [&](int, int from, int to) {
            for (int i = from; i < to; ++i) moved[i] = values[order[i]];
        });
        ForEachPart(0, n, [&](int, int from, int to) {
            std::copy(moved.begin() + from, moved.begin() + to, values.begin() + first + from);
        });
    }
}

// The same into `into`, which takes every value, those outside the range as
// they are: values[first + i] goes to into[order[i]] for `inverse`, else
// into[first + i] takes values[order[i]].
template <class T>
void PermuteInto(const std::vector<T>& values, std::vector<T>& into, int first, std::span<const int> order,
                 bool inverse) {
    const int n = static_cast<int>(order.size());
    into.resize(values.size());
    std::copy(values.begin(), values.begin() + first, into.begin());
    std::copy(values.begin() + first + n, values.end(), into.begin() + first + n);
    ForEachPart(0, n, [&](int, int from, int to) {
        if (inverse) {
            for (int i = from; i < to; ++i) {
                // The side indexed through `order` is visited in scattered places, so it is
                // fetched 16 steps ahead: the target when scattering, the source when gathering.
                if (i + 16 < to) __builtin_prefetch(&into[order[i + 16]], 1);
                into[order[i]] = values[first + i];
            }
        } else {
            for (int i = from; i < to; ++i) {
                if (i + 16 < to) __builtin_prefetch(&values[order[i + 16]]);
                into[first + i] = values[order[i]];
            }
        }
    });
}

}  // namespace

void CellTable::PermuteRows(int first, std::span<const int> order, SpareRows& spare) {
    PermuteWithSpare(first, order, spare, false);
}

void CellTable::UnpermuteRows(int first, std::span<const int> order, SpareRows& spare) {
    PermuteWithSpare(first, order, spare, true);
}

// After each swap the spare holds the array as it was before the move, ready to be overwritten
// next time. An array the table does not use empties its spare counterpart too.
void CellTable::PermuteWithSpare(int first, std::span<const int> order, SpareRows& spare, bool inverse) {
    if (order.empty()) return;
    const auto move = [&](auto& values, auto& into) {
        if (values.empty()) {
            into = {};
            return;
        }
        PermuteInto(values, into, first, order, inverse);
        values.swap(into);
    };
    move(s_.rows, spare.rows_);
    move(s_.firstCell, spare.firstCell_);
    move(s_.keys, spare.keys_);
    Touch(first, first + static_cast<int>(order.size()) - 1);
}

void CellTable::PrepareSpare(SpareRows& spare) const {
    const auto prepare = [](auto& into, size_t size) {
        if (into.capacity() < size) {
            // The old array is let go first, so that reserve has no stale values to copy. Pages
            // are mapped before resize writes to them.
            into = {};
            into.reserve(size);
            MapPages(into.data(), size * sizeof(into[0]));
        }
        into.resize(size);
    };
    prepare(spare.rows_, s_.rows.size());
    prepare(spare.firstCell_, s_.firstCell.size());
    prepare(spare.keys_, s_.keys.size());
}

void CellTable::PermuteRows(int first, std::span<const int> order) {
    if (order.empty()) return;
    Permute(s_.rows, first, order, false);
    PermuteFirstApart(first, order, false);
    Touch(first, first + static_cast<int>(order.size()) - 1);
}

void CellTable::UnpermuteRows(int first, std::span<const int> order) {
    if (order.empty()) return;
    Permute(s_.rows, first, order, true);
    PermuteFirstApart(first, order, true);
    Touch(first, first + static_cast<int>(order.size()) - 1);
}

// Moves the keys as well as the first cells, so both stay with their rows.
void CellTable::PermuteFirstApart(int first, std::span<const int> order, bool inverse) {
    if (!s_.firstCell.empty()) Permute(s_.firstCell, first, order, inverse);
    if (!s_.keys.empty()) Permute(s_.keys, first, order, inverse);
}

void CellTable::SetKeys(std::vector<uint32_t> keys, std::shared_ptr<const void> owner) {
    assert(keys.empty() || keys.size() == s_.rows.size());
    s_.keys = std::move(keys);
    s_.keyOwner = std::move(owner);
}

// Key 0 is what a table without keys already reports, so it does not cause an array to be made.
void CellTable::TakeKey(int row, uint32_t key) {
    if (s_.keys.empty() && key == 0) return;
    if (s_.keys.empty()) s_.keys.assign(s_.rows.size(), 0);
    s_.keys[row] = key;
}

// With `first` 1, three rows here and five in the source, this table ends with five rows, row 0
// being its own, and the three old rows are returned. The source is left with no rows.
CellTable CellTable::ReplaceRowsFrom(int first, CellTable&& source) {
    assert(source.colCount_ == colCount_ && first <= RowCount() && first <= source.RowCount());
    // Our rows below `first` go into the source, and then the two swap: no
    // second array of a million rows is ever allocated. The source is left
    // holding what we had, and is handed back whole.
    for (int r = 0; r < first; ++r) source.CopyRowFrom(*this, r, r);
    std::swap(s_, source.s_);
    // The blocks have changed hands, so the old numbers no longer describe them; a sharer that
    // compared them could take itself to hold blocks it does not.
    storage_ = NewStorage();
    sharedFrom_ = source.sharedFrom_ = 0;
    sharedWithin_ = source.sharedWithin_ = 0;
    CellTable old(colCount_, 0);  // with a storage of its own
    old.s_ = std::exchange(source.s_, Storage{});
    source.storage_ = NewStorage();
    Touch(first, RowCount() - 1);
    return old;
}

// The present row count becomes the base for the next comparison, and clearing pending_ lets the
// next change call the listener again.
CellTable::Changes CellTable::TakeChanges() {
    Changes taken = changes_;
    changes_ = Changes{RowCount(), -1, -1};
    pending_ = false;
    return taken;
}

// Keeps one range that covers all changes: rows 5 to 5 and then 2 to 3 become 2 to 5, row 4
// included. A negative `first` adds no rows but still notifies.
void CellTable::Touch(int first, int last) {
    if (first >= 0) {
        changes_.firstRow = changes_.firstRow < 0 ? first : std::min(changes_.firstRow, first);
        changes_.lastRow = std::max(changes_.lastRow, last);
    }
    if (!pending_) {
        // Set before the call, so that a change made by the listener itself does not call it again
        // while this one is still pending.
        pending_ = true;
        if (listener_) listener_();
    }
}

void CellTable::SwapContents(CellTable& other) {
    // Swapping the tables swaps every member, listeners included, so both are taken out first and
    // returned to their own tables.
    auto mine = std::move(listener_);
    auto theirs = std::move(other.listener_);
    const int myCount = RowCount();
    const int theirCount = other.RowCount();
    std::swap(*this, other);
    listener_ = std::move(mine);
    other.listener_ = std::move(theirs);
    // Each table keeps its own former count: with 5 rows here and 8 there, this one now holds 8
    // and reports 5 as the old count. Clearing pending_ makes both Touch calls notify, even for a
    // table left with no rows.
    changes_ = Changes{myCount, -1, -1};
    other.changes_ = Changes{theirCount, -1, -1};
    pending_ = other.pending_ = false;
    Touch(RowCount() > 0 ? 0 : -1, RowCount() - 1);
    other.Touch(other.RowCount() > 0 ? 0 : -1, other.RowCount() - 1);
}
