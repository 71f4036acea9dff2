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

// Both averages of a row, as Compute gives them, and whether the row's
// texts differ from them. Their texts are kept when short (all but the
// rarest), so that writing them needs no second formatting.
struct RowAverages {
    static constexpr size_t kShort = 10;
    float values[2];
    char texts[2][kShort];
    uint8_t lengths[2];  // > kShort: not kept
    bool changed;

    void Set(int k, float value, std::string_view text) {
        values[k] = value;
        lengths[k] = static_cast<uint8_t>(std::min(text.size(), kShort + 1));
        if (text.size() <= kShort) std::copy(text.begin(), text.end(), texts[k]);
    }
    // The text of average k; `spare` holds it when it was not kept.
    std::string_view Text(int k, AnsiString& spare) const {
        if (lengths[k] <= kShort) return {texts[k], lengths[k]};
        return spare = FloatToStrF(values[k], ffFixed, 8, 2);
    }
};

// Converts rows first .. last - 1 into `averages` (indexed from row 1) and
// returns the first row that does not convert, or `last`, with its error.
int ConvertPart(const CellTable& applicants, int first, int last, std::vector<RowAverages>& averages,
                std::exception_ptr& error) {
    int row = first;
    try {
        for (; row < last; ++row) {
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
            const AnsiString exam = FloatToStrF(examAverage, ffFixed, 8, 2);
            const AnsiString overall = FloatToStrF(overallAverage, ffFixed, 8, 2);
            RowAverages& a = averages[row - 1];
            a.Set(0, examAverage, exam);
            a.Set(1, overallAverage, overall);
            a.changed = cells[kExamAverageCol] != exam || cells[kOverallAverageCol] != overall;
        }
    } catch (...) {
        error = std::current_exception();
    }
    return row;
}

// What one part wrote: the rows it wrote in place lie in first .. last
// (none if last < first); `moved` lists those the calling thread must write.
struct WrittenPart {
    int first = INT32_MAX, last = -1;
    std::vector<int> moved;
};

// The texts of a row with its two averages written in; `texts` holds the
// averages' texts that `cells` points at.
void RowWithAverages(const CellTable& applicants, int row, const RowAverages& averages, std::string_view (&cells)[9],
                     AnsiString (&texts)[2]) {
    applicants.RowCells(row, cells);
    texts[0] = averages.Text(0, texts[0]);
    texts[1] = averages.Text(1, texts[1]);
    cells[kExamAverageCol] = texts[0];
    cells[kOverallAverageCol] = texts[1];
}

// Writes the averages of rows first .. last - 1 where they are not already
// there: in the row's own place when the texts keep their lengths.
void WritePart(CellTable& applicants, int first, int last, const std::vector<RowAverages>& averages,
               WrittenPart& written) {
    for (int row = first; row < last; ++row) {
        if (!averages[row - 1].changed) continue;
        applicants.Prefetch(row + 16);
        // Both texts mostly keep their lengths: only they are written, in place.
        AnsiString spare[2];
        const std::string_view texts[2] = {averages[row - 1].Text(0, spare[0]), averages[row - 1].Text(1, spare[1])};
        if (!applicants.RewriteCellsInPlace(kExamAverageCol, row, texts)) {
            written.moved.push_back(row);
        } else {
            written.first = std::min(written.first, row);
            written.last = row;
        }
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
    for (const WrittenPart& part : written) {
        if (part.first <= part.last) applicants.MarkChanged(part.first, part.last);
        for (int row : part.moved) {
            std::string_view cells[9];
            AnsiString texts[2];
            RowWithAverages(applicants, row, averages[row - 1], cells, texts);
            applicants.SetRow(row, cells);
        }
    }
    if (error) std::rethrow_exception(error);
}
