// Rows shared between tables: a sharer holds the blocks of the table it
// shares from, and both mark the rows, which neither then writes in place.
#include "CellTable.h"

#include <algorithm>
#include <cassert>
#include <vector>

#include "CellTableStorage.h"

using namespace cell_table;

void CellTable::ReclaimShared() {
    if (storage_ == sharedWithin_) return;
    // Another table's rows lie in its blocks, which it holds: one held by
    // us alone has no reader but us.
    for (const auto* blocks : {&s_.borrowed, &s_.blocks})
        for (const Block* block : *blocks)
            if (block->HeldElsewhere()) return;
    if (s_.borrowedRows > 0) {
        // Unless we took one row twice: those stay shared, and so, for
        // plainness, does the rest until our blocks next change.
        std::vector<const char*> borrowed;
        borrowed.reserve(s_.borrowedRows);
        for (char* p : s_.rows)
            if (p && Borrowed(p)) borrowed.push_back(Bytes(p));
        std::sort(borrowed.begin(), borrowed.end());
        if (std::adjacent_find(borrowed.begin(), borrowed.end()) != borrowed.end()) {
            sharedWithin_ = storage_;
            return;
        }
    }
    size_t borrowedBytes = 0;
    for (char*& p : s_.rows) {
        if (p && Borrowed(p)) borrowedBytes += CellOffset(Bytes(p), colCount_);
        if (p) p = Bytes(p);
    }
    size_t borrowedBlocks = 0;
    for (const Block* block : s_.borrowed) borrowedBlocks += block->size;
    // In front: the last block is still where new rows go.
    s_.blocks.TakeInFront(s_.borrowed);
    s_.borrowedRows = 0;
    s_.liveBytes += borrowedBytes;
    s_.deadBytes += borrowedBlocks - borrowedBytes;
    storage_ = NewStorage();
    sharedFrom_ = 0;
    // The blocks taken may be mostly rows we no longer have (a selection cut
    // down to a row, once the table it shared from is gone).
    CompactIfWasteful();
}

bool CellTable::OwnsAllBlocks() {
    ReclaimShared();
    if (!s_.borrowed.Empty()) return false;
    for (const Block* block : s_.blocks)
        if (block->HeldElsewhere()) return false;
    return true;
}

void CellTable::ShareRowFrom(CellTable& source, int sourceRow, int row) {
    ShareRowsFrom(source, std::span(&sourceRow, 1), row);
}

void CellTable::ShareRowsFrom(CellTable& source, std::span<const int> sourceRows, int first) {
    assert(source.colCount_ == colCount_ && &source != this && first + sourceRows.size() <= s_.rows.size());
    const size_t count = sourceRows.size();
    bool held = false;
    for (size_t i = 0; i < count; ++i) {
        if (i + 16 < count) __builtin_prefetch(&source.s_.rows[sourceRows[i + 16]]);
        char*& from = source.s_.rows[sourceRows[i]];
        char*& to = s_.rows[first + i];
        Forget(to);
        to = nullptr;
        DropFirstApart(first + static_cast<int>(i));
        TakeKey(first + static_cast<int>(i), source.Key(sourceRows[i]));
        if (!from) continue;
        if (const uint32_t entry = source.s_.firstCell.empty() ? 0 : source.s_.firstCell[sourceRows[i]]) {
            if (entry & kNumberApart) SetFirstNumber(first + static_cast<int>(i), entry & ~kNumberApart);
            else SetFirstApart(first + static_cast<int>(i), source.FirstApartText(sourceRows[i]));
        }
        if (!held) HoldBlocksOf(source);
        held = true;
        from = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(from) | kShared);
        to = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(from) | kBorrowed);
        ++s_.borrowedRows;
    }
    if (count > 0) Touch(first, first + static_cast<int>(count) - 1);
}

void CellTable::HoldBlocksOf(const CellTable& source) {
    if (sharedFrom_ == source.storage_ && !s_.borrowed.Empty()) return;
    // Every block the source has, once each: its rows may lie in any.
    for (const auto* blocks : {&source.s_.blocks, &source.s_.borrowed})
        for (Block* block : *blocks)
            if (!s_.borrowed.Contains(block)) s_.borrowed.Hold(block);
    sharedFrom_ = source.storage_;
    storage_ = NewStorage();
}

void CellTable::ShareAllRowsFrom(CellTable& source) {
    assert(source.colCount_ == colCount_ && &source != this);
    for (char* p : s_.rows) Forget(p);
    HoldBlocksOf(source);
    s_.firstCell = source.s_.firstCell;
    s_.firstTexts = source.s_.firstTexts;
    s_.firstLive = source.s_.firstLive;
    s_.firstNumbers = source.s_.firstNumbers;
    s_.keys = source.s_.keys;
    s_.keyOwner = source.s_.keyOwner;
    // Filled as it is made: the array of a million rows is written once.
    s_.rows.clear();
    s_.rows.reserve(source.s_.rows.size());
    for (char*& from : source.s_.rows) {
        if (!from) {
            s_.rows.push_back(nullptr);
            continue;
        }
        from = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(from) | kShared);
        s_.rows.push_back(reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(from) | kBorrowed));
        ++s_.borrowedRows;
    }
    Touch(RowCount() > 0 ? 0 : -1, RowCount() - 1);
}
