#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "CodePage.h"
#include "Parallel.h"
#include "TableClipboard.h"

namespace {

using Cells = std::vector<std::vector<std::string>>;

constexpr int kCols = 6;
constexpr const char* kUntouched = "~";

// The rows that pasting `text` at (0, 0) writes into a table whose cells
// all hold "~", read in `parts` parts, each row's cells in UTF-8 up to the
// first it left as it was; or the fault that refuses it.
struct Pasted {
    Cells rows;
    PastedRows::Fault fault = PastedRows::Fault::None;
    size_t faultRow = 0, faultCol = 0;
    bool operator==(const Pasted&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Pasted& p) {
    os << "fault " << int(p.fault) << " at " << p.faultRow << "," << p.faultCol << ":";
    for (const auto& row : p.rows) {
        os << "\n";
        for (const auto& cell : row) os << "[" << cell << "]";
    }
    return os;
}

Pasted Paste(std::string_view text, int parts) {
    ForcePartCount(parts);
    const TextRowSplit split = SplitTextRows(text);
    CellTable table(kCols, split.rows);
    for (int r = 0; r < split.rows; ++r)
        for (int c = 0; c < kCols; ++c) table.SetCells(c, r, kUntouched);
    PastedRows pasted = PackTextRows(text, split, table, 0, 0, false);
    ForcePartCount(0);
    Pasted result{{}, pasted.fault, pasted.faultRow, pasted.faultCol};
    if (pasted.fault != PastedRows::Fault::None) return result;
    EXPECT_EQ(pasted.rows, split.rows);
    table.AdoptPackedRows(pasted.pieces);
    for (int r = 0; r < split.rows; ++r) {
        auto& row = result.rows.emplace_back();
        for (int c = 0; c < kCols && table.CellView(c, r) != kUntouched; ++c) row.push_back(AnsiToUtf8(table.CellView(c, r)));
    }
    return result;
}

// The same text read in 1, 3 and 7 parts gives the same rows.
Cells Rows(std::string_view text) {
    const Pasted one = Paste(text, 1);
    EXPECT_EQ(one.fault, PastedRows::Fault::None);
    for (int parts : {3, 7}) EXPECT_EQ(Paste(text, parts), one) << parts << " parts";
    return one.rows;
}

// The table is always three columns wide, so a row given here may hold at most three cells.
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
        {"letters of three UTF-8 bytes", "№ 5—1\t€\n", {{"№ 5—1", "€"}}},
        {"a letter split by the closing quote", "\"\xD0\"\x9F\n", {{"П"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Rows(c.text), c.rows) << c.name;
    const std::string letters = [] {
        std::string s;
        for (int i = 0; i < 300; ++i) s += "Ж";
        return s;
    }();
    EXPECT_EQ(Rows(letters + "\t\"" + letters + "\"\n"), (Cells{{letters, letters}}));
    EXPECT_EQ(SplitTextRows("").rows, 0);
}

// Rows with quoted cells that hold newlines (CR LF ones too), quotes and
// tabs, rows of every width, CR LF rows, the last one without a newline:
// however the parts fall, inside quoted cells or not, each row is read once
// and whole.
TEST(ClipboardText, AnySplitIntoPartsReadsTheSameRows) {
    const std::vector<std::string> pieces = {"", "Лида", "a\nb", "\n\n\n", "x\r\ny", "\"", "say \"hi\"", "t\tu",
                                             "\"\n\"", "5\" disk", "\r", "ёЁ№"};
    std::mt19937 random(7);
    for (const bool lastNewline : {true, false}) {
        Cells rows;
        std::string text;
        for (int r = 0; r < 400; ++r) {
            auto& row = rows.emplace_back();
            const int width = 1 + int(random() % kCols);
            for (int c = 0; c < width; ++c) {
                const std::string& cell = row.emplace_back(pieces[random() % pieces.size()]);
                if (c > 0) text += '\t';
                // As spreadsheets write them: quoted only when they must be.
                if (cell.find_first_of("\t\n\r\"") == std::string::npos) {
                    text += cell;
                } else {
                    text += '"';
                    for (char ch : cell) text += ch == '"' ? std::string("\"\"") : std::string(1, ch);
                    text += '"';
                }
            }
            text += r % 3 ? "\n" : "\r\n";
        }
        if (!lastNewline) text.resize(text.size() - (text.ends_with("\r\n") ? 2 : 1));
        // An empty last cell of a last row without its newline reads as no cell at all.
        if (!lastNewline && rows.back().size() > 1 && rows.back().back().empty()) rows.back().pop_back();
        EXPECT_EQ(Rows(text), rows) << (lastNewline ? "ending with a newline" : "the last row without one");
        for (int parts : {2, 5, 11, 64}) EXPECT_EQ(Paste(text, parts).rows, rows) << parts << " parts";
    }
}

// The first fault in row order refuses the block, wherever the parts fall;
// in one row, being too wide comes before a letter.
TEST(ClipboardText, TheFirstFaultInRowOrderRefusesTheBlock) {
    using F = PastedRows::Fault;
    std::string rows;
    for (int r = 0; r < 200; ++r) rows += "Иванов\t\"Лида\nМинск\"\t8\n";
    const std::string wide = "1\t2\t3\t4\t5\t6\t7\n";
    struct Case {
        const char* name;
        std::string text;
        F fault;
        size_t row, col;
    };
    const Case cases[] = {
        {"a row too wide, the last", rows + wide, F::TooWide, 200, kCols},
        {"a letter outside Windows-1251 in the last row", rows + "a\tb\tЛи\u4e2dда", F::NotInCodePage, 200, 2},
        {"malformed UTF-8 in the last row", rows + "a\t\xD0", F::NotInCodePage, 200, 1},
        {"a zero byte", rows + std::string("a\0b", 3), F::NotInCodePage, 200, 0},
        {"a letter outside in a row too wide", rows + "\u4e2d\t" + wide, F::TooWide, 200, kCols},
        {"the first of two faults", "a\n" + rows + "\u4e2d\n" + rows + wide, F::NotInCodePage, 201, 0},
        {"a letter outside in a quoted cell that holds a newline", rows + "\"a\n\u4e2d\"\n" + rows, F::NotInCodePage, 200,
         0},
    };
    for (const Case& c : cases)
        for (int parts : {1, 3, 7}) {
            const Pasted p = Paste(c.text, parts);
            EXPECT_EQ(p.fault, c.fault) << c.name << ", " << parts << " parts";
            EXPECT_EQ(p.faultRow, c.row) << c.name << ", " << parts << " parts";
            EXPECT_EQ(p.faultCol, c.col) << c.name << ", " << parts << " parts";
        }
}

// A block written inside the table keeps the cells outside it; its rows past
// the table's end are new, numbered when asked.
TEST(ClipboardText, PackedRowsKeepTheCellsOutsideTheBlock) {
    for (int parts : {1, 3}) {
        CellTable table(4, 3);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) table.SetCells(c, r, std::to_string(r) + "." + std::to_string(c));
        ForcePartCount(parts);
        const std::string text = "a\tb\nc\n\"d\ne\"\tf\tg\nh\n";
        const TextRowSplit split = SplitTextRows(text);
        PastedRows pasted = PackTextRows(text, split, table, 1, 1, true);
        ForcePartCount(0);
        ASSERT_EQ(pasted.fault, PastedRows::Fault::None);
        ASSERT_EQ(pasted.rows, 4);
        table.SetRowCount(5);
        table.AdoptPackedRows(pasted.pieces);
        Cells cells;
        for (int r = 0; r < 5; ++r) {
            auto& row = cells.emplace_back();
            for (int c = 0; c < 4; ++c) row.push_back(AnsiToUtf8(table.CellView(c, r)));
        }
        EXPECT_EQ(cells, (Cells{{"0.0", "0.1", "0.2", "0.3"},
                                {"1.0", "a", "b", "1.3"},
                                {"2.0", "c", "2.2", "2.3"},
                                {"3", "d\ne", "f", "g"},
                                {"4", "h", "", ""}}))
            << parts << " parts";
    }
}

TEST(ClipboardText, WritesTabsNewlinesAndQuotesSoTheyReadBack) {
    const Cells rows = {{"Иванов", "Лида, ул. 1", "8"}, {"a\tb", "два\nстроки", "\"в кавычках\""}, {"", "", "x"}};
    const CellTable table = TableOf(rows);
    const std::string text = BlockToText(table, {0, 0, 2, 2});
    EXPECT_EQ(text,
              "Иванов\tЛида, ул. 1\t8\n"
              "\"a\tb\"\t\"два\nстроки\"\t\"\"\"в кавычках\"\"\"\n"
              "\t\tx\n");
    EXPECT_EQ(Rows(text), rows);
    // A block inside the table: its columns and rows only.
    EXPECT_EQ(BlockToText(table, {1, 1, 2, 2}), "\"два\nстроки\"\t\"\"\"в кавычках\"\"\"\n\tx\n");
}

TEST(ClipboardText, EveryByteOfTheCodePageAsItsUtf8) {
    // Starting at 0x20 leaves out tab and newlines, and the quote is skipped too, because any of
    // them would make the writer quote the cell. The added tab below then forces the quoted form.
    std::string bytes;
    for (int b = 0x20; b <= 0xFF; ++b)
        if (b != '"') bytes += static_cast<char>(b);
    CellTable table(1, 1);
    table.SetCells(0, 0, bytes);
    EXPECT_EQ(BlockToText(table, {0, 0, 0, 0}), AnsiToUtf8(bytes) + "\n");
    table.SetCells(0, 0, bytes + "\t");
    EXPECT_EQ(BlockToText(table, {0, 0, 0, 0}), "\"" + AnsiToUtf8(bytes) + "\t\"\n");
}

// Written in parts on several threads, each into its own range of the one
// buffer: the same bytes as one writer appending row after row.
TEST(ClipboardText, WrittenInPartsTheSameAsInOne) {
    CellTable table(3, 101);  // the last row left with no cells at all
    for (int r = 0; r < 100; ++r) {
        table.SetCells(0, r, std::to_string(r));
        table.SetCells(1, r, Ansi(r % 3 ? "Лида \"М\"" : "два\nстроки & <b>"));
        if (r % 7) table.SetCells(2, r, std::string(r * 3, '\xE9'));
    }
    for (const CellBlock block : {CellBlock{0, 0, 2, 100}, CellBlock{1, 5, 2, 100}, CellBlock{2, 9, 2, 9}}) {
        std::string text, html;
        AppendBlockText(text, table, block);
        AppendBlockHtml(html, table, block);
        for (int parts : {1, 3, 7}) {
            ForcePartCount(parts);
            EXPECT_EQ(BlockToText(table, block), text) << parts << " parts";
            EXPECT_EQ(BlockToHtml(table, block), html) << parts << " parts";
            ForcePartCount(0);
        }
    }
}

TEST(ClipboardHtml, OneTableCellPerCellWithTheTextEscaped) {
    const CellTable table = TableOf({{"<b>", "Лида & Минск", ""}, {"\"", "1\n2", "x"}});
    // Columns 1 to 2 of rows 0 to 1: the ampersand is escaped, the newline becomes a line break
    // and the empty cell keeps its place.
    EXPECT_EQ(BlockToHtml(table, {1, 0, 2, 1}),
              "<meta charset=\"utf-8\"><table>"
              "<tr><td>Лида &amp; Минск<td>"
              "<tr><td>1<br>2<td>x"
              "</table>\n");
    EXPECT_EQ(BlockToHtml(table, {0, 0, 0, 1}),
              "<meta charset=\"utf-8\"><table><tr><td>&lt;b&gt;<tr><td>&quot;</table>\n");
}

}  // namespace
