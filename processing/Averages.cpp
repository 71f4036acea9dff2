#include "Averages.h"

#include <algorithm>
#include <cstdint>
#include <exception>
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

// What one part of the rows found: the rows whose averages change, with
// their new texts, up to the first row that does not convert, if any.
struct ComputedPart {
    struct Averages {
        int row;
        AnsiString exam, overall;
    };
    std::vector<Averages> changed;
    std::exception_ptr error;
};

void ComputePart(const CellTable& applicants, int first, int last, ComputedPart& part) {
    try {
        for (int row = first; row < last; ++row) {
            applicants.Prefetch(row + 16);
            std::string_view cells[9];
            applicants.RowCells(row, cells);
            const int32_t math = StrToInt(cells[kMathCol]);
            const int32_t physics = StrToInt(cells[kPhysicsCol]);
            const int32_t language = StrToInt(cells[kLanguageCol]);
            const float certificate = StrToFloat(cells[kCertificateCol]);

            const int32_t sum = WrappingAdd(WrappingAdd(math, physics), language);
            const float examAverage = static_cast<float>(sum / 3);
            // Added and halved in 32-bit floats: 8,45 and 9 give 8,73 here, 8,72 in doubles.
            const float overallAverage = (certificate + examAverage) * 0.5f;

            // A row that already holds its averages is not written at all.
            AnsiString exam = FloatToStrF(examAverage, ffFixed, 8, 2);
            AnsiString overall = FloatToStrF(overallAverage, ffFixed, 8, 2);
            if (cells[kExamAverageCol] == exam && cells[kOverallAverageCol] == overall) continue;
            part.changed.push_back({row, std::move(exam), std::move(overall)});
        }
    } catch (...) {
        part.error = std::current_exception();
    }
}

}  // namespace

void ComputeAverages(CellTable& applicants) {
    // The rows are read on every core; the table is written here, in row
    // order, up to the first row that fails, which then throws as if the
    // rows had been computed one after another.
    std::vector<ComputedPart> parts(std::max(1, UsableCores()));
    const int used = ForEachPart(1, applicants.RowCount(), [&](int part, int first, int last) {
        ComputePart(applicants, first, last, parts[part]);
    });
    for (int p = 0; p < used; ++p) {
        for (const ComputedPart::Averages& a : parts[p].changed) {
            std::string_view cells[9];
            applicants.RowCells(a.row, cells);
            cells[kExamAverageCol] = a.exam;
            cells[kOverallAverageCol] = a.overall;
            applicants.SetRow(a.row, cells);
        }
        if (parts[p].error) std::rethrow_exception(parts[p].error);
    }
}
