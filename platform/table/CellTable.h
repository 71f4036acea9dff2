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
//
// Code outside the table reads rows through Row(r), a RowReader, which
// gives that first cell in the row's place. docs/table-in-memory.md
// describes all of this at length.

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CellCoding.h"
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
    int RowCount() const { return static_cast<int>(s_.rows.size()); }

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
    // One cell as a row keeps it (CellCoding::WriteCell), for the rows
    // that writers pack for AdoptPackedRows and SetRowStarts.
    static char* PackCell(char* to, std::string_view text) { return CellCoding::WriteCell(to, text); }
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
    // The rows are handed over on every core (ForEachPart). A first cell
    // kept apart stays the row's: a packer that copies the cells it does not
    // change copies the ones the row's bytes hold (RowReader::Bytes).
    void AdoptPackedRows(std::span<PackedRows> pieces);
    // For a reader that packs rows straight into blocks of its own, on
    // several threads (one at a time: under a lock of the reader's): rows
    // first .. first + starts.size() - 1, empty until now, take the rows
    // packed (PackCell's form) at `starts`, `bytes` bytes in all, none of
    // them all empty cells; and KeepBlock hands the table a block (`size`
    // bytes in use) that such rows lie in, before or after they are given.
    // Nothing is walked or copied; the table is not to be used until it
    // holds every block its rows lie in.
    void SetRowStarts(int first, std::span<char* const> starts, size_t bytes);
    void KeepBlock(std::unique_ptr<char[]> block, size_t size);
    // Reads one row's cells in column order, in place: THE way for scans
    // and writers outside the table to read rows. A reader of a row with a
    // first cell kept apart gives that text as cell 0 (Next, Cell, First),
    // never the one the row's bytes hold. Inline, and no more than a few
    // registers: scans make one for every row of a million. Valid until the
    // table next changes.
    class RowReader {
    public:
        // Whether every cell of the row is empty; its cells then read as empty.
        bool Empty() const { return empty_; }
        // The row's first cell.
        std::string_view First() const { return CellAt(first_ ? first_ : packed_, 0); }
        // The cell the reader is at; the reader moves past it.
        std::string_view Next() {
            // Through a copy: the long lengths take `at` by reference out of
            // line, which would otherwise keep the whole reader in memory.
            size_t at = at_;
            const std::string_view text = CellCoding::ReadCell(packed_, at);
            at_ = at;
            return col_++ == 0 && first_ ? CellAt(first_, 0) : text;
        }
        // Moves to cell `col`, at or after the one the reader is at, past
        // the cells between without reading them; ColCount() moves past the row.
        void SkipTo(int col) {
            at_ = CellCoding::SkipCells(packed_, at_, col - col_);
            col_ = col;
        }
        std::string_view Cell(int col) {
            SkipTo(col);
            return Next();
        }
        // Where the reader is in the row's bytes: past the row, the bytes it
        // takes (0 for a row of empty cells).
        size_t Offset() const { return empty_ ? 0 : at_; }
        // The row's bytes in CellCoding's form, nullptr for a row of empty
        // cells, for a writer that copies the cells it does not change and
        // hands the row back through AdoptPackedRows. Their first cell is the
        // row's own even when the table keeps another apart: the table
        // goes on keeping that one for the row.
        const char* Bytes() const { return empty_ ? nullptr : packed_; }

    private:
        friend class CellTable;
        RowReader(const char* packed, const char* noCells, const char* first)
            : packed_(packed ? packed : noCells), first_(first), empty_(!packed) {}
        static std::string_view CellAt(const char* packed, size_t at) { return CellCoding::ReadCell(packed, at); }

        // A row of empty cells is read from the table's noCells_: no cell
        // read then asks whether the row has bytes.
        const char* packed_;
        const char* first_;  // the first cell kept apart, in CellCoding's form, or nullptr
        size_t at_ = 0;
        int col_ = 0;
        bool empty_;
    };
    RowReader Row(int row) const { return RowReader(Bytes(s_.rows[row]), noCells_.data(), FirstApart(row)); }
    // Starts fetching the bytes of `row`, if it exists, for a scan that will
    // reach it soon: once rows have been reordered, consecutive rows lie far
    // apart in memory, and a scan would otherwise wait on every one. A row
    // of applicant texts takes about 80 bytes, so it may span two cache lines.
    void Prefetch(int row) const {
        if (row >= RowCount()) return;
        if (const char* p = Bytes(s_.rows[row])) {
            __builtin_prefetch(p);
            __builtin_prefetch(p + 64);
        }
    }
    // Whether the row's bytes may be another table's too: such a row is
    // never written in place.
    bool SharedRow(int row) const { return Shared(s_.rows[row]); }

    // Row `row` takes the texts of `sourceRow` of a table with as many columns.
    void CopyRowFrom(const CellTable& source, int sourceRow, int row);
    // The same, but sharing the source row's bytes instead of copying them:
    // for selections, which mostly show rows as they are. The source's blocks
    // stay alive while this table uses them. The source changes too: its
    // row is marked shared, so that it is not written in place again.
    void ShareRowFrom(CellTable& source, int sourceRow, int row);
    // The same for many rows at once: row first + i shares sourceRows[i].
    void ShareRowsFrom(CellTable& source, std::span<const int> sourceRows, int first);
    // Every row at once: this table takes the row count of `source`, which
    // has as many columns, and shares all its rows.
    void ShareAllRowsFrom(CellTable& source);
    // Whether row `row` and `otherRow` of `other` are the same bytes, as
    // sharing leaves them, with the same first cell: no other text is read.
    bool SameRowBytes(int row, const CellTable& other, int otherRow) const {
        return Bytes(s_.rows[row]) == Bytes(other.s_.rows[otherRow]) && SameFirstApart(row, other, otherRow);
    }

    // For a scan that splits the rows between threads: writes the cells
    // from `col` on that `texts` gives over the row's own when each keeps its
    // length and the row is not shared, and says whether it did; writes none
    // unless all keep their lengths. `texts` must not be views of this row.
    // Threads may do so on distinct rows at once while nothing else changes
    // the table; MarkChanged then tells the view, once, on one thread.
    // `at`, when given, is where cell `col` starts in the row's bytes
    // (RowReader::Offset).
    bool RewriteCellsInPlace(int col, int row, std::span<const std::string_view> texts, size_t at = npos);
    static constexpr size_t npos = size_t(-1);
    void MarkChanged(int first, int last) { Touch(first, last); }
    // The same for a trade of two neighbouring cells, `col` and col + 1
    // (never the first cell): their texts and `first` and `second` change
    // places when each keeps its length and the row is not shared, and says
    // whether they did. Inline: an undo of Compute trades a million rows.
    bool SwapCellsInPlace(int col, int row, std::span<char> first, std::span<char> second) {
        assert(col > 0 && col + 1 < colCount_ && row >= 0 && row < RowCount());
        char* p = s_.rows[row];
        if (!p || Shared(p)) return false;
        size_t at = CellCoding::SkipCells(p, 0, col);
        if (CellCoding::ReadLength(p, at) != first.size()) return false;
        char* const a = p + at;
        at += first.size();
        if (CellCoding::ReadLength(p, at) != second.size()) return false;
        std::swap_ranges(first.begin(), first.end(), a);
        std::swap_ranges(second.begin(), second.end(), p + at);
        return true;
    }

    // Whole-row moves for the commands that reorder or remove rows.
    void SwapRows(int a, int b);
    // Removes one row; the rows after it move up by one.
    void EraseRow(int row);
    // Inserts a row of empty cells at `row` (at most RowCount()); the rows
    // from it on move down by one.
    void InsertRow(int row);

    // Delete row's numbers: rows `first` .. RowCount() - 1 take their own
    // index as their first cell (IntToStr), kept apart as a number, 4 bytes
    // a row; their bytes are neither read nor written. The texts of the
    // numbers lie in one store of the process, made as far as the largest
    // row numbered so far and never freed, so that the views of them that
    // the table gives stay valid; a number moves with its row.
    void NumberRows(int first);
    // Whether the first cell of `row` is the text of `number`: without
    // reading the row's bytes when it has a number kept apart. Inline, for a
    // scan of a million rows; the texts of the numbers up to `number` must
    // have been made (MakeNumberTexts).
    bool FirstCellIsNumber(int row, int number) const {
        const uint32_t entry = s_.firstCell.empty() ? 0 : s_.firstCell[row];
        if (entry & kNumberApart) return (entry & ~kNumberApart) == static_cast<uint32_t>(number);
        const char* cell = entry ? s_.firstTexts.data() + (entry - 1) : Bytes(s_.rows[row]);
        // Both in CellCoding's form: the length bytes differ unless the texts are as long.
        const char* want = NumberCell(static_cast<uint32_t>(number));
        return cell && cell[0] == want[0] && std::memcmp(cell + 1, want + 1, static_cast<unsigned char>(want[0])) == 0;
    }
    static void MakeNumberTexts(int last) { MakeNumbers(static_cast<uint32_t>(last)); }
    // The first cell of `row` becomes `text` without the row's bytes being
    // written: kept apart, unless they hold that text already.
    void SetFirstCell(int row, std::string_view text);
    // Rows first .. first + order.size() - 1 take, in turn, the rows whose
    // indexes `order` lists (a permutation of that same range). On every
    // core (ForEachPart): an undo or redo of Ranking moves a million rows.
    void PermuteRows(int first, std::span<const int> order);
    // Takes back PermuteRows(first, order): row order[i] takes the row at
    // first + i, with no inverse of the order to build first.
    void UnpermuteRows(int first, std::span<const int> order);
    // The row array of an undo step that reorders rows: PermuteRows and
    // UnpermuteRows given one move the row pointers (and every other array
    // kept a row, the first cells kept apart and the keys) into it, on every
    // core, and trade it for the table's own, which it then holds for the
    // next time. An undo or redo of Ranking thus allocates nothing: a fresh
    // array of a million rows costs more in page faults than the move. What
    // it holds means nothing between two moves.
    class SpareRows {
    public:
        size_t Bytes() const {
            return rows_.capacity() * sizeof(char*) + (firstCell_.capacity() + keys_.capacity()) * sizeof(uint32_t);
        }

    private:
        friend class CellTable;
        std::vector<char*> rows_;
        std::vector<uint32_t> firstCell_;
        std::vector<uint32_t> keys_;
    };
    void PermuteRows(int first, std::span<const int> order, SpareRows& spare);
    void UnpermuteRows(int first, std::span<const int> order, SpareRows& spare);
    // Makes `spare` as large as this table's arrays, its pages written once,
    // so that the first move into it costs no more than the next ones.
    void PrepareSpare(SpareRows& spare) const;
    // The same, and then PackInRowOrder, in one pass that copies each row
    // once, from where it lies straight to its new place: the rows are never
    // walked in their scattered order. `rowBytes` holds RowBytes(r) of every
    // row r before the move (a command that has just read every row in
    // memory order knows them).
    // It copies on every core (ForEachPart).
    void PermuteRowsPacked(int first, std::span<const int> order, std::span<const size_t> rowBytes);

    // Copies the rows into one new block in row order, so that scans in row
    // order read memory in order again: for a command that has reordered the
    // rows. Does nothing when they already lie in row order, or while the
    // table shares blocks with another (both would then be held). It copies
    // on every core (ForEachPart).
    void PackInRowOrder();
    // For a table about to be destroyed, which is not read again: hands back
    // the pages of the blocks no other table holds, on every core, instead
    // of leaving them all to the thread that frees the table.
    void ReleaseMemory();
    // The bytes row `row` takes packed (0 for a row of empty cells), its
    // first cell as it lies there, not the one kept apart.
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
        return s_.rows.capacity() * sizeof(char*) + s_.firstCell.capacity() * sizeof(uint32_t) + s_.firstTexts.capacity() +
               s_.keys.capacity() * sizeof(uint32_t);
    }
    void ForEachBlock(const std::function<void(const void* block, size_t size)>& visit) const;

    // A number each row may carry for the code that made it (0: none),
    // which goes wherever the row goes: every move, copy and share of rows,
    // the whole-table swaps and ReplaceRowsFrom. It is never shown; a
    // register's rows carry which of its rows they were read as. The owner
    // says what the numbers mean and travels with the table's rows as a
    // whole (a copy, ShareAllRowsFrom, ReplaceRowsFrom, SwapContents); rows
    // copied or shared one by one take their number alone.
    uint32_t Key(int row) const { return s_.keys.empty() ? 0 : s_.keys[row]; }
    void SetKeys(std::vector<uint32_t> keys, std::shared_ptr<const void> owner);
    void SetKey(int row, uint32_t key) { TakeKey(row, key); }
    void SetKeyOwner(std::shared_ptr<const void> owner) { s_.keyOwner = std::move(owner); }
    void ClearKeys() { s_.keys = {}, s_.keyOwner.reset(); }
    const std::shared_ptr<const void>& KeyOwner() const { return s_.keyOwner; }
    bool HasKeys() const { return !s_.keys.empty(); }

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
    // A block of row bytes, and how many lists of blocks hold it: its
    // owner's, and those of the tables that share rows lying in it. The
    // last list to let go frees it. Tables on other threads (a recovery
    // copy, a history step freed on its own) may let go at the same time.
    struct Block {
        std::unique_ptr<char[]> bytes;
        size_t size = 0;
        std::atomic<int> holders{0};
        // Whether a list other than the one asking holds it too.
        bool HeldElsewhere() const { return holders.load(std::memory_order_acquire) > 1; }
    };
    // A table's blocks, each counted as held while it is in the list.
    class BlockList {
    public:
        BlockList() = default;
        BlockList(BlockList&& other) noexcept : blocks_(std::exchange(other.blocks_, {})) {}
        BlockList& operator=(BlockList&& other) noexcept {
            if (this != &other) {
                Clear();
                blocks_ = std::exchange(other.blocks_, {});
            }
            return *this;
        }
        ~BlockList() { Clear(); }

        // A new block of `size` bytes at `bytes`; returns it.
        Block* Add(std::unique_ptr<char[]> bytes, size_t size);
        // Holds a block of another list.
        void Hold(Block* block) {
            block->holders.fetch_add(1, std::memory_order_relaxed);
            blocks_.push_back(block);
        }
        // Puts the blocks of `other` in front of ours, held by us instead.
        void TakeInFront(BlockList& other) {
            blocks_.insert(blocks_.begin(), other.blocks_.begin(), other.blocks_.end());
            other.blocks_.clear();
        }
        void Clear();
        void Swap(BlockList& other) noexcept { blocks_.swap(other.blocks_); }
        bool Contains(const Block* block) const {
            return std::find(blocks_.begin(), blocks_.end(), block) != blocks_.end();
        }
        bool Empty() const { return blocks_.empty(); }
        Block* Back() const { return blocks_.back(); }
        auto begin() const { return blocks_.begin(); }
        auto end() const { return blocks_.end(); }

    private:
        std::vector<Block*> blocks_;
    };

    // The top bits of a row pointer, which user-space addresses on the
    // 64-bit systems we build for never have (BlockList::Add checks every
    // block): the row's bytes may be used by another table too; and,
    // besides, they lie in a block of another table, so that this one does
    // not count them.
    static_assert(sizeof(char*) == sizeof(uint64_t), "row pointers carry flags in their top two bits");
    static constexpr uintptr_t kShared = uintptr_t{1} << 63;
    static constexpr uintptr_t kBorrowed = uintptr_t{1} << 62;
    static char* Bytes(char* row) {
        return reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(row) & ~(kShared | kBorrowed));
    }
    static bool Shared(const char* row) { return reinterpret_cast<uintptr_t>(row) & kShared; }
    static bool Borrowed(const char* row) { return reinterpret_cast<uintptr_t>(row) & kBorrowed; }
    // Maps the pages of fresh memory in one call (NewBytes).
    static void MapPages(void* memory, size_t size);
    // Hands the whole pages between `begin` and `end` of a block about to be
    // freed back to the system: threads can share the work out.
    static void ReleasePages(char* begin, char* end);

    // The packed cells of a row, or an empty view for a row of empty cells.
    std::string_view Packed(int row) const;
    // Row `row` takes these packed cells, in its own place when they fit.
    void Store(int row, std::string_view packed);
    // Writes the cells over the row's own when each keeps its length.
    bool RewriteInPlace(int row, std::span<const std::string_view> cells);
    // Room for `size` bytes at the end of the last block, or in a new one.
    char* Allocate(size_t size);
    // Lets go of other tables' blocks once no row lies in them; copies the
    // live rows, in row order, into one new block once the bytes no row uses
    // any more outweigh those in use. `parallel`: on every core.
    void CompactIfWasteful(bool parallel = false);
    // Makes every row our own when no other table holds any block our rows
    // may lie in: the marks of sharing outlive the sharers, and a write would
    // otherwise copy a row that no one else reads.
    void ReclaimShared();
    void Repack(bool parallel);
    // Whether no other table holds any block our rows lie in, after taking
    // back the rows whose sharers are gone: then our rows may move.
    bool OwnsAllBlocks();
    void Forget(char* row);
    // Holds every block `source` keeps alive, for rows shared from it.
    void HoldBlocksOf(const CellTable& source);
    void Touch(int first, int last);
    // The first cells kept apart: the one of `row` in CellCoding's form, or nullptr.
    const char* FirstApart(int row) const {
        if (s_.firstCell.empty() || !s_.firstCell[row]) return nullptr;
        const uint32_t at = s_.firstCell[row];
        return at & kNumberApart ? NumberCell(at & ~kNumberApart) : s_.firstTexts.data() + (at - 1);
    }
    // A first cell kept apart as a number (NumberRows): the top bit of its
    // entry in firstCell, the number in the others.
    static constexpr uint32_t kNumberApart = uint32_t{1} << 31;
    // The numbers' texts, in CellCoding's form, in chunks of 2^16 numbers,
    // each chunk's first byte the size of the slot every number takes in it.
    static constexpr int kNumberChunkBits = 16;
    static std::atomic<const char*> numberChunks_[size_t{1} << (31 - kNumberChunkBits)];
    static const char* NumberCell(uint32_t number) {
        const char* chunk = numberChunks_[number >> kNumberChunkBits].load(std::memory_order_acquire);
        return chunk + 1 + (number & ((1u << kNumberChunkBits) - 1)) * static_cast<unsigned char>(chunk[0]);
    }
    // Makes the texts of the numbers 0 .. last.
    static void MakeNumbers(uint32_t last);
    void SetFirstNumber(int row, uint32_t number);
    bool SameFirstApart(int row, const CellTable& other, int otherRow) const;
    std::string_view FirstApartText(int row) const;
    void SetFirstApart(int row, std::string_view text);
    void DropFirstApart(int row);
    void PermuteFirstApart(int first, std::span<const int> order, bool inverse);
    void PermuteWithSpare(int first, std::span<const int> order, SpareRows& spare, bool inverse);
    // Row `row` takes `key`; the key array is made with the first key.
    void TakeKey(int row, uint32_t key);
    // A row's packed cells with the first one kept apart in its place, in
    // `into` when there is one (else the row's own bytes).
    std::string_view PackedWhole(int row, std::string& into) const;

    // Everything the rows' texts take, which ReplaceRowsFrom and
    // SwapContents hand from one table to another whole.
    struct Storage {
        std::vector<char*> rows;  // nullptr: every cell empty
        BlockList blocks;         // ours
        BlockList borrowed;       // other tables' blocks that our rows may lie in
        size_t borrowedRows = 0;  // rows marked kBorrowed
        Block* tail = nullptr;    // our newest block, where new rows go
        size_t used = 0;          // bytes taken in *tail
        size_t liveBytes = 0;     // packed bytes of the rows that exist, borrowed ones aside
        size_t deadBytes = 0;     // bytes of blocks that no row uses
        // For each row, 0, or 1 + where its first cell kept apart starts in
        // firstTexts, or kNumberApart and a number; empty while no row has
        // one. firstLive: the bytes of firstTexts that rows use.
        std::vector<uint32_t> firstCell;
        std::string firstTexts;
        size_t firstLive = 0;
        size_t firstNumbers = 0;  // the rows whose first cell kept apart is a number
        // Each row's key, empty while no row has one, and what they mean.
        std::vector<uint32_t> keys;
        std::shared_ptr<const void> keyOwner;
    };

    int colCount_;
    std::string noCells_;  // a row of empty cells, ColCount() zero lengths, for RowReader
    Storage s_;
    uint64_t storage_;        // changes whenever s_.blocks does: tells a sharer whether it holds them all
    uint64_t sharedFrom_ = 0; // the storage_ of the table rows were last shared from
    uint64_t sharedWithin_ = 0; // the storage_ at which two of our rows were found to be one
    Changes changes_;
    bool pending_ = false;
    std::function<void()> listener_;
};
