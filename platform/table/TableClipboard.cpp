#include "TableClipboard.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstring>
#include <optional>

#include "CodePage.h"
#include "Parallel.h"

namespace table_clipboard {

bool NeedsQuotes(std::string_view cell) {
    // Not find_first_of, which calls memchr on the four for every letter.
    return std::any_of(cell.begin(), cell.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == '"'; });
}

}  // namespace table_clipboard

namespace {

// Reads the row that starts at text[i] (i < text.size()) and returns where
// the next one starts. Each cell goes to cell(quoted, plain): its text is
// `quoted` with its doubled quotes made single (what lies between its
// opening quote and the one that closes it, if it has both), then `plain`.
template <class Cell>
size_t ReadRow(std::string_view text, size_t i, Cell&& cell) {
    const size_t n = text.size();
    for (;;) {
        std::string_view quoted;
        if (text[i] == '"') {
            size_t j = text.find('"', i + 1);
            while (j != std::string_view::npos && j + 1 < n && text[j + 1] == '"') j = text.find('"', j + 2);
            if (j != std::string_view::npos) {
                quoted = text.substr(i + 1, j - i - 1);
                i = j + 1;
            }
        }
        const size_t start = i;
        while (i < n) {
            const char c = text[i];
            if (c == '\t' || c == '\n' || (c == '\r' && i + 1 < n && text[i + 1] == '\n')) break;
            ++i;
        }
        cell(quoted, text.substr(start, i - start));
        if (i == n) return n;
        if (text[i] == '\t') {
            if (++i == n) {  // a tab at the very end leaves one empty cell
                cell(std::string_view(), std::string_view());
                return n;
            }
            continue;
        }
        return i + (text[i] == '\r' ? 2 : 1);
    }
}

// Counts the rows that start in text[from, bound), the first at `from`;
// `end` is where the row after the last of them starts.
int CountRows(std::string_view text, size_t from, size_t bound, size_t& end) {
    bound = std::min(bound, text.size());
    // Without a quote every newline ends a row, and the rows end at `bound`,
    // which is the text's end or follows a newline: counted at memchr's pace.
    if (from < bound && text.substr(from, bound - from).find('"') == std::string_view::npos) {
        end = bound;
        // memchr a row: std::count goes a byte at a time.
        int newlines = 0;
        for (const char *at = text.data() + from, *stop = text.data() + bound;
             (at = static_cast<const char*>(std::memchr(at, '\n', size_t(stop - at)))); ++at)
            ++newlines;
        return newlines + (text[bound - 1] != '\n' ? 1 : 0);
    }
    int rows = 0;
    const auto none = [](std::string_view, std::string_view) {};
    for (end = from; end < bound && end < text.size(); ++rows) end = ReadRow(text, end, none);
    return rows;
}

// ForEachPart's range for a text: its bytes, or units of several bytes for
// a text beyond an int.
size_t SplitUnit(size_t bytes) { return bytes / INT_MAX + 1; }

// The Windows-1251 bytes of a code point of two UTF-8 bytes, by its 11
// bits, 0 for none: Cyrillic texts are mostly such letters.
const std::array<unsigned char, 2048>& TwoByteTable() {
    static const std::array<unsigned char, 2048> table = [] {
        std::array<unsigned char, 2048> t{};
        for (char32_t cp = 0x80; cp < 0x800; ++cp) t[cp] = UnicodeToCp1251(cp).value_or(0);
        return t;
    }();
    return table;
}

// Turns the UTF-8 at [from, end) into Windows-1251 at `to`, which may be
// `from` itself (the bytes never grow), and returns its end; nullptr for a
// character that the code page lacks or for malformed UTF-8, as Utf8ToAnsi.
char* ToCp1251(const char* from, const char* end, char* to) {
    const auto& two = TwoByteTable();
    while (from < end) {
        const auto lead = static_cast<unsigned char>(*from);
        if (lead < 0x80) {
            if (lead == 0) return nullptr;
            *to++ = static_cast<char>(lead);
            ++from;
            continue;
        }
        const auto cont = [&](int k) {
            return from + k < end && (static_cast<unsigned char>(from[k]) & 0xC0) == 0x80
                       ? char32_t(static_cast<unsigned char>(from[k]) & 0x3F)
                       : char32_t(0x110000);
        };
        char32_t cp = 0x110000;
        int length = 0;
        if ((lead & 0xE0) == 0xC0) {
            if (const char32_t c1 = cont(1); c1 < 0x40) {
                const unsigned char b = two[((lead & 0x1F) << 6) | c1];
                if (!b) return nullptr;
                *to++ = static_cast<char>(b);
                from += 2;
                continue;
            }
            return nullptr;
        } else if ((lead & 0xF0) == 0xE0) {
            const char32_t c1 = cont(1), c2 = cont(2);
            if (c1 < 0x40 && c2 < 0x40) cp = ((lead & 0x0F) << 12) | (c1 << 6) | c2;
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return nullptr;
            length = 3;
        } else {
            return nullptr;  // four bytes: beyond U+FFFF, which Windows-1251 has nothing of
        }
        const std::optional<unsigned char> b = UnicodeToCp1251(cp);
        if (!b) return nullptr;
        *to++ = static_cast<char>(*b);
        from += length;
    }
    return to;
}

}  // namespace

TextRowSplit SplitTextRows(std::string_view text) {
    TextRowSplit split;
    const size_t n = text.size(), unit = SplitUnit(n);
    // A part's rows are those that start from the first newline of its
    // bytes on: the one before may be inside a quoted cell, and then the
    // part was counted from the wrong place and is counted again below.
    const auto rowStart = [&](size_t at) {
        if (at == 0 || at >= n) return std::min(at, n);
        const size_t newline = text.find('\n', at - 1);
        return newline == std::string_view::npos ? n : newline + 1;
    };
    std::vector<TextRowSplit::Part> parts(UsableCores());
    std::vector<size_t> bounds(parts.size());
    const int count = ForEachPart(0, static_cast<int>((n + unit - 1) / unit), [&](int part, int first, int last) {
        TextRowSplit::Part& p = parts[part];
        p.begin = rowStart(first * unit);
        bounds[part] = rowStart(last * unit);
        p.rows = CountRows(text, p.begin, bounds[part], p.end);
    });
    parts.resize(count);
    for (int k = 1; k < count; ++k) {
        TextRowSplit::Part& p = parts[k];
        if (p.begin != parts[k - 1].end) {
            p.begin = parts[k - 1].end;
            p.rows = CountRows(text, p.begin, bounds[k], p.end);
        }
        p.firstRow = parts[k - 1].firstRow + parts[k - 1].rows;
    }
    for (const TextRowSplit::Part& p : parts)
        if (p.rows > 0) split.parts.push_back(p);
    split.rows = parts.empty() ? 0 : parts.back().firstRow + parts.back().rows;
    return split;
}

PastedRows PackTextRows(std::string_view text, const TextRowSplit& split, const CellTable& table, int col, int row,
                        bool numberNewRows) {
    const int colCount = table.ColCount();
    const size_t room = static_cast<size_t>(colCount - col);
    struct Result {
        CellTable::PackedRows piece;
        PastedRows::Fault fault = PastedRows::Fault::None;
        size_t faultRow = 0, faultCol = 0;
    };
    std::vector<Result> results(split.parts.size());
    const auto pack = [&](size_t k) {
        const TextRowSplit::Part& part = split.parts[k];
        Result& result = results[k];
        const int first = row + part.firstRow, last = first + part.rows;
        const int kept = std::clamp(table.RowCount(), first, last);  // rows below it are the table's own
        // Room for the worst: every pasted cell a byte for its length in
        // place of its separator (ten for a long one), every other cell at
        // most as long as it is now, and a number for each new row.
        size_t bytes = part.end - part.begin + (part.end - part.begin) / 128 * 9 + 16 +
                       size_t(part.rows) * (colCount + 12);
        for (int r = first; r < kept; ++r) {
            // The first cell again, for one the table may keep apart.
            bytes += table.RowBytes(r) + table.Row(r).First().size() + CellCoding::kMaxLengthBytes;
        }
        result.piece.bytes.reset(new char[bytes]);  // untouched pages are never mapped
        result.piece.rows.reserve(part.rows);
        char* to = result.piece.bytes.get();
        std::vector<std::string_view> cells(colCount);
        std::string longCell;
        char number[16];
        size_t at = part.begin;
        for (int r = first; r < last; ++r) {
            if (r < kept) {
                table.RowCells(r, cells);
            } else {
                std::fill(cells.begin(), cells.end(), std::string_view());
                if (numberNewRows)
                    cells[0] = std::string_view(number, size_t(std::to_chars(number, number + 16, r).ptr - number));
            }
            for (int c = 0; c < col; ++c) to = CellTable::PackCell(to, cells[c]);
            size_t width = 0;
            std::optional<size_t> badCell;
            at = ReadRow(text, at, [&](std::string_view quoted, std::string_view plain) {
                if (width++ >= room || badCell) return;
                // The text goes after a byte for its length, which a text of
                // 128 bytes or more outgrows: it is packed again from a copy.
                char* const from = to + 1;
                char* end;
                if (quoted.empty()) {
                    end = ToCp1251(plain.data(), plain.data() + plain.size(), from);
                } else {
                    char* t = from;
                    for (size_t i = 0; i < quoted.size(); ++i) {
                        *t++ = quoted[i];
                        if (quoted[i] == '"') ++i;  // the second of a doubled quote
                    }
                    std::memcpy(t, plain.data(), plain.size());
                    end = ToCp1251(from, t + plain.size(), from);
                }
                if (!end) {
                    badCell = width - 1;
                    return;
                }
                const size_t length = size_t(end - from);
                if (length < 0x80) {
                    *to = static_cast<char>(length);
                    to = end;
                } else {
                    longCell.assign(from, length);
                    to = CellTable::PackCell(to, longCell);
                }
            });
            if (width > room || badCell) {
                result.fault = width > room ? PastedRows::Fault::TooWide : PastedRows::Fault::NotInCodePage;
                result.faultRow = size_t(r - row);
                result.faultCol = width > room ? room : *badCell;
                return;
            }
            for (size_t c = col + width; c < size_t(colCount); ++c) to = CellTable::PackCell(to, cells[c]);
            result.piece.rows.push_back(r);
        }
        result.piece.size = size_t(to - result.piece.bytes.get());
    };
    // Each part of the split is packed by the thread whose bytes it begins
    // in: the same split again gives each part its own thread.
    const size_t unit = SplitUnit(text.size());
    ForEachPart(0, static_cast<int>((text.size() + unit - 1) / unit), [&](int, int first, int last) {
        for (size_t k = 0; k < split.parts.size(); ++k)
            if (split.parts[k].begin >= first * unit && split.parts[k].begin < last * unit) pack(k);
    });
    PastedRows pasted;
    pasted.rows = split.rows;
    for (Result& result : results) {
        if (result.fault != PastedRows::Fault::None) {
            pasted.fault = result.fault;
            pasted.faultRow = result.faultRow;
            pasted.faultCol = result.faultCol;
            pasted.pieces.clear();
            return pasted;
        }
        pasted.pieces.push_back(std::move(result.piece));
    }
    return pasted;
}
