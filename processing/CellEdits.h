#pragma once
// The old texts of two neighbouring cells in the rows a command rewrote,
// kept for its undo step in a few bytes a row: for each row its index, then
// the two texts packed as a table packs them. A command that splits its rows
// between threads has each fill a list of its own.
//
// Undo and redo trade the texts with the table's, in place where the
// lengths agree, so that a million rows are traded without a byte
// allocated; an entry whose texts change length is taken out of its list and
// its new texts go into another.

#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "CellCoding.h"

struct CellEdits {
    // One row's texts, as a trade sees them: views of the list's own bytes,
    // which it may write over with texts of the same lengths (First and
    // Second), or the entry taken out (row -1 from then on).
    struct Entry {
        int row;
        std::string_view first, second;
        char* at;  // where the row index lies in the list

        std::span<char> First() const { return {const_cast<char*>(first.data()), first.size()}; }
        std::span<char> Second() const { return {const_cast<char*>(second.data()), second.size()}; }
        void TakeOut() {
            row = -1;
            std::memcpy(at, &row, sizeof row);
        }
    };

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
            ++piece.count;
            ++count_;
        }
        // visit(row, first, second) for every row added and not taken out, in turn.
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
                    if (row >= 0) visit(row, first, second);
                }
            }
        }
        // visit(entry) for the entries `from` .. `to` - 1 of those added,
        // counted in order, those taken out among them: for a trade that
        // splits the entries between threads.
        template <class Visit>
        void ForRange(size_t from, size_t to, Visit&& visit) {
            size_t n = 0;
            for (Piece& piece : pieces_) {
                if (n + piece.count <= from) {
                    n += piece.count;
                    continue;
                }
                char* bytes = piece.bytes.get();
                for (size_t at = 0; at < piece.used && n < to; ++n) {
                    if (n < from) {
                        // Another part's entry: stepped over by its lengths,
                        // never reading the row index that part may take out.
                        at = CellCoding::SkipCells(bytes, at + sizeof(int), 2);
                        continue;
                    }
                    Entry entry;
                    entry.at = bytes + at;
                    std::memcpy(&entry.row, entry.at, sizeof entry.row);
                    at += sizeof entry.row;
                    entry.first = CellCoding::ReadCell(bytes, at);
                    entry.second = CellCoding::ReadCell(bytes, at);
                    visit(entry);
                }
                if (n >= to) return;
            }
        }
        size_t Count() const { return count_; }
        // `n` more of the entries have been taken out.
        void TakenOut(size_t n) { takenOut_ += n; }
        bool Empty() const { return count_ == takenOut_; }
        size_t Bytes() const;

    private:
        void NewPiece(size_t need);

        struct Piece {
            std::unique_ptr<char[]> bytes;
            size_t size = 0;
            size_t used = 0;
            size_t count = 0;  // entries
        };
        std::vector<Piece> pieces_;
        size_t count_ = 0, takenOut_ = 0;
    };

    int col = 0;              // the first of the two cells; never the first cell of a row
    // As a command leaves them, in row order: every row of one list above
    // those of the next. A trade adds lists of the rows it took out.
    std::vector<List> lists;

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
