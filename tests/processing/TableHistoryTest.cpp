#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "Averages.h"
#include "Parallel.h"
#include "Ranking.h"
#include "Selections.h"
#include "TableHistory.h"
#include "TableRows.h"
#include "Utf8Tables.h"

namespace {

// These rows stop at column 6, so both average columns are empty and Compute has something to fill
// in.
const Rows kApplicants = {kHeader,
                          {"1", "Иванов", "Лида", "8", "7", "9", "8,5"},
                          {"2", "Петров", "Минск", "5", "6", "7", "6,0"},
                          {"7", "Сидоров", "Гродно", "9", "9", "9", "9,9"},
                          {"8", "Козлов", "Лида", "4", "4", "4", "4,0"}};

// Overall averages that Ranking reorders; row 3's does not convert in the second.
const Rows kRankable = {kHeader,
                        {"1", "Иванов", "Лида", "8", "7", "9", "8,5", "8,00", "6,00"},
                        {"2", "Петров", "Минск", "5", "6", "7", "6,0", "6,00", "7,00"},
                        {"7", "Сидоров", "Гродно", "9", "9", "9", "9,9", "9,00", "9,00"},
                        {"8", "Козлов", "Лида", "4", "4", "4", "4,0", "4,00", "5,00"}};
const Rows kBadAverage = {kHeader,
                          {"1", "Иванов", "Лида", "8", "7", "9", "8,5", "8,00", "6,00"},
                          {"2", "Петров", "Минск", "5", "6", "7", "6,0", "6,00", "7,00"},
                          {"7", "Сидоров", "Гродно", "9", "9", "9", "9,9", "9,00", "x"},
                          {"8", "Козлов", "Лида", "4", "4", "4", "4,0", "4,00", "5,00"}};

// Overall averages 6, 9, 7, 4: Ranking moves rows 1 to 3 round a cycle
// (order 2, 3, 1, 4), which is not its own inverse.
const Rows kCycle = {kHeader,
                     {"1", "Иванов", "Лида", "8", "7", "9", "8,5", "8,00", "6,00"},
                     {"2", "Петров", "Минск", "5", "6", "7", "6,0", "6,00", "9,00"},
                     {"3", "Сидоров", "Гродно", "9", "9", "9", "9,9", "9,00", "7,00"},
                     {"4", "Козлов", "Лида", "4", "4", "4", "4,0", "4,00", "4,00"}};

// Rows numbered from 0: each row's number is that of the row above it.
const Rows kFromZero = {kHeader,
                        {"0", "Иванов", "Лида", "8", "7", "9", "8,5"},
                        {"1", "Петров", "Минск", "5", "6", "7", "6,0"},
                        {"2", "Сидоров", "Гродно", "9", "9", "9", "9,9"},
                        {"3", "Козлов", "Лида", "4", "4", "4", "4,0"}};

// Averages to compute in rows 1 and 2; row 3's mark does not convert.
const Rows kBadMark = {kHeader,
                       {"1", "Иванов", "Лида", "8", "7", "9", "8,5"},
                       {"2", "Петров", "Минск", "5", "6", "7", "6,0", "1,00", "десять"},
                       {"7", "Сидоров", "Гродно", "9", "девять", "9", "9,9"},
                       {"8", "Козлов", "Лида", "4", "4", "4", "4,0"}};

// Averages computed but in row 1.
const Rows kOneToCompute = {kHeader,
                            {"1", "Иванов", "Лида", "8", "7", "9", "8,5"},
                            {"2", "Петров", "Минск", "5", "6", "7", "6,0", "6,00", "6,00"},
                            {"7", "Сидоров", "Гродно", "9", "9", "9", "9,0", "9,00", "9,00"},
                            {"8", "Козлов", "Лида", "4", "4", "4", "4,0", "4,00", "4,00"}};

using Change = std::function<void(TableHistory&, CellTable&)>;

// Records `change` as one step, as the window does.
void Record(TableHistory& history, CellTable& table, const std::function<void(TableHistory&)>& begin,
            const std::function<void()>& change, TableHistory::Cell after = {2, 2}) {
    // Begin has to run first: once the change has run, the old texts and row count can no longer
    // be read from the table. `after` is the cell that Redo reports later.
    begin(history);
    change();
    history.End(table, after);
}

// Ranking as the window records it; a text that does not convert ends it
// with the rows as far as it got.
void RecordRanking(TableHistory& history, CellTable& table, TableHistory::Cell at) {
    // Still empty when BeginReorder receives it; the ranking fills it before End runs. It is
    // declared outside both lambdas so that they share one vector that outlives the whole step.
    std::vector<int> order;
    Record(history, table, [&](TableHistory& h) { h.BeginReorder(at, 1, order); }, [&] {
        try {
            RankByOverallAverage(table, &order);
        } catch (const EConvertError&) {
        }
    });
}

// Compute as the window records it: the old averages of the rows it changed.
void RecordCompute(TableHistory& history, CellTable& table, TableHistory::Cell at) {
    CellEdits oldTexts;
    Record(history, table, [&](TableHistory& h) { h.BeginCells(at, oldTexts); }, [&] {
        try {
            ComputeAverages(table, &oldTexts);
        } catch (const EConvertError&) {
        }
    });
}

// Open as the window records it: the table it replaced handed over to the
// step; with no rows to read, an Open that fails or is cancelled.
void RecordOpen(TableHistory& history, CellTable& table, std::optional<CellTable> read,
                TableHistory::Cell at = {}) {
    std::optional<CellTable> replaced;
    Record(history, table, [&](TableHistory& h) { h.BeginReplace(table, at, replaced); }, [&] {
        if (read) replaced.emplace(table.ReplaceRowsFrom(1, std::move(*read)));
    });
}

TEST(TableHistory, EachKindOfStepUndoesAndRedoesExactly) {
    struct Case {
        const char* name;
        Change change;
        const Rows& start = kApplicants;
        size_t steps = 1;
    };
    const TableHistory::Cell at{3, 2};
    const Case cases[] = {
        {"a typed cell", [&](TableHistory& h, CellTable& t) {
             Record(h, t, [&](TableHistory& h) { h.BeginRows(t, at, 2, 1, false); },
                    [&] { t.SetCells(3, 2, "10"); });
         }},
        {"rows written and added", [&](TableHistory& h, CellTable& t) {
             Record(h, t, [&](TableHistory& h) { h.BeginRows(t, at, 3, 4, true); }, [&] {
                 t.SetRowCount(7);
                 for (int r = 3; r < 7; ++r) t.SetCells(1, r, Ansi("Новый"));
             });
         }},
        {"Add row", [&](TableHistory& h, CellTable& t) {
             Record(h, t, [&](TableHistory& h) { h.BeginRows(t, at, t.RowCount(), 1, true); }, [&] { AddRow(t); });
         }},
        // Rows 3 and 4 are numbered 7 and 8, not by their index: undo gives back those numbers.
        {"Delete row in the middle", [&](TableHistory& h, CellTable& t) {
             Record(h, t, [&](TableHistory& h) { h.BeginDeleteRow(t, at, 1); }, [&] { DeleteRow(t, 1); });
         }},
        {"Delete row, the last one", [&](TableHistory& h, CellTable& t) {
             Record(h, t, [&](TableHistory& h) { h.BeginDeleteRow(t, at, 9); }, [&] { DeleteRow(t, 9); });
         }},
        {"Compute", [&](TableHistory& h, CellTable& t) { RecordCompute(h, t, at); }},
        {"Compute of one row of four", [&](TableHistory& h, CellTable& t) { RecordCompute(h, t, at); },
         kOneToCompute},
        {"Compute that stops at a mark that does not convert", [&](TableHistory& h, CellTable& t) {
             RecordCompute(h, t, at);
         }, kBadMark},
        {"Ranking", [&](TableHistory& h, CellTable& t) { RecordRanking(h, t, at); }, kRankable},
        {"Ranking round a cycle of three rows", [&](TableHistory& h, CellTable& t) { RecordRanking(h, t, at); },
         kCycle},
        {"Ranking that stops at a text that does not convert", [&](TableHistory& h, CellTable& t) {
             RecordRanking(h, t, at);
         }, kBadAverage},
        // The numbers after Ranking are not the rows' indexes.
        {"Ranking, then Delete row of row 1", [&](TableHistory& h, CellTable& t) {
             RecordRanking(h, t, at);
             Record(h, t, [&](TableHistory& h) { h.BeginDeleteRow(t, {2, 2}, 1); }, [&] { DeleteRow(t, 1); });
         }, kRankable, 2},
        {"Ranking round a cycle, then Delete row of row 1", [&](TableHistory& h, CellTable& t) {
             RecordRanking(h, t, at);
             Record(h, t, [&](TableHistory& h) { h.BeginDeleteRow(t, {2, 2}, 1); }, [&] { DeleteRow(t, 1); });
         }, kCycle, 2},
        // Delete row leaves the rows after row 1 their numbers, one row up:
        // undo puts each back on its own row, none of them its row's index.
        {"Delete row of rows numbered from 0", [&](TableHistory& h, CellTable& t) {
             Record(h, t, [&](TableHistory& h) { h.BeginDeleteRow(t, at, 1); }, [&] { DeleteRow(t, 1); });
         }, kFromZero},
        {"Open", [&](TableHistory& h, CellTable& t) { RecordOpen(h, t, TableOf(kRankable), at); }},
        {"New", [&](TableHistory& h, CellTable& t) {
             CellTable selection(kColumns, 2);
             Record(h, t, [&](TableHistory& h) { h.BeginWhole(t, at); }, [&] { NewTables(t, selection); });
         }},
    };
    for (const Case& c : cases) {
        CellTable table = TableOf(c.start);
        const Rows start = TextsOf(table);
        TableHistory history;
        c.change(history, table);
        const Rows after = TextsOf(table);
        ASSERT_NE(after, start) << c.name;
        ASSERT_EQ(history.UndoSteps(), c.steps) << c.name;
        for (int round = 0; round < 2; ++round) {
            TableHistory::Cell cell;
            for (size_t i = 0; i < c.steps; ++i) ASSERT_TRUE(history.Undo(table, cell)) << c.name;
            EXPECT_EQ(TextsOf(table), start) << c.name;
            EXPECT_EQ(table.RowCount(), static_cast<int>(c.start.size())) << c.name;
            EXPECT_EQ(cell.col, at.col) << c.name;
            EXPECT_EQ(cell.row, at.row) << c.name;
            EXPECT_FALSE(history.Undo(table, cell)) << c.name;
            for (size_t i = 0; i < c.steps; ++i) ASSERT_TRUE(history.Redo(table, cell)) << c.name;
            EXPECT_EQ(TextsOf(table), after) << c.name;
            EXPECT_EQ(cell.col, 2) << c.name;
            EXPECT_FALSE(history.Redo(table, cell)) << c.name;
        }
    }
}

// Compute split into seven parts, with a mark that does not convert in the
// sixth, averages that change length and rows a selection shares (both
// packed anew): the table is what one pass gives, undo gives back every
// text and redo what Compute wrote, and the rows written in place stay
// where they lie.
TEST(TableHistory, ComputeInPartsUndoesAndRedoesExactly) {
    CellTable table(kColumns, 41);
    for (int r = 1; r <= 40; ++r) {
        const AnsiString number = IntToStr(r), mark = IntToStr(r % 10);
        const std::string_view old = r % 5 ? "0,00" : "";
        const std::string_view cells[] = {number, "Имя", "Лида", mark, "7", "8", "8,5", old, old};
        table.SetRow(r, cells);
    }
    table.SetCells(4, 30, "x");
    CellTable selection(kColumns, 4);
    const int shared[] = {3, 9, 33};
    selection.ShareRowsFrom(table, shared, 1);
    const Rows start = TextsOf(table), shown = TextsOf(selection);
    std::vector<const char*> bytes;
    for (int r = 0; r <= 40; ++r) bytes.push_back(table.Row(r).Bytes());

    TableHistory history;
    ForcePartCount(7);
    RecordCompute(history, table, {});
    ForcePartCount(0);
    const Rows after = TextsOf(table);
    CellTable onePass = TableOf(start);
    EXPECT_TRUE(ConvertErrorOf([&] { ComputeAverages(onePass); }));
    EXPECT_EQ(after, TextsOf(onePass));
    for (int r = 1; r < 30; ++r)
        if (r % 5 && r != 3 && r != 9) {
            EXPECT_EQ(table.Row(r).Bytes(), bytes[r]) << r;
        }

    for (int round = 0; round < 2; ++round) {
        TableHistory::Cell cell;
        ASSERT_TRUE(history.Undo(table, cell));
        EXPECT_EQ(TextsOf(table), start);
        ASSERT_TRUE(history.Redo(table, cell));
        EXPECT_EQ(TextsOf(table), after);
    }
    EXPECT_EQ(TextsOf(selection), shown);
}

// Steps undone and redone after their rows were shared, renumbered,
// reordered or written between the step and its undo, on three parts: each
// state comes back exactly, and a table that shares rows (a selection, a
// recovery copy) keeps what it was given, whichever step writes them.
TEST(TableHistory, StepsAfterRowsWereSharedOrChangedUndoAndRedoExactly) {
    // Averages of every length change: "" to "7,00", "0,00" to "7,33", and
    // "0,00" to "10,00", which is packed anew.
    CellTable start(kColumns, 61);
    for (int r = 1; r <= 60; ++r) {
        const AnsiString number = IntToStr(r), mark = IntToStr(2 + r % 9), all = r % 7 ? mark : AnsiString("10");
        const std::string_view old = r % 5 ? "0,00" : "";
        const std::string_view cells[] = {number, "Имя", "Лида", all, r % 7 ? "7" : "10", r % 7 ? "8" : "10",
                                          r % 2 ? "8,5" : "10,0", old, old};
        start.SetRow(r, cells);
    }
    using Sharers = std::vector<std::pair<CellTable, Rows>>;
    const auto share = [](Sharers& sharers, CellTable& t, bool all) {
        CellTable& s = sharers.emplace_back(CellTable(kColumns, 0), Rows()).first;
        if (all) {
            s.ShareAllRowsFrom(t);
        } else {
            std::vector<int> rows;
            for (int r = 1; r < t.RowCount(); r += 3) rows.push_back(r);
            s.SetRowCount(static_cast<int>(rows.size()));
            s.ShareRowsFrom(t, rows, 0);
        }
        sharers.back().second = TextsOf(s);
    };
    const auto deleteRow = [](TableHistory& h, CellTable& t, int row) {
        Record(h, t, [&](TableHistory& h) { h.BeginDeleteRow(t, {}, row); }, [&] { DeleteRow(t, row); });
    };
    const auto paste = [](TableHistory& h, CellTable& t) {
        Record(h, t, [&](TableHistory& h) { h.BeginRows(t, {}, 2, 3, false); }, [&] {
            for (int r = 2; r < 5; ++r) t.SetCells(8, r, "9,125");
        });
    };
    struct Case {
        const char* name;
        std::function<void(TableHistory&, CellTable&, Sharers&, std::vector<Rows>&)> run;
    };
    // Each case records its steps, pushing the texts after each.
    const Case cases[] = {
        {"Compute, then a selection shares every third row", [&](TableHistory& h, CellTable& t, Sharers& s, std::vector<Rows>& states) {
             RecordCompute(h, t, {});
             share(s, t, false);
             states.push_back(TextsOf(t));
         }},
        {"Compute, then a recovery copy shares every row", [&](TableHistory& h, CellTable& t, Sharers& s, std::vector<Rows>& states) {
             RecordCompute(h, t, {});
             share(s, t, true);
             states.push_back(TextsOf(t));
         }},
        {"Compute, a recovery copy taken and let go", [&](TableHistory& h, CellTable& t, Sharers&, std::vector<Rows>& states) {
             RecordCompute(h, t, {});
             Sharers gone;
             share(gone, t, true);
             states.push_back(TextsOf(t));
         }},
        {"Compute, then Delete row of row 1 under a selection", [&](TableHistory& h, CellTable& t, Sharers& s, std::vector<Rows>& states) {
             RecordCompute(h, t, {});
             states.push_back(TextsOf(t));
             share(s, t, false);
             deleteRow(h, t, 1);
             states.push_back(TextsOf(t));
         }},
        {"Delete row, then Compute, then a paste", [&](TableHistory& h, CellTable& t, Sharers&, std::vector<Rows>& states) {
             deleteRow(h, t, 3);
             states.push_back(TextsOf(t));
             RecordCompute(h, t, {});
             states.push_back(TextsOf(t));
             paste(h, t);
             states.push_back(TextsOf(t));
         }},
        {"Compute, a paste, then Ranking", [&](TableHistory& h, CellTable& t, Sharers& s, std::vector<Rows>& states) {
             RecordCompute(h, t, {});
             states.push_back(TextsOf(t));
             paste(h, t);
             states.push_back(TextsOf(t));
             share(s, t, true);
             RecordRanking(h, t, {});
             states.push_back(TextsOf(t));
         }},
        // The numbers kept beside the rows move with them, and Delete row
        // after Ranking renumbers the rows below as it always has.
        {"Delete row, Ranking, Delete row again", [&](TableHistory& h, CellTable& t, Sharers& s, std::vector<Rows>& states) {
             RecordCompute(h, t, {});
             states.push_back(TextsOf(t));
             deleteRow(h, t, 1);
             states.push_back(TextsOf(t));
             RecordRanking(h, t, {});
             states.push_back(TextsOf(t));
             share(s, t, false);
             Rows renumbered = TextsOf(t);
             renumbered.erase(renumbered.begin() + 2);
             for (size_t r = 2; r < renumbered.size(); ++r) renumbered[r][0] = std::to_string(r);
             deleteRow(h, t, 2);
             states.push_back(TextsOf(t));
             EXPECT_EQ(states.back(), renumbered);
         }},
    };
    ForcePartCount(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CellTable table(start);
        TableHistory history;
        Sharers sharers;
        std::vector<Rows> states = {TextsOf(table)};
        c.run(history, table, sharers, states);
        ASSERT_EQ(history.UndoSteps() + 1, states.size());
        for (int round = 0; round < 2; ++round) {
            TableHistory::Cell cell;
            for (size_t i = states.size() - 1; i-- > 0;) {
                ASSERT_TRUE(history.Undo(table, cell));
                EXPECT_EQ(TextsOf(table), states[i]) << "undone to " << i;
            }
            for (size_t i = 1; i < states.size(); ++i) {
                ASSERT_TRUE(history.Redo(table, cell));
                EXPECT_EQ(TextsOf(table), states[i]) << "redone to " << i;
            }
            for (const auto& [sharer, shown] : sharers) EXPECT_EQ(TextsOf(sharer), shown);
        }
    }
    ForcePartCount(0);
}

// What a step keeps does not make the commands after it copy rows: Delete
// row renumbers the rows below the one it removes in their own places.
TEST(TableHistory, AfterAStepTheRowsAreStillWrittenInPlace) {
    struct Case {
        const char* name;
        Change change;
    };
    const Case cases[] = {
        {"Compute over averages already there", [](TableHistory& h, CellTable& t) {
             ComputeAverages(t);
             RecordCompute(h, t, {});
         }},
        {"Compute of one row of four", [](TableHistory& h, CellTable& t) {
             t = TableOf(kOneToCompute);
             RecordCompute(h, t, {});
         }},
        {"Compute, undone and redone", [](TableHistory& h, CellTable& t) {
             RecordCompute(h, t, {});
             TableHistory::Cell cell;
             h.Undo(t, cell);
             h.Redo(t, cell);
         }},
        {"Open cancelled", [](TableHistory& h, CellTable& t) { RecordOpen(h, t, std::nullopt); }},
        {"Ranking", [](TableHistory& h, CellTable& t) { RecordRanking(h, t, {}); }},
        {"Open, undone", [](TableHistory& h, CellTable& t) {
             RecordOpen(h, t, TableOf(kApplicants));
             TableHistory::Cell cell;
             h.Undo(t, cell);
         }},
    };
    for (const Case& c : cases) {
        CellTable table = TableOf(kRankable);
        TableHistory history;
        c.change(history, table);
        std::vector<const char*> bytes;
        for (int r = 0; r < table.RowCount(); ++r) bytes.push_back(table.CellView(1, r).data());
        DeleteRow(table, 1);
        for (int r = 1; r < table.RowCount(); ++r) EXPECT_EQ(table.CellView(1, r).data(), bytes[r + 1]) << c.name;
    }
}

TEST(TableHistory, AChangeThatChangesNothingIsNoStep) {
    CellTable table = TableOf(kApplicants);
    TableHistory history;
    Record(history, table, [&](TableHistory& h) { h.BeginRows(table, {}, 1, 1, false); },
           [&] { table.SetCells(1, 1, Ansi("Иванов")); });
    Record(history, table, [&](TableHistory& h) { h.BeginWhole(table, {}); }, [] {});
    // DeleteRow leaves a table with one data row as it is, so there is nothing to undo.
    CellTable small = TableOf({kHeader, {"1"}});
    Record(history, small, [&](TableHistory& h) { h.BeginDeleteRow(small, {}, 1); }, [&] { DeleteRow(small, 1); });
    // Ranked once outside the history, so that the recorded ranking finds no row to move.
    CellTable ranked = TableOf(kRankable);
    RankByOverallAverage(ranked);
    RecordRanking(history, ranked, {});  // already in order
    RecordRanking(history, table, {});   // stops at row 1, whose average is empty
    EXPECT_EQ(history.UndoSteps(), 0u);
}

TEST(TableHistory, ANewStepAfterUndoDropsTheStepsUndone) {
    CellTable table = TableOf(kApplicants);
    TableHistory history;
    // Three steps on one cell. Two undos take it from 3 back to 1, and the 9 written next replaces
    // the undone steps 2 and 3.
    for (const char* text : {"1", "2", "3"})
        Record(history, table, [&](TableHistory& h) { h.BeginRows(table, {}, 1, 1, false); },
               [&] { table.SetCells(4, 1, text); });
    TableHistory::Cell cell;
    history.Undo(table, cell);
    history.Undo(table, cell);
    Record(history, table, [&](TableHistory& h) { h.BeginRows(table, {}, 1, 1, false); },
           [&] { table.SetCells(4, 1, "9"); });
    EXPECT_EQ(history.RedoSteps(), 0u);
    EXPECT_FALSE(history.Redo(table, cell));
    ASSERT_TRUE(history.Undo(table, cell));
    // The undo of 9 gives the text from before it, 1, and not the dropped 2 or 3.
    EXPECT_EQ(table.Cells(4, 1), "1");
}

// Do A, B; undo B; do C: B is gone. Redo does nothing, and undo goes back
// through C and then A, never replaying B, whatever kind of step B was.
TEST(TableHistory, AStepUndoneAndThenReplacedIsNeverReplayed) {
    struct Case {
        const char* name;
        Change b;
    };
    const auto typed = [](int row, const char* text) {
        return [=](TableHistory& h, CellTable& t) {
            Record(h, t, [&](TableHistory& h) { h.BeginRows(t, {}, row, 1, false); },
                   [&] { t.SetCells(1, row, Ansi(text)); });
        };
    };
    const Case cases[] = {
        {"a typed cell", typed(2, "Орлов")},
        {"Delete row", [](TableHistory& h, CellTable& t) {
             Record(h, t, [&](TableHistory& h) { h.BeginDeleteRow(t, {}, 1); }, [&] { DeleteRow(t, 1); });
         }},
        {"Add row", [](TableHistory& h, CellTable& t) {
             Record(h, t, [&](TableHistory& h) { h.BeginRows(t, {}, t.RowCount(), 1, true); }, [&] { AddRow(t); });
         }},
        {"Ranking", [](TableHistory& h, CellTable& t) { RecordRanking(h, t, {}); }},
        {"Compute", [](TableHistory& h, CellTable& t) { RecordCompute(h, t, {}); }},
        {"Open", [](TableHistory& h, CellTable& t) { RecordOpen(h, t, TableOf(kApplicants)); }},
    };
    for (const Case& c : cases) {
        CellTable table = TableOf(kCycle);
        TableHistory history;
        const Rows start = TextsOf(table);
        typed(1, "Новиков")(history, table);
        const Rows afterA = TextsOf(table);
        c.b(history, table);
        ASSERT_NE(TextsOf(table), afterA) << c.name;
        TableHistory::Cell cell;
        ASSERT_TRUE(history.Undo(table, cell)) << c.name;
        ASSERT_EQ(TextsOf(table), afterA) << c.name;
        typed(3, "Зайцев")(history, table);
        const Rows afterC = TextsOf(table);

        EXPECT_EQ(history.RedoSteps(), 0u) << c.name;
        EXPECT_FALSE(history.Redo(table, cell)) << c.name;
        EXPECT_EQ(TextsOf(table), afterC) << c.name;
        EXPECT_EQ(history.UndoSteps(), 2u) << c.name;
        for (const Rows* expected : {&afterA, &start}) {
            ASSERT_TRUE(history.Undo(table, cell)) << c.name;
            EXPECT_EQ(TextsOf(table), *expected) << c.name;
        }
        EXPECT_FALSE(history.Undo(table, cell)) << c.name;
        // And forward again: A, then C, and nothing after.
        for (const Rows* expected : {&afterA, &afterC}) {
            ASSERT_TRUE(history.Redo(table, cell)) << c.name;
            EXPECT_EQ(TextsOf(table), *expected) << c.name;
        }
        EXPECT_FALSE(history.Redo(table, cell)) << c.name;
        EXPECT_EQ(TextsOf(table), afterC) << c.name;
    }
}

TEST(TableHistory, KeepsManyTypedCellsAndDropsTheOldestWholeTablesPastTheTablesSize) {
    // Small steps: far more than a hundred stay, each undone in turn.
    CellTable table = TableOf(kApplicants);
    TableHistory history;
    // The rows take turns, 1 to 4, and each write differs from the text before it: row 1 goes from
    // 8 to 0, then 4, then 8. So all 300 count as steps.
    for (int i = 0; i < 300; ++i)
        Record(history, table, [&](TableHistory& h) { h.BeginRows(table, {}, 1 + i % 4, 1, false); },
               [&] { table.SetCells(3, 1 + i % 4, IntToStr(i)); });
    EXPECT_EQ(history.UndoSteps(), 300u);
    TableHistory::Cell cell;
    while (history.Undo(table, cell)) {
    }
    EXPECT_EQ(TextsOf(table), TextsOf(TableOf(kApplicants)));

    // Whole-table steps that each rewrite every row: each holds about a
    // table of texts, so only the newest few fit beside the table.
    CellTable big(kColumns, 20'000);
    TableHistory bounded(0);
    std::vector<Rows> states{TextsOf(big)};
    for (int step = 0; step < 8; ++step) {
        Record(bounded, big, [&](TableHistory& h) { h.BeginWhole(big, {}); }, [&] {
            // With r below 20,000, step * 100000 + r never repeats: row 5 gets 100005 in step 1
            // and 200005 in step 2. Every row therefore changes in every step.
            for (int r = 0; r < big.RowCount(); ++r) big.SetCells(1, r, "текст шага " + IntToStr(step * 100000 + r));
        });
        states.push_back(TextsOf(big));
        // The table's size is its row array plus its blocks, measured anew after each step because
        // the texts grow.
        size_t tableBytes = big.RowArrayBytes();
        big.ForEachBlock([&](const void*, size_t size) { tableBytes += size; });
        // The newest step always stays, and may hold a little more than the table.
        EXPECT_LE(bounded.HeldBytes(big), tableBytes + tableBytes / 2) << step;
    }
    // Read before the undo loop, which lowers the count. A value of 8 would mean that nothing had
    // been dropped.
    const size_t kept = bounded.UndoSteps();
    EXPECT_GE(kept, 1u);
    EXPECT_LT(kept, 8u);
    // What is left is the newest steps: undoing them all reaches the state
    // that many steps back, never an older one.
    for (size_t i = 0; i < kept; ++i) ASSERT_TRUE(bounded.Undo(big, cell));
    // `states` has 9 entries, the first from before any step. If 3 steps were kept, undoing them
    // leads to states[5], the table after five steps.
    EXPECT_EQ(TextsOf(big), states[states.size() - 1 - kept]);
}

// Open and New hold all of the table they replace: the older steps that their
// step leaves no room for are gone before the new table is built, so that the
// two tables and those steps are never in memory at once, and End leaves the
// same steps as it would have after the command; steps that fit stay, and so
// does the newest when the command may fail (Open), not when it never does (New).
TEST(TableHistory, OpenDropsBeforeItStartsTheStepsItWouldDropAfter) {
    struct Case {
        const char* name;
        size_t memoryFloor;
        size_t stepsDuringOpen;  // the steps kept while the new table is read
        size_t stepsDuringNew;
        size_t stepsAfter;
    };
    const Case cases[] = {
        {"history held to the table's size", 0, 1, 0, 1},
        {"history under the floor", TableHistory::kMemoryFloor, 3, 3, 4},
    };
    for (const Case& c : cases) {
        // Not replacing, Open, New.
        for (const auto& mode : {std::pair{false, true}, {true, true}, {true, false}}) {
            const bool replacing = mode.first, mayFail = mode.second;
            CellTable table(kColumns, 4001);
            for (int r = 1; r < table.RowCount(); ++r) table.SetCells(1, r, "текст строки " + IntToStr(r));
            TableHistory history(c.memoryFloor);
            std::vector<Rows> states{TextsOf(table)};
            // Three pastes over a quarter of the rows each: a copy of those rows a step.
            for (int step = 0; step < 3; ++step) {
                Record(history, table, [&](TableHistory& h) { h.BeginRows(table, {}, 1 + step * 1000, 1000, false); },
                       [&] {
                           for (int r = 1 + step * 1000; r <= (step + 1) * 1000; ++r) table.SetCells(2, r, "вставка");
                       });
                states.push_back(TextsOf(table));
            }
            ASSERT_EQ(history.UndoSteps(), 3u) << c.name;
            const size_t heldBefore = history.HeldBytes(table);
            size_t stepsDuring = 0, heldDuring = 0;
            std::optional<CellTable> replaced;
            const auto begin = [&](TableHistory& h) {
                if (replacing && mayFail) h.BeginReplace(table, {}, replaced);
                else h.BeginWhole(table, {}, replacing);
            };
            Record(history, table, begin, [&] {
                stepsDuring = history.UndoSteps();
                heldDuring = history.HeldBytes(table);
                // Open's step shares no row yet: it will take the table's own.
                if (replacing && mayFail) {
                    for (int r = 0; r < table.RowCount(); ++r) ASSERT_FALSE(table.SharedRow(r)) << r;
                }
                CellTable read(kColumns, 3001);
                for (int r = 1; r < read.RowCount(); ++r) read.SetCells(1, r, "другой файл " + IntToStr(r));
                CellTable old = table.ReplaceRowsFrom(1, std::move(read));
                if (replacing && mayFail) replaced.emplace(std::move(old));
            });
            if (replacing) {
                const size_t expected = mayFail ? c.stepsDuringOpen : c.stepsDuringNew;
                EXPECT_EQ(stepsDuring, expected) << c.name << (mayFail ? ", Open" : ", New");
                // None, or the newest paste's copy of a thousand rows, not three.
                if (expected < 3) {
                    EXPECT_LT(heldDuring, heldBefore / 2) << c.name;
                }
            }
            EXPECT_EQ(history.UndoSteps(), c.stepsAfter) << c.name << (replacing ? ", replacing" : "");
            // What is left undoes to the states that many steps back.
            TableHistory::Cell cell;
            for (size_t i = 0; i < c.stepsAfter; ++i) {
                ASSERT_TRUE(history.Undo(table, cell)) << c.name;
                EXPECT_EQ(TextsOf(table), states[states.size() - 1 - i]) << c.name;
            }
            EXPECT_FALSE(history.Undo(table, cell)) << c.name;
        }
    }
}

// A city search shares rows of the applicant table with the selection; Opens
// after it each keep the table they replaced, and the oldest of those steps,
// which holds the searched table, is dropped once they outgrow the history.
// The selection still shows every text it showed: dropping a step gives back
// the memory of the blocks only that step held.
TEST(TableHistory, DroppingAStepLeavesTheRowsASearchSharesFromIt) {
    const auto applicants = [](int file) {
        CellTable table(kColumns, 2001);
        for (int r = 0; r < table.RowCount(); ++r) {
            const AnsiString n = IntToStr(r), name = Ansi("Абитуриент " + std::to_string(file) + "-") + n,
                             city = Ansi(r % 3 ? "Лида, ул. Советская" : "Минск");
            const std::string_view cells[kColumns] = {n, name, city, "8", "7", "9", "8,5"};
            table.SetRow(r, cells);
        }
        return table;
    };
    CellTable table = applicants(0);
    CellTable selection(kColumns, 2);
    ASSERT_GT(SelectByCity(table, selection, Ansi("Лида")), 1000);
    const Rows shown = TextsOf(selection);

    TableHistory history(0);
    for (int file = 1; file <= 4; ++file) {
        RecordOpen(history, table, applicants(file));
        ASSERT_EQ(TextsOf(selection), shown) << "after Open " << file;
    }
    // The steps that held the searched table are gone.
    ASSERT_LT(history.UndoSteps(), 4u);
    TableHistory::Cell cell;
    while (history.Undo(table, cell)) {
    }
    EXPECT_NE(TextsOf(table), TextsOf(applicants(0)));
    EXPECT_EQ(TextsOf(selection), shown);
}

// An Open that changes nothing (cancelled, or the same file again) keeps the
// steps undone, and the last step done: both can still be taken back.
TEST(TableHistory, AnOpenThatChangesNothingKeepsTheStepsUndone) {
    CellTable table = TableOf(kApplicants);
    TableHistory history(0);
    Record(history, table, [&](TableHistory& h) { h.BeginRows(table, {}, 1, 1, false); },
           [&] { table.SetCells(1, 1, Ansi("Новиков")); });
    TableHistory::Cell cell;
    ASSERT_TRUE(history.Undo(table, cell));
    RecordOpen(history, table, std::nullopt);
    EXPECT_EQ(history.UndoSteps(), 0u);
    ASSERT_TRUE(history.Redo(table, cell));
    EXPECT_EQ(table.Cells(1, 1), Ansi("Новиков"));

    // With steps done, the last of them can still be undone after it.
    Record(history, table, [&](TableHistory& h) { h.BeginRows(table, {}, 2, 1, false); },
           [&] { table.SetCells(1, 2, Ansi("Орлов")); });
    RecordOpen(history, table, std::nullopt);
    ASSERT_GE(history.UndoSteps(), 1u);
    ASSERT_TRUE(history.Undo(table, cell));
    EXPECT_EQ(table.Cells(1, 2), Ansi("Петров"));
}

}  // namespace
