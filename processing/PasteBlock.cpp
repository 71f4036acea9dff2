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

int PasteBlock(CellTable& applicants, int col, int row, TextRows& block) {
    const size_t room = static_cast<size_t>(applicants.ColCount() - col);
    // Everything is checked and converted before the first cell changes.
    std::vector<std::string>& texts = block.cells;
    for (size_t r = 0; r < block.Rows(); ++r) {
        const size_t begin = block.RowBegin(r);
        if (block.rowEnds[r] - begin > room)
            Refuse("блок шире, чем столбцы справа от текущей ячейки", r, room);
        for (size_t i = begin; i < block.rowEnds[r]; ++i) {
            std::optional<AnsiString> text = Utf8ToAnsi(texts[i]);
            if (!text) Refuse("в ячейке есть знак, которого нет в кодировке Windows-1251", r, i - begin);
            texts[i] = std::move(*text);
        }
    }
    const int rows = static_cast<int>(block.Rows());
    const int oldCount = applicants.RowCount();
    if (row + rows > oldCount) {
        applicants.SetRowCount(row + rows);
        for (int r = oldCount; r < row + rows; ++r) applicants.SetCells(kNumberCol, r, IntToStr(r));
    }
    std::vector<std::string_view> cells(applicants.ColCount());
    for (int r = 0; r < rows; ++r) {
        applicants.RowCells(row + r, cells);
        const size_t begin = block.RowBegin(r);
        for (size_t i = begin; i < block.rowEnds[r]; ++i) cells[col + (i - begin)] = texts[i];
        applicants.SetRow(row + r, cells);
    }
    return rows;
}

int64_t PasteGrowthEstimate(const TextRowsSize& size, size_t textBytes) {
    // A table row: its packed texts (Windows-1251 takes no more than UTF-8)
    // and a length byte per cell, written twice for a row it adds (numbered,
    // then filled), its pointer, and about 8 bytes in the grid.
    constexpr int64_t kPerRow = 2 * 16 + 8 + 8;
    const int64_t cells = int64_t(size.cells * sizeof(std::string) + size.longCellBytes + size.rows * sizeof(size_t));
    return cells + int64_t(textBytes) + int64_t(size.rows) * kPerRow + (2 << 20);
}
