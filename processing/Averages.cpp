#include "Averages.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

#include "Parallel.h"

namespace {

// The three marks, the certificate and the two averages lie one after
// another from column 3 on.
constexpr int kMathCol = 3;
constexpr int kExamAverageCol = 7;

// Marks are summed as 32-bit integers; a sum beyond their range wraps around
// rather than being undefined.
int32_t WrappingAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The texts of cells kMathCol .. 8 of a row (the cells before them only
// stepped over), the row's bytes, and where in them the exam average's cell
// starts and the overall average's ends. Not value-initialised: this runs
// for every row.
struct MarkCells {
    std::string_view math, physics, language, certificate, exam, overall;
    const char* bytes;
    uint32_t averagesAt, averagesEnd;

    MarkCells(const CellTable& applicants, int row) {
        CellTable::RowReader cells = applicants.Row(row);
        bytes = cells.Bytes();
        if (cells.Empty()) {
            math = physics = language = certificate = exam = overall = {};
            averagesAt = averagesEnd = 0;
            return;
        }
        cells.SkipTo(kMathCol);
        math = cells.Next();
        physics = cells.Next();
        language = cells.Next();
        certificate = cells.Next();
        averagesAt = static_cast<uint32_t>(cells.Offset());
        exam = cells.Next();
        overall = cells.Next();
        averagesEnd = static_cast<uint32_t>(cells.Offset());
    }
};

// Short texts compared byte by byte: a call to memcmp costs more here.
bool Same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Two digits at a time, for the averages' texts.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// "w,cc" for `whole` below 100: an applicant's averages.
char* ShortText(char* to, uint32_t whole, uint32_t cents, char separator) {
    if (whole >= 10) {
        std::memcpy(to, kDigitPairs + 2 * whole, 2);
        to += 2;
    } else {
        *to++ = static_cast<char>('0' + whole);
    }
    to[0] = separator;
    std::memcpy(to + 1, kDigitPairs + 2 * cents, 2);
    return to + 3;
}

// An average's text, as FloatToStrF writes it, in `to`. FloatToText is a
// call with checks for every kind of value, once per row: the averages of
// applicants, from 0 to 100, are written here as its fast path writes them,
// |v| * 100 exact in double and rounded once, a half up; any other value
// goes to it.
std::string_view AverageText(char (&to)[64], float value, char separator) {
    const double scaled = static_cast<double>(value) * 100;
    if (scaled >= 0 && scaled < 9999.5) {
        const auto whole = static_cast<uint32_t>(scaled);
        const uint32_t hundredths = whole + (scaled - whole >= 0.5);
        return {to, static_cast<size_t>(ShortText(to, hundredths / 100, hundredths % 100, separator) - to)};
    }
    return {to, static_cast<size_t>(FloatToText(to, value, ffFixed, 8, 2) - to)};
}

// The exam average is a whole number, and FloatToStrF writes any whole
// float below 10^8 as its digits and ",00": written here as such, without
// the rounding a fraction needs.
std::string_view ExamText(char (&to)[64], int32_t quotient, float value, char separator) {
    if (quotient >= 0 && quotient < 100)
        return {to, static_cast<size_t>(ShortText(to, static_cast<uint32_t>(quotient), 0, separator) - to)};
    if (!(std::fabs(value) < 1e8f)) return {to, static_cast<size_t>(FloatToText(to, value, ffFixed, 8, 2) - to)};
    char* end = IntToText(to, static_cast<int64_t>(value));
    end[0] = separator;
    end[1] = end[2] = '0';
    return {to, static_cast<size_t>(end + 3 - to)};
}

// What one part of the rows gives: the old averages of every row it
// changed, the rows it wrote in place, and the rows packed anew, in row order.
struct PartChanges {
    CellEdits::List old;
    int firstWritten = INT32_MAX, lastWritten = -1;
    std::vector<CellTable::PackedRows> moved;
    size_t used = 0;  // bytes packed in the last of `moved`

    // The row with the cells before its averages as they lie packed, then the two new texts.
    void Move(const MarkCells& cells, int row, std::string_view exam, std::string_view overall) {
        // Pieces of many rows: a block for each row would cost the table too much.
        constexpr size_t kPiece = size_t{1} << 20;
        const char* packed = cells.bytes;
        const uint32_t prefix = cells.averagesAt;
        const size_t room = std::max<size_t>(prefix, kExamAverageCol) + exam.size() + overall.size() + 20;
        if (moved.empty() || moved.back().size - used < room) {
            const size_t size = std::max(room, kPiece);
            moved.push_back({CellTable::NewBytes(size), size, {}, {}});
            used = 0;
        }
        CellTable::PackedRows& piece = moved.back();
        char* const start = piece.bytes.get() + used;
        char* to = start;
        size_t oldSize = 0;
        if (!packed) {
            to = std::fill_n(to, kExamAverageCol, '\0');  // empty cells: a zero length each
        } else {
            to = std::copy_n(packed, prefix, to);
            oldSize = cells.averagesEnd;
        }
        to = CellTable::PackCell(CellTable::PackCell(to, exam), overall);
        used = to - piece.bytes.get();
        piece.rows.push_back(row);
        piece.sizes.emplace_back(static_cast<uint32_t>(to - start), static_cast<uint32_t>(oldSize));
    }
};

// Converts rows first .. last - 1, up to the first row that does not
// convert, whose error it gives. A row whose averages keep their lengths is
// written in place at once; one whose averages change length, or that
// another table shares, is packed anew, for the table to take once every
// part is done. Each changed row's old averages are kept in `changes.old`:
// the undo step's, and what puts back the rows of a part below a row that
// failed.
void ConvertPart(CellTable& applicants, int first, int last, PartChanges& changes, std::exception_ptr& error) {
    const char separator = DecimalSeparator();
    try {
        for (int row = first; row < last; ++row) {
            applicants.Prefetch(row + 16);
            const MarkCells cells(applicants, row);
            const int32_t math = StrToIntQuick(cells.math);
            const int32_t physics = StrToIntQuick(cells.physics);
            const int32_t language = StrToIntQuick(cells.language);
            const float certificate = StrToFloatQuick(cells.certificate, separator);

            const int32_t sum = WrappingAdd(WrappingAdd(math, physics), language);
            const int32_t quotient = sum / 3;
            const float examAverage = static_cast<float>(quotient);
            // Added and halved in 32-bit floats: 8,45 and 9 give 8,73 here, 8,72 in doubles.
            const float overallAverage = (certificate + examAverage) * 0.5f;
            char exam[64], overall[64];
            const std::string_view examText = ExamText(exam, quotient, examAverage, separator);
            const std::string_view overallText = AverageText(overall, overallAverage, separator);
            const std::string_view oldExam = cells.exam, oldOverall = cells.overall;
            if (Same(oldExam, examText) && Same(oldOverall, overallText)) continue;
            changes.old.Add(row, oldExam, oldOverall);
            const std::string_view texts[2] = {examText, overallText};
            if (oldExam.size() == examText.size() && oldOverall.size() == overallText.size() &&
                applicants.RewriteCellsInPlace(kExamAverageCol, row, texts, cells.averagesAt)) {
                changes.firstWritten = std::min(changes.firstWritten, row);
                changes.lastWritten = row;
            } else {
                changes.Move(cells, row, examText, overallText);
            }
        }
    } catch (...) {
        error = std::current_exception();
    }
}

}  // namespace

void ComputeAverages(CellTable& applicants, CellEdits* oldTexts) {
    // On every core: the rows are converted, and those that change are
    // written or packed anew; this finds the first row that fails. The
    // parts below it then put back what they wrote, and the table takes the
    // rows packed anew above it: it is left as computing the rows one after
    // another leaves it.
    const int rows = applicants.RowCount();
    if (rows <= 1) return;
    std::vector<PartChanges> changes(UsableCores());
    std::vector<std::exception_ptr> errors(changes.size());
    const int parts = ForEachPart(1, rows, [&](int part, int first, int last) {
        ConvertPart(applicants, first, last, changes[part], errors[part]);
    });
    std::exception_ptr error;
    std::vector<CellTable::PackedRows> moved;
    for (int part = 0; part < parts; ++part) {
        PartChanges& c = changes[part];
        if (error) {
            // Rows packed anew were not yet the table's: those written go back.
            c.old.ForEach([&](int row, std::string_view exam, std::string_view overall) {
                const std::string_view texts[2] = {exam, overall};
                applicants.RewriteCellsInPlace(kExamAverageCol, row, texts);
            });
            continue;
        }
        error = errors[part];
        if (c.firstWritten <= c.lastWritten) applicants.MarkChanged(c.firstWritten, c.lastWritten);
        std::move(c.moved.begin(), c.moved.end(), std::back_inserter(moved));
        c.moved.clear();
    }
    applicants.AdoptPackedRows(moved);
    if (oldTexts) {
        oldTexts->col = kExamAverageCol;
        oldTexts->lists.clear();
        for (int part = 0; part < parts && (part == 0 || !errors[part - 1]); ++part)
            if (!changes[part].old.Empty()) oldTexts->lists.push_back(std::move(changes[part].old));
    }
    if (error) std::rethrow_exception(error);
}
