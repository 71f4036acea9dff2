// Whether the table is as it was at the last Open or Save, known from the
// history's steps alone.
#include <gtest/gtest.h>

#include "TableHistory.h"
#include "Utf8Tables.h"

namespace {

// A typed cell, recorded as the window records it.
void Type(TableHistory& history, CellTable& table, int row, const char* text) {
    history.BeginRows(table, {1, row}, row, 1, false);
    table.SetCells(1, row, Ansi(text));
    history.End(table, {1, row});
}

TEST(SavedState, UndoAndRedoAcrossTheSavedPoint) {
    CellTable table = TableOf({kHeader, {"1"}, {"2"}});
    TableHistory history;
    TableHistory::Cell at;
    EXPECT_TRUE(history.Saved());  // the start state

    Type(history, table, 1, "Иванов");
    EXPECT_FALSE(history.Saved());
    ASSERT_TRUE(history.Undo(table, at));
    EXPECT_TRUE(history.Saved());
    ASSERT_TRUE(history.Redo(table, at));
    EXPECT_FALSE(history.Saved());

    history.MarkSaved();
    Type(history, table, 2, "Петров");
    EXPECT_FALSE(history.Saved());
    ASSERT_TRUE(history.Undo(table, at));
    EXPECT_TRUE(history.Saved());
    ASSERT_TRUE(history.Undo(table, at));  // before the Save: the table differs from the file
    EXPECT_FALSE(history.Saved());
    ASSERT_TRUE(history.Redo(table, at));
    EXPECT_TRUE(history.Saved());
}

TEST(SavedState, AChangeThatChangesNothingKeepsItSaved) {
    CellTable table = TableOf({kHeader, {"1", "Иванов"}});
    TableHistory history;
    Type(history, table, 1, "Иванов");
    EXPECT_TRUE(history.Saved());
}

// The same texts as the saved state reached by another way are still a
// change: the history does not compare tables.
TEST(SavedState, ANewStepAfterUndoNeverLeadsBackToTheSavedState) {
    CellTable table = TableOf({kHeader, {"1"}});
    TableHistory history;
    TableHistory::Cell at;
    Type(history, table, 1, "Иванов");
    history.MarkSaved();
    ASSERT_TRUE(history.Undo(table, at));
    Type(history, table, 1, "Петров");  // drops the step that led to the saved state
    EXPECT_FALSE(history.Saved());
    ASSERT_TRUE(history.Undo(table, at));
    EXPECT_FALSE(history.Saved());
}

TEST(SavedState, StepsDroppedForRoomTakeTheSavedStateWithThem) {
    CellTable table = TableOf({kHeader, {"1"}});
    TableHistory history;
    TableHistory::Cell at;
    for (size_t i = 0; i <= TableHistory::kMaxSteps; ++i) Type(history, table, 1, i % 2 ? "а" : "б");
    ASSERT_EQ(history.UndoSteps(), TableHistory::kMaxSteps);
    while (history.Undo(table, at)) EXPECT_FALSE(history.Saved());

    // Saved now, after the oldest steps went: undone and redone, saved again.
    while (history.Redo(table, at)) {
    }
    history.MarkSaved();
    Type(history, table, 1, "в");
    EXPECT_FALSE(history.Saved());
    ASSERT_TRUE(history.Undo(table, at));
    EXPECT_TRUE(history.Saved());
}

TEST(SavedState, NewDroppingEveryStepBeforeItStillKnowsTheStartState) {
    CellTable table = TableOf({kHeader, {"1", "Иванов"}});
    TableHistory history(0);  // no floor: New's step leaves no room for older ones
    TableHistory::Cell at;
    Type(history, table, 1, "Петров");
    history.MarkSaved();
    history.BeginWhole(table, {1, 1}, true);
    table = TableOf({kHeader, {"1"}});
    history.End(table, {1, 1});
    EXPECT_FALSE(history.Saved());
    ASSERT_TRUE(history.Undo(table, at));
    EXPECT_TRUE(history.Saved());
    EXPECT_FALSE(history.Undo(table, at));
}

}  // namespace
