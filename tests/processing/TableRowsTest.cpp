/*
 * Checks how starting new tables, adding a row and deleting a row change the texts and the numbers
 * in column 0. Each test walks a list of cases: TableOf builds a table from the rows before, the
 * command runs, and TextsOf is compared with the rows expected after. TextsOf leaves out trailing
 * empty cells, so a row that keeps just its number is written as that one text, and an empty row
 * as {}.
 */
#include <gtest/gtest.h>

#include "TableRows.h"
#include "TableText.h"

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

}  // namespace
