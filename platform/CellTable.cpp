/*
 * Keeps grid texts with each row packed into one string, a length before every cell's bytes, so
 * reaching a cell means walking the lengths of those before it. Single-cell methods decode and
 * rewrite that packing, while row moves shift whole strings without looking inside. Changes end in
 * Touch, which widens one range of dirty rows and calls the listener once until TakeChanges hands
 * the range over.
 */
#include "CellTable.h"

#include <algorithm>
#include <cassert>

namespace {

// Cell lengths are stored as base-128 varints: one byte for texts below 128.
void PutLength(std::string& out, size_t n) {
    // The low seven bits go first, and a set high bit says that another byte follows: 300 becomes
    // the bytes AC 02.
    while (n >= 0x80) {
        out += static_cast<char>(0x80 | (n & 0x7F));
        n >>= 7;
    }
    out += static_cast<char>(n);
}

size_t GetLength(const std::string& blob, size_t& at) {
    size_t n = 0;
    for (int shift = 0;; shift += 7) {
        const auto b = static_cast<unsigned char>(blob[at++]);
        n |= size_t(b & 0x7F) << shift;
        if (b < 0x80) return n;
    }
}

// The offset of cell `col`'s length prefix within a packed row.
size_t CellOffset(const std::string& blob, int col) {
    size_t at = 0;
    // The right side of += is evaluated first, so `at` is already past the prefix when the text's
    // length is added, and lands on the next cell's prefix.
    for (int c = 0; c < col; ++c) at += GetLength(blob, at);
    return at;
}

}  // namespace

// A zero byte is the length of an empty cell, so an empty row is one such byte per column. rows_
// copies emptyRow_, which must stay declared before it.
CellTable::CellTable(int colCount, int rowCount)
    : colCount_(colCount), emptyRow_(colCount, '\0'), rows_(rowCount, emptyRow_) {
    changes_.oldRowCount = rowCount;
}

void CellTable::SetRowCount(int rowCount) {
    assert(rowCount >= 0);
    const int old = RowCount();
    if (rowCount == old) return;
    rows_.resize(rowCount, emptyRow_);
    // Added rows are marked dirty. A cut marks none, hence the -1, but still notifies the
    // listener; the new count then differs from oldRowCount.
    if (rowCount > old) Touch(old, rowCount - 1);
    else Touch(-1, -1);
}

std::string_view CellTable::CellView(int col, int row) const {
    assert(col >= 0 && col < colCount_ && row >= 0 && row < RowCount());
    const std::string& blob = rows_[row];
    size_t at = CellOffset(blob, col);
    const size_t n = GetLength(blob, at);
    return std::string_view(blob).substr(at, n);
}

void CellTable::SetCells(int col, int row, std::string_view text) {
    assert(col >= 0 && col < colCount_ && row >= 0 && row < RowCount());
    std::string& blob = rows_[row];
    if (text.data() >= blob.data() && text.data() < blob.data() + blob.size()) {
        // The copy has its own storage, so the nested call passes the check above and goes no
        // deeper.
        const std::string copy(text);  // a text of this very row moves below
        SetCells(col, row, copy);
        return;
    }
    const size_t start = CellOffset(blob, col);
    size_t at = start;
    const size_t oldSize = GetLength(blob, at) + (at - start);
    std::string prefix;
    PutLength(prefix, text.size());
    const size_t newSize = prefix.size() + text.size();
    if (newSize > oldSize) blob.insert(start + oldSize, newSize - oldSize, '\0');
    else if (newSize < oldSize) blob.erase(start + newSize, oldSize - newSize);
    std::copy(prefix.begin(), prefix.end(), blob.begin() + start);
    std::copy(text.begin(), text.end(), blob.begin() + start + prefix.size());
    Touch(row, row);
}

void CellTable::SetRow(int row, std::span<const std::string_view> cells) {
    assert(static_cast<int>(cells.size()) == colCount_ && row >= 0 && row < RowCount());
    // Packed aside first, since the texts may be views of this very row; the
    // row then keeps its own storage when the new texts fit it.
    static thread_local std::string packed;
    packed.clear();
    for (std::string_view cell : cells) {
        PutLength(packed, cell.size());
        packed.append(cell);
    }
    std::string& blob = rows_[row];
    if (packed.size() <= blob.capacity()) blob.assign(packed);
    else blob = std::string(packed);  // sized exactly: a million rows leave no slack
    Touch(row, row);
}

void CellTable::RowCells(int row, std::span<std::string_view> cells) const {
    assert(static_cast<int>(cells.size()) == colCount_ && row >= 0 && row < RowCount());
    const std::string& blob = rows_[row];
    size_t at = 0;
    for (std::string_view& cell : cells) {
        const size_t n = GetLength(blob, at);
        cell = std::string_view(blob).substr(at, n);
        at += n;
    }
}

void CellTable::CopyRowFrom(const CellTable& source, int sourceRow, int row) {
    assert(source.colCount_ == colCount_);
    rows_[row] = source.rows_[sourceRow];
    Touch(row, row);
}

// Changes holds a single range, so swapping rows 2 and 9 marks everything from 2 to 9.
void CellTable::SwapRows(int a, int b) {
    std::swap(rows_[a], rows_[b]);
    Touch(std::min(a, b), std::max(a, b));
}

void CellTable::EraseRow(int row) {
    rows_.erase(rows_.begin() + row);
    Touch(row, RowCount() - 1);
}

void CellTable::PermuteRows(int first, std::span<const int> order) {
    if (order.empty()) return;
    std::vector<std::string> moved;
    moved.reserve(order.size());
    // All rows are set aside before any is put back, or a later index could name a row already
    // overwritten. With first 2 and order {4, 2, 3}, row 2 gets the old row 4, and rows 3 and 4
    // the old 2 and 3.
    for (int from : order) moved.push_back(std::move(rows_[from]));
    std::move(moved.begin(), moved.end(), rows_.begin() + first);
    Touch(first, first + static_cast<int>(order.size()) - 1);
}

void CellTable::ReplaceRowsFrom(int first, CellTable&& source) {
    assert(source.colCount_ == colCount_ && first <= RowCount() && first <= source.RowCount());
    // Our rows below `first` go into the source, and then the two swap: no
    // second array of a million rows is ever allocated.
    for (int r = 0; r < first; ++r) source.rows_[r] = std::move(rows_[r]);
    rows_.swap(source.rows_);
    source.rows_ = {};
    Touch(first, RowCount() - 1);
}

CellTable::Changes CellTable::TakeChanges() {
    Changes taken = changes_;
    // The next round is measured from the present row count, and clearing pending_ lets the
    // listener be called again.
    changes_ = Changes{RowCount(), -1, -1};
    pending_ = false;
    return taken;
}

void CellTable::Touch(int first, int last) {
    if (first >= 0) {
        changes_.firstRow = changes_.firstRow < 0 ? first : std::min(changes_.firstRow, first);
        changes_.lastRow = std::max(changes_.lastRow, last);
    }
    if (!pending_) {
        // Set before the call, so that a change made by the listener itself does not call it
        // again.
        pending_ = true;
        if (listener_) listener_();
    }
}
