// Arbitrary bytes as a data file. Open must read any file without a crash or
// a sanitizer report, take length / 80 records, and show texts that follow
// from the record bytes alone; every shown text must survive the conversions
// on its way to the screen and back.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "ApplicantRecord.h"
#include "CellTable.h"
#include "CodePage.h"
#include "DataFile.h"
#include "QtText.h"
#include "SysUtils.h"

namespace {

constexpr size_t kRecord = 80;

[[noreturn]] void Fail(const char* what, size_t row, int col, std::string_view got, std::string_view want = {}) {
    std::fprintf(stderr, "data file fuzz: %s at row %zu, column %d: got \"%.*s\", want \"%.*s\"\n", what, row, col,
                 int(got.size()), got.data(), int(want.size()), want.data());
    std::abort();
}

// The file lives in memory: OpenTable takes a name, and /proc/self/fd/N names
// this memfd without touching a disk.
int MemoryFile() {
    static const int fd = memfd_create("kvorlin-fuzz.dat", MFD_CLOEXEC);
    if (fd < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    return fd;
}

void PutFile(const uint8_t* data, size_t size) {
    const int fd = MemoryFile();
    if (ftruncate(fd, 0) != 0) std::abort();
    for (size_t done = 0; done < size;) {
        const ssize_t n = pwrite(fd, data + done, size - done, off_t(done));
        if (n <= 0) std::abort();
        done += size_t(n);
    }
}

// What a cell must show, worked out from the record's bytes here rather than
// through the record type.
std::string IntText(const uint8_t* p) {
    const uint32_t u = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return std::to_string(int64_t(u) - (u >> 31 ? int64_t{1} << 32 : 0));
}

std::string_view FieldText(const uint8_t* p, size_t width) {
    size_t n = 0;
    while (n < width && p[n] != 0) ++n;
    return {reinterpret_cast<const char*>(p), n};
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "-?D+,DD" or "-?D,DDDDDDDE+DD": the two forms of a finite real.
bool IsRealText(std::string_view s) {
    size_t i = s.size() > 0 && s[0] == '-' ? 1 : 0;
    const size_t first = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    const size_t whole = i - first;
    if (whole == 0 || i == s.size() || s[i] != ',') return false;
    if (whole > 1 && s[first] == '0') return false;
    const size_t point = ++i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    // A value that rounds to zero carries no sign.
    if (first == 1 && s.find_first_of("123456789") == std::string_view::npos) return false;
    if (i == s.size()) return i - point == 2 && whole <= 8;
    if (whole != 1 || i - point != 7 || s.substr(i, 2) != "E+") return false;
    i += 2;
    const size_t exponent = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    return i == s.size() && i - exponent == 2;
}

std::string RealText(const uint8_t* p) {
    uint32_t u = 0;
    std::memcpy(&u, p, 4);  // the host is little-endian, as the file is
    float f;
    std::memcpy(&f, &u, 4);
    if (std::isnan(f)) return "NAN";
    if (std::isinf(f)) return f > 0 ? "INF" : "-INF";
    return {};  // finite: the form is checked, the digits by the numbers fuzz target
}

void CheckDisplay(std::string_view cell, size_t row, int col) {
    const QString shown = ToQString(cell);
    if (shown.size() != qsizetype(cell.size())) Fail("shown text has another length", row, col, cell);
    for (QChar ch : shown)
        if (ch.unicode() == 0 || ch == QChar::ReplacementCharacter) Fail("byte shown as no character", row, col, cell);
    const auto back = ToAnsi(shown);
    if (!back || *back != cell) Fail("shown text does not type back to the same bytes", row, col, cell);
    const auto fromUtf8 = Utf8ToAnsi(AnsiToUtf8(cell));
    if (!fromUtf8 || *fromUtf8 != cell) Fail("UTF-8 round trip changed the text", row, col, cell);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SetDecimalSeparator(',');
    PutFile(data, size);
    const QString path = QStringLiteral("/proc/self/fd/%1").arg(MemoryFile());

    // A header row and two data rows that the file's records must replace.
    CellTable table(9, 3);
    for (int col = 0; col < 9; ++col) {
        table.SetCells(col, 0, "H" + std::to_string(col));
        table.SetCells(col, 1, "old");
        table.SetCells(col, 2, std::string(100, 'x'));
    }

    int count = -1;
    try {
        count = OpenTable(table, path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "data file fuzz: a readable file of %zu bytes was refused: %s\n", size, e.what());
        std::abort();
    }
    const size_t records = size / kRecord;
    if (count != int(records) || table.RowCount() != int(records) + 1 || table.ColCount() != 9) {
        std::fprintf(stderr, "data file fuzz: %zu bytes gave %d records and %d rows\n", size, count, table.RowCount());
        std::abort();
    }
    for (int col = 0; col < 9; ++col)
        if (table.CellView(col, 0) != "H" + std::to_string(col)) Fail("header changed", 0, col, table.CellView(col, 0));

    for (size_t row = 1; row <= records; ++row) {
        const uint8_t* r = data + (row - 1) * kRecord;
        const std::string want[9] = {IntText(r),      std::string(FieldText(r + 4, 20)), std::string(FieldText(r + 24, 32)),
                                     IntText(r + 56), IntText(r + 60),                   IntText(r + 64),
                                     RealText(r + 68), RealText(r + 72),                 RealText(r + 76)};
        for (int col = 0; col < 9; ++col) {
            const std::string_view cell = table.CellView(col, int(row));
            CheckDisplay(cell, row, col);
            if (col < 6 || !want[col].empty()) {
                if (cell != want[col]) Fail("cell differs from its field", row, col, cell, want[col]);
                continue;
            }
            if (!IsRealText(cell)) Fail("real text of no known form", row, col, cell);
            // A finite real that Open shows must read back, or the table could not be saved again.
            try {
                (void)StrToFloat(cell);
            } catch (const Exception&) {
                Fail("shown real does not read back", row, col, cell);
            }
        }
    }
    // After Open the buffer holds the last record read.
    if (records > 0 && std::memcmp(CurrentRecord().bytes.data(), data + (records - 1) * kRecord, kRecord) != 0)
        Fail("buffer does not hold the last record", records, -1, {});
    return 0;
}
