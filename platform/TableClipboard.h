#pragma once
// Blocks of cells as spreadsheets exchange them on the clipboard.
//
// Plain text: cells separated by a tab, every row ended by a newline, UTF-8.
// A cell that holds a tab, a newline, a carriage return or a double quote is
// written between double quotes, its quotes doubled, as spreadsheets write
// and read such cells. The HTML form is one table with a row per block row.

#include <string>
#include <string_view>
#include <vector>

#include "CellTable.h"

// Columns firstCol .. lastCol of rows firstRow .. lastRow, all inclusive.
struct CellBlock {
    int firstCol = 0;
    int firstRow = 0;
    int lastCol = -1;
    int lastRow = -1;
};

std::string BlockToText(const CellTable& table, const CellBlock& block);
std::string BlockToHtml(const CellTable& table, const CellBlock& block);

// The rows of a pasted text, each the list of its cells in UTF-8. A newline
// or CR LF ends a row; a text that does not end with one still ends a row.
// Rows may have fewer cells than others.
struct TextRows {
    std::vector<std::string> cells;  // all cells, row after row
    std::vector<size_t> rowEnds;     // one past the last cell of each row
    size_t Rows() const { return rowEnds.size(); }
    size_t RowBegin(size_t row) const { return row == 0 ? 0 : rowEnds[row - 1]; }
};
TextRows TextToRows(std::string_view text);
