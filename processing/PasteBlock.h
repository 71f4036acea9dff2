#pragma once
// Paste: a block of texts written into the applicant table.

#include "CellTable.h"
#include "TableClipboard.h"

// Writes the rows of `block` (UTF-8 cells) from cell (col, row) rightwards
// and downwards, adding rows at the end as needed, each numbered as Add row
// numbers it. A block wider than the columns from `col` to the last, or a
// cell that Windows-1251 cannot hold, is refused as a whole with an
// Exception that names the block's row and column; the table is then as it
// was. Gives the number of table rows written.
int PasteBlock(CellTable& applicants, int col, int row, const TextRows& block);
