#pragma once
// The row commands New, Add row and Delete row.

#include "CellTable.h"

// New: both tables down to the header row and row 1, whose cells 1 to 8 are
// emptied; the number cells of row 1 keep their texts.
void NewTables(CellTable& applicants, CellTable& selection);

// Add row: appends one row numbered by its own index; writes no other cell.
void AddRow(CellTable& applicants);

// Delete row: removes `currentRow` (the grid's Row, a row of the table), moves
// the later rows up and numbers every row from `currentRow` down by its new
// index. Does nothing while the table has one data row or none.
void DeleteRow(CellTable& applicants, int currentRow);
