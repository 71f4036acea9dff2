/*
 * Checks a table of byte texts kept as packed rows, where each cell is a length prefix followed by
 * its bytes. The early tests try single operations on small cases worked out by hand: the prefix
 * coding, row counts, whole-row moves, change reports and the listener. Three random tests then
 * run thousands of operations on one table and a second that shares rows with it. Two of them
 * repeat each step on a plain vector of texts and compare; the third needs no model, because a
 * row's first cell spells its key. Views, sizes and old texts have to be taken before the
 * operation that moves them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "CellTable.h"
#include "Parallel.h"

namespace {

std::string Text(int col, int row) { return "c" + std::to_string(col) + "r" + std::to_string(row); }

// A table whose every cell names its own place.
CellTable Numbered(int cols, int rows) {
    CellTable t(cols, rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) t.SetCells(c, r, Text(c, r));
    return t;
}

// Rows as one text each ("c0r2|c1r2"), to compare whole tables at a glance.
std::vector<std::string> Rows(const CellTable& t) {
    std::vector<std::string> rows;
    for (int r = 0; r < t.RowCount(); ++r) {
        std::string row;
        for (int c = 0; c < t.ColCount(); ++c) row += (c ? "|" : "") + t.Cells(c, r);
        rows.push_back(row);
    }
    return rows;
}

// What Rows gives for row r of a two-column Numbered table: Row(3) is "c0r3|c1r3". The tests use
// it to name a row by where it stood at the start, whatever its place is now.
std::string Row(int r) { return Text(0, r) + "|" + Text(1, r); }

}  // namespace

// The lengths at the edges of the one-, two- and three-byte forms, as the
// bytes they take, and a walk over cells of each length.
TEST(CellCoding, LengthsTakeSevenBitsAByteLowestFirst) {
    // 300 shows the order: its low seven bits are 44, written as 0xAC with the top bit set to say
    // that more follows, then 300 >> 7 = 2 as the last byte. 127 and 16383 are the longest lengths
    // for one and two bytes. The zero prefix is built with a count, because the literal "\0" would
    // convert to an empty string.
    const struct {
        size_t length;
        std::string prefix;
    } cases[] = {
        {0, std::string(1, '\0')}, {1, "\x01"}, {127, "\x7F"}, {128, "\x80\x01"}, {300, "\xAC\x02"},
        {16383, "\xFF\x7F"}, {16384, "\x80\x80\x01"},
    };
    std::string row;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string text(c.length, 'x');
        // Room for the longest prefix on top of the text, since WriteCell writes through a bare
        // pointer. It returns the end of what it wrote, and cutting the string there drops the
        // unused filler.
        std::string packed(c.length + CellCoding::kMaxLengthBytes, '?');
        packed.resize(CellCoding::WriteCell(packed.data(), text) - packed.data());
        EXPECT_EQ(packed, c.prefix + text);
        size_t at = 0;
        EXPECT_EQ(CellCoding::ReadLength(packed.data(), at), c.length);
        EXPECT_EQ(at, c.prefix.size());
        row += packed;
    }
    size_t at = 0;
    for (const auto& c : cases) EXPECT_EQ(CellCoding::ReadCell(row.data(), at), std::string(c.length, 'x'));
    EXPECT_EQ(at, row.size());
    EXPECT_EQ(CellCoding::SkipCells(row.data(), 0, std::size(cases)), row.size());
    // The first three cells have lengths 0, 1 and 127, each with a one-byte prefix. They take 1, 2
    // and 128 bytes, so the fourth cell starts at 131.
    EXPECT_EQ(CellCoding::SkipCells(row.data(), 0, 3), 1 + 2 + 128);
}

// A row keeps its texts only while it stays below each count set on the way. One that is cut off
// and later brought back is empty, not what it held before: 8 rows set to 3, 10 and 5 keep rows 0
// to 2, and rows 3 and 4 read empty.
TEST(CellTable, RowCountChangesKeepTheRowsBelowBothCounts) {
    const struct {
        const char* name;
        int from;
        std::vector<int> counts;  // set in turn
    } cases[] = {
        {"grow", 3, {7}},
        {"shrink", 6, {2}},
        {"same count", 4, {4}},
        {"to the header row alone", 4, {1}},
        {"shrink then grow", 6, {2, 6}},
        {"grow from one row", 1, {5}},
        {"down and up twice", 8, {3, 10, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CellTable t = Numbered(9, c.from);
        int kept = c.from;
        for (int n : c.counts) {
            t.SetRowCount(n);
            kept = std::min(kept, n);
        }
        ASSERT_EQ(t.RowCount(), c.counts.back());
        EXPECT_EQ(t.ColCount(), 9);
        for (int r = 0; r < t.RowCount(); ++r)
            for (int col = 0; col < 9; ++col)
                EXPECT_EQ(t.Cells(col, r), r < kept ? Text(col, r) : "") << "cell " << col << "," << r;
    }
}

TEST(CellTable, FreshTableIsEmpty) {
    const CellTable t(9, 3);
    EXPECT_EQ(t.ColCount(), 9);
    EXPECT_EQ(t.RowCount(), 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 9; ++c) EXPECT_EQ(t.Cells(c, r), "");
}

TEST(CellTable, LongTextsLeaveTheirNeighboursAlone) {
    // Around the widths of a one-, two-, three- and four-byte length prefix.
    for (size_t n : {size_t{127}, size_t{128}, size_t{16383}, size_t{16384}, size_t{2097151}, size_t{2097152}}) {
        SCOPED_TRACE(n);
        CellTable t = Numbered(5, 3);
        std::string big(n, 'x');
        big.front() = 'A';
        big.back() = 'Z';
        t.SetCells(2, 1, big);
        EXPECT_EQ(t.Cells(2, 1), big);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 5; ++c)
                if (!(c == 2 && r == 1)) {
                    EXPECT_EQ(t.Cells(c, r), Text(c, r));
                }
        // Shrinking it back to a short text restores the one-byte prefix.
        t.SetCells(2, 1, "short");
        EXPECT_EQ(t.Cells(2, 1), "short");
        EXPECT_EQ(t.Cells(3, 1), Text(3, 1));
        t.SetCells(4, 1, big);
        EXPECT_EQ(t.Cells(4, 1), big);
        EXPECT_EQ(t.Cells(2, 1), "short");
    }
}

TEST(CellTable, CellsKeepEveryByteValue) {
    // One text with all 256 values, whose length itself needs two prefix bytes (256 is 0x80 0x02).
    // Cells are counted, not ended by a zero, so the zero at the front must not cut the text off.
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    CellTable t(4, 2);
    t.SetCells(1, 1, all);
    t.SetCells(0, 1, std::string(1, '\x80'));  // a byte that looks like a length's continuation
    t.SetCells(2, 1, std::string(1, '\0'));
    t.SetCells(3, 1, "\xFF\xFE");
    EXPECT_EQ(t.Cells(1, 1), all);
    EXPECT_EQ(t.Cells(0, 1), std::string(1, '\x80'));
    EXPECT_EQ(t.Cells(2, 1), std::string(1, '\0'));
    EXPECT_EQ(t.Cells(3, 1), "\xFF\xFE");
    EXPECT_EQ(t.CellView(1, 1), all);
    t.SetCells(1, 1, "");
    EXPECT_EQ(t.Cells(1, 1), "");
    EXPECT_EQ(t.Cells(2, 1), std::string(1, '\0'));
}

TEST(CellTable, SetRowTakesTextsOfTheRowItWrites) {
    // Each case gives, for every column, the column whose old text it takes.
    const struct {
        const char* name;
        std::vector<std::string> before;
        std::vector<int> from;
    } cases[] = {
        {"two texts of one length change places", {"ab", "cd", "ef"}, {1, 0, 2}},
        {"three texts of one length rotate", {"ab", "cd", "ef"}, {2, 0, 1}},
        {"one text into every cell", {"ab", "cd", "ef"}, {1, 1, 1}},
        {"texts of other lengths change places", {"a", "bcd", "ef"}, {2, 1, 0}},
        {"each cell keeps its own text", {"a", "bcd", "ef"}, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CellTable t(3, 2);
        for (int col = 0; col < 3; ++col) t.SetCells(col, 1, c.before[col]);
        // The views point into the bytes of the row that SetRow is about to write, while expected
        // holds copies. In the first case, writing column by column over the old bytes would put
        // "cd" in column 0 and then read column 1's text from there, giving "cd" twice instead of
        // "cd", "ab".
        std::vector<std::string_view> views;
        std::vector<std::string> expected;
        for (int col = 0; col < 3; ++col) {
            views.push_back(t.CellView(c.from[col], 1));
            expected.push_back(c.before[c.from[col]]);
        }
        // Texts of one length leave the cell edges where they are. With {2, 1, 0} over "a", "bcd",
        // "ef" the row becomes "ef", "bcd", "a": the edges move, though the total size does not.
        t.SetRow(1, views);
        for (int col = 0; col < 3; ++col) EXPECT_EQ(t.Cells(col, 1), expected[col]) << "column " << col;
    }
}

TEST(CellTable, RowMovesCarryWholeRows) {
    {
        CellTable t = Numbered(2, 5);
        t.SwapRows(1, 3);
        EXPECT_EQ(Rows(t), (std::vector<std::string>{Row(0), Row(3), Row(2), Row(1), Row(4)}));
        t.SwapRows(2, 2);
        EXPECT_EQ(Rows(t), (std::vector<std::string>{Row(0), Row(3), Row(2), Row(1), Row(4)}));
    }
    {
        CellTable t = Numbered(2, 5);
        t.EraseRow(2);
        EXPECT_EQ(Rows(t), (std::vector<std::string>{Row(0), Row(1), Row(3), Row(4)}));
        t.EraseRow(3);
        EXPECT_EQ(Rows(t), (std::vector<std::string>{Row(0), Row(1), Row(3)}));
    }
    {
        CellTable t = Numbered(2, 6);
        // order[i] is the row that moves to place first + i. With first 1, row 1 takes old row 4,
        // row 2 stays, row 3 takes old row 1 and row 4 takes old row 3. The numbers are rows of
        // the table, not offsets from first, and row 5 lies beyond the range.
        const std::vector<int> order = {4, 2, 1, 3};
        t.PermuteRows(1, order);
        EXPECT_EQ(Rows(t), (std::vector<std::string>{Row(0), Row(4), Row(2), Row(1), Row(3), Row(5)}));
    }
}

TEST(CellTable, ReplaceRowsFromTakesTheSourceRowsAndCount) {
    const struct {
        const char* name;
        int rows;
        int sourceRows;
    } cases[] = {
        {"fewer rows", 5, 3},
        {"more rows", 3, 7},
        {"header row alone", 4, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CellTable t = Numbered(2, c.rows);
        const std::vector<std::string> before = Rows(t);
        // Column 0 of the source stays empty, so a row taken from it cannot be mistaken for one
        // the table had. Its row 0 is not used, and "s0" must not turn up.
        CellTable source(2, c.sourceRows);
        for (int r = 0; r < c.sourceRows; ++r) source.SetCells(1, r, "s" + std::to_string(r));
        // The table keeps its rows before the one given, takes the source's rows from there on and
        // ends with the source's row count: 5 rows with a source of 3 leave the table's row 0 and
        // the source's rows 1 and 2.
        CellTable old = t.ReplaceRowsFrom(1, std::move(source));
        // What it replaced comes back whole, and is a table of its own.
        EXPECT_EQ(Rows(old), before);
        // Row 0 is in both tables after the call, so each side writes a different cell of it and
        // the other must not see the change.
        t.SetCells(1, 0, "новый заголовок");
        old.SetCells(0, 0, "old");
        EXPECT_EQ(t.Cells(0, 0), Text(0, 0));
        EXPECT_EQ(old.Cells(1, 0), Text(1, 0));
        t.SetCells(1, 0, Text(1, 0));
        ASSERT_EQ(t.RowCount(), c.sourceRows);
        EXPECT_EQ(t.Cells(0, 0), Text(0, 0));
        EXPECT_EQ(t.Cells(1, 0), Text(1, 0));
        for (int r = 1; r < c.sourceRows; ++r) {
            EXPECT_EQ(t.Cells(0, r), "");
            EXPECT_EQ(t.Cells(1, r), "s" + std::to_string(r));
        }
    }
}

// A selection that shared the rows of a table now gone takes its blocks as
// its own; cut down to a row and written, it keeps that row, not the blocks
// of the rows it dropped (New after the history has let go of that table).
TEST(CellTable, RowsTakenBackFromAGoneTableLeaveItsBlocksBehind) {
    CellTable selection(2, 0);
    size_t sourceBytes = 0;
    {
        CellTable source = Numbered(2, 20'000);
        source.ForEachBlock([&](const void*, size_t size) { sourceBytes += size; });
        std::vector<int> all(source.RowCount());
        for (int r = 0; r < source.RowCount(); ++r) all[r] = r;
        selection.SetRowCount(source.RowCount());
        selection.ShareRowsFrom(source, all, 0);
    }
    selection.SetRowCount(2);
    selection.SetCells(1, 1, "");
    EXPECT_EQ(Rows(selection), (std::vector<std::string>{Row(0), Text(0, 1) + "|"}));
    size_t held = 0;
    selection.ForEachBlock([&](const void*, size_t size) { held += size; });
    // Without this the last check would prove little: if the source were small, keeping its blocks
    // would stay under the limit too.
    ASSERT_GT(sourceBytes, size_t{64} << 10);
    EXPECT_LE(held, 1024u);
}

TEST(CellTable, TakeChangesReportsTheTouchedRowsAndTheOldCount) {
    // lastRow is included, and -1 for both means that no row still present was touched.
    // oldRowCount is the count at the previous TakeChanges, so a new count shows only by comparing
    // it with RowCount.
    struct Expect {
        int oldRowCount, firstRow, lastRow;
    };
    // Erasing row 2 of 6 moves the later rows up, so rows 2 to 4 of the five left count as
    // touched. The range has no gaps: writes to rows 5 and 1 give 1 to 5. Shrinking touches no
    // remaining row and shows in the count alone, while growing to 9 reports the new rows 6 to 8.
    const struct {
        const char* name;
        void (*change)(CellTable&);
        Expect expect;
    } cases[] = {
        {"nothing", [](CellTable&) {}, {6, -1, -1}},
        {"one cell", [](CellTable& t) { t.SetCells(3, 2, "x"); }, {6, 2, 2}},
        {"cells far apart", [](CellTable& t) { t.SetCells(0, 5, "x"); t.SetCells(8, 1, "y"); }, {6, 1, 5}},
        {"same row count", [](CellTable& t) { t.SetRowCount(6); }, {6, -1, -1}},
        {"grow", [](CellTable& t) { t.SetRowCount(9); }, {6, 6, 8}},
        {"shrink", [](CellTable& t) { t.SetRowCount(3); }, {6, -1, -1}},
        {"swap", [](CellTable& t) { t.SwapRows(4, 1); }, {6, 1, 4}},
        {"erase", [](CellTable& t) { t.EraseRow(2); }, {6, 2, 4}},
        {"permute", [](CellTable& t) { const int order[] = {3, 2}; t.PermuteRows(2, order); }, {6, 2, 3}},
        {"replace", [](CellTable& t) { t.ReplaceRowsFrom(1, CellTable(9, 4)); }, {6, 1, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CellTable t = Numbered(9, 6);
        t.TakeChanges();
        c.change(t);
        const CellTable::Changes got = t.TakeChanges();
        EXPECT_EQ(got.oldRowCount, c.expect.oldRowCount);
        EXPECT_EQ(got.firstRow, c.expect.firstRow);
        EXPECT_EQ(got.lastRow, c.expect.lastRow);
        const bool anything = c.expect.firstRow >= 0 || t.RowCount() != 6;
        EXPECT_EQ(got.Any(t.RowCount()), anything);
        // Taken once, the changes are gone.
        const CellTable::Changes again = t.TakeChanges();
        EXPECT_EQ(again.oldRowCount, t.RowCount());
        EXPECT_FALSE(again.Any(t.RowCount()));
    }
}

// The listener hears that a batch has begun, not each edit: the first real change calls it, and it
// then stays silent until TakeChanges has collected the batch. Taking the changes is itself no
// change and makes no call.
TEST(CellTable, ListenerHearsOncePerBatch) {
    CellTable t(9, 1000);
    int calls = 0;
    t.SetChangeListener([&] { ++calls; });

    t.SetRowCount(1000);  // no change, no call
    EXPECT_EQ(calls, 0);

    for (int r = 0; r < 1000; ++r)
        for (int c = 0; c < 9; ++c) t.SetCells(c, r, "v");
    t.SetRowCount(2000);
    t.SwapRows(1, 2);
    EXPECT_EQ(calls, 1);

    t.TakeChanges();
    EXPECT_EQ(calls, 1);
    t.SetRowCount(10);
    EXPECT_EQ(calls, 2);
    t.SetCells(0, 0, "w");
    EXPECT_EQ(calls, 2);

    t.TakeChanges();
    t.SetCells(0, 0, "w2");
    EXPECT_EQ(calls, 3);
}

// Random edits, row moves and repacks, copies, shared rows and replacements against a
// plain vector of texts. Rows grow and shrink often enough that the table
// repacks its storage many times, so any row left pointing at moved or freed
// bytes shows up; texts of the same length are written often, so a shared row
// written in place shows up in the other table.
TEST(CellTable, RandomEditsMatchAPlainModel) {
    using Model = std::vector<std::vector<std::string>>;
    // The fixed seed makes a run repeat, so the step number in a failure leads back to the same
    // operation. Adding or removing a draw shifts the choices after it.
    std::mt19937 rng(7);
    // A number from 0 to n - 1. n must be above zero, as a remainder by zero is undefined; that is
    // why callers write rows - first + 1 and why both tables keep at least one row throughout this
    // test.
    const auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const auto text = [&] {
        // On average one text in ten is empty by choice, seven have fewer than 12 bytes and two
        // fewer than 3000, which mixes one-byte and two-byte length prefixes. The bytes take any
        // value, zero included.
        const int kind = below(10);
        const size_t n = kind == 0 ? 0 : kind < 8 ? below(12) : below(3000);
        std::string s(n, '\0');
        for (char& c : s) c = static_cast<char>(below(256));
        return s;
    };
    constexpr int kCols = 4;
    // Reads the same cells by several routes, one at a time, a row at once and with a reader
    // walking the packed bytes, because a wrong row start or size may show in only one of them.
    // The AssertionResult lets ASSERT_TRUE print which cell differed.
    const auto same = [&](const CellTable& t, const Model& m) {
        if (t.RowCount() != static_cast<int>(m.size())) return ::testing::AssertionFailure() << "row count";
        std::vector<std::string_view> cells(kCols);
        for (int r = 0; r < t.RowCount(); ++r) {
            for (int c = 0; c < kCols; ++c)
                if (t.CellView(c, r) != m[r][c]) return ::testing::AssertionFailure() << "cell " << c << "," << r;
            t.RowCells(r, cells);
            if (!std::equal(cells.begin(), cells.end(), m[r].begin())) return ::testing::AssertionFailure() << "row " << r;
            // As a scan of the packed rows reads the first cell.
            if (t.Row(r).First() != m[r][0] || t.Row(r).Next() != m[r][0])
                return ::testing::AssertionFailure() << "packed first cell of row " << r;
            CellTable::RowReader reader = t.Row(r);
            for (int c = 0; c < kCols; ++c)
                if (reader.Next() != m[r][c]) return ::testing::AssertionFailure() << "read cell " << c << "," << r;
            // A new reader jumps straight to the last cell and then past it, where its offset must
            // equal RowBytes. The comma makes SkipTo run before Offset is read.
            reader = t.Row(r);
            if (reader.Cell(kCols - 1) != m[r][kCols - 1] || (reader.SkipTo(kCols), reader.Offset()) != t.RowBytes(r))
                return ::testing::AssertionFailure() << "cells skipped in row " << r;
        }
        return ::testing::AssertionSuccess();
    };
    const auto emptyRow = [] { return std::vector<std::string>(kCols); };

    CellTable t(kCols, 20), other(kCols, 5);
    Model m(20, emptyRow()), o(5, emptyRow());
    for (int step = 0; step < 20000; ++step) {
        const int rows = t.RowCount();
        // The labels run from 0 to 16 without a gap, though not in order, so a new case needs a
        // larger number here. Four labels share the single-cell write, which makes it the
        // commonest step.
        switch (below(17)) {
            case 0: case 1: case 2: case 3: {
                const int r = below(rows), c = below(kCols);
                // Half of the texts have the length of the one they replace, the sort of write
                // that could be done in place over a row another table shares.
                std::string s = below(2) ? text() : std::string(m[r][c].size(), 'x');
                if (!s.empty() && below(2)) s[0] = static_cast<char>(below(256));
                t.SetCells(c, r, s);
                m[r][c] = s;
                break;
            }
            case 12: {  // the other table's rows, written in place where they can be
                const int r = below(other.RowCount()), c = below(kCols);
                const std::string s(o[r][c].size(), static_cast<char>(below(256)));
                if (below(2)) {
                    other.SetCells(c, r, s);
                } else {
                    std::vector<std::string_view> views(o[r].begin(), o[r].end());
                    views[c] = s;
                    other.SetRow(r, views);
                }
                o[r][c] = s;
                break;
            }
            case 4: {  // a whole row, partly from texts of the table itself
                const int r = below(rows), from = below(3) ? r : below(rows);
                std::vector<std::string> cells(kCols);
                std::vector<std::string_view> views(kCols);
                for (int c = 0; c < kCols; ++c) {
                    const int fromCol = below(2) ? c : below(kCols);
                    // Views into the table can go stale once it changes, so nothing touches it
                    // between here and SetRow. New texts live in cells, which already has its full
                    // size and does not move them.
                    if (below(3)) views[c] = t.CellView(fromCol, from), cells[c] = m[from][fromCol];
                    else cells[c] = text(), views[c] = cells[c];
                }
                t.SetRow(r, views);
                m[r] = cells;
                break;
            }
            case 5: {
                const int n = std::max(1, rows + below(9) - 4);
                t.SetRowCount(n);
                m.resize(n, emptyRow());
                break;
            }
            case 6: {
                const int a = below(rows), b = below(rows);
                t.SwapRows(a, b);
                std::swap(m[a], m[b]);
                break;
            }
            case 7:
                if (rows > 1) {
                    const int r = below(rows);
                    t.EraseRow(r);
                    m.erase(m.begin() + r);
                }
                break;
            case 8: {
                // n runs from 0 to the number of rows left, so an empty order and one that reaches
                // the last row can both occur.
                const int first = below(rows), n = below(rows - first + 1);
                std::vector<int> order(n);
                for (int i = 0; i < n; ++i) order[i] = first + i;
                std::shuffle(order.begin(), order.end(), rng);
                Model moved;
                for (int from : order) moved.push_back(m[from]);
                std::copy(moved.begin(), moved.end(), m.begin() + first);
                if (below(3) == 0) {
                    // The sizes of the rows, taken before they move.
                    std::vector<size_t> bytes(rows);
                    for (int r = 0; r < rows; ++r) bytes[r] = t.RowBytes(r);
                    // In parts on threads of their own, split differently each time.
                    ForcePartCount(1 + below(4));
                    t.PermuteRowsPacked(first, order, bytes);
                    // The part count is set outside the table and would carry over to later steps,
                    // so both paths put it back to 0.
                    ForcePartCount(0);
                    break;
                }
                // In one part or in several, split differently each time.
                ForcePartCount(below(4));
                t.PermuteRows(first, order);
                if (below(3) == 0) {
                    // ... and taken back, as an undo of Ranking does.
                    t.UnpermuteRows(first, order);
                    // order[i] says where row first + i came from, so the undo sends it back
                    // there. With first 0 and order {2, 0, 1}, A B C became C A B; now C goes to
                    // 2, A to 0 and B to 1. The copy is needed because the rows written are also
                    // rows still to be read.
                    const Model now(m.begin() + first, m.begin() + first + n);
                    for (int i = 0; i < n; ++i) m[size_t(order[size_t(i)])] = now[size_t(i)];
                }
                ForcePartCount(0);
                if (below(2)) t.PackInRowOrder();
                break;
            }
            case 9: {  // a row of this table or of the other one
                const int r = below(rows);
                if (below(2)) {
                    const int from = below(rows);
                    t.CopyRowFrom(t, from, r);
                    m[r] = m[from];
                } else {
                    const int from = below(other.RowCount());
                    if (below(2)) t.CopyRowFrom(other, from, r);
                    else t.ShareRowFrom(other, from, r);
                    m[r] = o[from];
                }
                break;
            }
            case 10: {  // the other table takes rows of this one, then replaces its rows
                const int n = 1 + below(30);
                other.SetRowCount(n);
                o.resize(n, emptyRow());
                std::vector<int> froms(n);
                const bool batch = below(2);
                for (int r = 0; r < n; ++r) {
                    const int from = froms[r] = below(rows);
                    if (batch) continue;
                    if (below(2)) other.CopyRowFrom(t, from, r);
                    else other.ShareRowFrom(t, from, r);
                }
                // The same row may come twice.
                if (batch) other.ShareRowsFrom(t, froms, 0);
                for (int r = 0; r < n; ++r) o[r] = m[froms[r]];
                if (below(4) == 0) {
                    // first can be as large as the smaller count: 0 replaces the whole table, and
                    // first equal to n only cuts off the rows from n on.
                    const int first = below(std::min(rows, n) + 1);
                    CellTable source = other;
                    const CellTable old = t.ReplaceRowsFrom(first, std::move(source));
                    ASSERT_TRUE(same(old, m)) << "the table replaced, at step " << step;
                    for (int r = first; r < n; ++r) m.resize(n), m[r] = o[r];
                    // Needed when first equals n: the loop does not run then, and rows past n
                    // would stay in the model.
                    m.resize(n);
                }
                break;
            }
            case 13: {  // cells in place: only over texts of their lengths, never through a shared row
                const int r = below(rows), c = below(kCols), n = 1 + below(kCols - c);
                std::vector<std::string> texts(n);
                std::vector<std::string_view> views(n);
                for (int k = 0; k < n; ++k) {
                    // Three texts in four keep the old length; the others may differ, and one
                    // wrong length must refuse the whole call. Old lengths 3 and 5 with new ones 3
                    // and 4 have to return false.
                    texts[k].assign(below(4) ? m[r][c + k].size() : below(12), static_cast<char>(below(256)));
                    views[k] = texts[k];
                }
                // After a refusal the model stays as it was, so a table that had written some of
                // the cells before giving up would fail a later comparison.
                if (t.RewriteCellsInPlace(c, r, views)) {
                    for (int k = 0; k < n; ++k) {
                        ASSERT_EQ(texts[k].size(), m[r][c + k].size()) << "at step " << step;
                        m[r][c + k] = texts[k];
                    }
                }
                break;
            }
            case 14: {  // rows packed by the caller into a block it hands over, as Open packs them
                const int first = below(rows), n = below(std::min(rows - first, 40) + 1);
                // Open packs only into empty rows, and leaves empty the rows that are.
                const auto empty = [&](int r) {
                    return std::all_of(m[r].begin(), m[r].end(), [](const std::string& s) { return s.empty(); });
                };
                // An upper bound for the packed bytes: each cell's text and ten more for its
                // length prefix. PackCell writes through a bare pointer, so the block has to be
                // large enough from the start.
                size_t room = 0;
                for (int r = first; r < first + n; ++r) {
                    for (int c = 0; c < kCols; ++c) t.SetCells(c, r, ""), m[r][c].clear();
                    if (below(4) == 0) continue;
                    for (int c = 0; c < kCols; ++c) m[r][c] = text();
                    // The four texts may all come out empty, and the loop below leaves such a row
                    // out. One letter keeps it among the packed rows.
                    if (empty(r)) m[r][0] = "x";
                    for (int c = 0; c < kCols; ++c) room += m[r][c].size() + 10;
                }
                std::unique_ptr<char[]> block(new char[room + 1]);
                char* to = block.get();
                for (int r = first; r < first + n;) {
                    if (empty(r)) {
                        ++r;
                        continue;
                    }
                    // Packed rows next to each other form a run, passed to SetRowStarts in one
                    // call with a start for each row and the bytes of the run together. An empty
                    // row ends the run and gets no start: rows 5, 6 and 8 packed with 7 empty make
                    // two calls, for 5 and for 8.
                    const int run = r;
                    std::vector<char*> starts;
                    size_t bytes = 0;
                    for (; r < first + n && !empty(r); ++r) {
                        starts.push_back(to);
                        for (int c = 0; c < kCols; ++c) to = CellTable::PackCell(to, m[r][c]);
                        bytes += to - starts.back();
                    }
                    t.SetRowStarts(run, starts, bytes);
                }
                // Measured before the block is handed over, since a moved unique_ptr holds null.
                // The bytes themselves stay where they are, so the starts already given still
                // point into them.
                const size_t used = to - block.get();
                t.KeepBlock(std::move(block), used);
                break;
            }
            case 15:  // the other table shares every row of this one
                other.ShareAllRowsFrom(t);
                o = m;
                break;
            case 16:  // the other table lets go of the rows it shared: ours are our own again
                other = CellTable(kCols, 1);
                o.assign(1, emptyRow());
                break;
            case 11: {  // copies are independent of their original
                CellTable copy = t;
                ASSERT_TRUE(same(copy, m)) << "copy at step " << step;
                copy.SetCells(0, 0, "changed");
                other = copy;
                o = m;
                o[0][0] = "changed";
                break;
            }
        }
        // A full comparison costs far more than one operation, so it comes at each 97th step, and
        // at each step after 19900 to place a late error exactly.
        if (step % 97 == 0 || step > 19900) {
            ASSERT_TRUE(same(t, m)) << "at step " << step;
            ASSERT_TRUE(same(other, o)) << "other table at step " << step;
        }
    }
}

// Each row's key names the row, and so does its first cell: whatever moves,
// copies or shares rows, the two must still agree, and rows made empty by
// the table carry no key.
TEST(CellTable, KeysGoWhereTheirRowsGo) {
    std::mt19937 rng(11);
    const auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // Key 0 goes with an empty row, so numbering starts at 1 and runs on over the tables made here
    // without repeating.
    uint32_t next = 1;
    const auto keyed = [&](int rows) {
        CellTable t(3, rows);
        std::vector<uint32_t> keys(rows);
        for (int r = 0; r < rows; ++r) {
            keys[r] = next++;
            t.SetCells(0, r, std::to_string(keys[r]));
            t.SetCells(1, r, std::string(below(40), 'x'));
        }
        // A new object for each table, so that owners differ by pointer; the value in it does not
        // matter.
        t.SetKeys(std::move(keys), std::make_shared<int>(0));
        return t;
    };
    const auto agree = [](const CellTable& t) {
        for (int r = 0; r < t.RowCount(); ++r) {
            const std::string text = t.Cells(0, r);
            // An empty first cell must go with key 0, any other with the number it spells. The row
            // is compared with itself, so the operations below need no bookkeeping.
            if (t.Key(r) != (text.empty() ? 0u : uint32_t(std::stoul(text))))
                return ::testing::AssertionFailure() << "row " << r << " reads " << text << " but has key " << t.Key(r);
        }
        return ::testing::AssertionSuccess();
    };
    CellTable t = keyed(50), other = keyed(10);
    const std::shared_ptr<const void> owner = t.KeyOwner();
    for (int step = 0; step < 3000; ++step) {
        const int rows = t.RowCount();
        const int op = below(12);
        switch (op) {
            case 0: t.SwapRows(below(rows), below(rows)); break;
            case 1: if (rows > 2) t.EraseRow(below(rows)); break;
            case 2: t.SetRowCount(std::max(2, rows + below(7) - 3)); break;
            case 3: case 4: {
                const int first = below(rows), n = below(rows - first + 1);
                std::vector<int> order(n);
                std::iota(order.begin(), order.end(), first);
                std::shuffle(order.begin(), order.end(), rng);
                ForcePartCount(1 + below(3));
                if (op == 3) {
                    t.PermuteRows(first, order);
                    if (below(2)) t.UnpermuteRows(first, order);
                } else {
                    // Sizes are indexed by row of the table, not by place in order, and are read
                    // before anything moves.
                    std::vector<size_t> bytes(rows);
                    for (int r = 0; r < rows; ++r) bytes[r] = t.RowBytes(r);
                    t.PermuteRowsPacked(first, order, bytes);
                }
                ForcePartCount(0);
                break;
            }
            case 5: {
                const CellTable& from = below(2) ? t : other;
                t.CopyRowFrom(from, below(from.RowCount()), below(rows));
                break;
            }
            case 6: {
                std::vector<int> from(1 + below(5));
                for (int& f : from) f = below(other.RowCount());
                // A list longer than the table leaves no valid place: with 3 rows and 5 in the
                // list, first becomes 0 and the check below skips the call.
                const int first = below(rows - int(from.size()) + 1 > 0 ? rows - int(from.size()) + 1 : 1);
                if (first + from.size() <= size_t(rows)) t.ShareRowsFrom(other, from, first);
                break;
            }
            case 7: {  // the other table shares all of ours, or we its
                if (below(2)) other.ShareAllRowsFrom(t);
                else other = keyed(1 + below(20));
                break;
            }
            case 8: {  // an Open: rows from 1 on replaced by a table's, then taken back
                CellTable old = t.ReplaceRowsFrom(1, keyed(1 + below(60)));
                ASSERT_TRUE(agree(old)) << "the table replaced, at step " << step;
                // Trading contents with the replaced table brings the old rows back, and the rows
                // taken in go away with old at the end of the case.
                if (below(2)) t.SwapContents(old);
                break;
            }
            case 9: t = CellTable(t); break;
            // Columns 1 and 2 only: the first cell must go on spelling the key.
            case 10: t.SetCells(1 + below(2), below(rows), std::string(below(50), 'y')); break;
            case 11: t.PackInRowOrder(); break;
        }
        ASSERT_TRUE(agree(t)) << "after operation " << op << " at step " << step;
        ASSERT_TRUE(agree(other)) << "the other table, after operation " << op << " at step " << step;
    }
    // The owner goes with the rows as a whole, never with single rows.
    CellTable whole(3, 0);
    whole.ShareAllRowsFrom(t);
    EXPECT_EQ(whole.KeyOwner(), t.KeyOwner());
    // A single row brings its texts but not the owner, and this table was never given one of its
    // own.
    CellTable single(3, 2);
    single.CopyRowFrom(t, 1, 1);
    EXPECT_EQ(single.KeyOwner(), nullptr);
    EXPECT_NE(owner, nullptr);
}

// Delete row's numbers kept beside the rows, rows inserted, first cells set
// without their bytes, rows moved through a spare array and cells traded in
// place, among writes, copies and rows shared both ways, against a plain
// vector of texts and keys: each reader sees the texts a model gives, every
// row keeps its key, and a table sharing rows keeps what it was given.
TEST(CellTable, NumbersApartSpareArraysAndTradesMatchAPlainModel) {
    using Model = std::vector<std::vector<std::string>>;
    std::mt19937 rng(11);
    const auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    constexpr int kCols = 4;
    // Three texts in four are small numbers, so a first cell may read as its row's number without
    // NumberRows having set it.
    const auto text = [&] { return below(4) ? std::to_string(below(30)) : std::string(below(200), 'y'); };
    using Keys = std::vector<uint32_t>;
    const auto same = [&](const CellTable& t, const Model& m, const Keys& keys) {
        if (t.RowCount() != static_cast<int>(m.size())) return ::testing::AssertionFailure() << "row count";
        std::vector<std::string_view> cells(kCols);
        for (int r = 0; r < t.RowCount(); ++r) {
            t.RowCells(r, cells);
            CellTable::RowReader reader = t.Row(r);
            for (int c = 0; c < kCols; ++c)
                if (t.CellView(c, r) != m[r][c] || cells[c] != m[r][c] || reader.Next() != m[r][c])
                    return ::testing::AssertionFailure() << "cell " << c << "," << r;
            // FirstCellIsNumber has to say yes for the exact decimal text of the number and for
            // nothing else: in row 7 for "7", not for "17".
            if (t.Row(r).First() != m[r][0] || t.FirstCellIsNumber(r, r) != (m[r][0] == std::to_string(r)))
                return ::testing::AssertionFailure() << "first cell of row " << r;
            if (t.Key(r) != keys[r]) return ::testing::AssertionFailure() << "key of row " << r;
        }
        return ::testing::AssertionSuccess();
    };
    CellTable t(kCols, 30), other(kCols, 1);
    Model m(30, std::vector<std::string>(kCols)), o(1, std::vector<std::string>(kCols));
    Keys mk(30), ok(1);
    for (int r = 0; r < 30; ++r) {
        for (int c = 0; c < kCols; ++c) t.SetCells(c, r, m[r][c] = c == 0 ? std::to_string(r) : text());
        // Never 0, which an empty row has, and never the row's own number, so a key mixed up with
        // a place shows.
        mk[r] = 100 + r;
    }
    t.SetKeys(mk, nullptr);
    // Lives through the whole loop, so a reordering may find what an earlier one left in it, when
    // the table had another number of rows.
    CellTable::SpareRows spare;
    for (int step = 0; step < 6000; ++step) {
        const int rows = t.RowCount();
        // Called before each operation with eight more than the row count. One step adds at most
        // three rows and SetFirstCell is given row numbers up to rows + 2, so the count asked for
        // here goes beyond both.
        CellTable::MakeNumberTexts(rows + 8);
        switch (below(12)) {
            case 0: {  // Delete row's renumbering, from some row down
                // first may equal rows, and then nothing is numbered. Only first cells change: the
                // keys stay with their rows.
                const int first = below(rows + 1);
                t.NumberRows(first);
                for (int r = first; r < rows; ++r) m[r][0] = std::to_string(r);
                break;
            }
            case 1:
                if (rows > 1) {
                    const int r = below(rows);
                    t.EraseRow(r);
                    m.erase(m.begin() + r);
                    mk.erase(mk.begin() + r);
                }
                break;
            case 2: {
                // r may equal rows, which adds a row at the end. The new row has empty cells and
                // key 0.
                const int r = below(rows + 1);
                t.InsertRow(r);
                m.insert(m.begin() + r, std::vector<std::string>(kCols));
                mk.insert(mk.begin() + r, 0);
                break;
            }
            case 3: {  // a first cell, then maybe the rest of the row
                const int r = below(rows);
                const std::string s = below(2) ? std::to_string(below(rows + 3)) : text();
                t.SetFirstCell(r, s);
                m[r][0] = s;
                if (below(2)) {
                    // Column 0 may be drawn too and then replaces the first cell; a write to
                    // another column must leave the first cell reading as s.
                    const int c = below(kCols);
                    t.SetCells(c, r, m[r][c] = text());
                }
                break;
            }
            case 4: {  // a reordering and maybe its undo, through the spare array
                const int first = below(rows), n = below(rows - first + 1);
                std::vector<int> order(n);
                for (int i = 0; i < n; ++i) order[i] = first + i;
                std::shuffle(order.begin(), order.end(), rng);
                ForcePartCount(below(3));
                if (below(2)) t.PrepareSpare(spare);
                Model moved;
                Keys movedKeys;
                // Texts and keys are taken before the call and serve twice: as the new order, and
                // as what the undo puts back, since moved[i] came from row order[i].
                for (int from : order) moved.push_back(m[from]), movedKeys.push_back(mk[from]);
                t.PermuteRows(first, order, spare);
                std::copy(moved.begin(), moved.end(), m.begin() + first);
                std::copy(movedKeys.begin(), movedKeys.end(), mk.begin() + first);
                if (below(2)) {
                    t.UnpermuteRows(first, order, spare);
                    for (int i = 0; i < n; ++i) m[order[i]] = moved[i], mk[order[i]] = movedKeys[i];
                }
                ForcePartCount(0);
                break;
            }
            case 5: {  // two neighbouring cells traded with texts of their lengths
                // c is 1 or 2, so c + 1 is still a column and the first cell never takes part.
                const int r = below(rows), c = 1 + below(kCols - 2);
                // a fits cell c exactly; b fits the next cell three times in four and is otherwise
                // 3 bytes long, which brings in trades of unequal length.
                std::string a(m[r][c].size(), 'a'), b(below(4) ? m[r][c + 1].size() : 3, 'b');
                const std::string wasA = m[r][c], wasB = m[r][c + 1];
                // a and b go both ways: on success they hold the cells' old texts and the cells
                // hold what was passed in. The model is therefore filled from the lengths, because
                // a and b no longer have the new letters.
                if (t.SwapCellsInPlace(c, r, a, b)) {
                    ASSERT_EQ(a, wasA) << "at step " << step;
                    ASSERT_EQ(b, wasB) << "at step " << step;
                    m[r][c] = std::string(m[r][c].size(), 'a');
                    m[r][c + 1] = std::string(m[r][c + 1].size(), 'b');
                }
                break;
            }
            case 6: {  // the other table shares some rows of this one, or takes rows back from it
                const int n = 1 + below(std::min(rows, 8));
                std::vector<int> from(n);
                for (int& f : from) f = below(rows);
                if (below(3)) {
                    other.SetRowCount(n);
                    other.ShareRowsFrom(t, from, 0);
                    o.clear();
                    ok.clear();
                    for (int f : from) o.push_back(m[f]), ok.push_back(mk[f]);
                } else {
                    const int r = below(rows), f = below(other.RowCount());
                    t.ShareRowFrom(other, f, r);
                    m[r] = o[f];
                    mk[r] = ok[f];
                }
                break;
            }
            case 7:  // a recovery copy of every row
                other.ShareAllRowsFrom(t);
                o = m;
                ok = mk;
                break;
            case 8:  // the sharer gone: the rows are this table's own again
                other = CellTable(kCols, 1);
                o.assign(1, std::vector<std::string>(kCols));
                ok.assign(1, 0);
                break;
            case 9: {
                const int r = below(rows), c = below(kCols);
                t.SetCells(c, r, m[r][c] = text());
                break;
            }
            case 10: {
                const int n = std::max(1, rows + below(7) - 3);
                t.SetRowCount(n);
                m.resize(n, std::vector<std::string>(kCols));
                mk.resize(n, 0);
                break;
            }
            case 11: {  // a copy reads the same texts
                const CellTable copy = t;
                ASSERT_TRUE(same(copy, m, mk)) << "copy at step " << step;
                break;
            }
        }
        // Both tables are read, since a write to a shared row may do its harm in the table that
        // the step did not touch.
        if (step % 13 == 0 || step > 5900) {
            ASSERT_TRUE(same(t, m, mk)) << "at step " << step;
            ASSERT_TRUE(same(other, o, ok)) << "other table at step " << step;
        }
    }
}
