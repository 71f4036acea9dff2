/*
 * Checks SaveTable and OpenTable on real files in temporary folders. A file is a plain run of
 * 80-byte records, one for each data row; the header row is not stored, and bytes after the last
 * whole record are ignored. Both calls also work on the shared buffer CurrentRecord(), whose old
 * bytes reach the file as padding, so tests fill it before they compare bytes. Failed and
 * cancelled calls are compared with snapshots taken before them. The large tests force a thread
 * count and compare with a pass that converts one row at a time.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

#include "ApplicantRecord.h"
#include "DataFile.h"
#include "Parallel.h"
#include "SysUtils.h"
#include "TestFiles.h"
#include "Utf8Tables.h"

using testing::HasSubstr;
using R = ApplicantRecord;

namespace {

// Copies the bytes, so the result stays the same when the buffer is written again.
QByteArray Bytes(const ApplicantRecord& record) {
    return QByteArray(reinterpret_cast<const char*>(record.bytes.data()), R::Size);
}

// Builds a record without a table or RowToRecord. The texts must already be in the one-byte
// encoding; one too long for its field fails the test.
QByteArray Record(int32_t number, std::string_view name = "", std::string_view address = "") {
    ApplicantRecord r;
    r.SetInt(R::NumberOffset, number);
    EXPECT_TRUE(r.SetText(R::NameOffset, R::NameWidth, name));
    EXPECT_TRUE(r.SetText(R::AddressOffset, R::AddressWidth, address));
    return Bytes(r);
}

// Replaces an existing file. A failed ASSERT here only leaves this helper, and the calling test
// goes on.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The cells are already in the form the reader writes, so a save and an open must give the same
// strings. The second row has both integer limits, empty texts and negative numbers; the third has
// texts of the greatest length.
const std::vector<RowTexts> kRows = {
    {"1", "Иванов Иван", "Минск, ул. Ленина 1", "5", "4", "3", "4,50", "4,00", "4,25"},
    {"-2147483648", "", "", "0", "-1", "2147483647", "0,00", "-1,50", "12345,68"},
    {"3", "Абвгдеёжзийклмнопрс", "абвгдеёжзийклмнопрстуфхцчшщъыэю", "10", "10", "10", "10,00", "10,00", "10,00"},
};

class DataFileTest : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running without a folder.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString Path(const QString& name) const { return dir_.filePath(name); }

    // Each test gets a new fixture and so an empty folder, which is removed with its files
    // afterwards.
    QTemporaryDir dir_;
};

}  // namespace

// rowCount includes the header: 250 bytes hold three records and ten spare bytes, which gives four
// rows.
TEST_F(DataFileTest, RecordCountIsTheLengthDividedBy80) {
    const struct {
        int length, rowCount;
    } cases[] = {{0, 1}, {79, 1}, {80, 2}, {159, 2}, {160, 3}, {250, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        QByteArray bytes;
        for (int k = 1; bytes.size() + R::Size <= size_t(c.length); ++k) bytes += Record(k, "N");
        // Fills the rest with bytes that belong to no whole record; they must not become a row.
        bytes.append(c.length - bytes.size(), '\x5A');
        WriteFile(Path("f.dat"), bytes);

        // Starts with three data rows, so the shorter files must also remove rows.
        CellTable table = MakeTable(kRows);
        EXPECT_EQ(OpenTable(table, Path("f.dat")), c.rowCount - 1);
        ASSERT_EQ(table.RowCount(), c.rowCount);
        for (int row = 1; row < c.rowCount; ++row) EXPECT_EQ(table.Cells(0, row), std::to_string(row));
    }
}

TEST_F(DataFileTest, SaveThenOpenGivesBackTheRows) {
    // The old file is longer than the 240 bytes to be saved, so a Save that left its end in place
    // would show in the size.
    WriteFile(Path("t.dat"), QByteArray(1000, '\x77'));
    const CellTable saved = MakeTable(kRows);
    SaveTable(saved, Path("t.dat"));
    EXPECT_EQ(QFileInfo(Path("t.dat")).size(), qint64(kRows.size() * R::Size));

    // The table to be filled has a header alone, then too few rows, then too many.
    for (int rowCount : {1, 2, 11}) {
        SCOPED_TRACE(rowCount);
        CellTable opened(9, rowCount);
        for (int row = 0; row < rowCount; ++row) opened.SetCells(1, row, "old");
        // The same header texts as MakeTable writes, as RowsOf compares row 0 too and Open leaves
        // that row alone.
        for (int col = 0; col < 9; ++col) opened.SetCells(col, 0, "H" + std::to_string(col));
        EXPECT_EQ(OpenTable(opened, Path("t.dat")), int(kRows.size()));
        EXPECT_EQ(RowsOf(opened), RowsOf(saved));
    }
}

// A row that another table shares and whose number alone was then
// written (Delete row renumbers the rows a selection shows) keeps the new
// number apart from its bytes: Save writes that one.
TEST_F(DataFileTest, ARenumberedRowThatASelectionSharesIsSavedWithItsNewNumber) {
    const CellTable source = MakeTable(kRows);
    CellTable table(source);
    CellTable selection(9, 3);
    const int shown[] = {1, 3};
    // Rows 1 and 2 of the selection now show rows 1 and 3 of the table.
    selection.ShareRowsFrom(table, shown, 1);
    table.SetCells(0, 1, "71");
    table.SetCells(0, 3, "73");
    SaveTable(table, Path("r.dat"));
    CellTable opened(9, 1);
    ASSERT_EQ(OpenTable(opened, Path("r.dat")), int(kRows.size()));
    // Expected rows come from the untouched source, with just the two new numbers put in.
    std::vector<std::vector<std::string>> expected = RowsOf(source);
    expected[1][0] = "71";
    expected[3][0] = "73";
    for (int r = 1; r < opened.RowCount(); ++r) EXPECT_EQ(RowsOf(opened)[r], expected[r]) << "row " << r;
    // Writing the number in the table does not reach the row the selection shows.
    EXPECT_EQ(selection.Cells(0, 1), "1");
}

TEST_F(DataFileTest, HeaderAloneSavesAnEmptyFile) {
    // Old records must be gone after the Save, not left because there was nothing to write.
    WriteFile(Path("e.dat"), Record(1) + Record(2));
    SaveTable(MakeTable({}), Path("e.dat"));
    EXPECT_EQ(ReadAll(Path("e.dat")), QByteArray());

    CellTable table = MakeTable(kRows);
    EXPECT_EQ(OpenTable(table, Path("e.dat")), 0);
    EXPECT_EQ(RowsOf(table), RowsOf(MakeTable({})));
}

// Rows pass through the buffer in order, so bytes after a terminator come from the row before, or
// from what the buffer held before the Save.
TEST_F(DataFileTest, SavedRecordsCarryWhatTheBufferHeld) {
    CurrentRecord().bytes.fill(0xAA);
    RowTexts longName = kRows[0], shortName = kRows[0];
    longName[1] = "Абвгд";
    shortName[1] = "Аб";
    SaveTable(MakeTable({longName, shortName}), Path("s.dat"));

    const QByteArray file = ReadAll(Path("s.dat"));
    ASSERT_EQ(file.size(), 160);
    // The longer name and its zero take 6 bytes of the 20, which leaves 14 that no row writes.
    const QByteArray tail(14, '\xAA');
    // Length 6 takes in the zero that closes the literal after its five letters.
    EXPECT_EQ(file.mid(R::NameOffset, R::NameWidth), QByteArray("\xC0\xE1\xE2\xE3\xE4", 6) + tail);
    EXPECT_EQ(file.mid(R::Size + R::NameOffset, R::NameWidth), QByteArray("\xC0\xE1\x00\xE3\xE4", 6) + tail);
    // After a Save the buffer holds the last row's record.
    EXPECT_EQ(Bytes(CurrentRecord()), file.mid(R::Size));
}

TEST_F(DataFileTest, NonFiniteRealsShowAsWords) {
    QByteArray record = Record(1);
    // Floats given as bytes, low byte first: 7FC00000 is a NaN, 7F800000 is plus infinity and
    // FF800000 is minus infinity. The explicit length is needed because the literals contain
    // zeros.
    record.replace(R::CertificateOffset, 4, QByteArray("\x00\x00\xC0\x7F", 4));
    record.replace(R::ExamAverageOffset, 4, QByteArray("\x00\x00\x80\x7F", 4));
    record.replace(R::OverallAverageOffset, 4, QByteArray("\x00\x00\x80\xFF", 4));
    WriteFile(Path("n.dat"), record);

    CellTable table(9, 2);
    OpenTable(table, Path("n.dat"));
    EXPECT_EQ(table.Cells(6, 1), "NAN");
    EXPECT_EQ(table.Cells(7, 1), "INF");
    EXPECT_EQ(table.Cells(8, 1), "-INF");
}

TEST_F(DataFileTest, EveryTextByteSurvivesOpenThenSave) {
    // Texts that fill their fields leave no byte of the file insignificant,
    // so the saved file must equal the opened one; 0x98 has no letter.
    QByteArray file;
    int byte = 1;
    // Hands out the next bytes of a cycle from 1 to 255, continuing from one text to the next.
    // Zero is left out because it would end the text.
    const auto text = [&](size_t length) {
        std::string s;
        for (size_t i = 0; i < length; ++i, byte = byte % 255 + 1) s += char(byte);
        return s;
    };
    constexpr int kRecords = 6;
    // Six records hold 6 * (19 + 31) = 300 text bytes, enough for all 255 values to occur.
    static_assert(kRecords * (R::NameWidth - 1 + R::AddressWidth - 1) >= 255);
    for (int k = 0; k < kRecords; ++k) {
        const std::string name = text(R::NameWidth - 1);
        const std::string address = text(R::AddressWidth - 1);
        file += Record(k + 1, name, address);
    }
    WriteFile(Path("b.dat"), file);

    CellTable table(9, 2);
    ASSERT_EQ(OpenTable(table, Path("b.dat")), kRecords);
    SaveTable(table, Path("b2.dat"));
    EXPECT_EQ(ReadAll(Path("b2.dat")), file);
}

TEST_F(DataFileTest, UnterminatedTextIsReadToTheFieldEnd) {
    // What follows each full field is a short text or a small number, so a
    // reader that ran on would take more bytes.
    QByteArray fullName = Record(1, "", Ansi("ж"));
    // Twenty letters and no zero: the next byte is the "ж" of the address, which a reader running
    // past the field would add to the name.
    fullName.replace(R::NameOffset, R::NameWidth, QByteArray(R::NameWidth, '\xDF'));
    QByteArray fullAddress = Record(2, Ansi("Я"));
    fullAddress.replace(R::AddressOffset, R::AddressWidth, QByteArray(R::AddressWidth, '\xE6'));
    // The low byte of the mark directly after the address, so that an overrun would pick up a 5
    // instead of stopping at a zero.
    fullAddress[R::MathOffset] = 5;
    WriteFile(Path("u.dat"), fullName + fullAddress);

    CellTable table(9, 2);
    ASSERT_EQ(OpenTable(table, Path("u.dat")), 2);
    EXPECT_EQ(table.Cells(1, 1), std::string(R::NameWidth, '\xDF'));
    EXPECT_EQ(table.Cells(2, 1), Ansi("ж"));
    EXPECT_EQ(table.Cells(2, 2), std::string(R::AddressWidth, '\xE6'));
    EXPECT_EQ(table.Cells(3, 2), "5");
}

TEST_F(DataFileTest, FileThatEndsBeforeItsLengthIsAReadError) {
    // sysfs files report 4096 bytes and hold a few.
    const QString path = QStringLiteral("/sys/devices/system/cpu/online");
    // Where the file is absent its size is 0, and the test has nothing to show. A reported 4096
    // bytes promise 51 records that the read cannot deliver.
    if (QFileInfo(path).size() < qint64(R::Size)) GTEST_SKIP() << "no sysfs file of that kind here";
    CellTable table = MakeTable(kRows);
    try {
        OpenTable(table, path);
        ADD_FAILURE() << "no exception";
    } catch (const EInOutError& e) {
        EXPECT_THAT(e.Message(), HasSubstr("«" + path.toStdString() + "»: "));
    }
    // The rows are replaced only by a read that succeeds.
    EXPECT_EQ(RowsOf(table), RowsOf(MakeTable(kRows)));
}

// Failures leave the table, the folder and (for Open) the buffer as they were.
namespace {

// One failing Save or Open. The name becomes part of the test's name, so it must be unique and
// made of letters, digits or underscores. An empty spoil leaves the table valid, and target is a
// function because the temporary folder does not exist yet when the cases are listed.
struct FailureCase {
    const char* name;
    bool save;        // else Open
    bool conversion;  // EConvertError, else EInOutError
    std::function<void(CellTable&)> spoil;
    std::function<QString(const QDir&)> target;
};

// Makes GoogleTest show the case by name instead of dumping the bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class DataFileFailure : public testing::TestWithParam<FailureCase> {};

const auto kOldFile = [](const QDir& d) { return d.filePath("old.dat"); };

}  // namespace

TEST_P(DataFileFailure, ChangesNothing) {
    const FailureCase& c = GetParam();
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QDir dir(temp.path());
    WriteFile(dir.filePath("old.dat"), Record(41, Ansi("старый")) + Record(42));
    ASSERT_TRUE(dir.mkdir("folder"));
    WriteFile(dir.filePath("folder/inside.dat"), Record(43));

    // Five rows, so that a spoiled row 3 or 4 has good rows before and after it.
    CellTable table = MakeTable({kRows[0], kRows[0], kRows[0], kRows[0], kRows[0]});
    if (c.spoil) c.spoil(table);
    const QString target = c.target(dir);
    // Taken after the spoiling, which is part of the starting state.
    const auto rowsBefore = RowsOf(table);
    const auto filesBefore = Snapshot(dir.path());
    const bool targetExisted = QFileInfo::exists(target);
    CurrentRecord().bytes.fill(0x3C);

    try {
        if (c.save) SaveTable(table, target);
        else OpenTable(table, target);
        ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_TRUE(c.conversion) << e.Message();
    } catch (const EInOutError& e) {
        EXPECT_FALSE(c.conversion) << e.Message();
        const std::string named = "«" + target.toStdString() + "»: ";
        EXPECT_THAT(e.Message(), HasSubstr(named));
        // Some text must follow the quoted path: the reason for the failure.
        EXPECT_GT(e.Message().size(), e.Message().find(named) + named.size()) << "no reason given";
    }
    EXPECT_EQ(RowsOf(table), rowsBefore);
    EXPECT_EQ(Snapshot(dir.path()), filesBefore);
    EXPECT_EQ(QFileInfo::exists(target), targetExisted);
    // Left out for Save, which converts rows through the buffer before it can meet a bad one.
    if (!c.save) {
        std::array<unsigned char, R::Size> untouched;
        untouched.fill(0x3C);
        EXPECT_EQ(CurrentRecord().bytes, untouched);
    }
}

// The spoiled tables fail in conversion, with rows before the bad one already converted; the other
// cases fail at the file itself. The last lambda takes each test's suffix from the case name.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataFileFailure,
    testing::Values(
        FailureCase{"SaveEmptyNumberInRow3Of5", true, true, [](CellTable& t) { t.SetCells(0, 3, ""); }, kOldFile},
        FailureCase{"Save20ByteName", true, true,
                    [](CellTable& t) { t.SetCells(1, 4, Ansi("Абвгдеёжзийклмнопрст")); }, kOldFile},
        FailureCase{"SaveToAFolder", true, false, nullptr, [](const QDir& d) { return d.filePath("folder"); }},
        FailureCase{"SaveIntoAMissingFolder", true, false, nullptr,
                    [](const QDir& d) { return d.filePath("нет/новый.dat"); }},
        FailureCase{"SaveWhereNoFileCanBeCreated", true, false, nullptr,
                    [](const QDir&) { return QStringLiteral("/proc/kvorlin-datafile-test.dat"); }},
        FailureCase{"OpenMissingFile", false, false, nullptr,
                    [](const QDir& d) { return d.filePath("нет такого.dat"); }},
        FailureCase{"OpenAFolder", false, false, nullptr, [](const QDir& d) { return d.filePath("folder"); }}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

namespace {

// Rows whose names and addresses vary in length so that the bytes after
// each terminator come from rows far back: the longest texts (which settle
// a whole field) are rare and cluster, and some field ends are written by
// no row at all, so they keep what the buffer held before the Save.
CellTable PaddingTable(int rows, unsigned seed) {
    // A fixed seed gives the same table on each run, so a difference can be reproduced.
    std::mt19937 random(seed);
    CellTable table(9, rows + 1);
    // Without allowLongest the length stays below the limit: 0 to 18 for a name, 0 to 19 with it.
    // Bytes run from 1 to 255, as a zero would end the text early.
    const auto text = [&](size_t longest, bool allowLongest) {
        size_t length = random() % (allowLongest ? longest + 1 : longest);
        std::string t(length, ' ');
        for (char& c : t) c = char(1 + random() % 255);
        return t;
    };
    for (int row = 1; row <= rows; ++row) {
        // A 19-byte name only in the first tenth; a 31-byte address only in
        // one rows range in the middle.
        const bool longName = row < rows / 10, longAddress = row > rows / 2 && row < rows / 2 + 100;
        // Two addresses in three are limited to 12 bytes, which leaves long stretches of padding.
        // The braces evaluate from left to right, so the random numbers are drawn in a fixed
        // order.
        const std::string cells[9] = {std::to_string(row), text(19, longName), text(random() % 3 ? 12 : 31, longAddress),
                                      std::to_string(random() % 11), std::to_string(random() % 11), "7", "4,5", "1,25", "2,50"};
        // The views point into cells, which must stay alive until SetRow returns.
        const std::string_view views[9] = {cells[0], cells[1], cells[2], cells[3], cells[4], cells[5], cells[6], cells[7], cells[8]};
        table.SetRow(row, views);
    }
    return table;
}

// The file one pass through the current-record buffer gives, row after row.
QByteArray OnePass(const CellTable& table) {
    QByteArray bytes;
    // Leaves the buffer holding the last row, or the partly written failing row if RowToRecord
    // throws; the callers compare that state too.
    for (int row = 1; row < table.RowCount(); ++row) {
        RowToRecord(table, row);
        bytes += Bytes(CurrentRecord());
    }
    return bytes;
}

}  // namespace

// Several threads must give the file and the buffer of a single pass, the
// padding bytes included; a failing row must leave the buffer as a single
// pass leaves it.
TEST_F(DataFileTest, EveryThreadCountGivesTheBytesOfOnePass) {
    const CellTable table = PaddingTable(150000, 7);
    // The reference pass and each Save must start from the same fill, since some of it ends up in
    // the file.
    CurrentRecord().bytes.fill(0xAA);
    const QByteArray expected = OnePass(table);
    const ApplicantRecord after = CurrentRecord();

    for (const int threads : {1, 2, 7}) {
        SCOPED_TRACE(threads);
        ForcePartCount(threads);
        CurrentRecord().bytes.fill(0xAA);
        SaveTable(table, Path("t.dat"));
        // A plain comparison, because EXPECT_EQ would print both 12,000,000-byte arrays on a
        // mismatch.
        EXPECT_TRUE(ReadAll(Path("t.dat")) == expected) << "the file differs from one pass";
        EXPECT_EQ(Bytes(CurrentRecord()), Bytes(after));
    }

    // An empty mark far into the last range, and in the first row of the
    // second of two ranges and of the fourth of seven, where the buffer the
    // failing row leaves holds the marks and averages of the row before it,
    // which another thread converted.
    for (const int failingRow : {120001, 1 + 150000 / 2, 1 + 150000 * 3 / 7}) {
        // The computed rows are 75001, the first after half of 150000, and 64286, the first after
        // three sevenths.
        SCOPED_TRACE(failingRow);
        CellTable failing = table;
        // Column 4 follows the number, both texts and the first mark. Those fields come from the
        // failing row, and the ones from here on from the row before it.
        failing.SetCells(4, failingRow, "");
        CurrentRecord().bytes.fill(0xAA);
        std::string expectedError;
        try {
            OnePass(failing);
        } catch (const EConvertError& e) {
            expectedError = e.Message();
        }
        const ApplicantRecord afterFailure = CurrentRecord();
        // Without an error from the reference pass the comparisons below would prove nothing.
        ASSERT_FALSE(expectedError.empty());
        for (const int threads : {1, 2, 7}) {
            SCOPED_TRACE(threads);
            ForcePartCount(threads);
            CurrentRecord().bytes.fill(0xAA);
            try {
                SaveTable(failing, Path("t.dat"));
                ADD_FAILURE() << "saved a row with an empty mark";
            } catch (const EConvertError& e) {
                EXPECT_EQ(e.Message(), expectedError);
            }
            EXPECT_EQ(Bytes(CurrentRecord()), Bytes(afterFailure));
            // The file still holds the good table saved in the first half of this test.
            EXPECT_TRUE(ReadAll(Path("t.dat")) == expected) << "the failed Save changed the file";
            // No working file may remain beside it, a hidden one included.
            EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"t.dat"});
        }
    }
    // Ends the forced count, which would otherwise carry over to later tests.
    ForcePartCount(0);
}

TEST_F(DataFileTest, EveryThreadCountOpensTheRowsOfOnePass) {
    std::mt19937 random(11);
    // 150001 whole records and 17 bytes over. Random content also brings texts without a
    // terminator and unusual floats.
    QByteArray file(150001 * R::Size + 17, Qt::Uninitialized);
    for (char& c : file) c = char(random());
    WriteFile(Path("r.dat"), file);
    CellTable expected(9, 150002);
    for (int col = 0; col < 9; ++col) expected.SetCells(col, 0, "H" + std::to_string(col));  // as MakeTable's
    for (int row = 1; row <= 150001; ++row) {
        // The reference table is read through the shared buffer, one record at a time.
        std::memcpy(CurrentRecord().bytes.data(), file.constData() + (row - 1) * R::Size, R::Size);
        RecordToRow(expected, row);
    }
    for (const int threads : {1, 2, 7}) {
        SCOPED_TRACE(threads);
        ForcePartCount(threads);
        CellTable table = MakeTable(kRows);
        CurrentRecord().bytes.fill(0);
        std::vector<qint64> told;
        // The callback notes the progress and returns true to go on; false would cancel the Open.
        EXPECT_EQ(OpenTable(table, Path("r.dat"), [&](qint64 done, qint64) { return told.push_back(done), true; }), 150001);
        EXPECT_TRUE(RowsOf(table) == RowsOf(expected)) << "the table differs from one pass";
        // The last whole record starts at 150000 * 80; the 17 spare bytes must not reach the
        // buffer.
        EXPECT_EQ(Bytes(CurrentRecord()), file.mid(150000 * R::Size, R::Size));
        // Progress may not go backwards, and the last report must be the full row count.
        EXPECT_TRUE(std::is_sorted(told.begin(), told.end()) && !told.empty() && told.back() == 150001);

        // Cancelled after the first round: nothing changes.
        CellTable kept = MakeTable(kRows);
        CurrentRecord().bytes.fill(0x3C);
        EXPECT_THROW(OpenTable(kept, Path("r.dat"), [](qint64, qint64) { return false; }), ECancelled);
        EXPECT_EQ(RowsOf(kept), RowsOf(MakeTable(kRows)));
        EXPECT_EQ(Bytes(CurrentRecord()), QByteArray(R::Size, 0x3C));
    }
    ForcePartCount(0);
}
