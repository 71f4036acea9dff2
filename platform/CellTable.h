#pragma once
// The texts of one string grid, with no widget in it: ColCount columns by
// RowCount rows of Windows-1251 cell texts.
//
// Each row keeps its cells packed in one string (a length, then the bytes,
// for every cell), so that a million rows of short texts take little memory
// and whole rows move without copying their texts. An empty row fits the
// string's inline buffer and allocates nothing.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "SysUtils.h"

class CellTable {
public:
    CellTable(int colCount, int rowCount);

    int ColCount() const { return colCount_; }
    int RowCount() const { return static_cast<int>(rows_.size()); }

    // Rows are added or cut off at the end only; rows below both the old and
    // the new count keep their texts. Added rows are empty.
    void SetRowCount(int rowCount);

    AnsiString Cells(int col, int row) const { return AnsiString(CellView(col, row)); }
    // The same text without a copy; valid until the row next changes.
    std::string_view CellView(int col, int row) const;
    void SetCells(int col, int row, std::string_view text);

    // Every cell of a row at once, in column order, for commands that fill or
    // read whole rows; `cells` holds ColCount() texts, which may be views of
    // the row being written. The views that RowCells gives are valid until
    // the row next changes.
    void SetRow(int row, std::span<const std::string_view> cells);
    void RowCells(int row, std::span<std::string_view> cells) const;

    // Row `row` takes the texts of `sourceRow` of a table with as many columns.
    void CopyRowFrom(const CellTable& source, int sourceRow, int row);

    // Whole-row moves for the commands that reorder or remove rows.
    void SwapRows(int a, int b);
    // Removes one row; the rows after it move up by one.
    void EraseRow(int row);
    // Rows first .. first + order.size() - 1 take, in turn, the rows whose
    // indexes `order` lists (a permutation of that same range).
    void PermuteRows(int first, std::span<const int> order);

    // Rows from `first` on are replaced by those of `source` (same column
    // count), whose row count this table takes; rows below `first` stay.
    // Both tables hold at least `first` rows.
    // Lets a reader fill a table of its own and put it in place only once it
    // has read everything.
    void ReplaceRowsFrom(int first, CellTable&& source);

    // What has changed since the last call, for the view that shows the table.
    struct Changes {
        int oldRowCount = 0;  // the row count at the last call
        int firstRow = -1;    // rows firstRow .. lastRow may hold new texts;
        int lastRow = -1;     // -1 when none does
        bool Any(int rowCount) const { return firstRow >= 0 || oldRowCount != rowCount; }
    };
    Changes TakeChanges();
    // Called once when the first change after TakeChanges is made.
    void SetChangeListener(std::function<void()> listener) { listener_ = std::move(listener); }

private:
    void Touch(int first, int last);

    int colCount_;
    std::string emptyRow_;
    std::vector<std::string> rows_;
    Changes changes_;
    bool pending_ = false;
    std::function<void()> listener_;
};
