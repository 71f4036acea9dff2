#include "TableClipboard.h"

#include "CodePage.h"

namespace {

bool NeedsQuotes(std::string_view cell) { return cell.find_first_of("\t\n\r\"") != std::string_view::npos; }

void AppendQuoted(std::string& out, std::string_view utf8) {
    out += '"';
    for (char c : utf8) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void AppendHtmlEscaped(std::string& out, std::string_view utf8) {
    for (char c : utf8) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\n': out += "<br>"; break;
            default: out += c;
        }
    }
}

// The UTF-8 of a Windows-1251 text; ASCII, most of a table's bytes, as it is.
void AppendUtf8(std::string& out, std::string_view ansi) {
    size_t plain = 0;
    while (plain < ansi.size() && static_cast<unsigned char>(ansi[plain]) < 0x80) ++plain;
    if (plain == ansi.size()) out += ansi;
    else out += AnsiToUtf8(ansi);
}

}  // namespace

std::string BlockToText(const CellTable& table, const CellBlock& block) {
    std::string out;
    std::string utf8;
    for (int r = block.firstRow; r <= block.lastRow; ++r) {
        for (int c = block.firstCol; c <= block.lastCol; ++c) {
            if (c > block.firstCol) out += '\t';
            const std::string_view cell = table.CellView(c, r);
            if (NeedsQuotes(cell)) {
                utf8.clear();
                AppendUtf8(utf8, cell);
                AppendQuoted(out, utf8);
            } else {
                AppendUtf8(out, cell);
            }
        }
        out += '\n';
    }
    return out;
}

std::string BlockToHtml(const CellTable& table, const CellBlock& block) {
    std::string out = "<meta charset=\"utf-8\"><table>\n";
    std::string utf8;
    for (int r = block.firstRow; r <= block.lastRow; ++r) {
        out += "<tr>";
        for (int c = block.firstCol; c <= block.lastCol; ++c) {
            out += "<td>";
            utf8.clear();
            AppendUtf8(utf8, table.CellView(c, r));
            AppendHtmlEscaped(out, utf8);
            out += "</td>";
        }
        out += "</tr>\n";
    }
    out += "</table>\n";
    return out;
}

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
