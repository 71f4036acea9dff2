#pragma once
// Blocks of cells as spreadsheets exchange them on the clipboard.
//
// Plain text: cells separated by a tab, every row ended by a newline, UTF-8.
// A cell that holds a tab, a newline, a carriage return or a double quote is
// written between double quotes, its quotes doubled, as spreadsheets write
// and read such cells. The HTML form is one table with a row per block row,
// its optional end tags (of cells and rows) left out: a million rows of eight
// cells take 46 MB less.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "CellCoding.h"
#include "CellTable.h"
#include "CodePage.h"
#include "Parallel.h"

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

// The same, written on every core into one buffer of the exact size, which
// room(size) gives (a char*): each part of the rows is measured, then
// written straight into its own range of it.
template <class Alloc>
void WriteBlock(const CellTable& table, const CellBlock& block, bool html, Alloc room);

inline std::string BlockToText(const CellTable& table, const CellBlock& block) {
    std::string out;
    WriteBlock(table, block, false, [&](size_t size) {
        out.resize(size);
        return out.data();
    });
    return out;
}
inline std::string BlockToHtml(const CellTable& table, const CellBlock& block) {
    std::string out;
    WriteBlock(table, block, true, [&](size_t size) {
        out.resize(size);
        return out.data();
    });
    return out;
}

// ---- Paste
//
// A newline or CR LF ends a row; a text that does not end with one still
// ends a row. Rows may have fewer cells than others. A cell that begins with
// a double quote runs to the quote that closes it, its doubled quotes made
// single, and then on to its separator; a quote that closes nothing is text.
//
// The text is read in parts on every core (ForEachPart), twice: once for
// where its rows begin, so that paste knows their number and the table rows
// each part writes, then into the rows themselves, packed as the table keeps
// them, each cell turned into Windows-1251 as it is read.

// Where the rows of a pasted text lie: parts of it, each whole rows, in order.
struct TextRowSplit {
    struct Part {
        size_t begin = 0, end = 0;  // the part's bytes
        int firstRow = 0;           // its first row, counted in the block from 0
        int rows = 0;
    };
    std::vector<Part> parts;
    int rows = 0;
};
TextRowSplit SplitTextRows(std::string_view text);

// The rows of a pasted block, packed whole for CellTable::AdoptPackedRows,
// or the first fault that refuses the block (in row order, a row too wide
// before a character of its own): then there are no pieces.
struct PastedRows {
    enum class Fault { None, TooWide, NotInCodePage };
    std::vector<CellTable::PackedRows> pieces;
    int rows = 0;
    Fault fault = Fault::None;
    size_t faultRow = 0, faultCol = 0;  // in the block, from 0
};
// Reads the block that `split` found in `text` as written from cell (col,
// row) of `table`: each of its rows becomes the whole table row, the cells
// outside the block kept as they are, or, in a row past the table's end,
// empty but for column 0, which takes the row's number when
// `numberNewRows`. A row with more cells than the columns from `col` on is
// too wide; a cell that Windows-1251 cannot hold (or malformed UTF-8) is
// not in the code page. The table is only read.
PastedRows PackTextRows(std::string_view text, const TextRowSplit& split, const CellTable& table, int col, int row,
                        bool numberNewRows);

// ---- How blocks are written

namespace table_clipboard {

bool NeedsQuotes(std::string_view cell);

template <class Out>
void Append(Out& out, std::string_view text) {
    out.append(text.data(), text.size());
}

// The UTF-8 of each Windows-1251 byte: its length, then its bytes.
struct Utf8Bytes {
    char bytes[256][4];
    Utf8Bytes() {
        for (int b = 0; b < 256; ++b) {
            const char32_t u = Cp1251ToUnicode(static_cast<unsigned char>(b));
            char* to = bytes[b];
            // Windows-1251 has no character beyond U+FFFF: at most three bytes.
            if (u < 0x80) {
                *to++ = 1, *to++ = static_cast<char>(u);
            } else if (u < 0x800) {
                *to++ = 2, *to++ = static_cast<char>(0xC0 | (u >> 6)), *to++ = static_cast<char>(0x80 | (u & 0x3F));
            } else {
                *to++ = 3, *to++ = static_cast<char>(0xE0 | (u >> 12));
                *to++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F)), *to++ = static_cast<char>(0x80 | (u & 0x3F));
            }
        }
    }
};
inline const Utf8Bytes& Utf8Of() {
    static const Utf8Bytes table;
    return table;
}

// What AppendUtf8 writes of a cell, counted without writing it: the bytes
// each byte adds to the text, as text and as HTML, and those that make a
// cell of the text quoted.
struct Utf8Extra {
    unsigned char text[256], html[256];
    bool quotes[256];
    Utf8Extra() {
        for (int b = 0; b < 256; ++b) {
            text[b] = html[b] = static_cast<unsigned char>(Utf8Of().bytes[b][0] - 1);
            quotes[b] = b == '\t' || b == '\n' || b == '\r' || b == '"';
        }
        html['&'] = 4, html['<'] = 3, html['>'] = 3, html['"'] = 5, html['\n'] = 3;
    }
};
inline size_t Utf8Length(std::string_view ansi, bool html) {
    static const Utf8Extra extra;
    size_t bytes = ansi.size(), quotes = 0;
    bool quoted = false;
    for (char c : ansi) {
        const auto b = static_cast<unsigned char>(c);
        bytes += html ? extra.html[b] : extra.text[b];
        quoted |= extra.quotes[b];
        quotes += c == '"';
    }
    return !html && quoted ? bytes + 2 + quotes : bytes;
}

// The plain cells, those with no byte that text quotes or HTML escapes, are
// nearly all of a table; for them a byte's UTF-8 is one table look-up and
// one store of four bytes, without a branch on the byte.
constexpr unsigned char kQuotedInText = 1, kEscapedInHtml = 2;
struct Utf8Words {
    char bytes[256][4];           // the byte's UTF-8, then what the store may spill
    unsigned char length[256];    // how many of them are its own
    unsigned char special[256];   // kQuotedInText, kEscapedInHtml
    // Its length, plus 2^32 when it is special in the text (cost[0]) or in
    // HTML (cost[1]): one sum measures a cell and tells whether it is plain.
    uint64_t cost[2][256];
    Utf8Words() {
        for (int b = 0; b < 256; ++b) {
            length[b] = static_cast<unsigned char>(Utf8Of().bytes[b][0]);
            std::memcpy(bytes[b], Utf8Of().bytes[b] + 1, 3);
            bytes[b][3] = 0;
            special[b] = (b == '\t' || b == '\n' || b == '\r' || b == '"' ? kQuotedInText : 0) |
                         (b == '&' || b == '<' || b == '>' || b == '"' || b == '\n' ? kEscapedInHtml : 0);
            for (int html = 0; html < 2; ++html)
                cost[html][b] = length[b] + (special[b] & (html ? kEscapedInHtml : kQuotedInText) ? uint64_t(1) << 32 : 0);
        }
    }
};
inline const Utf8Words& Utf8WordsOf() {
    static const Utf8Words table;
    return table;
}

// A plain cell's UTF-8 length, or SIZE_MAX for one that is not plain.
inline size_t PlainUtf8Length(std::string_view ansi, unsigned char special) {
    const uint64_t* const cost = Utf8WordsOf().cost[special == kEscapedInHtml];
    uint64_t sum = 0;
    for (char c : ansi) sum += cost[static_cast<unsigned char>(c)];
    return sum >> 32 ? SIZE_MAX : size_t(sum);
}

// Writes a cell as plain at `to`, which has room for four bytes a byte of
// it, and returns its end, or nullptr for a cell that is not plain (the
// bytes written then mean nothing).
inline char* WritePlainUtf8(char* to, std::string_view ansi, unsigned char special) {
    const Utf8Words& u = Utf8WordsOf();
    unsigned char seen = 0;
    for (char c : ansi) {
        const auto b = static_cast<unsigned char>(c);
        std::memcpy(to, u.bytes[b], 4);
        to += u.length[b];
        seen |= u.special[b];
    }
    return seen & special ? nullptr : to;
}

// Appends the UTF-8 of a Windows-1251 text, between double quotes and its
// quotes doubled when `quoted`, HTML's special characters escaped when `html`.
template <class Out>
void AppendUtf8(Out& out, std::string_view ansi, bool quoted, bool html) {
    const Utf8Bytes& utf8 = Utf8Of();
    if (quoted) out.push_back('"');
    for (char c : ansi) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            // Byte by byte: a copy of a length known only here costs a call per letter.
            const char* bytes = utf8.bytes[static_cast<unsigned char>(c)];
            out.push_back(bytes[1]);
            out.push_back(bytes[2]);
            if (bytes[0] == 3) out.push_back(bytes[3]);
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
// written once, straight where the reader gets it. With `end`, where the
// room ends, plain cells far enough from it take the fast path.
struct Room {
    char* to;
    char* end = nullptr;
    void append(const char* text, size_t n) {
        std::memcpy(to, text, n);
        to += n;
    }
    void push_back(char c) { *to++ = c; }
};

constexpr std::string_view kHtmlHead = "<meta charset=\"utf-8\"><table>", kHtmlTail = "</table>\n";

// What the rows of a block that leaves out column 0 take as text or HTML.
// A row's cells lie one after another, each after its length: the costs of
// all their bytes less those of the lengths, in one walk over the row,
// instead of a short walk a cell whose end the processor mispredicts.
inline size_t MeasureRows(const CellTable& table, const CellBlock& block, bool html) {
    const uint64_t* const cost = Utf8WordsOf().cost[html];
    const size_t cellsPerRow = size_t(block.lastCol - block.firstCol + 1);
    const size_t perRow = html ? 4 + 4 * cellsPerRow : cellsPerRow;  // <tr> and each <td>, or the tabs and newline
    size_t bytes = 0;
    std::vector<std::string_view> cells(table.ColCount());
    for (int r = block.firstRow; r <= block.lastRow; ++r) {
        CellTable::RowReader row = table.Row(r);
        bytes += perRow;
        if (row.Empty()) continue;
        row.SkipTo(block.firstCol);  // column 0, the one a table may keep apart, is never read
        const char* const p = row.Bytes();
        const size_t from = row.Offset();
        size_t at = from;
        uint64_t lengths = 0, sum = 0;
        for (int c = block.firstCol; c <= block.lastCol; ++c) {
            const size_t start = at;
            const size_t n = CellCoding::ReadLength(p, at);
            for (size_t k = start; k < at; ++k) lengths += cost[static_cast<unsigned char>(p[k])];
            at += n;
        }
        for (size_t k = from; k < at; ++k) sum += cost[static_cast<unsigned char>(p[k])];
        sum -= lengths;
        if (sum >> 32) {  // a cell that is not plain
            table.RowCells(r, cells);
            for (int c = block.firstCol; c <= block.lastCol; ++c) bytes += Utf8Length(cells[c], html);
        } else {
            bytes += size_t(sum);
        }
    }
    return bytes;
}

// The block's rows as text or as HTML, without the HTML's head and tail.
template <class Out>
void AppendRows(Out& out, const CellTable& table, const CellBlock& block, bool html) {
    if constexpr (std::is_same_v<Out, Length>) {
        if (block.firstCol > 0) {
            out.bytes += MeasureRows(table, block, html);
            return;
        }
    }
    std::vector<std::string_view> cells(table.ColCount());
    for (int r = block.firstRow; r <= block.lastRow; ++r) {
        table.RowCells(r, cells);
        if (html) Append(out, "<tr>");
        for (int c = block.firstCol; c <= block.lastCol; ++c) {
            if (html) Append(out, "<td>");
            else if (c > block.firstCol) out.push_back('\t');
            const unsigned char special = html ? kEscapedInHtml : kQuotedInText;
            if constexpr (std::is_same_v<Out, Length>) {
                const size_t plain = PlainUtf8Length(cells[c], special);
                out.bytes += plain != SIZE_MAX ? plain : Utf8Length(cells[c], html);
                continue;
            } else if constexpr (std::is_same_v<Out, Room>) {
                if (out.end && size_t(out.end - out.to) >= cells[c].size() * 4 + 4) {
                    if (char* const end = WritePlainUtf8(out.to, cells[c], special)) {
                        out.to = end;
                        continue;
                    }
                }
            }
            AppendUtf8(out, cells[c], !html && NeedsQuotes(cells[c]), html);
        }
        if (!html) out.push_back('\n');
    }
}

}  // namespace table_clipboard

template <class Out>
void AppendBlockText(Out& out, const CellTable& table, const CellBlock& block) {
    table_clipboard::AppendRows(out, table, block, false);
}

template <class Out>
void AppendBlockHtml(Out& out, const CellTable& table, const CellBlock& block) {
    using namespace table_clipboard;
    // No line breaks between rows either: a reader would take one for a
    // space at the end of the row's last cell.
    Append(out, kHtmlHead);
    AppendRows(out, table, block, true);
    Append(out, kHtmlTail);
}

template <class Alloc>
void WriteBlock(const CellTable& table, const CellBlock& block, bool html, Alloc room) {
    using namespace table_clipboard;
    const auto rows = [&](auto& out, int first, int last) {
        CellBlock part = block;
        part.firstRow = first;
        part.lastRow = last - 1;
        AppendRows(out, table, part, html);
    };
    const int first = block.firstRow, last = std::max(block.lastRow + 1, first);
    std::vector<int> starts(UsableCores(), -1);
    std::vector<size_t> lengths(starts.size() + 1, 0);
    const int parts = ForEachPart(first, last, [&](int part, int from, int to) {
        Length length;
        rows(length, from, to);
        starts[part] = from;
        lengths[part + 1] = length.bytes;
    });
    const std::string_view head = html ? kHtmlHead : "", tail = html ? kHtmlTail : "";
    lengths[0] = head.size();
    for (int k = 1; k <= parts; ++k) lengths[k] += lengths[k - 1];  // now where each part begins
    char* const out = room(lengths[parts] + tail.size());
    std::memcpy(out, head.data(), head.size());
    std::memcpy(out + lengths[parts], tail.data(), tail.size());
    // The same range splits the same way again; should it not, one thread writes it all.
    std::atomic<bool> same{true};
    ForEachPart(first, last, [&](int part, int from, int to) {
        if (part >= parts || starts[part] != from) {
            same = false;
            return;
        }
        table_clipboard::Room into{out + lengths[part], out + lengths[part + 1]};
        rows(into, from, to);
    });
    if (!same) {
        table_clipboard::Room into{out + head.size(), out + lengths[parts]};
        rows(into, first, last);
    }
}
