#include "Averages.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iterator>
#include <memory>
#include <vector>

#include "Parallel.h"

namespace {

constexpr int kMathCol = 3;
constexpr int kPhysicsCol = 4;
constexpr int kLanguageCol = 5;
constexpr int kCertificateCol = 6;
constexpr int kExamAverageCol = 7;
constexpr int kOverallAverageCol = 8;

// Marks are summed as 32-bit integers; a sum beyond their range wraps around
// rather than being undefined.
int32_t WrappingAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Both averages of a row, as Compute gives them, and whether the row's
// texts differ from them.
struct RowAverages {
    float exam, overall;
    bool changed;
};

// The texts of cells kMathCol .. kOverallAverageCol of a row, read from its
// packed bytes: the cells before them are only stepped over.
void MarkCells(const CellTable& applicants, int row, std::string_view (&cells)[9]) {
    const std::string_view packed = applicants.PackedRow(row);
    if (packed.empty()) {
        std::fill(std::begin(cells), std::end(cells), std::string_view());
        return;
    }
    size_t at = CellTable::PackedCellOffset(packed.data(), kMathCol);
    for (int c = kMathCol; c <= kOverallAverageCol; ++c) cells[c] = CellTable::PackedCellAt(packed.data(), at);
}

// An average's text, as FloatToStrF writes it, in `to`.
std::string_view AverageText(char (&to)[64], float value) {
    return {to, static_cast<size_t>(FloatToText(to, value, ffFixed, 8, 2) - to)};
}

// Converts rows first .. last - 1 into `averages` (indexed from row 1) and
// returns the first row that does not convert, or `last`, with its error.
int ConvertPart(const CellTable& applicants, int first, int last, std::vector<RowAverages>& averages,
                std::exception_ptr& error) {
    int row = first;
    try {
        for (; row < last; ++row) {
            applicants.Prefetch(row + 16);
            std::string_view cells[9];
            MarkCells(applicants, row, cells);
            const int32_t math = StrToInt(cells[kMathCol]);
            const int32_t physics = StrToInt(cells[kPhysicsCol]);
            const int32_t language = StrToInt(cells[kLanguageCol]);
            const float certificate = StrToFloat(cells[kCertificateCol]);

            const int32_t sum = WrappingAdd(WrappingAdd(math, physics), language);
            const float examAverage = static_cast<float>(sum / 3);
            // Added and halved in 32-bit floats: 8,45 and 9 give 8,73 here, 8,72 in doubles.
            const float overallAverage = (certificate + examAverage) * 0.5f;
            char exam[64], overall[64];
            const bool changed = cells[kExamAverageCol] != AverageText(exam, examAverage) ||
                                 cells[kOverallAverageCol] != AverageText(overall, overallAverage);
            averages[row - 1] = {examAverage, overallAverage, changed};
        }
    } catch (...) {
        error = std::current_exception();
    }
    return row;
}

// What one part wrote: the rows it wrote in place lie in first .. last
// (none if last < first); the rows whose texts change length are packed
// anew in `moved`, for the table to take over.
struct WrittenPart {
    int first = INT32_MAX, last = -1;
    std::vector<CellTable::PackedRows> moved;
    size_t used = 0;  // bytes packed in the last of them
};

// Writes the averages of rows first .. last - 1 where they are not already
// there: in the row's own place when the texts keep their lengths.
void WritePart(CellTable& applicants, int first, int last, const std::vector<RowAverages>& averages,
               WrittenPart& written) {
    // The pieces the rows that move are packed into; a piece of its own
    // for each would cost the table a block per row.
    constexpr size_t kPiece = size_t{1} << 20;
    for (int row = first; row < last; ++row) {
        if (!averages[row - 1].changed) continue;
        applicants.Prefetch(row + 16);
        // Both texts mostly keep their lengths: only they are written, in place.
        char examText[64], overallText[64];
        const std::string_view texts[2] = {AverageText(examText, averages[row - 1].exam),
                                           AverageText(overallText, averages[row - 1].overall)};
        if (applicants.RewriteCellsInPlace(kExamAverageCol, row, texts)) {
            written.first = std::min(written.first, row);
            written.last = row;
            continue;
        }
        // Otherwise the row is packed anew: the cells before the averages
        // as they lie, then the two new texts.
        const std::string_view packed = applicants.PackedRow(row);
        const size_t prefix = packed.empty() ? 0 : CellTable::PackedCellOffset(packed.data(), kExamAverageCol);
        const size_t room = std::max<size_t>(prefix, kExamAverageCol) + texts[0].size() + texts[1].size() + 20;
        if (written.moved.empty() || written.moved.back().size - written.used < room) {
            const size_t size = std::max(room, kPiece);
            // Not value-initialised: the pages past the last row stay untouched.
            written.moved.push_back({std::unique_ptr<char[]>(new char[size]), size, {}});
            written.used = 0;
        }
        CellTable::PackedRows& piece = written.moved.back();
        char* to = piece.bytes.get() + written.used;
        if (packed.empty()) to = std::fill_n(to, kExamAverageCol, '\0');  // empty cells: a zero length each
        else to = std::copy_n(packed.data(), prefix, to);
        for (std::string_view text : texts) to = CellTable::PackCell(to, text);
        written.used = to - piece.bytes.get();
        piece.rows.push_back(row);
    }
}

}  // namespace

void ComputeAverages(CellTable& applicants) {
    // On every core, twice: the rows are converted and compared with their
    // texts, which finds the first row that fails; then the changed rows
    // above it are written, mostly in place.
    // The table is left as computing the rows one after another leaves it.
    const int rows = applicants.RowCount();
    if (rows <= 1) return;
    std::vector<RowAverages> averages(rows - 1);
    std::vector<int> stops(UsableCores());
    std::vector<std::exception_ptr> errors(stops.size());
    const int parts = ForEachPart(1, rows, [&](int part, int first, int last) {
        stops[part] = ConvertPart(applicants, first, last, averages, errors[part]);
    });
    int end = rows;
    std::exception_ptr error;
    for (int part = 0; part < parts && !error; ++part)
        if (errors[part]) end = stops[part], error = errors[part];

    std::vector<WrittenPart> written(stops.size());
    ForEachPart(1, end, [&](int part, int first, int last) {
        WritePart(applicants, first, last, averages, written[part]);
    });
    std::vector<CellTable::PackedRows> moved;
    for (WrittenPart& part : written) {
        if (part.first <= part.last) applicants.MarkChanged(part.first, part.last);
        std::move(part.moved.begin(), part.moved.end(), std::back_inserter(moved));
    }
    applicants.AdoptPackedRows(moved, ForEachPart);
    if (error) std::rethrow_exception(error);
}
