#pragma once
// The texts of one string grid, with no widget in it: ColCount columns by
// RowCount rows of Windows-1251 cell texts.
//
// A row keeps its cells packed one after another (a length, then the bytes,
// for every cell) in large blocks that the table owns, and the table holds
// one pointer per row: a million rows of short texts take little more than
// their bytes, whole rows move by moving pointers, and freeing a table gives
// its memory back in a few large pieces. A row of empty cells takes nothing.
//
// A table can share rows with another (ShareRowFrom): both point at the same
// bytes and hold the blocks they lie in. A shared row is never written in
// place; whichever table changes it first gets a copy of its own. Once no
// other table holds a block of this one's (the sharer changed them all or is
// gone), its rows are its own again, written in place and packed.
//
// Only a shared row's first cell is written without a copy of the row: the
// table keeps the new text apart, beside the row, which it goes on sharing.
// Delete row renumbers every row after the one it removes, and a selection
// shows half a million of them: copies of those rows would take 40 MB.

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "SysUtils.h"

class CellTable {
public:
    CellTable(int colCount, int rowCount);
    // A copy takes the texts, packed afresh, and the pending changes; the
    // listener belongs to the original's view and stays with it.
    CellTable(const CellTable& other);
    CellTable& operator=(const CellTable& other);
    CellTable(CellTable&&) = default;
    CellTable& operator=(CellTable&&) = default;

    int ColCount() const { return colCount_; }
    int RowCount() const { return static_cast<int>(rows_.size()); }

    // Rows are added or cut off at the end only; rows below both the old and
    // the new count keep their texts. Added rows are empty.
    void SetRowCount(int rowCount);

    AnsiString Cells(int col, int row) const { return AnsiString(CellView(col, row)); }
    // The same text without a copy; valid until the table next changes.
    std::string_view CellView(int col, int row) const;
    void SetCells(int col, int row, std::string_view text);

    // Every cell of a row at once, in column order, for commands that fill or
    // read whole rows; `cells` holds ColCount() texts, which may be views of
    // the row being written. The views that RowCells gives are valid until
    // the table next changes.
    void SetRow(int row, std::span<const std::string_view> cells);
    void RowCells(int row, std::span<std::string_view> cells) const;
    // Memory for rows about to be written whole, its pages mapped at once:
    // one call into the system instead of a page fault every 4 KB, which
    // costs more than writing the rows. Its contents are undefined.
    static std::unique_ptr<char[]> NewBytes(size_t size);
    // One cell as a row keeps it (its length, then its bytes), written to
    // `to`, which has room for the text and 10 bytes more; returns the end.
    // Inline for the texts below 128 bytes, whose length is one byte:
    // Compute packs two cells of every row it changes, and its undo list two more.
    static char* PackCell(char* to, std::string_view text) {
        if (text.size() >= 0x80) return PackLongCell(to, text);
        *to++ = static_cast<char>(text.size());
        if (!text.empty()) std::memcpy(to, text.data(), text.size());
        return to + text.size();
    }
    // Rows that need not be consecutive, packed by the caller in pieces that
    // the table keeps as they are, each as a block of its own: threads can
    // pack rows apart and hand them over. piece.rows[k] takes the k-th row
    // packed in piece.bytes (piece.size bytes).
    struct PackedRows {
        std::unique_ptr<char[]> bytes;
        size_t size = 0;
        std::vector<int> rows;
        // Optional, one for each row when given: its packed size here, and
        // that of the row it replaces (0 for none), for a packer that knows
        // them; the table then need not walk either row to find it.
        std::vector<std::pair<uint32_t, uint32_t>> sizes;
    };
    // Given a way to run parts of a range on several threads (see
    // PackInRowOrder), the rows are handed over on them. A first cell kept
    // apart (FirstCellApart) stays the row's: a packer that copies the cells
    // it does not change copies the one the row's bytes hold.
    using PartRunner = std::function<int(int, int, const std::function<void(int, int, int)>&)>;
    void AdoptPackedRows(std::span<PackedRows> pieces, const PartRunner& forEachPart = {});
    // For a reader that packs rows straight into blocks of its own, on
    // several threads (one at a time: under a lock of the reader's): rows
    // first .. first + starts.size() - 1, empty until now, take the rows
    // packed (PackCell's form) at `starts`, `bytes` bytes in all, none of
    // them all empty cells; and KeepBlock hands the table a block (`size`
    // bytes in use) that such rows lie in, before or after they are given.
    // Nothing is walked or copied; the table is not to be used until it
    // holds every block its rows lie in.
    void SetPackedRowStarts(int first, std::span<char* const> starts, size_t bytes);
    void KeepBlock(std::unique_ptr<char[]> block, size_t size);
    // The first byte of a row's cells as they lie packed (PackCell's form,
    // ColCount() of them one after another), or nullptr for a row of empty
    // cells; valid until the table next changes. For scans that walk the
    // cells themselves, reading a few of every row or copying rows whole.
    const char* PackedRowStart(int row) const { return Bytes(rows_[row]); }
    // The row's first cell, packed as PackCell makes it, when the table
    // keeps it apart: then it, not the first cell at PackedRowStart, is the
    // row's. nullptr otherwise; valid until the table next changes.
    const char* FirstCellApart(int row) const {
        return firstCell_.empty() || !firstCell_[row] ? nullptr : firstTexts_.data() + (firstCell_[row] - 1);
    }
    // Whether the row's bytes may be another table's too: such a row is
    // never written in place.
    bool SharedRow(int row) const { return Shared(rows_[row]); }
    // The text of the cell that starts at `at` in a packed row, with `at`
    // moved past it; and where a walk that is at `at` gets past `count` more
    // cells, for the cells a scan does not read. Inline: scans call them for
    // every cell of a million rows, and the walk is a chain of dependent
    // loads that a call per cell would lengthen.
    static std::string_view PackedCellAt(const char* packed, size_t& at) {
        const size_t n = CellLength(packed, at);
        const std::string_view text(packed + at, n);
        at += n;
        return text;
    }
    static size_t SkipPackedCells(const char* packed, size_t at, int count) {
        for (; count > 0; --count) {
            // A text below 128 bytes has a length of one byte; any other
            // ends the walk out of line, so that `at` stays in a register.
            const size_t length = static_cast<unsigned char>(packed[at]);
            if (length >= 0x80) return SkipLongCells(packed, at, count);
            at += length + 1;
        }
        return at;
    }
    // Starts fetching the bytes of `row`, if it exists, for a scan that will
    // reach it soon: once rows have been reordered, consecutive rows lie far
    // apart in memory, and a scan would otherwise wait on every one. A row
    // of applicant texts takes about 80 bytes, so it may span two cache lines.
    void Prefetch(int row) const {
        if (row >= RowCount()) return;
        if (const char* p = Bytes(rows_[row])) {
            __builtin_prefetch(p);
            __builtin_prefetch(p + 64);
        }
    }

    // Row `row` takes the texts of `sourceRow` of a table with as many columns.
    void CopyRowFrom(const CellTable& source, int sourceRow, int row);
    // The same, but sharing the source row's bytes instead of copying them:
    // for selections, which mostly show rows as they are. The source's blocks
    // stay alive while this table uses them.
    void ShareRowFrom(const CellTable& source, int sourceRow, int row);
    // The same for many rows at once: row first + i shares sourceRows[i].
    void ShareRowsFrom(const CellTable& source, std::span<const int> sourceRows, int first);
    // Every row at once: this table takes the row count of `source`, which
    // has as many columns, and shares all its rows.
    void ShareAllRowsFrom(const CellTable& source);
    // Whether row `row` and `otherRow` of `other` are the same bytes, as
    // sharing leaves them, with the same first cell: no other text is read.
    bool SameRowBytes(int row, const CellTable& other, int otherRow) const {
        return Bytes(rows_[row]) == Bytes(other.rows_[otherRow]) && SameFirstApart(row, other, otherRow);
    }

    // For a scan that splits the rows between threads: writes the cells over
    // the row's own when each keeps its length and the row is not shared,
    // and says whether it did. Threads may do so on distinct rows at once
    // while nothing else changes the table; MarkChanged then tells the view,
    // once, on one thread.
    bool RewriteRowInPlace(int row, std::span<const std::string_view> cells) { return RewriteInPlace(row, cells); }
    // The same for the cells from `col` on that `texts` gives, which must
    // not be views of this row; writes none unless all keep their lengths.
    // `at`, when given, is where cell `col` starts in the packed row.
    bool RewriteCellsInPlace(int col, int row, std::span<const std::string_view> texts, size_t at = npos);
    static constexpr size_t npos = size_t(-1);
    void MarkChanged(int first, int last) { Touch(first, last); }

    // Whole-row moves for the commands that reorder or remove rows.
    void SwapRows(int a, int b);
    // Removes one row; the rows after it move up by one.
    void EraseRow(int row);
    // Rows first .. first + order.size() - 1 take, in turn, the rows whose
    // indexes `order` lists (a permutation of that same range).
    void PermuteRows(int first, std::span<const int> order);
    // The same, and then PackInRowOrder, in one pass that copies each row
    // once, from where it lies straight to its new place: the rows are never
    // walked in their scattered order. `rowBytes` holds RowBytes(r) of every
    // row r before the move (a command that has just read every row in
    // memory order knows them).
    void PermuteRowsPacked(int first, std::span<const int> order, std::span<const size_t> rowBytes,
                           const PartRunner& forEachPart = {});

    // Copies the rows into one new block in row order, so that scans in row
    // order read memory in order again: for a command that has reordered the
    // rows. Does nothing when they already lie in row order, or while the
    // table shares blocks with another (both would then be held). Given a
    // way to run parts of a row range on several threads (called as
    // forEachPart(first, last, scan(part, first, last))), it copies on them.
    void PackInRowOrder(const PartRunner& forEachPart = {});
    // For a table about to be destroyed, which is not read again: hands back
    // the pages of the blocks no other table holds, on the threads that
    // forEachPart runs (if given), instead of leaving them all to the thread
    // that frees the table.
    void ReleaseMemory(const PartRunner& forEachPart);
    // The bytes row `row` takes packed (0 for a row of empty cells), its
    // first cell as it lies there (see FirstCellApart).
    size_t RowBytes(int row) const { return Packed(row).size(); }

    // Rows from `first` on are replaced by those of `source` (same column
    // count), whose row count this table takes; rows below `first` stay.
    // Both tables hold at least `first` rows.
    // Lets a reader fill a table of its own and put it in place only once it
    // has read everything. Returns this table as it was, every row of it:
    // its own row array and blocks, handed over with no copy, for a history
    // that keeps it (or to be freed at once).
    CellTable ReplaceRowsFrom(int first, CellTable&& source);

    // For a history of whole tables: the two tables trade their rows and
    // blocks, each keeping its listener, and each counts every row changed.
    void SwapContents(CellTable& other);
    // The bytes this table keeps alive: its row array, and each block its
    // rows may lie in (its own and those it borrows), named by address, so
    // that blocks held by several tables can be counted once.
    // The first cells kept apart count with the row array.
    size_t RowArrayBytes() const {
        return rows_.capacity() * sizeof(char*) + firstCell_.capacity() * sizeof(uint32_t) + firstTexts_.capacity();
    }
    void ForEachBlock(const std::function<void(const void* block, size_t size)>& visit) const;

    // What has changed since the last call, for the view that shows the table.
    struct Changes {
        int oldRowCount = 0;  // the row count at the last call
        int firstRow = -1;    // rows firstRow .. lastRow may hold new texts;
        int lastRow = -1;     // -1 when none does
        bool Any(int rowCount) const { return firstRow >= 0 || oldRowCount != rowCount; }
    };
    Changes TakeChanges();
    // Called once when the first change after TakeChanges is made.
    void SetChangeListener(std::function<void()> listener) { listener_ = std::move(listener); }

private:
    // The length prefix at `at`, with `at` moved past it: one byte below 128.
    static size_t CellLength(const char* packed, size_t& at) {
        const auto b = static_cast<unsigned char>(packed[at]);
        if (b < 0x80) {
            ++at;
            return b;
        }
        return LongLength(packed, at);
    }
    static size_t LongLength(const char* packed, size_t& at);
    static char* PackLongCell(char* to, std::string_view text);

    struct Block {
        std::unique_ptr<char[]> bytes;
        size_t size = 0;
    };

    // The top bits of a row pointer, which user-space addresses never have:
    // the row's bytes may be used by another table too; and, besides, they
    // lie in a block of another table, so that this one does not count them.
    static constexpr uintptr_t kShared = uintptr_t{1} << 63;
    static constexpr uintptr_t kBorrowed = uintptr_t{1} << 62;
    static char* Bytes(char* row) {
        return reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(row) & ~(kShared | kBorrowed));
    }
    static bool Shared(const char* row) { return reinterpret_cast<uintptr_t>(row) & kShared; }
    static bool Borrowed(const char* row) { return reinterpret_cast<uintptr_t>(row) & kBorrowed; }
    static size_t SkipLongCells(const char* packed, size_t at, int count);
    // Hands the whole pages between `begin` and `end` of a block about to be
    // freed back to the system: threads can share the work out.
    static void ReleasePages(char* begin, char* end);

    // The packed cells of a row, or an empty view for a row of empty cells.
    std::string_view Packed(int row) const;
    // Reads the length prefix at `at` and moves `at` past it.
    // Row `row` takes these packed cells, in its own place when they fit.
    void Store(int row, std::string_view packed);
    // Writes the cells over the row's own when each keeps its length.
    bool RewriteInPlace(int row, std::span<const std::string_view> cells);
    // Room for `size` bytes at the end of the last block, or in a new one.
    char* Allocate(size_t size);
    // Lets go of other tables' blocks once no row lies in them; copies the
    // live rows, in row order, into one new block once the bytes no row uses
    // any more outweigh those in use.
    void CompactIfWasteful(const PartRunner& forEachPart = {});
    // Makes every row our own when no other table holds any block our rows
    // may lie in: the marks of sharing outlive the sharers, and a write would
    // otherwise copy a row that no one else reads.
    void ReclaimShared();
    void Repack(const PartRunner& forEachPart = {});
    // Whether no other table holds any block our rows lie in, after taking
    // back the rows whose sharers are gone: then our rows may move.
    bool OwnsAllBlocks();
    void Forget(char* row);
    // Holds every block `source` keeps alive, for rows shared from it.
    void HoldBlocksOf(const CellTable& source);
    void Touch(int first, int last);
    // The first cells kept apart (FirstCellApart).
    bool SameFirstApart(int row, const CellTable& other, int otherRow) const;
    std::string_view FirstApartText(int row) const;
    void SetFirstApart(int row, std::string_view text);
    void DropFirstApart(int row);
    void PermuteFirstApart(int first, std::span<const int> order);
    // A row's packed cells with the first one kept apart in its place, in
    // `into` when there is one (else the row's own bytes).
    std::string_view PackedWhole(int row, std::string& into) const;

    int colCount_;
    // nullptr: every cell empty. Mutable: sharing a row marks it shared in
    // the source too.
    mutable std::vector<char*> rows_;
    std::vector<std::shared_ptr<Block>> blocks_;    // ours
    std::vector<std::shared_ptr<Block>> borrowed_;  // other tables' blocks that our rows may lie in
    size_t borrowedRows_ = 0;                       // rows marked kBorrowed
    Block* tail_ = nullptr;   // our newest block, where new rows go
    size_t used_ = 0;         // bytes taken in *tail_
    uint64_t storage_;        // changes whenever blocks_ does: tells a sharer whether it holds them all
    uint64_t sharedFrom_ = 0; // the storage_ of the table rows were last shared from
    uint64_t sharedWithin_ = 0; // the storage_ at which two of our rows were found to be one
    size_t liveBytes_ = 0;    // packed bytes of the rows that exist, borrowed ones aside
    size_t deadBytes_ = 0;    // bytes of blocks that no row uses
    // For each row, 0, or 1 + where its first cell kept apart starts in
    // firstTexts_; empty while no row has one. firstLive_: the bytes of
    // firstTexts_ that rows use.
    std::vector<uint32_t> firstCell_;
    std::string firstTexts_;
    size_t firstLive_ = 0;
    Changes changes_;
    bool pending_ = false;
    std::function<void()> listener_;
};
