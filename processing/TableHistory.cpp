/*
 * Records a step around each command and trades it with the table on undo and redo. A Begin call
 * captures what the command may change in pending_, the command runs, and End settles that step,
 * drops it when nothing changed, or appends it to steps_. Steps below done_ have been done and
 * those from done_ on are undone, so Undo and Redo just move that index and swap the step's
 * content with the table's. The pointers some Begin calls take are read at End, so what they point
 * at must outlive the command. Trim drops the oldest steps to bound memory, and step ids let
 * Saved() recognise a state without comparing tables.
 */
#include "TableHistory.h"

#include <algorithm>
#include <cassert>
#include <iterator>
#include <unordered_set>

#include "Parallel.h"
#include "TableRows.h"

namespace {

// The two vectors are scratch space the caller reuses from row to row. Cell 0 is read without a
// check, so the tables need at least one column.
bool SameRow(const CellTable& a, int rowA, const CellTable& b, int rowB, std::vector<std::string_view>& cellsA,
             std::vector<std::string_view>& cellsB) {
    a.RowCells(rowA, cellsA);
    b.RowCells(rowB, cellsB);
    // Rows that share their bytes give the same views: no text to compare.
    return cellsA[0].data() == cellsB[0].data() || cellsA == cellsB;
}

// Rows at(0) .. at(count - 1) of `table`, packed into a table of their own.
template <class At>
CellTable CopyRows(const CellTable& table, int count, At at) {
    CellTable rows(table.ColCount(), count);
    for (int i = 0; i < count; ++i) rows.CopyRowFrom(table, at(i), i);
    return CellTable(rows);  // the copy takes no more room than the texts
}

CellTable CopyRows(const CellTable& table, int first, int count) {
    return CopyRows(table, count, [first](int i) { return first + i; });
}

}  // namespace

// The trim comes before the rows are shared, while the step about to be made is counted as one
// whole table. Sharing the rows first would not change that count, but the older steps would be
// held longer.
void TableHistory::BeginWhole(CellTable& table, Cell current, bool replacing) {
    if (replacing) Trim(table, true, false);
    Step step;
    step.kind = Kind::Whole;
    step.rows = CellTable(table.ColCount(), 0);
    step.rows.ShareAllRowsFrom(table);
    step.before = current;
    pending_ = std::move(step);
}

// step.rows stays empty here. End fills it from `replaced`, so the optional must still exist then.
void TableHistory::BeginReplace(const CellTable& table, Cell current, std::optional<CellTable>& replaced) {
    Trim(table, true, true);
    Step step;
    step.kind = Kind::Whole;
    step.replaced = &replaced;
    step.before = current;
    pending_ = std::move(step);
}

// The count is clamped to the rows that exist: with 10 rows, first 8 and count 5 keep 2 rows, and
// a first past the end keeps 0. For a row appended to 10 rows with first 10 and toEnd, no row is
// kept, and undo just cuts the table back to 10.
void TableHistory::BeginRows(const CellTable& table, Cell current, int first, int count, bool toEnd) {
    Step step;
    step.kind = Kind::Rows;
    step.first = first;
    step.toEnd = toEnd;
    const int rows = toEnd ? table.RowCount() - first : std::min(count, table.RowCount() - first);
    step.rows = CopyRows(table, first, std::max(rows, 0));
    step.before = current;
    pending_ = std::move(step);
}

void TableHistory::BeginDeleteRow(const CellTable& table, Cell current, int row) {
    // Cleared before the early return, so that End finds nothing to keep when the command will do
    // nothing.
    pending_.reset();
    const int lastRow = table.RowCount() - 1;
    if (lastRow <= 1) return;  // Delete row leaves the last data row
    Step step;
    step.kind = Kind::DeleteRow;
    // A row past the end means the last row, the same choice DeleteRow makes; undo must put the
    // row back where it was cut.
    step.first = std::min(row, lastRow);
    step.rows = CopyRows(table, step.first, 1);
    // Removing the last row renumbers nothing, so no numbers are needed then.
    if (step.first < lastRow) {
        // On every core: a row numbered by its index needs no text kept,
        // and its number is read from where the table keeps it apart.
        struct Part {
            std::vector<std::pair<int, uint32_t>> numbers;
            std::string texts;
        };
        // One slot for each possible part, so the parts write without locks.
        std::vector<Part> parts(UsableCores());
        CellTable::MakeNumberTexts(lastRow);
        const int count = ForEachPart(step.first + 1, lastRow + 1, [&](int part, int from, int to) {
            Part& p = parts[part];
            for (int r = from; r < to; ++r) {
                table.Prefetch(r + 16);
                if (table.FirstCellIsNumber(r, r)) continue;
                p.texts += table.CellView(0, r);
                // The end is counted within this part's own texts; the join below shifts it.
                p.numbers.emplace_back(r, static_cast<uint32_t>(p.texts.size()));
            }
        });
        for (int part = 0; part < count; ++part) {
            // The base is the length joined so far, taken before this part's texts are added. If
            // part 0 holds "57" and part 1 holds "12", each with end 2, the joined text is "5712"
            // with ends 2 and 4. Undo takes each start from the previous end, so numbers and texts
            // must be joined in the same order.
            const auto base = static_cast<uint32_t>(step.numberTexts.size());
            for (const auto& [r, end] : parts[part].numbers) step.numbers.emplace_back(r, base + end);
            step.numberTexts += parts[part].texts;
        }
    }
    step.before = current;
    pending_ = std::move(step);
}

void TableHistory::BeginReorder(Cell current, int first, std::vector<int>& order) {
    Step step;
    step.kind = Kind::Reorder;
    step.first = first;
    step.applied = &order;
    step.before = current;
    pending_ = std::move(step);
}

void TableHistory::BeginCells(Cell current, CellEdits& edits) {
    Step step;
    step.kind = Kind::Cells;
    step.written = &edits;
    step.before = current;
    pending_ = std::move(step);
}

// Tells whether the command had any effect, so that End does not keep a step whose undo would show
// nothing.
bool TableHistory::Changed(const Step& step, const CellTable& table) {
    std::vector<std::string_view> a(table.ColCount()), b(table.ColCount());
    switch (step.kind) {
        case Kind::Whole:
            if (table.RowCount() != step.rows.RowCount()) return true;
            for (int r = 0; r < table.RowCount(); ++r)
                if (!SameRow(table, r, step.rows, r, a, b)) return true;
            return false;
        case Kind::Rows:
            // Rows added or cut at the end show in the count alone, even when every kept row is
            // unchanged.
            if (step.toEnd && table.RowCount() != step.first + step.rows.RowCount()) return true;
            for (int i = 0; i < step.rows.RowCount(); ++i)
                if (!SameRow(table, step.first + i, step.rows, i, a, b)) return true;
            return false;
        case Kind::Scattered:
        case Kind::DeleteRow:
            return true;  // made only of a change
        case Kind::Cells:
            return !step.edits.Empty();  // only rows whose texts changed
        case Kind::Reorder:
            // An order that leaves each row in place is no change: with first 1, {1, 2, 3} gives
            // false and {2, 1, 3} differs at i = 0. An empty order gives false too.
            for (size_t i = 0; i < step.order.size(); ++i)
                if (step.order[i] != step.first + static_cast<int>(i)) return true;
            return false;
    }
    return true;
}

// Needs equal row counts, since row r of the table is compared with row r of the step. A step that
// becomes Scattered no longer holds the whole old table.
bool TableHistory::KeepChangedRows(Step& step, const CellTable& table) {
    std::vector<std::string_view> a(table.ColCount()), b(table.ColCount());
    // The rows the command wrote no longer point at the bytes the step
    // shares: a test of one pointer a row, before any text is compared.
    const size_t half = static_cast<size_t>(table.RowCount()) / 2;
    std::vector<int> changed;
    for (int r = 0; r < table.RowCount(); ++r)
        if (!table.SameRowBytes(r, step.rows, r)) {
            changed.push_back(r);
            // With 10 rows, the sixth row with other bytes ends the search. Changed then compares
            // texts, since rows may have been rewritten with the texts they had.
            if (changed.size() > half) return Changed(step, table);  // stays Whole
        }
    // Rows written again with the same texts drop out here.
    std::erase_if(changed, [&](int r) { return SameRow(table, r, step.rows, r, a, b); });
    if (changed.empty()) return false;
    // Copies the old rows out of the step, not the table. It has to run before `changed` is moved
    // into rowsAt, because the lambda reads it.
    step.rows = CopyRows(step.rows, static_cast<int>(changed.size()), [&](int i) { return changed[i]; });
    step.rowsAt = std::move(changed);
    step.kind = Kind::Scattered;
    return true;
}

// Without a pending step this does nothing. The step is moved out first, so each early return
// leaves none pending.
void TableHistory::End(const CellTable& table, Cell current) {
    if (!pending_) return;
    Step step = std::move(*pending_);
    pending_.reset();
    // Takes over the command's own vector, which is left moved-from; the pointer is cleared since
    // it may not outlive this call.
    if (step.applied) step.order = std::move(*step.applied), step.applied = nullptr;
    if (step.written) step.edits = std::move(*step.written), step.written = nullptr;
    if (step.replaced) {
        // The command handed nothing over, so it changed nothing and the step is dropped.
        if (!*step.replaced) return;
        step.rows = std::move(**step.replaced);
        step.replaced = nullptr;
    }
    // Equal row counts allow a row by row comparison, which may shrink the step. With another
    // count the change is certain and the step stays Whole.
    if (step.kind == Kind::Whole && step.rows.RowCount() == table.RowCount()) {
        if (!KeepChangedRows(step, table)) return;
    } else if (!Changed(step, table)) {
        return;
    }
    if (step.kind == Kind::Reorder) table.PrepareSpare(step.spare);
    step.after = current;
    // Ids are not reused, so a saved state among the undone steps dropped below cannot be mistaken
    // for a later one.
    step.id = nextId_++;
    // A new change ends the redo history: the undone steps go before this one is added.
    steps_.resize(done_);
    steps_.push_back(std::move(step));
    done_ = steps_.size();
    Trim(table);
}

// Works the same in both directions. Undoing an appended row 5 copies that row into the step and
// cuts the table to 5 rows; redoing finds 0 rows to copy, sets the count to 6 and writes the row
// back.
void TableHistory::TradeRows(Step& step, CellTable& table) {
    const auto at = [&step](int i) { return step.kind == Kind::Scattered ? step.rowsAt[i] : step.first + i; };
    const int now = step.toEnd ? table.RowCount() - step.first : step.rows.RowCount();
    // Copied before the row count changes, or rows cut off at the end would be lost to redo.
    CellTable current = CopyRows(table, now, at);
    if (step.toEnd) table.SetRowCount(step.first + step.rows.RowCount());
    for (int i = 0; i < step.rows.RowCount(); ++i) table.CopyRowFrom(step.rows, i, at(i));
    step.rows = std::move(current);
}

namespace {

// What one part of a trade of cells gives: the rows it wrote in place, the
// rows packed anew for the table to take, and their other texts.
struct TradePart {
    // An empty range: first <= last holds only once a row was written in place.
    int first = INT32_MAX, last = -1;
    std::vector<CellTable::PackedRows> moved;
    size_t used = 0;  // bytes packed in the last of `moved`
    CellEdits::List takenOut;
    std::vector<std::pair<size_t, size_t>> taken;  // (list, entries taken out of it)

    // Row `row` packed anew with `a` and `b` in cells col and col + 1.
    void Move(const CellTable& table, int col, int row, std::string_view a, std::string_view b) {
        constexpr size_t kPiece = size_t{1} << 20;
        CellTable::RowReader cells = table.Row(row);
        const char* bytes = cells.Bytes();
        cells.SkipTo(col);
        const size_t at = cells.Offset();
        cells.SkipTo(col + 2);
        const size_t rest = cells.Offset();
        cells.SkipTo(table.ColCount());
        const size_t end = cells.Offset();
        const size_t room = (bytes ? end : table.ColCount()) + a.size() + b.size() + 20;
        // Rows share a piece until the next may not fit. A row needing more than kPiece gets a
        // piece of its own size.
        if (moved.empty() || moved.back().size - used < room) {
            const size_t size = std::max(room, kPiece);
            moved.push_back({CellTable::NewBytes(size), size, {}, {}});
            used = 0;
        }
        CellTable::PackedRows& piece = moved.back();
        char* const start = piece.bytes.get() + used;
        char* to = bytes ? std::copy(bytes, bytes + at, start) : std::fill_n(start, col, '\0');
        to = CellTable::PackCell(CellTable::PackCell(to, a), b);
        to = bytes ? std::copy(bytes + rest, bytes + end, to) : std::fill_n(to, table.ColCount() - col - 2, '\0');
        used = to - piece.bytes.get();
        piece.rows.push_back(row);
        // The new size, then the size the row had, 0 if it had no bytes.
        piece.sizes.emplace_back(static_cast<uint32_t>(to - start), static_cast<uint32_t>(bytes ? end : 0));
    }
};

}  // namespace

void TableHistory::TradeCells(Step& step, CellTable& table) {
    // Each row's two texts and the entry's trade places, in place, when the
    // lengths agree and the row is the table's alone (Compute's undo and
    // redo, mostly); any other row is packed anew, and its entry, taken
    // out, goes into a list of its part with the texts the row had.
    CellEdits& edits = step.edits;
    const int col = edits.col;
    assert(col > 0 && col + 1 < table.ColCount());
    // Running totals number the entries of all lists as one sequence, so it can be split evenly
    // whatever the list lengths: counts 3, 0 and 4 give 0, 3, 3, 7.
    std::vector<size_t> start(edits.lists.size() + 1, 0);
    for (size_t k = 0; k < edits.lists.size(); ++k) start[k + 1] = start[k] + edits.lists[k].Count();
    std::vector<TradePart> parts(UsableCores());
    const int count = ForEachPart(0, static_cast<int>(start.back()), [&](int part, int from, int to) {
        TradePart& p = parts[part];
        // Finds the list holding entry `from`. With totals 0, 3, 3, 7 and from 3, upper_bound
        // gives index 3, so k is 2 and the empty list 1 is skipped. The last total is never below
        // `to`, which ends the loop inside the lists.
        for (size_t k = std::upper_bound(start.begin(), start.end(), size_t(from)) - start.begin() - 1;
             start[k] < size_t(to); ++k) {
            size_t taken = 0;
            edits.lists[k].ForRange(std::max(start[k], size_t(from)) - start[k], size_t(to) - start[k],
                                    [&](CellEdits::Entry& entry) {
                if (entry.row < 0) return;
                table.Prefetch(entry.row + 16);
                if (table.SwapCellsInPlace(col, entry.row, entry.First(), entry.Second())) {
                    p.first = std::min(p.first, entry.row);
                    p.last = std::max(p.last, entry.row);
                    return;
                }
                CellTable::RowReader cells = table.Row(entry.row);
                cells.SkipTo(col);
                // The declarators are evaluated left to right, so a is cell col and b is cell col
                // + 1.
                const std::string_view a = cells.Next(), b = cells.Next();
                // Packs the entry's texts before TakeOut gives the entry up.
                p.Move(table, col, entry.row, entry.first, entry.second);
                p.takenOut.Add(entry.row, a, b);
                entry.TakeOut();
                ++taken;
            });
            // Two parts may work on one list, so its count is not touched here; the totals are
            // applied after the parts are done.
            if (taken > 0) p.taken.emplace_back(k, taken);
        }
    });
    std::vector<CellTable::PackedRows> moved;
    for (int part = 0; part < count; ++part) {
        TradePart& p = parts[part];
        if (p.first <= p.last) table.MarkChanged(p.first, p.last);
        std::move(p.moved.begin(), p.moved.end(), std::back_inserter(moved));
        for (const auto& [k, n] : p.taken) edits.lists[k].TakenOut(n);
    }
    // The table takes the new rows only after the parallel part, when no part reads the old ones
    // any more.
    table.AdoptPackedRows(moved);
    // Comes after the TakenOut calls, which find lists by index; erasing earlier would shift those
    // indexes.
    std::erase_if(edits.lists, [](const CellEdits::List& list) { return list.Empty(); });
    for (int part = 0; part < count; ++part)
        if (!parts[part].takenOut.Empty()) edits.lists.push_back(std::move(parts[part].takenOut));
}

bool TableHistory::Undo(CellTable& table, Cell& current) {
    if (done_ == 0) return false;
    // The step stays in steps_, just past done_, where Redo finds it.
    Step& step = steps_[--done_];
    switch (step.kind) {
        case Kind::Whole: table.SwapContents(step.rows); break;
        case Kind::Rows:
        case Kind::Scattered: TradeRows(step, table); break;
        case Kind::DeleteRow: {
            table.InsertRow(step.first);
            table.CopyRowFrom(step.rows, 0, step.first);
            // Gives the rows after the restored one their index as number; the loop then puts back
            // the numbers that differed. The other way round, NumberRows would overwrite them. The
            // kept row indexes are those before the deletion, so the row must be back in place
            // first.
            table.NumberRows(step.first + 1);
            uint32_t begin = 0;
            for (const auto& [r, end] : step.numbers) {
                table.SetFirstCell(r, std::string_view(step.numberTexts).substr(begin, end - begin));
                begin = end;
            }
            break;
        }
        case Kind::Cells: TradeCells(step, table); break;
        case Kind::Reorder: table.UnpermuteRows(step.first, step.order, step.spare); break;
    }
    current = step.before;
    return true;
}

bool TableHistory::Redo(CellTable& table, Cell& current) {
    if (done_ == steps_.size()) return false;
    Step& step = steps_[done_++];
    switch (step.kind) {
        case Kind::Whole: table.SwapContents(step.rows); break;
        case Kind::Rows:
        case Kind::Scattered: TradeRows(step, table); break;
        // Repeats the command instead of trading: the step keeps the removed row and the numbers,
        // ready for the next undo.
        case Kind::DeleteRow: DeleteRow(table, step.first); break;
        case Kind::Cells: TradeCells(step, table); break;
        case Kind::Reorder: table.PermuteRows(step.first, step.order, step.spare); break;
    }
    current = step.after;
    return true;
}

size_t TableHistory::HeldBytes(const CellTable& table) const {
    size_t bytes = 0;
    StepBytes(table, [&](size_t, size_t stepBytes) {
        bytes += stepBytes;
        return true;
    });
    return bytes;
}

void TableHistory::StepBytes(const CellTable& table, const std::function<bool(size_t, size_t)>& visit) const {
    // A block held by several steps is counted with the newest of them.
    std::unordered_set<const void*> seen;
    // The table's own blocks are marked first, so a step that shares them adds nothing for them.
    table.ForEachBlock([&](const void* block, size_t) { seen.insert(block); });
    for (size_t i = steps_.size(); i-- > 0;) {
        const Step& step = steps_[i];
        size_t bytes = step.rows.RowArrayBytes();
        bytes += step.numbers.capacity() * sizeof(step.numbers[0]) + step.numberTexts.capacity() +
                 (step.order.capacity() + step.rowsAt.capacity()) * sizeof(int) + step.edits.Bytes() +
                 step.spare.Bytes();
        step.rows.ForEachBlock([&](const void* block, size_t size) {
            if (seen.insert(block).second) bytes += size;
        });
        if (!visit(i, bytes)) return;
    }
}

// Counts from the newest step back and drops everything older than the first one that does not
// fit. With a limit of 32 MB and steps of 10, 15 and 12 MB, oldest first, 12 + 15 fit and the 10
// MB step goes.
void TableHistory::Trim(const CellTable& table, bool pendingWhole, bool keepNewest) {
    size_t tableBytes = table.RowArrayBytes();
    table.ForEachBlock([&](const void*, size_t size) { tableBytes += size; });
    const size_t limit = std::max(tableBytes, memoryFloor_);
    // Keeps the newest steps that fit together; the newest stays whatever it
    // holds, so that the last change can always be undone. A pending step is
    // that newest one; the steps undone, which it would drop, are not counted.
    const size_t count = pendingWhole ? done_ + 1 : steps_.size();
    // The step limit sets the least to drop: 1001 steps start with keepFrom 1.
    size_t keepFrom = count > kMaxSteps ? count - kMaxSteps : 0;
    size_t total = pendingWhole ? tableBytes : 0;
    StepBytes(table, [&](size_t i, size_t bytes) {
        if (pendingWhole && i >= done_) return true;
        total += bytes;
        // The bound spares the newest step. In a plain trim that is the last of steps_; with a
        // pending step it is step done_ - 1 if keepNewest, otherwise none, as the pending step
        // takes that place.
        if (i + 1 < (pendingWhole && keepNewest ? done_ : count) && total > limit) {
            keepFrom = std::max(keepFrom, i + 1);
            return false;
        }
        // Stops at keepFrom, since the steps below it go anyway.
        return i > keepFrom;
    });
    // Read before the erase: with no done step left, State() still has to name the state the table
    // is in.
    if (keepFrom > 0) droppedState_ = steps_[keepFrom - 1].id;
    for (size_t i = 0; i < keepFrom; ++i) steps_[i].rows.ReleaseMemory();
    steps_.erase(steps_.begin(), steps_.begin() + keepFrom);
    done_ -= keepFrom;
}
