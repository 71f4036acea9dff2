#pragma once
// The old texts of two neighbouring cells in the rows a command rewrote,
// kept for its undo step in a few bytes a row: for each row its index, then
// the two texts packed as a table packs them. A command that splits its rows
// between threads has each fill a list of its own.

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "CellCoding.h"

struct CellEdits {
    // The rows of one list, in the order they were added.
    class List {
    public:
        void Add(int row, std::string_view first, std::string_view second) {
            const size_t need = sizeof(int) + first.size() + second.size() + 20;
            if (pieces_.empty() || pieces_.back().size - pieces_.back().used < need) NewPiece(need);
            Piece& piece = pieces_.back();
            char* to = piece.bytes.get() + piece.used;
            std::memcpy(to, &row, sizeof row);
            to = CellCoding::WriteCell(CellCoding::WriteCell(to + sizeof row, first), second);
            piece.used = to - piece.bytes.get();
        }
        // visit(row, first, second) for every row added, in turn.
        template <class Visit>
        void ForEach(Visit&& visit) const {
            for (const Piece& piece : pieces_) {
                const char* bytes = piece.bytes.get();
                for (size_t at = 0; at < piece.used;) {
                    int row;
                    std::memcpy(&row, bytes + at, sizeof row);
                    at += sizeof row;
                    const std::string_view first = CellCoding::ReadCell(bytes, at);
                    const std::string_view second = CellCoding::ReadCell(bytes, at);
                    visit(row, first, second);
                }
            }
        }
        bool Empty() const { return pieces_.empty(); }
        size_t Bytes() const;

    private:
        void NewPiece(size_t need);

        struct Piece {
            std::unique_ptr<char[]> bytes;
            size_t size = 0;
            size_t used = 0;
        };
        std::vector<Piece> pieces_;
    };

    int col = 0;              // the first of the two cells
    std::vector<List> lists;  // the lists in row order: every row of one above those of the next

    bool Empty() const {
        for (const List& list : lists)
            if (!list.Empty()) return false;
        return true;
    }
    size_t Bytes() const {
        size_t bytes = lists.capacity() * sizeof(List);
        for (const List& list : lists) bytes += list.Bytes();
        return bytes;
    }
};
