#include "CellEdits.h"

#include "CellTable.h"

#include <algorithm>

size_t CellEdits::List::Bytes() const {
    size_t bytes = pieces_.capacity() * sizeof(Piece);
    for (const Piece& piece : pieces_) bytes += piece.size;
    return bytes;
}

void CellEdits::List::NewPiece(size_t need) {
    // Each piece twice the last, up to a megabyte: the list of a few rows
    // takes a few kilobytes, that of a million rows a few pieces.
    constexpr size_t kFirst = size_t{4} << 10, kLargest = size_t{1} << 20;
    const size_t size = std::max(need, pieces_.empty() ? kFirst : std::min(2 * pieces_.back().size, kLargest));
    pieces_.push_back({CellTable::NewBytes(size), size, 0});
}
