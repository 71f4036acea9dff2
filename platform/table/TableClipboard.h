#pragma once
// Blocks of cells as spreadsheets exchange them on the clipboard.
//
// Plain text: cells separated by a tab, every row ended by a newline, UTF-8.
// A cell that holds a tab, a newline, a carriage return or a double quote is
// written between double quotes, its quotes doubled, as spreadsheets write
// and read such cells. The HTML form is one table with a row per block row,
// its optional end tags (of cells and rows) left out: a million rows of eight
// cells take 46 MB less.

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "CellTable.h"
#include "CodePage.h"

// Columns firstCol .. lastCol of rows firstRow .. lastRow, all inclusive.
struct CellBlock {
    int firstCol = 0;
    int firstRow = 0;
    int lastCol = -1;
    int lastRow = -1;
};

// Appends the block to `out`, a std::string or any byte string with
// append(data, size) and push_back(char): written straight into the byte
// array a clipboard hands over, a million rows are not held twice.
template <class Out>
void AppendBlockText(Out& out, const CellTable& table, const CellBlock& block);
template <class Out>
void AppendBlockHtml(Out& out, const CellTable& table, const CellBlock& block);

inline std::string BlockToText(const CellTable& table, const CellBlock& block) {
    std::string out;
    AppendBlockText(out, table, block);
    return out;
}
inline std::string BlockToHtml(const CellTable& table, const CellBlock& block) {
    std::string out;
    AppendBlockHtml(out, table, block);
    return out;
}

// The rows of a pasted text, each the list of its cells in UTF-8. A newline
// or CR LF ends a row; a text that does not end with one still ends a row.
// Rows may have fewer cells than others.
struct TextRows {
    std::vector<std::string> cells;  // all cells, row after row
    std::vector<size_t> rowEnds;     // one past the last cell of each row
    size_t Rows() const { return rowEnds.size(); }
    size_t RowBegin(size_t row) const { return row == 0 ? 0 : rowEnds[row - 1]; }
};
// What TextToRows will make of a text, measured without keeping its cells:
// paste checks its memory with it before it builds anything.
struct TextRowsSize {
    size_t rows = 0;
    size_t cells = 0;
    size_t longCellBytes = 0;  // the heap that cells too long for std::string's own room take
};
TextRowsSize MeasureTextRows(std::string_view text);
// `size`, when given, is the text's MeasureTextRows, for room taken at once.
TextRows TextToRows(std::string_view text, const TextRowsSize* size = nullptr);

// ---- How blocks are written

namespace table_clipboard {

bool NeedsQuotes(std::string_view cell);

template <class Out>
void Append(Out& out, std::string_view text) {
    out.append(text.data(), text.size());
}

// Appends the UTF-8 of a Windows-1251 text, between double quotes and its
// quotes doubled when `quoted`, HTML's special characters escaped when `html`.
template <class Out>
void AppendUtf8(Out& out, std::string_view ansi, bool quoted, bool html) {
    if (quoted) out.push_back('"');
    for (char c : ansi) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            // Windows-1251 has no character beyond U+FFFF: two or three bytes of UTF-8.
            const char32_t u = Cp1251ToUnicode(byte);
            if (u < 0x800) {
                out.push_back(static_cast<char>(0xC0 | (u >> 6)));
            } else {
                out.push_back(static_cast<char>(0xE0 | (u >> 12)));
                out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
            }
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        } else if (quoted && c == '"') {
            Append(out, "\"\"");
        } else if (html && (c == '&' || c == '<' || c == '>' || c == '"' || c == '\n')) {
            Append(out, c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;" : "<br>");
        } else {
            out.push_back(c);
        }
    }
    if (quoted) out.push_back('"');
}

// Counts what a block's text would take, so that room for it is taken once.
struct Length {
    size_t bytes = 0;
    void append(const char*, size_t n) { bytes += n; }
    void push_back(char) { ++bytes; }
};

// Writes into room already taken, as much as Length counted: every byte is
// written once, straight where the reader gets it.
struct Room {
    char* to;
    void append(const char* text, size_t n) {
        std::memcpy(to, text, n);
        to += n;
    }
    void push_back(char c) { *to++ = c; }
};

}  // namespace table_clipboard

template <class Out>
void AppendBlockText(Out& out, const CellTable& table, const CellBlock& block) {
    using namespace table_clipboard;
    for (int r = block.firstRow; r <= block.lastRow; ++r) {
        for (int c = block.firstCol; c <= block.lastCol; ++c) {
            if (c > block.firstCol) out.push_back('\t');
            const std::string_view cell = table.CellView(c, r);
            AppendUtf8(out, cell, NeedsQuotes(cell), false);
        }
        out.push_back('\n');
    }
}

template <class Out>
void AppendBlockHtml(Out& out, const CellTable& table, const CellBlock& block) {
    using namespace table_clipboard;
    // No line breaks between rows either: a reader would take one for a
    // space at the end of the row's last cell.
    Append(out, "<meta charset=\"utf-8\"><table>");
    for (int r = block.firstRow; r <= block.lastRow; ++r) {
        Append(out, "<tr>");
        for (int c = block.firstCol; c <= block.lastCol; ++c) {
            Append(out, "<td>");
            AppendUtf8(out, table.CellView(c, r), false, true);
        }
    }
    Append(out, "</table>\n");
}
