// Delete row's numbers: first cells kept apart as the row's index, and the
// one store of their texts.
#include "CellTable.h"

#include <algorithm>
#include <cassert>
#include <mutex>
#include <vector>

#include "CellTableStorage.h"
#include "Parallel.h"

using namespace cell_table;

std::atomic<const char*> CellTable::numberChunks_[size_t{1} << (31 - kNumberChunkBits)];

void CellTable::MakeNumbers(uint32_t last) {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    constexpr uint32_t kCount = 1u << kNumberChunkBits;
    std::vector<uint32_t> made;
    for (uint32_t c = 0; c <= last >> kNumberChunkBits; ++c) {
        if (numberChunks_[c].load(std::memory_order_relaxed)) continue;
        made.push_back(c);
    }
    if (made.empty()) return;
    // Each number in a slot as wide as the chunk's widest: a length byte and
    // its digits, then nothing that anyone reads.
    std::vector<char*> chunks(made.size());
    for (size_t k = 0; k < made.size(); ++k) {
        char digits[24];
        const auto slot = static_cast<size_t>(IntToText(digits, (int64_t{made[k]} + 1) * kCount - 1) - digits) + 1;
        chunks[k] = new char[1 + kCount * slot];
        chunks[k][0] = static_cast<char>(slot);
    }
    // A million numbers: each written from the one before it, on every core.
    ForEachPart(0, static_cast<int>(made.size() * kCount), [&](int, int from, int to) {
        char digits[24];
        int length = 0;
        for (int i = from; i < to; ++i) {
            const size_t k = static_cast<size_t>(i) >> kNumberChunkBits;
            const uint32_t number = (made[k] << kNumberChunkBits) + (static_cast<uint32_t>(i) & (kCount - 1));
            // One more than the number before, unless it starts a part or a
            // chunk (the chunks made need not follow one another) or gains a digit.
            const bool fresh = i == from || (number & (kCount - 1)) == 0;
            int d = length - 1;
            if (!fresh) {
                while (d >= 0 && digits[d] == '9') digits[d--] = '0';
                if (d >= 0) ++digits[d];
            }
            if (fresh || d < 0) length = static_cast<int>(IntToText(digits, number) - digits);
            char* at = chunks[k] + 1 + (number & (kCount - 1)) * static_cast<unsigned char>(chunks[k][0]);
            at[0] = static_cast<char>(length);
            std::copy(digits, digits + length, at + 1);
        }
    });
    for (size_t k = 0; k < made.size(); ++k) numberChunks_[made[k]].store(chunks[k], std::memory_order_release);
}

void CellTable::SetFirstNumber(int row, uint32_t number) {
    DropFirstApart(row);
    if (s_.firstCell.empty()) s_.firstCell.assign(s_.rows.size(), 0);
    s_.firstCell[row] = kNumberApart | number;
    ++s_.firstNumbers;
}

void CellTable::NumberRows(int first) {
    const int n = RowCount();
    if (first >= n) return;
    MakeNumbers(static_cast<uint32_t>(n - 1));
    if (s_.firstCell.empty()) s_.firstCell.assign(s_.rows.size(), 0);
    // Per part: the numbers it gave, those it replaced, the bytes of texts
    // it let go of, and the rows of empty cells, which have no bytes to keep
    // a first cell apart from and are written as rows.
    struct Part {
        size_t numbers = 0, replaced = 0, texts = 0;
        std::vector<int> empty;
    };
    std::vector<Part> parts(UsableCores());
    ForEachPart(first, n, [&](int part, int from, int to) {
        Part& p = parts[part];
        for (int r = from; r < to; ++r) {
            uint32_t& entry = s_.firstCell[r];
            if (entry & kNumberApart) {
                ++p.replaced;
            } else if (entry) {
                size_t at = entry - 1;
                const size_t length = CellCoding::ReadLength(s_.firstTexts.data(), at);
                p.texts += at + length - (entry - 1);
            }
            if (s_.rows[r]) {
                entry = kNumberApart | static_cast<uint32_t>(r);
                ++p.numbers;
            } else {
                entry = 0;
                p.empty.push_back(r);
            }
        }
    });
    for (const Part& p : parts) {
        s_.firstNumbers += p.numbers - p.replaced;
        s_.firstLive -= p.texts;
    }
    if (s_.firstLive == 0) s_.firstTexts = {};
    for (const Part& p : parts)
        for (int r : p.empty) SetCells(0, r, IntToStr(r));
    if (s_.firstNumbers == 0 && s_.firstLive == 0) s_.firstCell = {};
    Touch(first, n - 1);
}

void CellTable::SetFirstCell(int row, std::string_view text) {
    const char* p = Bytes(s_.rows[row]);
    if (!p) {
        SetCells(0, row, text);
        return;
    }
    size_t at = 0;
    const size_t n = CellCoding::ReadLength(p, at);
    if (std::string_view(p + at, n) == text) DropFirstApart(row);
    else SetFirstApart(row, text);
    Touch(row, row);
}
