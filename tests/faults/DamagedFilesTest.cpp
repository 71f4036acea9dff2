// Damaged data files, and files from other writers: each opens, and every
// cell shows a text that follows from its record's bytes alone.
#include <QAbstractItemModel>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>

#include "DataFile.h"
#include "Faults.h"
#include "MainWindow.h"
#include "QtText.h"

namespace {

const QString kRead = QStringLiteral("Данные успешно прочитаны из файла!");

struct Cell {
    int row, col;
    std::string text;  // Windows-1251 bytes
};

// The file is a function, so its bytes are made when the case runs and not at program start. The
// name becomes part of the test's name, where GoogleTest accepts only letters, digits and
// underscores and wants no duplicates.
struct Damaged {
    const char* name;
    std::function<QByteArray()> file;
    int records;
    std::vector<Cell> cells;  // texts these cells must show
};

void PrintTo(const Damaged& c, std::ostream* os) { *os << c.name; }

QByteArray Repeat(char c, int n) { return QByteArray(n, c); }

// Every byte from 1 to 255 once, over the name and address fields of six records.
QByteArray EveryByte() {
    QByteArray file;
    int byte = 1;
    // Each text is one byte shorter than its field, leaving room for a terminator. A record takes
    // 19 + 31 = 50 values, so record 5 starts at 4 × 50 + 1 = 201, or 0xC9. In record 6 the count
    // passes 255 and goes on from 1, because a zero would end the text.
    for (int k = 0; k < 6; ++k) {
        RecordBytes r{.number = k + 1};
        for (int i = 0; i < 19; ++i, byte = byte % 255 + 1) r.name += char(byte);
        for (int i = 0; i < 31; ++i, byte = byte % 255 + 1) r.address += char(byte);
        file += r.Bytes();
    }
    return file;
}

// One record per row; its three bit patterns land in columns 6, 7 and 8. Bits rather than floats
// keep each NaN exactly as written.
QByteArray Reals(std::initializer_list<std::array<uint32_t, 3>> rows) {
    QByteArray file;
    int n = 1;
    for (const auto& bits : rows)
        file += RecordBytes{.number = n++, .certificate = bits[0], .examAverage = bits[1], .overallAverage = bits[2]}.Bytes();
    return file;
}

QByteArray RandomRecords(int count) {
    // The fixed seed gives the same bytes on every run, so a failing row can be found again.
    std::mt19937_64 random(20240613);
    QByteArray file(qsizetype(count) * 80, Qt::Uninitialized);
    for (qsizetype i = 0; i < file.size(); i += 8) {
        const uint64_t v = random();
        std::memcpy(file.data() + i, &v, 8);
    }
    return file;
}

const Damaged kDamaged[] = {
    {"TextsWithoutATerminator",
     [] {
         // The name fills all 20 bytes and the address all 32, so neither ends in a zero. Reading
         // past the name would pick up 0xC7 from the address, and past the address the 5 of math.
         RecordBytes full{.number = 1, .name = Repeat('\xC6', 20), .address = Repeat('\xC7', 32), .math = 5};
         RecordBytes next{.number = 2, .name = "\xDF", .address = "\xDE"};
         return full.Bytes() + next.Bytes();
     },
     2,
     {{1, 1, std::string(20, '\xC6')}, {1, 2, std::string(32, '\xC7')}, {1, 3, "5"}, {2, 1, "\xDF"}, {2, 2, "\xDE"}}},
    {"EveryByteValueInTexts", EveryByte, 6,
     {{1, 1, "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10\x11\x12\x13"},
      {5, 1, "\xC9\xCA\xCB\xCC\xCD\xCE\xCF\xD0\xD1\xD2\xD3\xD4\xD5\xD6\xD7\xD8\xD9\xDA\xDB"}}},
    {"ZeroByteEndsATextEarly",
     [] { return RecordBytes{.number = 1, .name = QByteArray("\xC0\xE1\0\xE2\xE3", 5), .address = QByteArray("\0\xCB", 2)}.Bytes(); },
     1, {{1, 1, "\xC0\xE1"}, {1, 2, ""}}},
    {"NonFiniteAndSubnormalReals",
     [] {
         // The last row sits on the switch of notation: 99999992 is the largest float below 1e8
         // and still fits eight whole digits, while 1e8 needs nine and is shown with an exponent.
         return Reals({{0x7FC00000, 0xFFC00000, 0x7F800001},   // quiet, negative and signalling NaN
                       {0x7F800000, 0xFF800000, 0x00000001},   // infinities, the least subnormal
                       {0x80000001, 0x007FFFFF, 0x80000000},   // negative subnormal, the largest one, -0
                       {0x7F7FFFFF, 0xFF7FFFFF, 0x00800000},   // the largest floats, the least normal
                       // -2.675f is -2.67499995...: rounded once, "-2,67"
                       {FloatBits(1e8f), FloatBits(99999992.0f), FloatBits(-2.675f)}});
     },
     5,
     {{1, 6, "NAN"}, {1, 7, "NAN"}, {1, 8, "NAN"},
      {2, 6, "INF"}, {2, 7, "-INF"}, {2, 8, "0,00"},
      {3, 6, "0,00"}, {3, 7, "0,00"}, {3, 8, "0,00"},
      {4, 6, "3,4028235E+38"}, {4, 7, "-3,4028235E+38"}, {4, 8, "0,00"},
      {5, 6, "1,0000000E+08"}, {5, 7, "99999992,00"}, {5, 8, "-2,67"}}},
    {"NegativeAndExtremeIntegers",
     [] {
         return RecordBytes{.number = INT_MIN, .math = INT_MAX, .physics = -1, .language = 0}.Bytes() +
                RecordBytes{.number = -INT_MAX, .math = -100, .physics = 1000000, .language = INT_MIN}.Bytes();
     },
     2,
     {{1, 0, "-2147483648"}, {1, 3, "2147483647"}, {1, 4, "-1"}, {1, 5, "0"},
      {2, 0, "-2147483647"}, {2, 3, "-100"}, {2, 4, "1000000"}, {2, 5, "-2147483648"}}},
    {"LengthThatIsNoMultipleOf80",
     [] {
         // 3 × 80 + 79 = 319 bytes: the tail is the longest that still makes no record, and it
         // must not appear as a fourth row.
         return RecordBytes{.number = 1}.Bytes() + RecordBytes{.number = 2}.Bytes() + RecordBytes{.number = 3}.Bytes() +
                Repeat('\x33', 79);
     },
     3, {{3, 0, "3"}, {3, 1, ""}}},
    {"EmptyFile", [] { return QByteArray(); }, 0, {}},
    {"MillionRecordsOfRandomBytes", [] { return RandomRecords(1000000); }, 1000000, {}},
};

// What every cell of a record must show, from its bytes.
std::string IntText(const char* p) {
    int32_t v;
    std::memcpy(&v, p, 4);  // the host is little-endian, as the file is
    return std::to_string(v);
}

// strnlen stops at the field's width, so a text without a zero byte gives all its bytes and no
// more.
std::string FieldText(const char* p, size_t width) { return std::string(p, strnlen(p, width)); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "-?D+,DD" (at most 8 whole digits, no leading zero) or "-?D,DDDDDDDE+DD";
// a value that rounds to zero has no sign.
bool IsRealText(std::string_view s) {
    // Tested before the sign is dropped, after which it would pass as 0,00.
    if (s == "-0,00") return false;
    if (!s.empty() && s[0] == '-') s.remove_prefix(1);
    const auto digits = [&s](size_t from, size_t n) {
        if (s.size() < from + n) return false;
        for (size_t i = from; i < from + n; ++i)
            if (!IsDigit(s[i])) return false;
        return true;
    };
    const size_t comma = s.find(',');
    if (comma == std::string_view::npos || comma == 0 || comma > 8 || !digits(0, comma)) return false;
    // 12,34 has its comma at 2 and a length of 5. A leading zero is accepted only as the sole
    // whole digit, as in 0,05.
    if (s.size() == comma + 3) return digits(comma + 1, 2) && (comma == 1 || s[0] != '0');
    // 3,4028235E+38 has 13 characters: seven decimals from 2, E+ at 9, the exponent from 11. The
    // length is tested before substr, which throws when its start lies past the end.
    return comma == 1 && s[0] != '0' && s.size() == 13 && digits(2, 7) && s.substr(9, 2) == "E+" && digits(11, 2);
}

class DamagedFiles : public testing::TestWithParam<Damaged> {};

}  // namespace

TEST_P(DamagedFiles, OpenAndShowDefinedTexts) {
    const Damaged& c = GetParam();
    QTemporaryDir temp;
    const QString path = temp.filePath("damaged.dat");
    const QByteArray file = c.file();
    WriteAll(path, file);

    CellTable table(9, 1);
    for (int col = 0; col < 9; ++col) table.SetCells(col, 0, "H" + std::to_string(col));
    // Five older rows give Open something to replace: after EmptyFile only the header row may be
    // left.
    FillValidRows(table, 5);
    ASSERT_EQ(OpenTable(table, path), c.records);
    ASSERT_EQ(table.RowCount(), c.records + 1);
    EXPECT_EQ(table.CellView(1, 0), "H1");

    for (const Cell& cell : c.cells)
        EXPECT_EQ(table.CellView(cell.col, cell.row), cell.text) << "row " << cell.row << ", column " << cell.col;

    // Every cell of every row, whatever its bytes.
    int wrong = 0;
    // The limit is tested once per row, so a wholly wrong table ends the loop after a few rows
    // instead of reporting millions of failures.
    for (int row = 1; row <= c.records && wrong < 10; ++row) {
        const char* r = file.constData() + qsizetype(row - 1) * 80;
        // The expected texts are taken from the file's bytes, not through the program's own
        // reader: number at 0, texts at 4 and 24, marks at 56, 60 and 64.
        const std::string want[6] = {IntText(r), FieldText(r + 4, 20), FieldText(r + 24, 32),
                                     IntText(r + 56), IntText(r + 60), IntText(r + 64)};
        for (int col = 0; col < 9; ++col) {
            const std::string_view shown = table.CellView(col, row);
            bool ok;
            if (col < 6) {
                ok = shown == want[col];
            } else {
                float f;
                std::memcpy(&f, r + 68 + 4 * (col - 6), 4);
                // Column 7, for example, was read from 68 + 4 × 1 = 72. Finite values are checked
                // for their shape only; the cells listed with a case pin exact texts.
                ok = std::isnan(f) ? shown == "NAN" : std::isinf(f) ? shown == (f > 0 ? "INF" : "-INF")
                                                                    : IsRealText(shown);
            }
            if (col == 1 || col == 2) {
                // On its way to the screen and back a text keeps every byte.
                const QString onScreen = ToQString(shown);
                ok = ok && !onScreen.contains(QChar::ReplacementCharacter) && ToAnsi(onScreen) == AnsiString(shown);
            }
            if (!ok) {
                ADD_FAILURE() << "row " << row << ", column " << col << " shows \"" << shown << "\"";
                ++wrong;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedFiles, testing::ValuesIn(kDamaged),
                         [](const testing::TestParamInfo<Damaged>& info) { return std::string(info.param.name); });

TEST(DamagedFileInTheWindow, MillionRandomRecordsAreShown) {
    QTemporaryDir temp;
    const QString path = temp.filePath("случайный.dat");
    const QByteArray file = RandomRecords(1000000);
    WriteAll(path, file);
    MainWindow w;
    w.nextFile = path;
    MainWindow::Choose(Form1->N4);
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0].text, kRead);
    QAbstractItemModel* model = Form1->StringGrid1->model();
    // The model leaves out the header row that the table's RowCount includes, so model row 0 is
    // record 1.
    ASSERT_EQ(model->rowCount(), 1000000);
    for (int row : {1, 500000, 1000000}) {
        const char* r = file.constData() + qsizetype(row - 1) * 80;
        // Column 0 is the row header; the model's columns start at the name.
        EXPECT_EQ(model->headerData(row - 1, Qt::Vertical).toString(), QString::fromStdString(IntText(r)));
        EXPECT_EQ(model->data(model->index(row - 1, 0)).toString(), ToQString(FieldText(r + 4, 20)));
        // Model column 2 is table column 3, the mark at offset 56.
        EXPECT_EQ(model->data(model->index(row - 1, 2)).toString(), QString::fromStdString(IntText(r + 56)));
    }
}
