#include "PasteBlock.h"

#include <algorithm>

#include "Parallel.h"

namespace {

[[noreturn]] void Refuse(const char* why, size_t row, size_t col) {
    throw Exception("Вставка не выполнена: " + std::string(why) + " (строка " + std::to_string(row + 1) +
                    ", столбец " + std::to_string(col + 1) + " вставляемого блока).");
}

}  // namespace

PastedRows ReadPasteBlock(std::string_view text, const TextRowSplit& split, const CellTable& applicants, int col,
                          int row) {
    return PackTextRows(text, split, applicants, col, row, true);
}

int PasteBlock(CellTable& applicants, int row, PastedRows& block) {
    if (block.fault == PastedRows::Fault::TooWide)
        Refuse("блок шире, чем столбцы справа от текущей ячейки", block.faultRow, block.faultCol);
    if (block.fault == PastedRows::Fault::NotInCodePage)
        Refuse("в ячейке есть знак, которого нет в кодировке Windows-1251", block.faultRow, block.faultCol);
    if (row + block.rows > applicants.RowCount()) applicants.SetRowCount(row + block.rows);
    applicants.AdoptPackedRows(block.pieces);
    block.pieces.clear();
    return block.rows;
}

int64_t PasteGrowthEstimate(const CellTable& applicants, int row, const TextRowSplit& split, size_t textBytes) {
    // A new row: its pasted texts (Windows-1251 takes no more than UTF-8),
    // a length byte for each other cell and its number, its place in the
    // pieces and in the row array, and about 8 bytes in the grid. A table
    // row it replaces: its cells copied into the new one and into the undo
    // step, about the table's average row each.
    const int64_t rows = split.rows;
    const int64_t replaced = std::clamp<int64_t>(applicants.RowCount() - row, 0, rows);
    size_t tableBytes = 0;
    applicants.ForEachBlock([&](const void*, size_t size) { tableBytes += size; });
    const int64_t averageRow = applicants.RowCount() > 0 ? int64_t(tableBytes) / applicants.RowCount() : 0;
    const int64_t perRow = applicants.ColCount() + 12 + 4 + 8 + 8;
    return int64_t(textBytes + textBytes / 128 * 9) + rows * perRow + replaced * 2 * averageRow + (2 << 20);
}
