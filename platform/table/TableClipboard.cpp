#include "TableClipboard.h"

#include "CodePage.h"

namespace table_clipboard {

bool NeedsQuotes(std::string_view cell) { return cell.find_first_of("\t\n\r\"") != std::string_view::npos; }

}  // namespace table_clipboard

namespace {

// Reads the text's cells into Cell (a std::string, or a counter of its
// characters), giving each to endCell(cell) and marking each row's end with
// endRow(): one reading for TextToRows and for MeasureTextRows.
template <class Cell, class EndCell, class EndRow>
void ReadRows(std::string_view text, EndCell endCell, EndRow endRow) {
    Cell cell;
    size_t i = 0;
    const size_t n = text.size();
    const auto end = [&] {
        endCell(cell);
        cell = Cell();
    };
    while (i < n) {
        // One cell, then its separator.
        if (text[i] == '"') {
            // Quoted: up to the quote that is not doubled. A quote that
            // closes nothing (no closing quote at all) is kept as text.
            size_t j = i + 1;
            Cell quoted;
            bool closed = false;
            while (j < n) {
                if (text[j] == '"') {
                    if (j + 1 < n && text[j + 1] == '"') {
                        quoted += '"';
                        j += 2;
                        continue;
                    }
                    closed = true;
                    ++j;
                    break;
                }
                quoted += text[j++];
            }
            if (closed) {
                cell = std::move(quoted);
                i = j;
            }
        }
        // Unquoted text, or what follows a closing quote, up to the separator.
        while (i < n && text[i] != '\t' && text[i] != '\n' && !(text[i] == '\r' && i + 1 < n && text[i + 1] == '\n'))
            cell += text[i++];
        end();
        if (i == n) {
            endRow();
            break;
        }
        if (text[i] == '\t') {
            ++i;
            if (i == n) {  // a tab at the very end leaves one empty cell
                end();
                endRow();
            }
            continue;
        }
        i += text[i] == '\r' ? 2 : 1;
        endRow();
    }
}

struct CellLength {
    size_t n = 0;
    CellLength& operator+=(char) {
        ++n;
        return *this;
    }
};

}  // namespace

TextRowsSize MeasureTextRows(std::string_view text) {
    TextRowsSize size;
    ReadRows<CellLength>(
        text,
        [&](const CellLength& cell) {
            ++size.cells;
            // A cell grown a character at a time has room for twice its
            // length at most, and malloc adds its own header.
            if (cell.n > std::string().capacity()) size.longCellBytes += 2 * cell.n + 32;
        },
        [&] { ++size.rows; });
    return size;
}

TextRows TextToRows(std::string_view text, const TextRowsSize* size) {
    TextRows rows;
    const TextRowsSize measured = size ? *size : MeasureTextRows(text);
    rows.cells.reserve(measured.cells);
    rows.rowEnds.reserve(measured.rows);
    ReadRows<std::string>(
        text, [&](std::string& cell) { rows.cells.push_back(std::move(cell)); },
        [&] { rows.rowEnds.push_back(rows.cells.size()); });
    return rows;
}
