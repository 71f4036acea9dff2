#pragma once
// TStringGrid: a table view over a CellTable. Row 0 is shown as the column
// headings and column 0 as the row headings, so both stay in view when the
// table scrolls and can be neither selected nor edited.

#include <QTableView>
#include <functional>
#include <initializer_list>
#include <memory>

#include "CellTable.h"
#include "Commands.h"
#include "TableClipboard.h"

enum TGridOption : unsigned {
    goFixedVertLine = 1u << 0,
    goFixedHorzLine = 1u << 1,
    goVertLine = 1u << 2,
    goHorzLine = 1u << 3,
    goRangeSelect = 1u << 4,
    goColSizing = 1u << 5,
    goEditing = 1u << 6,
};
using TGridOptions = unsigned;
constexpr TGridOptions kDefaultGridOptions = goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine | goRangeSelect;

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

class TStringGrid : public QTableView, public CommandView {
public:
    explicit TStringGrid(QWidget* parent);
    ~TStringGrid() override;

    AnsiString Cells(int col, int row) const { return table_->Cells(col, row); }
    void SetCells(int col, int row, std::string_view text) { table_->SetCells(col, row, text); }
    int RowCount() const { return table_->RowCount(); }
    void SetRowCount(int rowCount) { table_->SetRowCount(rowCount); }
    int ColCount() const { return table_->ColCount(); }
    // The row of the current cell: a data row whenever the table has one.
    int Row() const;
    // The texts themselves, for the commands that work on a whole table.
    CellTable& Table() { return *table_; }

    // Settings of the window description.
    void SetColCount(int colCount);
    void SetOptions(TGridOptions options);
    void SetDefaultColWidth(int width);
    void SetColWidths(std::initializer_list<int> widths);
    void SetScrollBars(TScrollStyle style);
    TGridOptions Options() const { return options_; }
    int ColWidths(int col) const;

    // Hands what is typed in an open cell editor to the table and closes it.
    void CommitEdit() override;
    // Shows what the table's texts and row count have become since the last
    // call; one model signal per kind of change, however many cells changed.
    void Refresh() override;

    // ---- Blocks and the history, on keys that act while no cell editor is
    // open (in the editor they keep their meaning for its text).
    // Ctrl+C puts the selected block of data cells on the clipboard, or the
    // current cell when no block is selected. Ctrl+V, Ctrl+Z and Ctrl+Y or
    // Ctrl+Shift+Z run these, when set.
    std::function<void()> OnPaste;
    std::function<void()> OnUndo;
    std::function<void()> OnRedo;
    // Runs `write`, the cell editor's writing of what was typed into cell
    // (col, row), when set: lets the owner see the cell before and after.
    std::function<void(int col, int row, const std::function<void()>& write)> OnCellEdit;
    // The column of the current cell: a data column whenever there is one.
    int Col() const;
    void SetCurrentCell(int col, int row);
    CellBlock SelectedBlock() const;
    void CopySelection() const;

private:
    class Model;
    void NewTable(int colCount, int rowCount);
    void AddBlockKeys();

    std::unique_ptr<CellTable> table_;
    Model* model_ = nullptr;
    TGridOptions options_ = kDefaultGridOptions;
    int defaultColWidth_ = 64;
};
