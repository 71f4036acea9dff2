#include "TableClipboard.h"

#include "CodePage.h"

namespace table_clipboard {

bool NeedsQuotes(std::string_view cell) { return cell.find_first_of("\t\n\r\"") != std::string_view::npos; }

void ToUtf8(std::string& utf8, std::string_view ansi, bool quoted, bool html) {
    // Written through a pointer into room for the longest result: six bytes
    // a character ("&quot;") and the two quotes.
    utf8.resize(6 * ansi.size() + 2);
    char* to = utf8.data();
    const auto put = [&to](std::string_view text) {
        for (char c : text) *to++ = c;
    };
    if (quoted) *to++ = '"';
    for (char c : ansi) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            // Windows-1251 has no character beyond U+FFFF: two or three bytes of UTF-8.
            const char32_t u = Cp1251ToUnicode(byte);
            if (u < 0x800) {
                *to++ = static_cast<char>(0xC0 | (u >> 6));
            } else {
                *to++ = static_cast<char>(0xE0 | (u >> 12));
                *to++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            }
            *to++ = static_cast<char>(0x80 | (u & 0x3F));
        } else if (quoted && c == '"') {
            put("\"\"");
        } else if (html && (c == '&' || c == '<' || c == '>' || c == '"' || c == '\n')) {
            put(c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;" : "<br>");
        } else {
            *to++ = c;
        }
    }
    if (quoted) *to++ = '"';
    utf8.resize(to - utf8.data());
}

}  // namespace table_clipboard

TextRows TextToRows(std::string_view text) {
    TextRows rows;
    std::string cell;
    size_t i = 0;
    const size_t n = text.size();
    const auto endCell = [&] {
        rows.cells.push_back(std::move(cell));
        cell.clear();
    };
    while (i < n) {
        // One cell, then its separator.
        if (text[i] == '"') {
            // Quoted: up to the quote that is not doubled. A quote that
            // closes nothing (no closing quote at all) is kept as text.
            size_t j = i + 1;
            std::string quoted;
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
        endCell();
        if (i == n) {
            rows.rowEnds.push_back(rows.cells.size());
            break;
        }
        if (text[i] == '\t') {
            ++i;
            if (i == n) {  // a tab at the very end leaves one empty cell
                endCell();
                rows.rowEnds.push_back(rows.cells.size());
            }
            continue;
        }
        i += text[i] == '\r' ? 2 : 1;
        rows.rowEnds.push_back(rows.cells.size());
    }
    return rows;
}
