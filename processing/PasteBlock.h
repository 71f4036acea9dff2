#pragma once
// Paste: a block of texts written into the applicant table.

#include "CellTable.h"
#include "TableClipboard.h"

#include <cstdint>

// Writes the rows of `block` (UTF-8 cells) from cell (col, row) rightwards
// and downwards, adding rows at the end as needed, each numbered as Add row
// numbers it. A block wider than the columns from `col` to the last, or a
// cell that Windows-1251 cannot hold, is refused as a whole with an
// Exception that names the block's row and column; the table is then as it
// was. The block's cells are turned into Windows-1251 where they are, so
// that a million rows are not held twice. Gives the number of table rows
// written.
int PasteBlock(CellTable& applicants, int col, int row, TextRows& block);

// What pasting a text of `textBytes` bytes, which MeasureTextRows gave as
// `size`, makes the process grow by beside the text itself: its cells as
// TextToRows keeps them and the rows they add to the table.
int64_t PasteGrowthEstimate(const TextRowsSize& size, size_t textBytes);
