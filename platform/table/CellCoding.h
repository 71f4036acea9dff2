#pragma once
// How a cell lies in memory: its length, then its bytes. The length takes
// one byte for a text below 128 bytes (nearly every applicant text); a
// longer text's length takes 7 bits a byte, lowest bits first, every byte
// but the last with its top bit set. An empty cell is one zero byte, and a
// row is its cells one after another, with nothing between or around them.
//
// The table's rows, Compute's rows packed anew and its undo lists all use
// this form, read and written only through the functions below. They are
// inline: scans call them for every cell of a million rows, and a walk
// along a row is a chain of dependent loads that a call per cell would
// lengthen. The long forms stay out of the way of the short ones.

#include <cassert>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace CellCoding {

// The most bytes a length takes.
inline constexpr std::size_t kMaxLengthBytes = 10;

[[gnu::noinline]] inline std::size_t ReadLongLength(const char* packed, std::size_t& at) {
    std::size_t n = 0;
    for (int shift = 0;; shift += 7) {
        const auto b = static_cast<unsigned char>(packed[at++]);
        n |= std::size_t(b & 0x7F) << shift;
        if (b < 0x80) return n;
    }
}

// The length at `at`, with `at` moved past it.
inline std::size_t ReadLength(const char* packed, std::size_t& at) {
    const auto b = static_cast<unsigned char>(packed[at]);
    if (b < 0x80) {
        ++at;
        return b;
    }
    return ReadLongLength(packed, at);
}

[[gnu::noinline]] inline char* WriteLongCell(char* to, std::string_view text) {
    for (std::size_t n = text.size();; n >>= 7) {
        if (n < 0x80) {
            *to++ = static_cast<char>(n);
            break;
        }
        *to++ = static_cast<char>(0x80 | (n & 0x7F));
    }
    if (!text.empty()) std::memcpy(to, text.data(), text.size());
    return to + text.size();
}

// One cell written at `to`, which has room for the text and
// kMaxLengthBytes more; returns its end.
inline char* WriteCell(char* to, std::string_view text) {
    if (text.size() >= 0x80) return WriteLongCell(to, text);
    *to++ = static_cast<char>(text.size());
    if (!text.empty()) std::memcpy(to, text.data(), text.size());
    return to + text.size();
}

// The length of a text below 128 bytes, one byte at `at`, for a writer that
// puts the text behind it first and learns its length from where it ends.
inline void WriteShortLength(char* at, std::size_t n) {
    assert(n < 0x80);
    *at = static_cast<char>(n);
}

// The text of the cell at `at`, with `at` moved past it.
inline std::string_view ReadCell(const char* packed, std::size_t& at) {
    const std::size_t n = ReadLength(packed, at);
    const std::string_view text(packed + at, n);
    at += n;
    return text;
}

[[gnu::noinline]] inline std::size_t SkipLongCells(const char* packed, std::size_t at, int count) {
    for (; count > 0; --count) at += ReadLength(packed, at);
    return at;
}

// Where a walk that is at `at` gets past `count` more cells.
inline std::size_t SkipCells(const char* packed, std::size_t at, int count) {
    for (; count > 0; --count) {
        // A text below 128 bytes has a length of one byte; any other ends
        // the walk out of line, so that `at` stays in a register.
        const std::size_t length = static_cast<unsigned char>(packed[at]);
        if (length >= 0x80) return SkipLongCells(packed, at, count);
        at += length + 1;
    }
    return at;
}

}  // namespace CellCoding
