#include "TableRows.h"

#include <cassert>

namespace {

constexpr int kNumberCol = 0;
constexpr int kLastDataCol = 8;

void EmptyDataCellsOfRow1(CellTable& table) {
    for (int c = 1; c <= kLastDataCol; ++c) table.SetCells(c, 1, "");
}

}  // namespace

void NewTables(CellTable& applicants, CellTable& selection) {
    applicants.SetRowCount(2);
    EmptyDataCellsOfRow1(applicants);
    selection.SetRowCount(2);
    EmptyDataCellsOfRow1(selection);
}

void AddRow(CellTable& applicants) {
    const int n = applicants.RowCount();
    applicants.SetRowCount(n + 1);
    applicants.SetCells(kNumberCol, n, IntToStr(applicants.RowCount() - 1));
}

void DeleteRow(CellTable& applicants, int currentRow) {
    if (applicants.RowCount() <= 2) return;
    assert(currentRow >= 0);
    const int lastRow = applicants.RowCount() - 1;
    if (currentRow >= lastRow) {
        // Nothing moves up; only the last row is cut off.
        applicants.SetRowCount(lastRow);
        return;
    }
    // Moving whole rows up is the same as copying columns 1 to 8 of each
    // later row up, since the number cells are then written from the new
    // indexes anyway; it only moves the rows once. The numbers are kept
    // beside the rows: a million rows renumbered are not a million rows written.
    applicants.EraseRow(currentRow);
    applicants.NumberRows(currentRow);
}
