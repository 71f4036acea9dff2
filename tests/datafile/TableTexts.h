#pragma once
// Small tables for the data file tests, written in UTF-8 and stored as the
// program stores them, in Windows-1251.

#include <array>
#include <string>
#include <vector>

#include "CellTable.h"
#include "CodePage.h"

using RowTexts = std::array<std::string, 9>;

// A header row, then one data row per entry.
inline CellTable MakeTable(const std::vector<RowTexts>& rows) {
    CellTable table(9, static_cast<int>(rows.size()) + 1);
    for (int col = 0; col < 9; ++col) table.SetCells(col, 0, "H" + std::to_string(col));
    for (size_t r = 0; r < rows.size(); ++r)
        for (int col = 0; col < 9; ++col) table.SetCells(col, static_cast<int>(r) + 1, Ansi(rows[r][col]));
    return table;
}

// Every cell, row by row, as the table holds it.
inline std::vector<std::vector<std::string>> RowsOf(const CellTable& table) {
    std::vector<std::vector<std::string>> rows(table.RowCount());
    for (int row = 0; row < table.RowCount(); ++row)
        for (int col = 0; col < table.ColCount(); ++col) rows[row].push_back(table.Cells(col, row));
    return rows;
}
