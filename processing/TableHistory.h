#pragma once
// Undo and redo of the changes to the applicant table.
//
// A step keeps what the table was on one side of a change; undoing or redoing
// it trades that with what the table is now, so each step serves both ways.
// A command that may change any row (New, Open) keeps the whole table: New's
// step shares its rows, holding the row pointers and the blocks of bytes,
// never a copy of the texts; Open's takes the table it replaced as it was.
// Trading either back is a swap. Such a step whose command changed at most
// half the rows ends up keeping a copy of the rows it changed instead.
// Compute keeps the old texts of the averages it changed (a few bytes a
// row), which undo and redo trade with the table's in place, on every core;
// Ranking, which only reorders rows, the order it applied (4 bytes a row)
// and a spare row array (8 bytes a row) that undo and redo move the row
// pointers into: either way the rows stay the table's own, so that the
// commands after it still write them in place. A change of a few rows (a
// typed cell, a paste, Add row) keeps a copy of those rows; Delete row keeps
// the row it removed and the numbers of the rows after it that were not
// their row's index (after Ranking, most of them); the rows' bytes are not
// touched either way (CellTable::NumberRows).
//
// The oldest steps go first once the steps hold more memory than the table
// itself (or than a floor that keeps small tables' history long), and after
// kMaxSteps steps. Open and New, which hold all of the table they replace,
// drop such steps before they start, against the table they start from
// (Open, which may fail, all but the newest).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CellEdits.h"
#include "CellTable.h"

class TableHistory {
public:
    static constexpr size_t kMaxSteps = 1000;
    static constexpr size_t kMemoryFloor = size_t{32} << 20;

    explicit TableHistory(size_t memoryFloor = kMemoryFloor) : memoryFloor_(memoryFloor) {}

    // The current cell: a column and a row of the table.
    struct Cell {
        int col = 1;
        int row = 1;
    };

    // Before a command: what it may change. Then End, after it, keeps the
    // step when the table has changed (a command that failed half-way too).
    // `replacing`: the command puts a new table in place of this one and
    // never fails (New), so that its step will hold all of this one. The
    // older steps that such a step leaves no room for, counted against this
    // table, go now, before the new table takes its memory.
    void BeginWhole(CellTable& table, Cell current, bool replacing = false);
    // The same for a command that may fail (Open) and, if it changes the
    // table, replaces it whole and hands the table as it was over to
    // `replaced`: the step then keeps that, with no row array of its own
    // beside it. A command that leaves `replaced` empty changed nothing; the
    // older steps dropped before it stay gone, but for the newest, so that
    // the last change can still be undone.
    void BeginReplace(const CellTable& table, Cell current, std::optional<CellTable>& replaced);
    // Rows first .. first + count - 1 change; when toEnd, so do the rows
    // from first on and the row count.
    void BeginRows(const CellTable& table, Cell current, int first, int count, bool toEnd);
    // Delete row of `row`, as DeleteRow does it.
    void BeginDeleteRow(const CellTable& table, Cell current, int row);
    // Rows from `first` on are reordered and no text changes. `order` is read
    // at End: the reordering done, as CellTable::PermuteRows(first, order)
    // takes it (empty: none).
    void BeginReorder(Cell current, int first, std::vector<int>& order);
    // Two neighbouring cells of any rows change, and no row count. `edits`
    // is read at End: the old texts of every row the command changed, as
    // ComputeAverages gives them.
    void BeginCells(Cell current, CellEdits& edits);
    void End(const CellTable& table, Cell current);

    // Trade the table with the last step done / the last step undone; the
    // current cell becomes the one of that state. False when there is none.
    bool Undo(CellTable& table, Cell& current);
    bool Redo(CellTable& table, Cell& current);

    // Whether the table is as it was at the last MarkSaved (at first, as it
    // was made): a step done and undone again leaves it so. Known from the
    // steps, without comparing tables.
    void MarkSaved() { savedState_ = State(); }
    bool Saved() const { return State() == savedState_; }

    size_t UndoSteps() const { return done_; }
    size_t RedoSteps() const { return steps_.size() - done_; }
    // The bytes the steps keep alive that `table` does not.
    size_t HeldBytes(const CellTable& table) const;

private:
    enum class Kind { Whole, Rows, Scattered, DeleteRow, Reorder, Cells };
    struct Step {
        Kind kind = Kind::Whole;
        // Whole: the table; Rows: rows from `first`; Scattered: the rows at
        // rowsAt; DeleteRow: the removed row
        CellTable rows{0, 0};
        std::vector<int> rowsAt;
        int first = 0;
        // Reorder: row first + i took the row that was at order[i]; until
        // End, the order is the command's own vector, `applied`.
        std::vector<int> order;
        std::vector<int>* applied = nullptr;
        CellTable::SpareRows spare;
        // Whole, until End: what the command replaced, if it hands it over.
        std::optional<CellTable>* replaced = nullptr;
        // Cells: the texts the other side has; until End, the command's own, `written`.
        CellEdits edits;
        CellEdits* written = nullptr;
        bool toEnd = false;
        // DeleteRow: the number texts of the rows after the removed one that
        // were not their row index (after Ranking, most of them): each row
        // with the end of its text in numberTexts, a few bytes a row.
        std::vector<std::pair<int, uint32_t>> numbers;
        std::string numberTexts;
        Cell before;
        Cell after;
        uint64_t id = 0;  // names the state the step leads to
    };

    // The state the table is in: the id of the last step done, or of the
    // last step dropped before it (0: none).
    uint64_t State() const { return done_ > 0 ? steps_[done_ - 1].id : droppedState_; }

    static bool Changed(const Step& step, const CellTable& table);
    // For a Whole step that left the row count: false when no row changed;
    // turns it into a Scattered one when at most half did.
    static bool KeepChangedRows(Step& step, const CellTable& table);
    static void TradeRows(Step& step, CellTable& table);
    static void TradeCells(Step& step, CellTable& table);
    // Drops the oldest steps past the limit. `pendingWhole`: counted with a
    // step not yet kept that holds all of `table`, the newest of all, which
    // leaves out the steps undone; the newest step kept stays then only
    // when `keepNewest`.
    void Trim(const CellTable& table, bool pendingWhole = false, bool keepNewest = true);
    // Each step's bytes, from the newest step back, until `visit` says stop.
    void StepBytes(const CellTable& table, const std::function<bool(size_t step, size_t bytes)>& visit) const;

    size_t memoryFloor_;
    std::vector<Step> steps_;
    size_t done_ = 0;
    std::optional<Step> pending_;
    uint64_t nextId_ = 1;
    uint64_t droppedState_ = 0;
    uint64_t savedState_ = 0;
};
