#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CodePage.h"
#include "TableClipboard.h"

namespace {

using Cells = std::vector<std::vector<std::string>>;

Cells RowsOf(const TextRows& rows) {
    Cells cells;
    for (size_t r = 0; r < rows.Rows(); ++r)
        cells.emplace_back(rows.cells.begin() + rows.RowBegin(r), rows.cells.begin() + rows.rowEnds[r]);
    return cells;
}

CellTable TableOf(const Cells& rows) {
    CellTable table(3, static_cast<int>(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c)
            table.SetCells(static_cast<int>(c), static_cast<int>(r), Ansi(rows[r][c]));
    return table;
}

TEST(ClipboardText, ReadsWhatSpreadsheetsWrite) {
    struct Case {
        const char* name;
        std::string text;
        Cells rows;
    };
    const Case cases[] = {
        {"one cell", "Лида", {{"Лида"}}},
        {"one cell and its newline", "Лида\n", {{"Лида"}}},
        {"two rows of three", "a\tb\tc\nd\te\tf\n", {{"a", "b", "c"}, {"d", "e", "f"}}},
        {"CR LF rows", "a\tb\r\nc\td\r\n", {{"a", "b"}, {"c", "d"}}},
        {"empty cells", "\tb\t\n", {{"", "b", ""}}},
        {"an empty row between", "a\n\nb\n", {{"a"}, {""}, {"b"}}},
        {"quoted tab, newline and quote", "\"x\ty\"\t\"1\n2\"\t\"say \"\"hi\"\"\"\n",
         {{"x\ty", "1\n2", "say \"hi\""}}},
        {"quoted CR LF inside a cell", "\"a\r\nb\"\tc\r\n", {{"a\r\nb", "c"}}},
        {"a quote inside an unquoted cell", "5\" disk\tx\n", {{"5\" disk", "x"}}},
        {"an unclosed quote is text", "\"abc\tx", {{"\"abc", "x"}}},
        {"rows of different widths", "a\tb\nc\n", {{"a", "b"}, {"c"}}},
        // A tab ends a cell: one at the end of a row leaves an empty cell after it.
        {"a tab at the very end", "a\t", {{"a", ""}}},
        {"a tab alone", "\t", {{"", ""}}},
        {"a tab before the newline", "a\tb\t\n", {{"a", "b", ""}}},
        {"a tab before CR LF", "a\t\r\n", {{"a", ""}}},
        {"a tab ending each of two rows", "a\t\nb\t", {{"a", ""}, {"b", ""}}},
        {"a quoted cell with a tab, then a tab at the end", "\"a\tb\"\t", {{"a\tb", ""}}},
        {"a quoted cell ending in a tab, then a tab", "x\t\"y\t\"\t\n", {{"x", "y\t", ""}}},
    };
    for (const Case& c : cases) EXPECT_EQ(RowsOf(TextToRows(c.text)), c.rows) << c.name;
    EXPECT_EQ(TextToRows("").Rows(), 0u);
}

TEST(ClipboardText, WritesTabsNewlinesAndQuotesSoTheyReadBack) {
    const Cells rows = {{"Иванов", "Лида, ул. 1", "8"}, {"a\tb", "два\nстроки", "\"в кавычках\""}, {"", "", "x"}};
    const CellTable table = TableOf(rows);
    const std::string text = BlockToText(table, {0, 0, 2, 2});
    EXPECT_EQ(text,
              "Иванов\tЛида, ул. 1\t8\n"
              "\"a\tb\"\t\"два\nстроки\"\t\"\"\"в кавычках\"\"\"\n"
              "\t\tx\n");
    EXPECT_EQ(RowsOf(TextToRows(text)), rows);
    // A block inside the table: its columns and rows only.
    EXPECT_EQ(BlockToText(table, {1, 1, 2, 2}), "\"два\nстроки\"\t\"\"\"в кавычках\"\"\"\n\tx\n");
}

TEST(ClipboardText, EveryByteOfTheCodePageAsItsUtf8) {
    std::string bytes;
    for (int b = 0x20; b <= 0xFF; ++b)
        if (b != '"') bytes += static_cast<char>(b);
    CellTable table(1, 1);
    table.SetCells(0, 0, bytes);
    EXPECT_EQ(BlockToText(table, {0, 0, 0, 0}), AnsiToUtf8(bytes) + "\n");
    table.SetCells(0, 0, bytes + "\t");
    EXPECT_EQ(BlockToText(table, {0, 0, 0, 0}), "\"" + AnsiToUtf8(bytes) + "\t\"\n");
}

TEST(ClipboardHtml, OneTableCellPerCellWithTheTextEscaped) {
    const CellTable table = TableOf({{"<b>", "Лида & Минск", ""}, {"\"", "1\n2", "x"}});
    EXPECT_EQ(BlockToHtml(table, {1, 0, 2, 1}),
              "<meta charset=\"utf-8\"><table>"
              "<tr><td>Лида &amp; Минск<td>"
              "<tr><td>1<br>2<td>x"
              "</table>\n");
    EXPECT_EQ(BlockToHtml(table, {0, 0, 0, 1}),
              "<meta charset=\"utf-8\"><table><tr><td>&lt;b&gt;<tr><td>&quot;</table>\n");
}

}  // namespace
