#pragma once
// What the three files of CellTable share, and nothing else includes.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "CellCoding.h"

namespace cell_table {

// The offset of cell `col`'s length within a packed row.
inline size_t CellOffset(const char* packed, int col) { return CellCoding::SkipCells(packed, 0, col); }

// Blocks grow with the table up to this size; a row longer than a block gets
// a block of its own.
inline constexpr size_t kFirstBlock = size_t{64} << 10;
inline constexpr size_t kLargestBlock = size_t{16} << 20;

// A number no other storage of any table has had.
inline uint64_t NewStorage() {
    static std::atomic<uint64_t> last{0};
    return ++last;
}

}  // namespace cell_table
