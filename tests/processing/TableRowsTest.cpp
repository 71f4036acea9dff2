#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "TableRows.h"
#include "Utf8Tables.h"

namespace {

const Row kIvanov = {"3", "Иванов", "г. Лида", "8", "7", "9", "7,5", "8,00", "7,75"};

TEST(NewTables, LeavesRow1WithItsNumberOnly) {
    struct Case {
        const char* name;
        Rows applicants, selection;
        Rows applicantsAfter, selectionAfter;
    };
    // Each table keeps the number of its own row 1, here 3 and 5, and loses the other data rows. A
    // table with a header alone gains an empty row 1, with no number made up for it.
    const Case cases[] = {
        {"five data rows",
         {kHeader, kIvanov, {"1", "Петров"}, {"5", "Сидоров"}, {"2", "Котов"}, {"4", "Лисин"}},
         {kHeader, {"5", "Сидоров", "г. Лида"}, {"2", "Котов"}},
         {kHeader, {"3"}},
         {kHeader, {"5"}}},
        {"right after start-up", {kHeader, {"1"}}, {kHeader, {"1"}}, {kHeader, {"1"}}, {kHeader, {"1"}}},
        {"header row alone", {kHeader}, {kHeader, {}}, {kHeader, {}}, {kHeader, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CellTable applicants = TableOf(c.applicants);
        CellTable selection = TableOf(c.selection);
        NewTables(applicants, selection);
        EXPECT_EQ(TextsOf(applicants), c.applicantsAfter);
        EXPECT_EQ(TextsOf(selection), c.selectionAfter);
    }
}

TEST(AddRow, NumbersTheNewRowByItsIndex) {
    struct Case {
        const char* name;
        Rows before;
        int times;
        Rows after;
    };
    // The number is the new row's index, not the highest number plus one. After ranking, the rows
    // 3 and 1 are followed by index 3, so the number 3 appears twice.
    const Case cases[] = {
        {"once", {kHeader, kIvanov}, 1, {kHeader, kIvanov, {"2"}}},
        {"twice", {kHeader, kIvanov}, 2, {kHeader, kIvanov, {"2"}, {"3"}}},
        {"header row alone", {kHeader}, 1, {kHeader, {"1"}}},
        {"after ranking", {kHeader, {"3"}, {"1"}}, 1, {kHeader, {"3"}, {"1"}, {"3"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CellTable table = TableOf(c.before);
        for (int i = 0; i < c.times; ++i) AddRow(table);
        EXPECT_EQ(TextsOf(table), c.after);
    }
}

TEST(DeleteRow, MovesLaterRowsUpAndRenumbersThem) {
    struct Case {
        const char* name;
        Rows before;
        int currentRow;
        Rows after;
    };
    // Only rows from the deleted place on are renumbered: with 4, 1, 3, 2, deleting row 2 keeps
    // the 4 and gives the rows that move up 2 and 3. The last data row left is not deleted and
    // keeps its number, 3, even though it stands at row 1.
    const Case cases[] = {
        {"last row", {kHeader, {"1", "А"}, {"2", "Б"}, {"3", "В"}}, 3, {kHeader, {"1", "А"}, {"2", "Б"}}},
        {"row 1 of three",
         {kHeader, {"1", "А", "a1"}, {"2", "Б", "b1", "b2"}, {"3", "В", "", "", "", "", "", "", "c8"}},
         1,
         {kHeader, {"1", "Б", "b1", "b2"}, {"2", "В", "", "", "", "", "", "", "c8"}}},
        {"row 2 of four after ranking",
         {kHeader, {"4", "А"}, {"1", "Б"}, {"3", "В"}, {"2", "Г"}},
         2,
         {kHeader, {"4", "А"}, {"2", "В"}, {"3", "Г"}}},
        {"one data row", {kHeader, kIvanov}, 1, {kHeader, kIvanov}},
        {"header row alone", {kHeader}, 0, {kHeader}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CellTable table = TableOf(c.before);
        DeleteRow(table, c.currentRow);
        EXPECT_EQ(TextsOf(table), c.after);
    }
}

// After a search the selection table shares the rows it shows, and a
// Delete row near the top renumbers nearly all of them: it must not take a
// copy of each. The selection keeps showing the rows as they were.
TEST(DeleteRow, RenumbersRowsASelectionSharesWithoutCopyingThem) {
    constexpr int kRows = 3000;
    // Numbers as the ranking leaves them, each as long as the one it gets,
    // so that the rows no selection shows are renumbered in place.
    Rows before = {kHeader};
    for (int r = 1; r <= kRows; ++r) {
        std::string number = std::to_string(r - 1);
        std::reverse(number.begin(), number.end());
        before.push_back({number, "Фамилия " + std::to_string(r), "г. Лида", "8", "7", "9", "7,5"});
    }
    CellTable table(TableOf(before));  // packed afresh, as Open leaves it
    CellTable selection(kColumns, kRows + 1);
    std::vector<int> shown;
    for (int r = 1; r <= kRows; r += 2) shown.push_back(r);
    selection.ShareRowsFrom(table, shown, 1);
    selection.SetRowCount(static_cast<int>(shown.size()) + 1);
    const Rows selectionBefore = TextsOf(selection);
    const auto heldBytes = [&] {
        std::set<const void*> seen;
        size_t bytes = 0;
        for (const CellTable* t : {&table, &selection})
            t->ForEachBlock([&](const void* block, size_t size) {
                if (seen.insert(block).second) bytes += size;
            });
        return bytes;
    };
    const size_t held = heldBytes();

    DeleteRow(table, 2);
    Rows after = before;
    after.erase(after.begin() + 2);
    for (int r = 2; r < kRows; ++r) after[r][0] = std::to_string(r);
    EXPECT_EQ(TextsOf(table), after);
    EXPECT_EQ(TextsOf(selection), selectionBefore);
    EXPECT_EQ(heldBytes(), held);

    // Written back to what they were, the numbers are the shared rows' own
    // again: row 13 (number 21), now row 12, is the selection's row 7.
    EXPECT_FALSE(table.SameRowBytes(12, selection, 7));
    for (int r = 2; r < kRows; ++r) table.SetCells(0, r, before[r + 1][0]);
    EXPECT_TRUE(table.SameRowBytes(12, selection, 7));
    EXPECT_EQ(TextsOf(selection), selectionBefore);
}

}  // namespace
