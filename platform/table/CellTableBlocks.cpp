// The blocks that rows lie in: allocating, repacking rows into row order,
// taking rows packed elsewhere, and handing pages back to the system.
#include "CellTable.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

#include "CellTableStorage.h"
#include "Parallel.h"

using namespace cell_table;

CellTable::Block* CellTable::BlockList::Add(std::unique_ptr<char[]> bytes, size_t size) {
    // Row pointers keep their flags in the top bits of the address.
    const auto from = reinterpret_cast<uintptr_t>(bytes.get());
    if (((from | (from + size)) & (kShared | kBorrowed)) != 0) {
        std::fprintf(stderr, "CellTable: a block at %p lies where row pointers keep their flags\n", bytes.get());
        std::abort();
    }
    auto* block = new Block{std::move(bytes), size};
    block->holders.store(1, std::memory_order_relaxed);
    blocks_.push_back(block);
    return block;
}

void CellTable::BlockList::Clear() {
    for (Block* block : blocks_)
        if (block->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block;
    blocks_.clear();
}


char* CellTable::Allocate(size_t size) {
    if (!s_.tail || s_.tail->size - s_.used < size) {
        const size_t capacity = s_.liveBytes + s_.deadBytes;
        const size_t blockSize = std::max(size, std::clamp(capacity, kFirstBlock, kLargestBlock));
        // Not value-initialised: pages no row has reached stay untouched.
        s_.tail = s_.blocks.Add(std::unique_ptr<char[]>(new char[blockSize]), blockSize);
        storage_ = NewStorage();
        s_.used = 0;
    }
    char* at = s_.tail->bytes.get() + s_.used;
    s_.used += size;
    return at;
}

void CellTable::CompactIfWasteful(bool parallel) {
    if (!s_.borrowed.Empty() && s_.borrowedRows == 0) {
        s_.borrowed.Clear();
        storage_ = NewStorage();
        sharedFrom_ = 0;
    }
    if (s_.deadBytes < s_.liveBytes || s_.deadBytes < kFirstBlock) return;
    Repack(parallel);
}

void CellTable::PackInRowOrder() {
    if (!OwnsAllBlocks()) return;
    const char* last = nullptr;
    bool ordered = true;
    for (char* p : s_.rows) {
        if (!p) continue;
        if (Bytes(p) < last) {
            ordered = false;
            break;
        }
        last = Bytes(p);
    }
    if (!ordered) Repack(true);
}

void CellTable::PermuteRowsPacked(int first, std::span<const int> order, std::span<const size_t> rowBytes) {
    assert(rowBytes.size() == s_.rows.size() && first >= 0 && first + order.size() <= s_.rows.size());
    // The row that lands at r.
    const auto from = [&](int r) { return size_t(r - first) < order.size() ? order[r - first] : r; };
    const int n = RowCount();
    bool ordered = true;
    if (OwnsAllBlocks()) {
        const char* last = nullptr;
        for (int r = 0; r < n && ordered; ++r)
            if (const char* p = Bytes(s_.rows[from(r)])) {
                ordered = !(p < last);
                last = p;
            }
    }
    if (ordered) {
        PermuteRows(first, order);
        return;
    }
    const auto runParts = [&](const std::function<void(int, int, int)>& scan) { ForEachPart(0, n, scan); };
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
                __builtin_prefetch(&s_.rows[from(r + 32)]);
                __builtin_prefetch(&rowBytes[from(r + 32)]);
            }
            moved[r] = Bytes(s_.rows[from(r)]);
            bytes += movedBytes[r] = rowBytes[from(r)];
        }
        const std::lock_guard lock(mutex);
        parts.push_back({lo, bytes});
    });
    std::sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.first < b.first; });
    for (size_t k = 0, sum = 0; k < parts.size(); ++k) sum += std::exchange(parts[k].bytes, sum);
    // Every row is our own here, so the rows' sizes add up to the bytes in use.
    const size_t bytes = s_.liveBytes;
    std::unique_ptr<char[]> block(new char[bytes]);
    char* const to = block.get();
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
                s_.rows[r] = to + at;
                at += movedBytes[r];
            } else {
                s_.rows[r] = nullptr;
            }
        }
    });
    // No row lies in the old blocks any more, whose pages go back on every
    // core: one thread alone takes longer to hand back 80 MB than to copy them.
    ReleaseMemory();
    s_.blocks.Clear();
    s_.tail = s_.blocks.Add(std::move(block), bytes);
    s_.used = bytes;
    s_.deadBytes = 0;
    storage_ = NewStorage();
    sharedFrom_ = 0;
    PermuteFirstApart(first, order, false);
    Touch(first, first + static_cast<int>(order.size()) - 1);
}

void CellTable::Repack(bool parallel) {
    size_t bytes = s_.liveBytes;
    if (s_.borrowedRows > 0)
        for (char* p : s_.rows)
            if (p && Borrowed(p)) bytes += CellOffset(Bytes(p), colCount_);
    BlockList old;
    old.Swap(s_.blocks);
    s_.tail = nullptr;
    s_.used = 0;
    if (bytes > 0) {
        s_.tail = s_.blocks.Add(NewBytes(bytes), bytes);
        char* const to = s_.tail->bytes.get();
        // Where each row goes: its size first, on every part, then their sums.
        std::vector<size_t> at(s_.rows.size() + 1, 0);
        const auto runParts = [&](const std::function<void(int, int, int)>& scan) {
            if (parallel) ForEachPart(0, RowCount(), scan);
            else scan(0, 0, RowCount());
        };
        runParts([&](int, int first, int last) {
            for (int r = first; r < last; ++r) {
                // Little work a row: the fetch has to start far ahead.
                Prefetch(r + 64);
                if (const char* p = Bytes(s_.rows[r])) at[r + 1] = CellOffset(p, colCount_);
            }
        });
        for (size_t r = 0; r < s_.rows.size(); ++r) at[r + 1] += at[r];
        runParts([&](int, int first, int last) {
            for (int r = first; r < last; ++r) {
                if (r + 64 < last) Prefetch(r + 64);  // the rows beyond are another part's to change
                if (char*& p = s_.rows[r]) {
                    std::memcpy(to + at[r], Bytes(p), at[r + 1] - at[r]);
                    p = to + at[r];
                }
            }
        });
        s_.used = bytes;
    }
    s_.liveBytes = bytes;
    s_.deadBytes = 0;
    s_.borrowed.Clear();
    s_.borrowedRows = 0;
    storage_ = NewStorage();
    sharedFrom_ = 0;
}

void CellTable::ReleaseMemory() {
    std::vector<Block*> blocks;
    size_t total = 0;
    for (const auto* list : {&s_.blocks, &s_.borrowed})
        for (Block* block : *list)
            if (!block->HeldElsewhere()) {
                blocks.push_back(block);
                total += block->size;
            }
    // Split in units of 256 bytes: ForEachPart gives each part 32768 units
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
    ForEachPart(0, units, release);
}

void CellTable::ReleasePages(char* begin, char* end) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // Only whole pages inside: the ends may share pages with other memory.
    const uintptr_t from = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
    const uintptr_t to = reinterpret_cast<uintptr_t>(end) & ~(page - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

std::unique_ptr<char[]> CellTable::NewBytes(size_t size) {
    std::unique_ptr<char[]> bytes(new char[size]);
    MapPages(bytes.get(), size);
    return bytes;
}

void CellTable::MapPages(void* memory, size_t size) {
    constexpr uintptr_t kPage = 4096;
    // Only whole pages inside the block: its ends may share pages with other memory.
    const uintptr_t from = (reinterpret_cast<uintptr_t>(memory) + kPage - 1) & ~(kPage - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(memory) + size) & ~(kPage - 1);
    // A request: where the system lacks it, the pages come as they are touched.
    if (to > from + 16 * kPage) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

void CellTable::AdoptPackedRows(std::span<PackedRows> pieces) {
    // The pieces' rows, counted through, so that parts of them can go to
    // several threads; a part that starts inside a piece walks to its row.
    std::vector<size_t> start(pieces.size() + 1, 0);
    for (size_t k = 0; k < pieces.size(); ++k) start[k + 1] = start[k] + pieces[k].rows.size();
    const size_t total = start.back();
    if (total == 0) return;
    const auto runParts = [&](const std::function<void(int, int, int)>& scan) {
        ForEachPart(0, static_cast<int>(total), scan);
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
            if (char* p = s_.rows[r]) {
                assert(piece.sizes.empty() || piece.sizes[i].second == CellOffset(Bytes(p), colCount_));
                if (Borrowed(p)) ++borrowedGone;
                else gone += piece.sizes.empty() ? CellOffset(Bytes(p), colCount_) : piece.sizes[i].second;
            }
            s_.rows[r] = nullptr;
            low = std::min(low, r);
            high = std::max(high, r);
            return 0;
        });
        const std::lock_guard lock(mutex);
        s_.liveBytes -= gone;
        s_.deadBytes += gone;
        s_.borrowedRows -= borrowedGone;
        first = std::min(first, low);
        last = std::max(last, high);
    });
    CompactIfWasteful(true);
    runParts([&](int, int from, int to) {
        size_t live = 0, dead = 0;
        forRows(from, to, true, [&](const PackedRows& piece, size_t i, size_t offset) -> size_t {
            char* const at = piece.bytes.get() + offset;
            const size_t rowSize = piece.sizes.empty() ? CellOffset(at, colCount_) : piece.sizes[i].first;
            assert(offset + rowSize <= piece.size && rowSize == CellOffset(at, colCount_));
            if (rowSize == static_cast<size_t>(colCount_)) {
                dead += rowSize;  // every cell empty
            } else {
                s_.rows[piece.rows[i]] = at;
                live += rowSize;
            }
            return rowSize;
        });
        const std::lock_guard lock(mutex);
        s_.liveBytes += live;
        s_.deadBytes += dead;
    });
    for (PackedRows& piece : pieces)
        if (!piece.rows.empty()) s_.blocks.Add(std::move(piece.bytes), piece.size);
    storage_ = NewStorage();
    Touch(first, last);
}

void CellTable::SetRowStarts(int first, std::span<char* const> starts, size_t bytes) {
    assert(first >= 0 && first + starts.size() <= s_.rows.size());
    if (starts.empty()) return;
    assert(std::all_of(s_.rows.begin() + first, s_.rows.begin() + first + starts.size(), [](char* p) { return !p; }));
    std::copy(starts.begin(), starts.end(), s_.rows.begin() + first);
    s_.liveBytes += bytes;
    Touch(first, first + static_cast<int>(starts.size()) - 1);
}

void CellTable::KeepBlock(std::unique_ptr<char[]> block, size_t size) {
    s_.blocks.Add(std::move(block), size);
    storage_ = NewStorage();
}


void CellTable::ForEachBlock(const std::function<void(const void* block, size_t size)>& visit) const {
    for (const auto* blocks : {&s_.blocks, &s_.borrowed})
        for (const Block* block : *blocks) visit(block, block->size);
}
