#include "Averages.h"

#include <cstdint>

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

}  // namespace

void ComputeAverages(CellTable& applicants) {
    for (int row = 1; row < applicants.RowCount(); ++row) {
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

        // Columns 7 and 8 get their texts; the row is written once with both,
        // and not at all when it already holds them.
        const AnsiString exam = FloatToStrF(examAverage, ffFixed, 8, 2);
        const AnsiString overall = FloatToStrF(overallAverage, ffFixed, 8, 2);
        if (cells[kExamAverageCol] == exam && cells[kOverallAverageCol] == overall) continue;
        cells[kExamAverageCol] = exam;
        cells[kOverallAverageCol] = overall;
        applicants.SetRow(row, cells);
    }
}
