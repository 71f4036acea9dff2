#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CellTable.h"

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

std::string Row(int r) { return Text(0, r) + "|" + Text(1, r); }

}  // namespace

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
        CellTable source(2, c.sourceRows);
        for (int r = 0; r < c.sourceRows; ++r) source.SetCells(1, r, "s" + std::to_string(r));
        t.ReplaceRowsFrom(1, std::move(source));
        ASSERT_EQ(t.RowCount(), c.sourceRows);
        EXPECT_EQ(t.Cells(0, 0), Text(0, 0));
        EXPECT_EQ(t.Cells(1, 0), Text(1, 0));
        for (int r = 1; r < c.sourceRows; ++r) {
            EXPECT_EQ(t.Cells(0, r), "");
            EXPECT_EQ(t.Cells(1, r), "s" + std::to_string(r));
        }
    }
}

TEST(CellTable, TakeChangesReportsTheTouchedRowsAndTheOldCount) {
    struct Expect {
        int oldRowCount, firstRow, lastRow;
    };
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
