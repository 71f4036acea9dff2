#include "CellTable.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <mutex>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

#include <sys/mman.h>

namespace {

// Cell lengths are stored as base-128 varints: one byte for texts below 128.
size_t GetLength(const char* blob, size_t& at) {
    size_t n = 0;
    for (int shift = 0;; shift += 7) {
        const auto b = static_cast<unsigned char>(blob[at++]);
        n |= size_t(b & 0x7F) << shift;
        if (b < 0x80) return n;
    }
}

// The offset of cell `col`'s length prefix within a packed row.
size_t CellOffset(const char* blob, int col) {
    size_t at = 0;
    for (int c = 0; c < col; ++c) at += GetLength(blob, at);
    return at;
}

// The length prefix of a cell of `n` bytes; returns its end.
char* PutLength(char* to, size_t n) {
    for (;; n >>= 7) {
        if (n < 0x80) {
            *to++ = static_cast<char>(n);
            return to;
        }
        *to++ = static_cast<char>(0x80 | (n & 0x7F));
    }
}

// Blocks grow with the table up to this size; a row longer than a block gets
// a block of its own.
constexpr size_t kFirstBlock = size_t{64} << 10;
constexpr size_t kLargestBlock = size_t{16} << 20;

// Cells packed aside before they go into a row, since the texts written may
// be views of the very table they are written to.
// A number no other storage of any table has had.
uint64_t NewStorage() {
    static std::atomic<uint64_t> last{0};
    return ++last;
}

std::string& Scratch() {
    static thread_local std::string packed;
    packed.clear();
    return packed;
}

}  // namespace

CellTable::CellTable(int colCount, int rowCount)
    : colCount_(colCount), rows_(rowCount, nullptr), storage_(NewStorage()) {
    changes_.oldRowCount = rowCount;
}

CellTable::CellTable(const CellTable& other)
    : colCount_(other.colCount_), rows_(other.rows_.size(), nullptr), storage_(NewStorage()),
      changes_(other.changes_), pending_(other.pending_) {
    std::string whole;
    size_t bytes = 0;
    for (size_t r = 0; r < rows_.size(); ++r) bytes += other.PackedWhole(static_cast<int>(r), whole).size();
    if (bytes == 0) return;
    blocks_.push_back(std::make_shared<Block>(Block{NewBytes(bytes), bytes}));
    tail_ = blocks_.back().get();
    char* to = tail_->bytes.get();
    for (size_t r = 0; r < rows_.size(); ++r) {
        const std::string_view packed = other.PackedWhole(static_cast<int>(r), whole);
        if (packed.empty()) continue;
        rows_[r] = std::copy(packed.begin(), packed.end(), to) - packed.size();
        to += packed.size();
    }
    used_ = liveBytes_ = bytes;
}

CellTable& CellTable::operator=(const CellTable& other) {
    if (this != &other) {
        auto listener = std::move(listener_);
        *this = CellTable(other);
        listener_ = std::move(listener);
    }
    return *this;
}

std::string_view CellTable::Packed(int row) const {
    const char* p = Bytes(rows_[row]);
    return p ? std::string_view(p, CellOffset(p, colCount_)) : std::string_view();
}

std::string_view CellTable::PackedWhole(int row, std::string& into) const {
    const std::string_view packed = Packed(row);
    const char* first = FirstCellApart(row);
    if (!first) return packed;
    size_t end = 0, ownEnd = 0;
    end += GetLength(first, end);
    ownEnd += GetLength(packed.data(), ownEnd);
    into.assign(first, end);
    into.append(packed.substr(ownEnd));
    return into;
}

std::string_view CellTable::FirstApartText(int row) const {
    const char* first = FirstCellApart(row);
    if (!first) return {};
    size_t at = 0;
    const size_t n = GetLength(first, at);
    return {first + at, n};
}

bool CellTable::SameFirstApart(int row, const CellTable& other, int otherRow) const {
    const bool mine = FirstCellApart(row), theirs = other.FirstCellApart(otherRow);
    return mine == theirs && (!mine || FirstApartText(row) == other.FirstApartText(otherRow));
}

void CellTable::DropFirstApart(int row) {
    if (firstCell_.empty() || !firstCell_[row]) return;
    size_t at = firstCell_[row] - 1;
    const size_t start = at;
    at += GetLength(firstTexts_.data(), at);
    firstLive_ -= at - start;
    firstCell_[row] = 0;
    if (firstLive_ == 0) {  // the last one: no array of a million zeros is left behind
        firstCell_ = {};
        firstTexts_ = {};
    }
}

void CellTable::SetFirstApart(int row, std::string_view text) {
    // The text may lie in firstTexts_, which is about to grow or be compacted.
    const std::string copy(text);
    DropFirstApart(row);
    if (firstCell_.empty()) firstCell_.assign(rows_.size(), 0);
    const size_t dead = firstTexts_.size() - firstLive_;
    if (dead > firstLive_ && dead > kFirstBlock) {
        std::string live;
        live.reserve(firstLive_);
        for (uint32_t& at : firstCell_) {
            if (!at) continue;
            size_t end = at - 1;
            end += GetLength(firstTexts_.data(), end);
            const size_t start = live.size();
            live.append(firstTexts_, at - 1, end - (at - 1));
            at = static_cast<uint32_t>(start + 1);
        }
        firstTexts_.swap(live);
    }
    const size_t at = firstTexts_.size();
    if (at + copy.size() + 10 >= UINT32_MAX) throw std::bad_alloc();
    firstTexts_.resize(at + copy.size() + 10);
    firstTexts_.resize(PackCell(firstTexts_.data() + at, copy) - firstTexts_.data());
    firstCell_[row] = static_cast<uint32_t>(at + 1);
    firstLive_ += firstTexts_.size() - at;
}

void CellTable::Forget(char* row) {
    if (!row) return;
    if (Borrowed(row)) {
        --borrowedRows_;
        return;
    }
    const size_t size = CellOffset(Bytes(row), colCount_);
    liveBytes_ -= size;
    deadBytes_ += size;
}

char* CellTable::Allocate(size_t size) {
    if (!tail_ || tail_->size - used_ < size) {
        const size_t capacity = liveBytes_ + deadBytes_;
        const size_t blockSize = std::max(size, std::clamp(capacity, kFirstBlock, kLargestBlock));
        // Not value-initialised: pages no row has reached stay untouched.
        blocks_.push_back(std::make_shared<Block>(Block{std::unique_ptr<char[]>(new char[blockSize]), blockSize}));
        tail_ = blocks_.back().get();
        storage_ = NewStorage();
        used_ = 0;
    }
    char* at = tail_->bytes.get() + used_;
    used_ += size;
    return at;
}

void CellTable::Store(int row, std::string_view packed) {
    DropFirstApart(row);
    char*& p = rows_[row];
    if (p && Shared(p)) ReclaimShared();
    // Empty cells have a zero length byte each and nothing else.
    const bool empty = packed.size() == static_cast<size_t>(colCount_);
    const size_t old = p ? CellOffset(Bytes(p), colCount_) : 0;
    if (empty) {
        Forget(p);
        p = nullptr;
    } else if (p && !Shared(p) && packed.size() <= old) {
        std::copy(packed.begin(), packed.end(), p);
        liveBytes_ -= old - packed.size();
        deadBytes_ += old - packed.size();
    } else {
        Forget(p);
        p = nullptr;
        CompactIfWasteful();
        char* at = Allocate(packed.size());
        std::copy(packed.begin(), packed.end(), at);
        rows_[row] = at;
        liveBytes_ += packed.size();
    }
    Touch(row, row);
}

void CellTable::CompactIfWasteful(const PartRunner& forEachPart) {
    if (!borrowed_.empty() && borrowedRows_ == 0) {
        borrowed_.clear();
        storage_ = NewStorage();
        sharedFrom_ = 0;
    }
    if (deadBytes_ < liveBytes_ || deadBytes_ < kFirstBlock) return;
    Repack(forEachPart);
}

void CellTable::ReclaimShared() {
    if (storage_ == sharedWithin_) return;
    // Another table's rows lie in its blocks, which it holds: one held by
    // us alone has no reader but us.
    for (const auto* blocks : {&borrowed_, &blocks_})
        for (const auto& block : *blocks)
            if (block.use_count() > 1) return;
    if (borrowedRows_ > 0) {
        // Unless we took one row twice: those stay shared, and so, for
        // plainness, does the rest until our blocks next change.
        std::vector<const char*> borrowed;
        borrowed.reserve(borrowedRows_);
        for (char* p : rows_)
            if (p && Borrowed(p)) borrowed.push_back(Bytes(p));
        std::sort(borrowed.begin(), borrowed.end());
        if (std::adjacent_find(borrowed.begin(), borrowed.end()) != borrowed.end()) {
            sharedWithin_ = storage_;
            return;
        }
    }
    size_t borrowedBytes = 0;
    for (char*& p : rows_) {
        if (p && Borrowed(p)) borrowedBytes += CellOffset(Bytes(p), colCount_);
        if (p) p = Bytes(p);
    }
    size_t borrowedBlocks = 0;
    for (const auto& block : borrowed_) borrowedBlocks += block->size;
    // In front: the last block is still where new rows go.
    blocks_.insert(blocks_.begin(), borrowed_.begin(), borrowed_.end());
    borrowed_.clear();
    borrowedRows_ = 0;
    liveBytes_ += borrowedBytes;
    deadBytes_ += borrowedBlocks - borrowedBytes;
    storage_ = NewStorage();
    sharedFrom_ = 0;
    // The blocks taken may be mostly rows we no longer have (a selection cut
    // down to a row, once the table it shared from is gone).
    CompactIfWasteful();
}

bool CellTable::OwnsAllBlocks() {
    ReclaimShared();
    if (!borrowed_.empty()) return false;
    for (const auto& block : blocks_)
        if (block.use_count() > 1) return false;
    return true;
}

void CellTable::PackInRowOrder(const PartRunner& forEachPart) {
    if (!OwnsAllBlocks()) return;
    const char* last = nullptr;
    bool ordered = true;
    for (char* p : rows_) {
        if (!p) continue;
        if (Bytes(p) < last) {
            ordered = false;
            break;
        }
        last = Bytes(p);
    }
    if (!ordered) Repack(forEachPart);
}

void CellTable::PermuteRowsPacked(int first, std::span<const int> order, std::span<const size_t> rowBytes,
                                  const PartRunner& forEachPart) {
    assert(rowBytes.size() == rows_.size() && first >= 0 && first + order.size() <= rows_.size());
    // The row that lands at r.
    const auto from = [&](int r) { return size_t(r - first) < order.size() ? order[r - first] : r; };
    const int n = RowCount();
    bool ordered = true;
    if (OwnsAllBlocks()) {
        const char* last = nullptr;
        for (int r = 0; r < n && ordered; ++r)
            if (const char* p = Bytes(rows_[from(r)])) {
                ordered = !(p < last);
                last = p;
            }
    }
    if (ordered) {
        PermuteRows(first, order);
        return;
    }
    const auto runParts = [&](const std::function<void(int, int, int)>& scan) {
        if (forEachPart) forEachPart(0, n, scan);
        else scan(0, 0, n);
    };
    // First the rows that land in each part and their sizes, then the bytes
    // of the parts before it, where it starts; then the copies. Two passes
    // beat one: the fetches of the first, from two scattered places each,
    // overlap with one another instead of waiting behind the copies.
    // Not value-initialised: the first pass writes every entry, on its core.
    const std::unique_ptr<char*[]> moved(new char*[n]);
    const std::unique_ptr<size_t[]> movedBytes(new size_t[n]);
    struct Part {
        int first;
        size_t bytes;
    };
    std::vector<Part> parts;
    std::mutex mutex;
    runParts([&](int, int lo, int hi) {
        size_t bytes = 0;
        for (int r = lo; r < hi; ++r) {
            if (r + 32 < hi) {
                __builtin_prefetch(&rows_[from(r + 32)]);
                __builtin_prefetch(&rowBytes[from(r + 32)]);
            }
            moved[r] = Bytes(rows_[from(r)]);
            bytes += movedBytes[r] = rowBytes[from(r)];
        }
        const std::lock_guard lock(mutex);
        parts.push_back({lo, bytes});
    });
    std::sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.first < b.first; });
    for (size_t k = 0, sum = 0; k < parts.size(); ++k) sum += std::exchange(parts[k].bytes, sum);
    // Every row is our own here, so the rows' sizes add up to the bytes in use.
    const size_t bytes = liveBytes_;
    auto block = std::make_shared<Block>(Block{std::unique_ptr<char[]>(new char[bytes]), bytes});
    char* const to = block->bytes.get();
    runParts([&](int, int lo, int hi) {
        // Should the parts fall differently the second time, the rows before
        // this part's first in the part that holds it are counted here.
        const auto part = std::upper_bound(parts.begin(), parts.end(), lo,
                                           [](int r, const Part& p) { return r < p.first; }) - 1;
        size_t at = part->bytes;
        for (int r = part->first; r < lo; ++r) at += movedBytes[r];
        if (part->first == lo) {
            // The part's pages of the new block, made in one call: a fault
            // at each first write costs more.
            const size_t end = part + 1 < parts.end() ? part[1].bytes : bytes;
            const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
            const uintptr_t from = reinterpret_cast<uintptr_t>(to + at) & ~(page - 1);
            madvise(reinterpret_cast<void*>(from), reinterpret_cast<uintptr_t>(to + end) - from, MADV_POPULATE_WRITE);
        }
        for (int r = lo; r < hi; ++r) {
            if (r + 16 < hi && moved[r + 16]) {
                __builtin_prefetch(moved[r + 16]);
                __builtin_prefetch(moved[r + 16] + 64);
            }
            // The first pass read every row pointer it needs: the row array takes the new ones.
            if (const char* p = moved[r]) {
                assert(at + movedBytes[r] <= bytes && movedBytes[r] == CellOffset(p, colCount_));
                std::memcpy(to + at, p, movedBytes[r]);
                rows_[r] = to + at;
                at += movedBytes[r];
            } else {
                rows_[r] = nullptr;
            }
        }
    });
    // No row lies in the old blocks any more, whose pages go back on every
    // core: one thread alone takes longer to hand back 80 MB than to copy them.
    ReleaseMemory(forEachPart);
    blocks_.clear();
    blocks_.push_back(std::move(block));
    tail_ = blocks_.back().get();
    used_ = bytes;
    deadBytes_ = 0;
    storage_ = NewStorage();
    sharedFrom_ = 0;
    PermuteFirstApart(first, order);
    Touch(first, first + static_cast<int>(order.size()) - 1);
}

void CellTable::Repack(const PartRunner& forEachPart) {
    size_t bytes = liveBytes_;
    if (borrowedRows_ > 0)
        for (char* p : rows_)
            if (p && Borrowed(p)) bytes += CellOffset(Bytes(p), colCount_);
    std::vector<std::shared_ptr<Block>> old;
    old.swap(blocks_);
    tail_ = nullptr;
    used_ = 0;
    if (bytes > 0) {
        blocks_.push_back(std::make_shared<Block>(Block{NewBytes(bytes), bytes}));
        tail_ = blocks_.back().get();
        char* const to = tail_->bytes.get();
        // Where each row goes: its size first, on every part, then their sums.
        std::vector<size_t> at(rows_.size() + 1, 0);
        const auto runParts = [&](const std::function<void(int, int, int)>& scan) {
            if (forEachPart) forEachPart(0, RowCount(), scan);
            else scan(0, 0, RowCount());
        };
        runParts([&](int, int first, int last) {
            for (int r = first; r < last; ++r) {
                // Little work a row: the fetch has to start far ahead.
                Prefetch(r + 64);
                if (const char* p = Bytes(rows_[r])) at[r + 1] = CellOffset(p, colCount_);
            }
        });
        for (size_t r = 0; r < rows_.size(); ++r) at[r + 1] += at[r];
        runParts([&](int, int first, int last) {
            for (int r = first; r < last; ++r) {
                if (r + 64 < last) Prefetch(r + 64);  // the rows beyond are another part's to change
                if (char*& p = rows_[r]) {
                    std::memcpy(to + at[r], Bytes(p), at[r + 1] - at[r]);
                    p = to + at[r];
                }
            }
        });
        used_ = bytes;
    }
    liveBytes_ = bytes;
    deadBytes_ = 0;
    borrowed_.clear();
    borrowedRows_ = 0;
    storage_ = NewStorage();
    sharedFrom_ = 0;
}

void CellTable::SetRowCount(int rowCount) {
    assert(rowCount >= 0);
    const int old = RowCount();
    if (rowCount == old) return;
    for (int r = rowCount; r < old && !firstCell_.empty(); ++r) DropFirstApart(r);
    if (!firstCell_.empty()) firstCell_.resize(rowCount, 0);
    if (rowCount > old) {
        rows_.resize(rowCount, nullptr);
        Touch(old, rowCount - 1);
        return;
    }
    // The bytes in use are counted over the shorter side: cutting a table
    // down to a few rows (a selection emptied) costs those few rows, not
    // every row it drops.
    if (rowCount < old - rowCount) {
        const size_t held = liveBytes_ + deadBytes_;
        liveBytes_ = 0;
        borrowedRows_ = 0;
        for (int r = 0; r < rowCount; ++r) {
            if (char* p = rows_[r]; p && Borrowed(p)) ++borrowedRows_;
            else if (p) liveBytes_ += CellOffset(Bytes(p), colCount_);
        }
        deadBytes_ = held - liveBytes_;
    } else {
        for (int r = rowCount; r < old; ++r) Forget(rows_[r]);
    }
    rows_.resize(rowCount);
    // A table cut down from a million rows gives their memory back.
    if (rows_.capacity() > 4 * rows_.size() + 1024) rows_.shrink_to_fit(), firstCell_.shrink_to_fit();
    CompactIfWasteful();
    Touch(-1, -1);
}

std::string_view CellTable::CellView(int col, int row) const {
    assert(col >= 0 && col < colCount_ && row >= 0 && row < RowCount());
    const char* p = Bytes(rows_[row]);
    if (!p) return {};
    if (col == 0 && FirstCellApart(row)) return FirstApartText(row);
    size_t at = CellOffset(p, col);
    const size_t n = GetLength(p, at);
    return {p + at, n};
}

void CellTable::SetCells(int col, int row, std::string_view text) {
    assert(col >= 0 && col < colCount_ && row >= 0 && row < RowCount());
    if (rows_[row] && Shared(rows_[row])) ReclaimShared();
    if (char* p = rows_[row]; p && Shared(p) && col == 0) {
        // Kept apart, unless it is the row's own first cell again.
        size_t at = 0;
        const size_t n = GetLength(Bytes(p), at);
        if (std::string_view(Bytes(p) + at, n) == text) DropFirstApart(row);
        else SetFirstApart(row, text);
        Touch(row, row);
        return;
    }
    if (char* p = rows_[row]; p && !Shared(p)) {
        // A text as long as the old one (a renumbered row, mostly) goes in its place.
        size_t at = CellOffset(p, col);
        if (GetLength(p, at) == text.size()) {
            std::memmove(p + at, text.data(), text.size());
            if (col == 0) DropFirstApart(row);
            Touch(row, row);
            return;
        }
    }
    static thread_local std::vector<std::string_view> cells;
    cells.resize(colCount_);
    RowCells(row, cells);
    cells[col] = text;
    SetRow(row, cells);
}

bool CellTable::RewriteCellsInPlace(int col, int row, std::span<const std::string_view> texts, size_t at) {
    constexpr size_t kMaxCols = 16;
    assert(col >= 0 && col + texts.size() <= static_cast<size_t>(colCount_) && row >= 0 && row < RowCount());
    char* p = rows_[row];
    if (!p || Shared(p) || texts.size() > kMaxCols || (col == 0 && FirstCellApart(row))) return false;
    size_t offsets[kMaxCols];
    if (at == npos) at = CellOffset(p, col);
    assert(at == CellOffset(p, col));
    for (size_t k = 0; k < texts.size(); ++k) {
        if (GetLength(p, at) != texts[k].size()) return false;
        offsets[k] = at;
        at += texts[k].size();
    }
    for (size_t k = 0; k < texts.size(); ++k)
        if (!texts[k].empty()) std::memcpy(p + offsets[k], texts[k].data(), texts[k].size());
    return true;
}

bool CellTable::RewriteInPlace(int row, std::span<const std::string_view> cells) {
    char* p = rows_[row];
    constexpr int kMaxCols = 16;
    if (!p || Shared(p) || colCount_ > kMaxCols || FirstCellApart(row)) return false;
    size_t offsets[kMaxCols];
    size_t at = 0;
    for (int c = 0; c < colCount_; ++c) {
        if (GetLength(p, at) != cells[c].size()) return false;
        offsets[c] = at;
        at += cells[c].size();
    }
    // A text of this row may be written only to its own place.
    for (int c = 0; c < colCount_; ++c) {
        const char* from = cells[c].data();
        if (from >= p && from < p + at && from != p + offsets[c]) return false;
    }
    for (int c = 0; c < colCount_; ++c)
        if (!cells[c].empty() && cells[c].data() != p + offsets[c])
            std::memcpy(p + offsets[c], cells[c].data(), cells[c].size());
    return true;
}

void CellTable::SetRow(int row, std::span<const std::string_view> cells) {
    assert(static_cast<int>(cells.size()) == colCount_ && row >= 0 && row < RowCount());
    // Computed averages replace texts of the same length, mostly.
    if (RewriteInPlace(row, cells)) {
        Touch(row, row);
        return;
    }
    size_t size = 0;
    for (std::string_view cell : cells) size += cell.size() + 1 + cell.size() / 0x80;
    std::string& packed = Scratch();
    packed.resize(size + 16);
    char* to = packed.data();
    for (std::string_view cell : cells) to = PackCell(to, cell);
    Store(row, std::string_view(packed.data(), to - packed.data()));
}

char* CellTable::PackLongCell(char* to, std::string_view text) {
    to = PutLength(to, text.size());
    if (!text.empty()) std::memcpy(to, text.data(), text.size());
    return to + text.size();
}

void CellTable::ReleaseMemory(const PartRunner& forEachPart) {
    std::vector<Block*> blocks;
    size_t total = 0;
    for (const auto* list : {&blocks_, &borrowed_})
        for (const auto& block : *list)
            if (block.use_count() == 1) {
                blocks.push_back(block.get());
                total += block->size;
            }
    // Split in units of 256 bytes: forEachPart gives each part 32768 units
    // or more, 8 MB, which a thread hands back in about a millisecond.
    constexpr size_t kUnit = 256;
    const int units = static_cast<int>(std::min<size_t>(total / kUnit + 1, INT32_MAX));
    const auto release = [&](int, int lo, int hi) {
        const size_t from = size_t(lo) * kUnit, to = hi == units ? total : size_t(hi) * kUnit;
        size_t at = 0;
        for (Block* block : blocks) {
            const size_t begin = std::max(from, at), end = std::min(to, at + block->size);
            if (begin < end) ReleasePages(block->bytes.get() + (begin - at), block->bytes.get() + (end - at));
            at += block->size;
        }
    };
    if (forEachPart) forEachPart(0, units, release);
    else release(0, 0, units);
}

void CellTable::ReleasePages(char* begin, char* end) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // Only whole pages inside: the ends may share pages with other memory.
    const uintptr_t from = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
    const uintptr_t to = reinterpret_cast<uintptr_t>(end) & ~(page - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

std::unique_ptr<char[]> CellTable::NewBytes(size_t size) {
    constexpr uintptr_t kPage = 4096;
    std::unique_ptr<char[]> bytes(new char[size]);
    // Only whole pages inside the block: its ends may share pages with other memory.
    const uintptr_t from = (reinterpret_cast<uintptr_t>(bytes.get()) + kPage - 1) & ~(kPage - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(bytes.get()) + size) & ~(kPage - 1);
    // A request: where the system lacks it, the pages come as they are touched.
    if (to > from + 16 * kPage) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
    return bytes;
}

void CellTable::AdoptPackedRows(std::span<PackedRows> pieces, const PartRunner& forEachPart) {
    // The pieces' rows, counted through, so that parts of them can go to
    // several threads; a part that starts inside a piece walks to its row.
    std::vector<size_t> start(pieces.size() + 1, 0);
    for (size_t k = 0; k < pieces.size(); ++k) start[k + 1] = start[k] + pieces[k].rows.size();
    const size_t total = start.back();
    if (total == 0) return;
    const auto runParts = [&](const std::function<void(int, int, int)>& scan) {
        if (forEachPart) forEachPart(0, static_cast<int>(total), scan);
        else scan(0, 0, static_cast<int>(total));
    };
    // Calls visit(piece, k, offset of the k-th row in it) for the rows of a part.
    const auto forRows = [&](int first, int last, bool offsets, const auto& visit) {
        size_t k = std::upper_bound(start.begin(), start.end(), size_t(first)) - start.begin() - 1;
        size_t i = first - start[k], offset = 0;
        if (offsets)
            for (size_t j = 0; j < i; ++j)
                offset += pieces[k].sizes.empty() ? CellOffset(pieces[k].bytes.get() + offset, colCount_)
                                                  : pieces[k].sizes[j].first;
        for (size_t n = first; n < size_t(last); ++n) {
            while (i == pieces[k].rows.size()) ++k, i = 0, offset = 0;
            const size_t size = visit(pieces[k], i, offset);
            offset += size;
            ++i;
        }
    };
    std::mutex mutex;
    // All the old rows are let go of first: the bytes they leave are then
    // counted once, and at most one repack copies the rows that stay.
    int first = RowCount(), last = -1;
    runParts([&](int, int from, int to) {
        size_t gone = 0, borrowedGone = 0;
        int low = RowCount(), high = -1;
        forRows(from, to, false, [&](const PackedRows& piece, size_t i, size_t) -> size_t {
            const int r = piece.rows[i];
            assert(r >= 0 && r < RowCount());
            if (char* p = rows_[r]) {
                assert(piece.sizes.empty() || piece.sizes[i].second == CellOffset(Bytes(p), colCount_));
                if (Borrowed(p)) ++borrowedGone;
                else gone += piece.sizes.empty() ? CellOffset(Bytes(p), colCount_) : piece.sizes[i].second;
            }
            rows_[r] = nullptr;
            low = std::min(low, r);
            high = std::max(high, r);
            return 0;
        });
        const std::lock_guard lock(mutex);
        liveBytes_ -= gone;
        deadBytes_ += gone;
        borrowedRows_ -= borrowedGone;
        first = std::min(first, low);
        last = std::max(last, high);
    });
    CompactIfWasteful(forEachPart);
    runParts([&](int, int from, int to) {
        size_t live = 0, dead = 0;
        forRows(from, to, true, [&](const PackedRows& piece, size_t i, size_t offset) -> size_t {
            char* const at = piece.bytes.get() + offset;
            const size_t rowSize = piece.sizes.empty() ? CellOffset(at, colCount_) : piece.sizes[i].first;
            assert(offset + rowSize <= piece.size && rowSize == CellOffset(at, colCount_));
            if (rowSize == static_cast<size_t>(colCount_)) {
                dead += rowSize;  // every cell empty
            } else {
                rows_[piece.rows[i]] = at;
                live += rowSize;
            }
            return rowSize;
        });
        const std::lock_guard lock(mutex);
        liveBytes_ += live;
        deadBytes_ += dead;
    });
    for (PackedRows& piece : pieces)
        if (!piece.rows.empty()) blocks_.push_back(std::make_shared<Block>(Block{std::move(piece.bytes), piece.size}));
    storage_ = NewStorage();
    Touch(first, last);
}

size_t CellTable::LongLength(const char* packed, size_t& at) { return GetLength(packed, at); }

size_t CellTable::SkipLongCells(const char* packed, size_t at, int count) {
    for (; count > 0; --count) at += GetLength(packed, at);
    return at;
}

void CellTable::SetPackedRowStarts(int first, std::span<char* const> starts, size_t bytes) {
    assert(first >= 0 && first + starts.size() <= rows_.size());
    if (starts.empty()) return;
    assert(std::all_of(rows_.begin() + first, rows_.begin() + first + starts.size(), [](char* p) { return !p; }));
    std::copy(starts.begin(), starts.end(), rows_.begin() + first);
    liveBytes_ += bytes;
    Touch(first, first + static_cast<int>(starts.size()) - 1);
}

void CellTable::KeepBlock(std::unique_ptr<char[]> block, size_t size) {
    blocks_.push_back(std::make_shared<Block>(Block{std::move(block), size}));
    storage_ = NewStorage();
}


void CellTable::RowCells(int row, std::span<std::string_view> cells) const {
    assert(static_cast<int>(cells.size()) == colCount_ && row >= 0 && row < RowCount());
    const char* p = Bytes(rows_[row]);
    if (!p) {
        std::fill(cells.begin(), cells.end(), std::string_view());
        return;
    }
    size_t at = 0;
    for (std::string_view& cell : cells) {
        const size_t n = GetLength(p, at);
        cell = {p + at, n};
        at += n;
    }
    if (FirstCellApart(row)) cells[0] = FirstApartText(row);
}

void CellTable::CopyRowFrom(const CellTable& source, int sourceRow, int row) {
    assert(source.colCount_ == colCount_);
    static thread_local std::string whole;
    const std::string_view packed = source.PackedWhole(sourceRow, whole);
    if (&source != this) {
        Store(row, packed.empty() ? std::string_view(Scratch().assign(colCount_, '\0')) : packed);
        return;
    }
    std::string& copy = Scratch();  // our own blocks may move while the row is stored
    if (packed.empty()) copy.assign(colCount_, '\0');
    else copy.assign(packed);
    Store(row, copy);
}

void CellTable::ShareRowFrom(const CellTable& source, int sourceRow, int row) {
    ShareRowsFrom(source, std::span(&sourceRow, 1), row);
}

void CellTable::ShareRowsFrom(const CellTable& source, std::span<const int> sourceRows, int first) {
    assert(source.colCount_ == colCount_ && &source != this && first + sourceRows.size() <= rows_.size());
    const size_t count = sourceRows.size();
    bool held = false;
    for (size_t i = 0; i < count; ++i) {
        if (i + 16 < count) __builtin_prefetch(&source.rows_[sourceRows[i + 16]]);
        char*& from = source.rows_[sourceRows[i]];
        char*& to = rows_[first + i];
        Forget(to);
        to = nullptr;
        DropFirstApart(first + static_cast<int>(i));
        if (!from) continue;
        if (!source.firstCell_.empty() && source.firstCell_[sourceRows[i]])
            SetFirstApart(first + static_cast<int>(i), source.FirstApartText(sourceRows[i]));
        if (!held) HoldBlocksOf(source);
        held = true;
        from = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(from) | kShared);
        to = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(from) | kBorrowed);
        ++borrowedRows_;
    }
    if (count > 0) Touch(first, first + static_cast<int>(count) - 1);
}

void CellTable::HoldBlocksOf(const CellTable& source) {
    if (sharedFrom_ == source.storage_ && !borrowed_.empty()) return;
    // Every block the source has, once each: its rows may lie in any.
    for (const auto* blocks : {&source.blocks_, &source.borrowed_})
        for (const auto& block : *blocks)
            if (std::find(borrowed_.begin(), borrowed_.end(), block) == borrowed_.end()) borrowed_.push_back(block);
    sharedFrom_ = source.storage_;
    storage_ = NewStorage();
}

void CellTable::ShareAllRowsFrom(const CellTable& source) {
    assert(source.colCount_ == colCount_ && &source != this);
    for (char* p : rows_) Forget(p);
    HoldBlocksOf(source);
    firstCell_ = source.firstCell_;
    firstTexts_ = source.firstTexts_;
    firstLive_ = source.firstLive_;
    // Filled as it is made: the array of a million rows is written once.
    rows_.clear();
    rows_.reserve(source.rows_.size());
    for (char*& from : source.rows_) {
        if (!from) {
            rows_.push_back(nullptr);
            continue;
        }
        from = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(from) | kShared);
        rows_.push_back(reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(from) | kBorrowed));
        ++borrowedRows_;
    }
    Touch(RowCount() > 0 ? 0 : -1, RowCount() - 1);
}

void CellTable::SwapRows(int a, int b) {
    std::swap(rows_[a], rows_[b]);
    if (!firstCell_.empty()) std::swap(firstCell_[a], firstCell_[b]);
    Touch(std::min(a, b), std::max(a, b));
}

void CellTable::EraseRow(int row) {
    Forget(rows_[row]);
    rows_.erase(rows_.begin() + row);
    DropFirstApart(row);
    if (!firstCell_.empty()) firstCell_.erase(firstCell_.begin() + row);
    CompactIfWasteful();
    Touch(row, RowCount() - 1);
}

void CellTable::PermuteRows(int first, std::span<const int> order) {
    if (order.empty()) return;
    std::vector<char*> moved;
    moved.reserve(order.size());
    for (int from : order) moved.push_back(rows_[from]);
    std::copy(moved.begin(), moved.end(), rows_.begin() + first);
    PermuteFirstApart(first, order);
    Touch(first, first + static_cast<int>(order.size()) - 1);
}

void CellTable::PermuteFirstApart(int first, std::span<const int> order) {
    if (firstCell_.empty()) return;
    std::vector<uint32_t> moved(order.size());
    for (size_t i = 0; i < order.size(); ++i) moved[i] = firstCell_[order[i]];
    std::copy(moved.begin(), moved.end(), firstCell_.begin() + first);
}

CellTable CellTable::ReplaceRowsFrom(int first, CellTable&& source) {
    assert(source.colCount_ == colCount_ && first <= RowCount() && first <= source.RowCount());
    // Our rows below `first` go into the source, and then the two swap: no
    // second array of a million rows is ever allocated. The source is left
    // holding what we had, and is handed back whole.
    for (int r = 0; r < first; ++r) source.CopyRowFrom(*this, r, r);
    rows_.swap(source.rows_);
    blocks_.swap(source.blocks_);
    std::swap(tail_, source.tail_);
    std::swap(used_, source.used_);
    std::swap(liveBytes_, source.liveBytes_);
    std::swap(deadBytes_, source.deadBytes_);
    borrowed_.swap(source.borrowed_);
    std::swap(borrowedRows_, source.borrowedRows_);
    firstCell_.swap(source.firstCell_);
    firstTexts_.swap(source.firstTexts_);
    std::swap(firstLive_, source.firstLive_);
    storage_ = NewStorage();
    sharedFrom_ = source.sharedFrom_ = 0;
    sharedWithin_ = source.sharedWithin_ = 0;
    CellTable old(colCount_, 0);  // with a storage of its own
    old.rows_.swap(source.rows_);
    old.blocks_.swap(source.blocks_);
    old.borrowed_.swap(source.borrowed_);
    old.tail_ = std::exchange(source.tail_, nullptr);
    old.used_ = std::exchange(source.used_, 0);
    old.liveBytes_ = std::exchange(source.liveBytes_, 0);
    old.deadBytes_ = std::exchange(source.deadBytes_, 0);
    old.borrowedRows_ = std::exchange(source.borrowedRows_, 0);

    old.firstCell_.swap(source.firstCell_);
    old.firstTexts_.swap(source.firstTexts_);
    old.firstLive_ = std::exchange(source.firstLive_, 0);
    source.storage_ = NewStorage();
    Touch(first, RowCount() - 1);
    return old;
}

CellTable::Changes CellTable::TakeChanges() {
    Changes taken = changes_;
    changes_ = Changes{RowCount(), -1, -1};
    pending_ = false;
    return taken;
}

void CellTable::Touch(int first, int last) {
    if (first >= 0) {
        changes_.firstRow = changes_.firstRow < 0 ? first : std::min(changes_.firstRow, first);
        changes_.lastRow = std::max(changes_.lastRow, last);
    }
    if (!pending_) {
        pending_ = true;
        if (listener_) listener_();
    }
}

void CellTable::SwapContents(CellTable& other) {
    auto mine = std::move(listener_);
    auto theirs = std::move(other.listener_);
    const int myCount = RowCount();
    const int theirCount = other.RowCount();
    std::swap(*this, other);
    listener_ = std::move(mine);
    other.listener_ = std::move(theirs);
    changes_ = Changes{myCount, -1, -1};
    other.changes_ = Changes{theirCount, -1, -1};
    pending_ = other.pending_ = false;
    Touch(RowCount() > 0 ? 0 : -1, RowCount() - 1);
    other.Touch(other.RowCount() > 0 ? 0 : -1, other.RowCount() - 1);
}

void CellTable::ForEachBlock(const std::function<void(const void* block, size_t size)>& visit) const {
    for (const auto* blocks : {&blocks_, &borrowed_})
        for (const auto& block : *blocks) visit(block.get(), block->size);
}
