/*
 * Fills small tables, runs ComputeAverages over them and compares the texts it leaves with
 * expected ones. Columns 3 to 5 hold whole marks and column 6 the certificate; the exam average
 * goes to column 7 as the sum of the marks divided by 3 in whole numbers, and the overall average
 * to column 8 as half of certificate plus exam average. Expected texts are either written out by
 * hand or worked out again through FloatToStrF. The decimal separator and the forced part count
 * are shared state outside the table, so a test that changes one must put it back before the next
 * test runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Averages.h"
#include "Parallel.h"
#include "Utf8Tables.h"

namespace {

// Row 2 shows both formulas: 9 + 8 + 8 is 25, 25 / 3 gives 8 with the rest dropped, and (8,3 + 8)
// / 2 gives 8,15. In row 7 the sum of -4 gives -1, not -2, so the overall average is (5 - 1) / 2 =
// 2,00.
TEST(ComputeAverages, WritesTheWorkedExampleRows) {
    CellTable table = TableOf({
        kHeader,
        {"1", "Антонов", "г. Лида", "8", "7", "9", "7,5"},
        {"2", "Борисов", "г. Лида", "9", "8", "8", "8,3", "old", "old"},
        {"3", "Власов", "г. Лида", "4", "4", "3", "4,7"},
        {"4", "Громов", "г. Лида", "10", "10", "9", "9,1"},
        {"5", "Демин", "г. Лида", "9", "9", "10", "8,45"},  // 8,73 only in 32-bit floats
        {"6", "Егоров", "г. Лида", "5", "5", "4", "6"},
        {"7", "Жуков", "г. Лида", "-4", "0", "0", "5"},  // truncates toward zero
        // The certificate changed since the last Compute, the marks did not:
        // column 7 is still right, column 8 is stale.
        {"8", "Зуев", "г. Лида", "8", "8", "8", "7", "8,00", "7,75"},
    });
    ComputeAverages(table);
    EXPECT_EQ(TextsOf(table), (Rows{
                                  kHeader,
                                  {"1", "Антонов", "г. Лида", "8", "7", "9", "7,5", "8,00", "7,75"},
                                  {"2", "Борисов", "г. Лида", "9", "8", "8", "8,3", "8,00", "8,15"},
                                  {"3", "Власов", "г. Лида", "4", "4", "3", "4,7", "3,00", "3,85"},
                                  {"4", "Громов", "г. Лида", "10", "10", "9", "9,1", "9,00", "9,05"},
                                  {"5", "Демин", "г. Лида", "9", "9", "10", "8,45", "9,00", "8,73"},
                                  {"6", "Егоров", "г. Лида", "5", "5", "4", "6", "4,00", "5,00"},
                                  {"7", "Жуков", "г. Лида", "-4", "0", "0", "5", "-1,00", "2,00"},
                                  {"8", "Зуев", "г. Лида", "8", "8", "8", "7", "8,00", "7,50"},
                              }));
}

// Tens of thousands of rows, split between threads, whose old averages are
// missing, of other lengths, right, or wrong at the same length: the rows
// that grow or shrink are packed anew apart from those written in place, and
// every row must end with its own texts and keep the others.
TEST(ComputeAverages, ManyRowsOfEveryOldLengthEachGetTheirOwnAverages) {
    // The averages are fixed by the marks alone, so the expected texts can stand beside them and
    // do not depend on the code under test.
    struct Pattern {
        Row marks;  // math, physics, language, certificate
        std::string exam, overall;
    };
    const Pattern patterns[] = {
        {{"8", "7", "9", "7,5"}, "8,00", "7,75"},
        {{"4", "4", "3", "4,7"}, "3,00", "3,85"},
        {{"10", "10", "9", "9,1"}, "9,00", "9,05"},
        {{"-4", "0", "0", "5"}, "-1,00", "2,00"},
    };
    // Old texts for columns 7 and 8. The new exam averages are four or five characters long, so
    // "0,00" can be replaced at the same length, while "old" and "1000000,00" have to grow or
    // shrink.
    const std::vector<std::pair<std::string, std::string>> oldAverages = {
        {"", ""}, {"old", "old"}, {"8,00", "7,75"}, {"0,00", "0,00"}, {"1000000,00", "-"},
    };
    const int rows = 60'000;
    Rows before = {kHeader}, after = {kHeader};
    for (int r = 1; r <= rows; ++r) {
        // The marks change with each row and the old averages with every seventh. Any seven rows
        // in a run hold all four patterns, so all twenty pairs of marks and old averages come up
        // within the first few dozen rows.
        const Pattern& p = patterns[r % std::size(patterns)];
        const auto& old = oldAverages[(r / 7) % oldAverages.size()];
        // The third column is 0 to 49 characters long, so rows differ in size and a text written
        // at a wrong offset would show in a neighbour.
        Row row = {std::to_string(r), "Имя " + std::to_string(r), std::string(r % 50, 'x')};
        row.insert(row.end(), p.marks.begin(), p.marks.end());
        // Copied before the old averages are added, so that the expected row gets the new ones in
        // the same two columns.
        Row done = row;
        row.insert(row.end(), {old.first, old.second});
        done.insert(done.end(), {p.exam, p.overall});
        before.push_back(Trimmed(row));
        after.push_back(done);
    }
    for (const int parts : {0, 3}) {
        SCOPED_TRACE(testing::Message() << parts << " parts forced");
        CellTable table = TableOf(before);
        ForcePartCount(parts);
        ComputeAverages(table);
        // Takes the forced count back before the comparison, so that later tests do not run in
        // three parts.
        ForcePartCount(0);
        EXPECT_EQ(TextsOf(table), after);
    }
}

// Rows above the bad mark get their averages, while the bad row and the rows below it keep their
// old texts. The split between threads must not show here: a later part may not leave results
// behind once an earlier row has failed.
TEST(ComputeAverages, StopsAtTheRowThatDoesNotConvert) {
    CellTable table = TableOf({
        kHeader,
        {"1", "", "", "8", "7", "9", "7,5", "a", "a"},
        {"2", "", "", "9", "8", "8", "8,3", "b", "b"},
        {"3", "", "", "9", "девять", "8", "8,3", "c", "c"},
        {"4", "", "", "9", "8", "8", "8,3", "d", "d"},
        {"5", "", "", "9", "8", "8", "8,3", "e", "e"},
    });
    EXPECT_EQ(ConvertErrorOf([&] { ComputeAverages(table); }), IntRefusal("девять"));
    EXPECT_EQ(TextsOf(table), (Rows{
                                  kHeader,
                                  {"1", "", "", "8", "7", "9", "7,5", "8,00", "7,75"},
                                  {"2", "", "", "9", "8", "8", "8,3", "8,00", "8,15"},
                                  {"3", "", "", "9", "девять", "8", "8,3", "c", "c"},
                                  {"4", "", "", "9", "8", "8", "8,3", "d", "d"},
                                  {"5", "", "", "9", "8", "8", "8,3", "e", "e"},
                              }));
}

// With two bad cells in a row, the error tells which was converted first: "x" among the marks is
// reported and "y" in the certificate is not. The row stays as it was even when its marks convert,
// so column 7 is not written before the certificate has been read.
TEST(ComputeAverages, ConvertsTheMarksBeforeTheCertificate) {
    struct Case {
        const char* name;
        Row row;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"bad math and certificate", {"1", "", "", "x", "8", "8", "y"}, IntRefusal("x")},
        {"bad language and certificate", {"1", "", "", "8", "8", "x", "y"}, IntRefusal("x")},
        {"bad certificate only", {"1", "", "", "8", "8", "8", "y"}, FloatRefusal("y")},
        {"point with the comma separator", {"1", "", "", "8", "7", "9", "7.5"}, FloatRefusal("7.5")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CellTable table = TableOf({kHeader, c.row});
        EXPECT_EQ(ConvertErrorOf([&] { ComputeAverages(table); }), c.error);
        EXPECT_EQ(TextsOf(table), (Rows{kHeader, c.row}));
    }
}

// The row has a number and no marks, and an empty mark is refused as a whole number rather than
// taken as 0.
TEST(ComputeAverages, InitialTableFailsAndWritesNothing) {
    CellTable table = TableOf({kHeader, {"1"}});
    EXPECT_EQ(ConvertErrorOf([&] { ComputeAverages(table); }), IntRefusal(""));
    EXPECT_EQ(TextsOf(table), (Rows{kHeader, {"1"}}));
}

TEST(ComputeAverages, HeaderRowAloneDoesNothing) {
    CellTable table = TableOf({kHeader});
    EXPECT_NO_THROW(ComputeAverages(table));
    EXPECT_EQ(TextsOf(table), (Rows{kHeader}));
}

// The second run meets averages that are already right. They are results and not input, so the
// texts must not drift: 8,73 stays 8,73.
TEST(ComputeAverages, TwiceGivesTheSameTexts) {
    CellTable table = TableOf({kHeader, {"1", "", "", "9", "9", "10", "8,45"}, {"2", "", "", "5", "5", "4", "6"}});
    ComputeAverages(table);
    const Rows once = TextsOf(table);
    ComputeAverages(table);
    EXPECT_EQ(TextsOf(table), once);
}

TEST(ComputeAverages, UsesTheLocaleSeparator) {
    // The separator governs both directions: "7.5" is read with a point and "8.00" is written with
    // one.
    const DecimalSeparatorScope point('.');
    CellTable table = TableOf({kHeader, {"1", "", "", "8", "7", "9", "7.5"}});
    ComputeAverages(table);
    EXPECT_EQ(TextsOf(table), (Rows{kHeader, {"1", "", "", "8", "7", "9", "7.5", "8.00", "7.75"}}));
}

// The whole sum goes into the first mark and the rest are 0, so the sum is exact. For example
// 50331651 / 3 is 16777217, which a float rounds to 16777216, and 299999997 / 3 is 99999999, which
// becomes 100000000 and so crosses into the exponent form.
TEST(ComputeAverages, ExamAveragesOfEveryMagnitudeAreWrittenAsFloatToStrFWritesThem) {
    // Whole averages from zero to past 10^8, both signs, where a float can no
    // longer hold every whole number (2^24 on) and where the text takes the
    // exponent form (10^8 on), with either separator.
    const int32_t sums[] = {0, 3, -3, 29, -29, 2999997, 29999997, 50331651, 50331654, 299999997, 300000003,
                            -300000003, 2147483647, -2147483647 - 1};
    for (const char separator : {',', '.'}) {
        SetDecimalSeparator(separator);
        for (const int32_t sum : sums) {
            SCOPED_TRACE(testing::Message() << "sum " << sum << ", separator " << separator);
            CellTable table = TableOf({kHeader, {"1", "", "", std::to_string(sum), "0", "0", "0"}});
            ComputeAverages(table);
            // The division is done in whole numbers before the cast: 29 gives 9, not 9,67.
            const float exam = static_cast<float>(sum / 3);
            EXPECT_EQ(table.Cells(7, 1), FloatToStrF(exam, ffFixed, 8, 2));
            // The certificate is 0, so the overall average is half the exam average. The sum is
            // kept in 32-bit floats because a wider type would round differently.
            EXPECT_EQ(table.Cells(8, 1), FloatToStrF((0.0f + exam) * 0.5f, ffFixed, 8, 2));
        }
        SetDecimalSeparator(',');
    }
}

// Compute writes the averages of applicants (0 to 100) itself rather than
// through FloatToStrF: every certificate of two decimals up to 10 and from
// 95 to 101, each beside exam averages from -1 to past 100, must come out
// as FloatToStrF writes the same float sums, halves and roundings included.
TEST(ComputeAverages, OverallAveragesAreWrittenAsFloatToStrFWritesThem) {
    const int32_t sums[] = {-3, 0, 3, 6, 27, 29, 30, 267, 270, 297, 300, 303, 3000};
    std::vector<std::string> certificates = {"0", "-0", "-0,01", "0,001", "1e-3", "99,999", "199,99", "1000"};
    // Digits are put together from whole numbers, so no float rounding enters the input: 845 gives
    // "8,45", 905 gives "9,05" and 5 gives "0,05".
    for (int hundredths = 0; hundredths <= 1000; ++hundredths)
        certificates.push_back(std::to_string(hundredths / 100) + "," + std::to_string(hundredths % 100 / 10) +
                               std::to_string(hundredths % 10));
    for (int hundredths = 9500; hundredths <= 10100; ++hundredths)
        certificates.push_back(std::to_string(hundredths / 100) + "," + std::to_string(hundredths % 100 / 10) +
                               std::to_string(hundredths % 10));
    for (const char separator : {',', '.'}) {
        SCOPED_TRACE(testing::Message() << "separator " << separator);
        const DecimalSeparatorScope scope(separator);
        Rows rows = {kHeader};
        // 13 sums beside 1610 certificates make 20930 rows for each separator.
        for (const int32_t sum : sums)
            for (std::string certificate : certificates) {
                // The certificate is a copy, so the list keeps its commas for the next separator.
                std::replace(certificate.begin(), certificate.end(), ',', separator);
                rows.push_back({"1", "", "", std::to_string(sum), "0", "0", certificate});
            }
        CellTable table = TableOf(rows);
        ComputeAverages(table);
        int wrong = 0;
        // Stops after five wrong rows, since one mistake in rounding could otherwise print
        // thousands of failures.
        for (int r = 1; r < table.RowCount() && wrong < 5; ++r) {
            // The expected values are worked out from the input cells of the same row. StrToFloat
            // reads them with the separator in force, so this has to run while the scope above is
            // alive.
            const float exam = static_cast<float>(StrToInt(table.Cells(3, r)) / 3);
            const float overall = (StrToFloat(table.Cells(6, r)) + exam) * 0.5f;
            const bool same = table.Cells(7, r) == FloatToStrF(exam, ffFixed, 8, 2) &&
                              table.Cells(8, r) == FloatToStrF(overall, ffFixed, 8, 2);
            EXPECT_TRUE(same) << "marks " << table.Cells(3, r) << ", certificate " << table.Cells(6, r) << ": "
                              << table.Cells(7, r) << " " << table.Cells(8, r);
            wrong += !same;
        }
    }
}

// -2147483648 / 3 is -715827882, whose nearest float is -715827904; eight significant digits of it
// give -7,1582790E+08. With a certificate of 0 the overall average is half of that.
TEST(ComputeAverages, SumOfMarksWrapsAround32Bits) {
    // A sum beyond the 32-bit range wraps, to -2^31 here.
    CellTable table = TableOf({kHeader, {"1", "", "", "2147483647", "1", "0", "0"}});
    ComputeAverages(table);
    EXPECT_EQ(TextsOf(table),
              (Rows{kHeader, {"1", "", "", "2147483647", "1", "0", "0", "-7,1582790E+08", "-3,5791395E+08"}}));
}

}  // namespace
