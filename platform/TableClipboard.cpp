#include "TableClipboard.h"

#include "CodePage.h"

namespace table_clipboard {

bool NeedsQuotes(std::string_view cell) { return cell.find_first_of("\t\n\r\"") != std::string_view::npos; }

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
