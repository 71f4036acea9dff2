#include "Averages.h"

#include <bit>
#include <cstdint>
#include <unordered_map>

namespace {

constexpr int kMathCol = 3;
constexpr int kPhysicsCol = 4;
constexpr int kLanguageCol = 5;
constexpr int kCertificateCol = 6;
constexpr int kExamAverageCol = 7;
constexpr int kOverallAverageCol = 8;

// The original's 32-bit int addition: wraps around instead of overflowing.
int32_t WrappingAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The ffFixed texts of the averages. FloatToStrF takes microseconds a call
// and a table's averages take few distinct values, so each value is written
// once per command and looked up after that, up to a bounded number of them.
class AverageTexts {
public:
    const AnsiString& Of(float value) {
        const uint32_t bits = std::bit_cast<uint32_t>(value);
        if (const auto known = texts_.find(bits); known != texts_.end()) return known->second;
        AnsiString text = FloatToStrF(value, ffFixed, 8, 2);
        if (texts_.size() < kMaxTexts) return texts_.emplace(bits, std::move(text)).first->second;
        uncached_ = std::move(text);
        return uncached_;
    }

private:
    static constexpr size_t kMaxTexts = size_t{1} << 16;
    std::unordered_map<uint32_t, AnsiString> texts_;
    AnsiString uncached_;
};

}  // namespace

void ComputeAverages(CellTable& applicants) {
    AverageTexts texts;
    for (int row = 1; row < applicants.RowCount(); ++row) {
        const int32_t math = StrToInt(applicants.CellView(kMathCol, row));
        const int32_t physics = StrToInt(applicants.CellView(kPhysicsCol, row));
        const int32_t language = StrToInt(applicants.CellView(kLanguageCol, row));
        const float certificate = StrToFloat(applicants.CellView(kCertificateCol, row));

        const int32_t sum = WrappingAdd(WrappingAdd(math, physics), language);
        const float examAverage = static_cast<float>(sum / 3);
        // Added and halved in 32-bit floats: 8,45 and 9 give 8,73 here, 8,72 in doubles.
        const float overallAverage = (certificate + examAverage) * 0.5f;

        applicants.SetCells(kExamAverageCol, row, texts.Of(examAverage));
        applicants.SetCells(kOverallAverageCol, row, texts.Of(overallAverage));
    }
}
