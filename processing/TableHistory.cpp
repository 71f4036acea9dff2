#include "TableHistory.h"

#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "Parallel.h"
#include "TableRows.h"

namespace {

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

void TableHistory::BeginWhole(CellTable& table, Cell current, bool replacing) {
    if (replacing) Trim(table, true, false);
    Step step;
    step.kind = Kind::Whole;
    step.rows = CellTable(table.ColCount(), 0);
    step.rows.ShareAllRowsFrom(table);
    step.before = current;
    pending_ = std::move(step);
}

void TableHistory::BeginReplace(const CellTable& table, Cell current, std::optional<CellTable>& replaced) {
    Trim(table, true, true);
    Step step;
    step.kind = Kind::Whole;
    step.replaced = &replaced;
    step.before = current;
    pending_ = std::move(step);
}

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
    pending_.reset();
    const int lastRow = table.RowCount() - 1;
    if (lastRow <= 1) return;  // Delete row leaves the last data row
    Step step;
    step.kind = Kind::DeleteRow;
    step.first = std::min(row, lastRow);
    step.rows = CopyRows(table, step.first, 1);
    if (step.first < lastRow)
        for (int r = step.first + 1; r <= lastRow; ++r) {
            const std::string_view number = table.CellView(0, r);
            if (number == IntToStr(r)) continue;
            step.numberTexts += number;
            step.numbers.emplace_back(r, static_cast<uint32_t>(step.numberTexts.size()));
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

bool TableHistory::Changed(const Step& step, const CellTable& table) {
    std::vector<std::string_view> a(table.ColCount()), b(table.ColCount());
    switch (step.kind) {
        case Kind::Whole:
            if (table.RowCount() != step.rows.RowCount()) return true;
            for (int r = 0; r < table.RowCount(); ++r)
                if (!SameRow(table, r, step.rows, r, a, b)) return true;
            return false;
        case Kind::Rows:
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
            for (size_t i = 0; i < step.order.size(); ++i)
                if (step.order[i] != step.first + static_cast<int>(i)) return true;
            return false;
    }
    return true;
}

bool TableHistory::KeepChangedRows(Step& step, const CellTable& table) {
    std::vector<std::string_view> a(table.ColCount()), b(table.ColCount());
    // The rows the command wrote no longer point at the bytes the step
    // shares: a test of one pointer a row, before any text is compared.
    const size_t half = static_cast<size_t>(table.RowCount()) / 2;
    std::vector<int> changed;
    for (int r = 0; r < table.RowCount(); ++r)
        if (!table.SameRowBytes(r, step.rows, r)) {
            changed.push_back(r);
            if (changed.size() > half) return Changed(step, table);  // stays Whole
        }
    std::erase_if(changed, [&](int r) { return SameRow(table, r, step.rows, r, a, b); });
    if (changed.empty()) return false;
    step.rows = CopyRows(step.rows, static_cast<int>(changed.size()), [&](int i) { return changed[i]; });
    step.rowsAt = std::move(changed);
    step.kind = Kind::Scattered;
    return true;
}

void TableHistory::End(const CellTable& table, Cell current) {
    if (!pending_) return;
    Step step = std::move(*pending_);
    pending_.reset();
    if (step.applied) step.order = std::move(*step.applied), step.applied = nullptr;
    if (step.written) step.edits = std::move(*step.written), step.written = nullptr;
    if (step.replaced) {
        if (!*step.replaced) return;
        step.rows = std::move(**step.replaced);
        step.replaced = nullptr;
    }
    if (step.kind == Kind::Whole && step.rows.RowCount() == table.RowCount()) {
        if (!KeepChangedRows(step, table)) return;
    } else if (!Changed(step, table)) {
        return;
    }
    step.after = current;
    step.id = nextId_++;
    steps_.resize(done_);
    steps_.push_back(std::move(step));
    done_ = steps_.size();
    Trim(table);
}

void TableHistory::TradeRows(Step& step, CellTable& table) {
    const auto at = [&step](int i) { return step.kind == Kind::Scattered ? step.rowsAt[i] : step.first + i; };
    const int now = step.toEnd ? table.RowCount() - step.first : step.rows.RowCount();
    CellTable current = CopyRows(table, now, at);
    if (step.toEnd) table.SetRowCount(step.first + step.rows.RowCount());
    for (int i = 0; i < step.rows.RowCount(); ++i) table.CopyRowFrom(step.rows, i, at(i));
    step.rows = std::move(current);
}

void TableHistory::TradeCells(Step& step, CellTable& table) {
    const int col = step.edits.col;
    CellEdits now;
    now.col = col;
    int first = INT32_MAX, last = -1;
    for (const CellEdits::List& list : step.edits.lists) {
        CellEdits::List& into = now.lists.emplace_back();
        list.ForEach([&](int row, std::string_view a, std::string_view b) {
            into.Add(row, table.CellView(col, row), table.CellView(col + 1, row));
            const std::string_view texts[2] = {a, b};
            if (table.RewriteCellsInPlace(col, row, texts)) {
                first = std::min(first, row);
                last = std::max(last, row);
            } else {
                table.SetCells(col, row, a);
                table.SetCells(col + 1, row, b);
            }
        });
    }
    if (first <= last) table.MarkChanged(first, last);
    step.edits = std::move(now);
}

bool TableHistory::Undo(CellTable& table, Cell& current) {
    if (done_ == 0) return false;
    Step& step = steps_[--done_];
    switch (step.kind) {
        case Kind::Whole: table.SwapContents(step.rows); break;
        case Kind::Rows:
        case Kind::Scattered: TradeRows(step, table); break;
        case Kind::DeleteRow: {
            const int n = table.RowCount();
            table.SetRowCount(n + 1);
            if (step.first < n) {
                std::vector<int> order(n - step.first + 1);
                order[0] = n;
                std::iota(order.begin() + 1, order.end(), step.first);
                table.PermuteRows(step.first, order);
                for (int r = step.first + 1; r <= n; ++r) table.SetCells(0, r, IntToStr(r));
                uint32_t begin = 0;
                for (const auto& [r, end] : step.numbers) {
                    table.SetCells(0, r, std::string_view(step.numberTexts).substr(begin, end - begin));
                    begin = end;
                }
            }
            table.CopyRowFrom(step.rows, 0, step.first);
            break;
        }
        case Kind::Cells: TradeCells(step, table); break;
        case Kind::Reorder: table.UnpermuteRows(step.first, step.order); break;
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
        case Kind::DeleteRow: DeleteRow(table, step.first); break;
        case Kind::Cells: TradeCells(step, table); break;
        case Kind::Reorder: table.PermuteRows(step.first, step.order); break;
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
    table.ForEachBlock([&](const void* block, size_t) { seen.insert(block); });
    for (size_t i = steps_.size(); i-- > 0;) {
        const Step& step = steps_[i];
        size_t bytes = step.rows.RowArrayBytes();
        bytes += step.numbers.capacity() * sizeof(step.numbers[0]) + step.numberTexts.capacity() +
                 (step.order.capacity() + step.rowsAt.capacity()) * sizeof(int) + step.edits.Bytes();
        step.rows.ForEachBlock([&](const void* block, size_t size) {
            if (seen.insert(block).second) bytes += size;
        });
        if (!visit(i, bytes)) return;
    }
}

void TableHistory::Trim(const CellTable& table, bool pendingWhole, bool keepNewest) {
    size_t tableBytes = table.RowArrayBytes();
    table.ForEachBlock([&](const void*, size_t size) { tableBytes += size; });
    const size_t limit = std::max(tableBytes, memoryFloor_);
    // Keeps the newest steps that fit together; the newest stays whatever it
    // holds, so that the last change can always be undone. A pending step is
    // that newest one; the steps undone, which it would drop, are not counted.
    const size_t count = pendingWhole ? done_ + 1 : steps_.size();
    size_t keepFrom = count > kMaxSteps ? count - kMaxSteps : 0;
    size_t total = pendingWhole ? tableBytes : 0;
    StepBytes(table, [&](size_t i, size_t bytes) {
        if (pendingWhole && i >= done_) return true;
        total += bytes;
        if (i + 1 < (pendingWhole && keepNewest ? done_ : count) && total > limit) {
            keepFrom = std::max(keepFrom, i + 1);
            return false;
        }
        return i > keepFrom;
    });
    if (keepFrom > 0) droppedState_ = steps_[keepFrom - 1].id;
    for (size_t i = 0; i < keepFrom; ++i) steps_[i].rows.ReleaseMemory();
    steps_.erase(steps_.begin(), steps_.begin() + keepFrom);
    done_ -= keepFrom;
}
