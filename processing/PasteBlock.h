#pragma once
// Paste: a block of texts written into the applicant table.

#include "CellTable.h"
#include "TableClipboard.h"

#include <cstdint>
#include <string_view>

// Reads the rows of `text` (UTF-8) as a block to write from cell (col, row)
// rightwards and downwards, rows added at the end as needed, each numbered
// as Add row numbers it. The table is only read.
PastedRows ReadPasteBlock(std::string_view text, const TextRowSplit& split, const CellTable& applicants, int col,
                          int row);

// Writes a block that ReadPasteBlock read from this table's (col, row). A
// block wider than the columns from `col` to the last, or a cell that
// Windows-1251 cannot hold, is refused as a whole with an Exception that
// names the block's row and column; the table is then as it was. Gives the
// number of table rows written.
int PasteBlock(CellTable& applicants, int row, PastedRows& block);

// What pasting `text`, whose rows `split` found, at `row` makes the process
// grow by beside the text itself: the new rows it packs, the table's row
// array, and the old rows that the undo step keeps.
int64_t PasteGrowthEstimate(const CellTable& applicants, int row, const TextRowSplit& split, size_t textBytes);
