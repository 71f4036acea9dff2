/*
 * Checks the conversion between a table row of nine texts and the 80-byte record, in both
 * directions. RowToRecord writes row 1 of a small table into the shared buffer CurrentRecord(),
 * and RecordToRow reads that buffer into another table. The tests look either at raw bytes at the
 * field offsets or at the cell that comes back. The buffer outlives each call, so what an earlier
 * row wrote stays visible, and loops that depend on untouched bytes refill it for each case.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "ApplicantRecord.h"
#include "SysUtils.h"
#include "Utf8Tables.h"

using testing::Each;
using testing::HasSubstr;
using R = ApplicantRecord;

namespace {

// Differs from the zero terminator and from the encoded bytes of the texts used here, so an
// untouched byte cannot pass for a written one.
constexpr unsigned char kFill = 0xAA;

// A row that converts without error while the decimal separator is a comma. Tests change one cell
// of it, so a refusal can only come from that cell.
const RowTexts kValidRow = {"7", "Петров", "Минск", "5", "4", "3", "4,50", "4,00", "4,25"};

// Nineteen and thirty-one Cyrillic letters: one byte each in the record.
const std::string kName19 = "Абвгдеёжзийклмнопрс";
// Both texts are the longest that fit with their terminator: 31 bytes of 32 here, 19 of 20 for the
// name. One letter more is refused.
const std::string kAddress31 = "абвгдеёжзийклмнопрстуфхцчшщъыэю";

// Takes the row by value, so the shared constant stays as it is.
RowTexts WithCell(RowTexts row, int col, std::string text) {
    row[col] = std::move(text);
    return row;
}

// Sends the row through the shared buffer into a new table of a header and one data row. The
// result is in the table's one-byte encoding, so Cyrillic texts must be compared with Ansi(...).
std::string CellAfterRoundTrip(const RowTexts& row, int col) {
    RowToRecord(MakeTable({row}), 1);
    CellTable back(9, 2);
    RecordToRow(back, 1);
    return back.Cells(col, 1);
}

// Each test starts from a buffer that is not zero, so that bytes the writer
// must leave alone can be told from bytes it wrote.
class RecordTest : public testing::Test {
protected:
    // Runs once per test, not once per case of a loop.
    void SetUp() override { CurrentRecord().bytes.fill(kFill); }
    static unsigned char At(size_t offset) { return CurrentRecord().bytes[offset]; }
};

}  // namespace

// The low byte comes first: 258 is 1 * 256 + 2, stored as 02 01 00 00. The other cases are -1 and
// both ends of the 32-bit range.
TEST_F(RecordTest, IntegersAreLittleEndianTwosComplement) {
    const struct {
        std::string text;
        std::array<unsigned char, 4> bytes;
    } cases[] = {
        {"-1", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"258", {0x02, 0x01, 0x00, 0x00}},
        {"2147483647", {0xFF, 0xFF, 0xFF, 0x7F}},
        {"-2147483648", {0x00, 0x00, 0x00, 0x80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RowTexts row = WithCell(kValidRow, 0, c.text);
        // The same text goes into columns 0 and 5, so two integer fields at different offsets are
        // checked by one conversion.
        row[5] = c.text;
        RowToRecord(MakeTable({row}), 1);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(At(R::NumberOffset + i), c.bytes[i]);
            EXPECT_EQ(At(R::LanguageOffset + i), c.bytes[i]);
        }
        EXPECT_EQ(CellAfterRoundTrip(row, 5), c.text);
    }
}

// Integers lose leading zeros and spaces, and reals come back with two decimals, rounded: 4,567
// gives 4,57. A table opened from a file can therefore differ in spelling from the one saved.
TEST_F(RecordTest, CellsComeBackInTheFormTheReaderWrites) {
    const struct {
        int col;
        std::string text, back;
    } cases[] = {
        {0, "05", "5"},
        {4, " 4", "4"},
        {6, "4,5", "4,50"},
        {6, "4,35", "4,35"},  // its float lies just below 4.35
        {6, "4,567", "4,57"},
        {7, "4", "4,00"},
        {1, kName19, kName19},
        {1, "", ""},
        {2, kAddress31, kAddress31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CellAfterRoundTrip(WithCell(kValidRow, c.col, c.text), c.col), Ansi(c.back));
    }
}

TEST_F(RecordTest, TextIsFollowedByOneTerminatorAndNothingElse) {
    const struct {
        const char* what;
        int col;
        std::string text;
        size_t fieldOffset, fieldWidth;
    } cases[] = {
        {"19-byte name", 1, kName19, R::NameOffset, R::NameWidth},
        {"empty name", 1, "", R::NameOffset, R::NameWidth},
        {"31-byte address", 2, kAddress31, R::AddressOffset, R::AddressWidth},
        {"empty address", 2, "", R::AddressOffset, R::AddressWidth},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case wrote into the same buffer, and its bytes would be mistaken for this
        // one's.
        CurrentRecord().bytes.fill(kFill);
        const std::string bytes = Ansi(c.text);
        RowToRecord(MakeTable({WithCell(kValidRow, c.col, c.text)}), 1);
        EXPECT_EQ(std::memcmp(&CurrentRecord().bytes[c.fieldOffset], bytes.data(), bytes.size()), 0);
        EXPECT_EQ(At(c.fieldOffset + bytes.size()), 0);
        // For the 19-byte name the loop starts at 20 and checks nothing, as the terminator is the
        // field's last byte. For the empty name it checks bytes 1 to 19.
        for (size_t i = bytes.size() + 1; i < c.fieldWidth; ++i) EXPECT_EQ(At(c.fieldOffset + i), kFill) << i;
    }
}

// The first row writes five letters and a zero. The second overwrites only the first three bytes,
// so E3 E4 00 of the longer name remain after its terminator.
TEST_F(RecordTest, ShorterNameLeavesTheTailOfTheLongerOne) {
    RowToRecord(MakeTable({WithCell(kValidRow, 1, "Абвгд")}), 1);
    RowToRecord(MakeTable({WithCell(kValidRow, 1, "Аб")}), 1);

    std::array<unsigned char, R::NameWidth> expected;
    // Bytes 6 to 19 are reached by neither name and keep the fill.
    expected.fill(kFill);
    const unsigned char head[] = {0xC0, 0xE1, 0x00, 0xE3, 0xE4, 0x00};
    std::copy(std::begin(head), std::end(head), expected.begin());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), &CurrentRecord().bytes[R::NameOffset]));

    // The reader stops at the first zero, so the leftover letters do not show in the cell.
    CellTable back(9, 2);
    RecordToRow(back, 1);
    EXPECT_EQ(back.Cells(1, 1), Ansi("Аб"));
}

// Fields are converted in record order, so a refused cell leaves the fields before it written, and
// its own field and the later ones as they were. For the empty number, at offset 0, that is the
// whole buffer.
TEST_F(RecordTest, RefusedCellStopsTheRowAndLeavesTheRestOfTheBuffer) {
    const struct {
        const char* what;
        int col;
        std::string text;
        size_t firstUntouched;
    } cases[] = {
        {"empty number", 0, "", R::NumberOffset},
        {"20-byte name", 1, kName19 + "т", R::NameOffset},
        {"32-byte address", 2, kAddress31 + "я", R::AddressOffset},
        {"mark that is not an integer", 5, "5,0", R::LanguageOffset},
        {"certificate with a dot", 6, "4.5", R::CertificateOffset},
        {"average beyond the float range", 8, "1E39", R::OverallAverageOffset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CurrentRecord().bytes.fill(kFill);
        RowToRecord(MakeTable({kValidRow}), 1);
        // Reference for the fields before the refused one, made from the same fill so that their
        // padding matches too.
        const auto valid = CurrentRecord().bytes;

        CurrentRecord().bytes.fill(kFill);
        try {
            RowToRecord(MakeTable({WithCell(kValidRow, c.col, c.text)}), 1);
            ADD_FAILURE() << "accepted";
        } catch (const EConvertError& e) {
            // The message quotes the cell in UTF-8, as the case spells it; an empty cell appears
            // as «».
            EXPECT_THAT(e.Message(), HasSubstr("«" + c.text + "»"));
        }
        const auto& bytes = CurrentRecord().bytes;
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + c.firstUntouched, valid.begin()));
        EXPECT_THAT(std::vector(bytes.begin() + c.firstUntouched, bytes.end()), Each(kFill));
    }
}

// The number cells hold what StrToInt and StrToFloat make of them, or fail
// as they fail: the short texts of every table, and texts just past them.
TEST_F(RecordTest, NumberCellsConvertAsStrToIntAndStrToFloat) {
    // Turns a result or a failure into one string, so both kinds compare with one EXPECT_EQ.
    // Values are compared by their four bytes, which lets a float match the integer read from its
    // field: 7,5 gives "value 1089470464" on both sides.
    const auto outcome = [](auto convert) -> std::string {
        try {
            const auto value = convert();
            uint32_t bits;
            std::memcpy(&bits, &value, sizeof bits);
            return "value " + std::to_string(bits);
        } catch (const EConvertError& e) {
            return "error " + e.Message();
        }
    };
    // Each text is tried as an integer and as a real, so a failure is often the expected outcome:
    // 7,5 is no integer.
    const char* const texts[] = {"0", "7", "10", "123456789", "1234567890", "2147483648", "0000000007",
                                 "-5", "+5", " 5", "5 ", "", "5a", "5-",
                                 "7,5", "7,", ",5", ",", "7,,5", "1234567", "12345678", "1234,567", "1,234567",
                                 "0,0000001", "9999999", "99999999", "1677721,7", "4,35", "-4,35", "7.5", "1E5", "10,00"};
    // Reals without a separator, valid with either.
    const RowTexts row = {"7", "Петров", "Минск", "5", "4", "3", "4", "4", "4"};
    for (const char separator : {',', '.'}) {
        SetDecimalSeparator(separator);
        for (const char* text : texts) {
            SCOPED_TRACE(std::string(1, separator) + " «" + text + "»");
            // The field's bits, as the value's.
            const auto read = [&](int col, size_t offset) {
                return outcome([&] {
                    RowToRecord(MakeTable({WithCell(row, col, text)}), 1);
                    return CurrentRecord().Int(offset);
                });
            };
            // StrToInt and StrToFloat are themselves the reference, so the error messages must
            // match as well as the values.
            EXPECT_EQ(read(3, R::MathOffset), outcome([&] { return StrToInt(text); }));
            EXPECT_EQ(read(7, R::ExamAverageOffset), outcome([&] { return StrToFloat(text); }));
        }
    }
    // The setting outlasts this test, and kValidRow needs the comma.
    SetDecimalSeparator(',');
}
