/*
 * Writes a block of UTF-8 texts into the table in two passes. The first checks widths and converts
 * every cell into `texts`, the second grows the table and writes row by row. A refusal can only
 * come from the first pass, before the table is touched.
 */
#include "PasteBlock.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "CodePage.h"

namespace {

constexpr int kNumberCol = 0;

[[noreturn]] void Refuse(const char* why, size_t row, size_t col) {
    throw Exception("Вставка не выполнена: " + std::string(why) + " (строка " + std::to_string(row + 1) +
                    ", столбец " + std::to_string(col + 1) + " вставляемого блока).");
}

}  // namespace

int PasteBlock(CellTable& applicants, int col, int row, const TextRows& block) {
    const size_t room = static_cast<size_t>(applicants.ColCount() - col);
    // Everything is checked and converted before the first cell changes.
    std::vector<AnsiString> texts(block.cells.size());
    for (size_t r = 0; r < block.Rows(); ++r) {
        const size_t begin = block.RowBegin(r);
        // With 9 columns and `col` 7, `room` is 2; a block row of 3 cells is refused at index 2,
        // reported as column 3.
        if (block.rowEnds[r] - begin > room)
            Refuse("блок шире, чем столбцы справа от текущей ячейки", r, room);
        for (size_t i = begin; i < block.rowEnds[r]; ++i) {
            std::optional<AnsiString> text = Utf8ToAnsi(block.cells[i]);
            if (!text) Refuse("в ячейке есть знак, которого нет в кодировке Windows-1251", r, i - begin);
            texts[i] = std::move(*text);
        }
    }
    const int rows = static_cast<int>(block.Rows());
    const int oldCount = applicants.RowCount();
    if (row + rows > oldCount) {
        applicants.SetRowCount(row + rows);
        // Numbered before the block is written, so a block that covers column 0 replaces these
        // numbers.
        for (int r = oldCount; r < row + rows; ++r) applicants.SetCells(kNumberCol, r, IntToStr(r));
    }
    std::vector<std::string_view> cells(applicants.ColCount());
    for (int r = 0; r < rows; ++r) {
        applicants.RowCells(row + r, cells);
        const size_t begin = block.RowBegin(r);
        // Cells outside the block keep the views that RowCells gave.
        for (size_t i = begin; i < block.rowEnds[r]; ++i) cells[col + (i - begin)] = texts[i];
        applicants.SetRow(row + r, cells);
    }
    return rows;
}
