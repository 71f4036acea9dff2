// The input as a sequence of what a user does: cell edits, typing into the
// two fields, Add row, Delete row, Compute, the two searches, Ranking, New,
// Save and Open in a folder of its own. Each step runs on the program's
// tables through the functions the window's handlers call, and on a plain
// model of the same commands (vectors of texts, every command done the slow,
// literal way the program documents it); after every step both tables, the
// count label, the current-record buffer, the saved files and any error must
// agree. A step can also add tens of thousands of rows at once, so that
// Compute, the searches, the ranking, Save and Open split their work between
// threads.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ApplicantRecord.h"
#include "Averages.h"
#include "CellTable.h"
#include "CodePage.h"
#include "DataFile.h"
#include "Ranking.h"
#include "Selections.h"
#include "SysUtils.h"
#include "TableRows.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;
using Record = std::array<unsigned char, 80>;
constexpr int kCols = 9;
constexpr int kMaxRows = 70000;  // two parts of every split over the rows, four file threads

std::string Shown(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        char hex[8];
        std::snprintf(hex, sizeof hex, c >= 0x20 && c < 0x7F && c != '\\' ? "%c" : "\\x%02X", c);
        out += hex;
    }
    return out;
}

int gStep = 0;
const char* gCommand = "";

[[noreturn]] void Fail(const std::string& what, std::string_view got = {}, std::string_view want = {}) {
    std::fprintf(stderr, "commands fuzz: step %d (%s): %s\n  got:  \"%s\"\n  want: \"%s\"\n", gStep, gCommand,
                 what.c_str(), Shown(got).c_str(), Shown(want).c_str());
    std::abort();
}

// ---------------------------------------------------------------- the input

struct Input {
    const uint8_t* p;
    size_t n;
    bool Done() const { return n == 0; }
    unsigned Byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    unsigned U16() { return Byte() << 8 | Byte(); }
    unsigned U24() { return U16() << 8 | Byte(); }
    uint32_t U32() { return U16() << 16 | U16(); }
};

AnsiString A(std::string_view utf8) { return Ansi(utf8); }

// Texts a user would type, and those that nearly convert.
const std::vector<std::string>& Typed() {
    static const std::vector<std::string> texts = {
        "", "0", "5", "-4", "05", " 7 ", "+3", "2147483647", "-2147483648", "2147483648", "1 0", "x", "7,5", "8,45",
        "4,35", "7.5", "6,9999999", "7,0", "7", "-0", "1E3", "3,4E38", "3,5E38", "1,5E-45", ",5", "5,", "8,00",
        "10,00", "9,50", A("Лида"), A("г. Лида, ул. Мира, 3"), A("Лидаково"), A("г. ЛИДА"), A("лида"), A("Иванов"),
        A("Иван"), A("Иван Петрович"), A("Ёлкин"), A("Абрамов"), A("Яковлев"), A("абрамов"),
        std::string(19, 'N'), std::string(20, 'N'), std::string(31, 'a'), std::string(32, 'a')};
    return texts;
}

// A text: raw bytes of any value and length, a typed one, or the text of
// an integer or a float taken from the input's bits.
std::string TextFrom(Input& in) {
    const unsigned kind = in.Byte();
    if (kind < 0x80) {
        std::string s(kind % 48, '\0');
        for (char& c : s) c = char(in.Byte());
        return s;
    }
    if (kind < 0xE0) return Typed()[in.Byte() % Typed().size()];
    const uint32_t bits = in.U32();
    if (kind < 0xF0) return IntToStr(int32_t(bits));
    return FloatToStrF(std::bit_cast<float>(bits), ffFixed, 8, 2);
}

uint64_t Mix(uint64_t x) {  // splitmix64's finaliser
    x += 0x9E3779B97F4A7C15u;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    return x ^ (x >> 31);
}

// Row `row` of a batch of generated applicants; `flavour` picks which kinds
// of text may appear (long names, wrapping marks, averages typed in, texts
// that do not convert).
std::vector<std::string> Generated(uint64_t seed, unsigned flavour, int row) {
    static const std::vector<std::string> names = {"", A("Иванов"), A("Иван"), A("Иванов Иван"), A("Ёлкин"),
                                                   A("абрамов"), std::string(19, 'N'), "Z"};
    static const std::vector<std::string> addresses = {A("г. Лида"), A("Минск"), A("Лидаково"), "", std::string(31, 'a')};
    static const std::vector<std::string> reals = {"7,5", "8,45", "4,35", "6", "10", "6,9999999", "-3,25", "9,05"};
    const uint64_t h = Mix(seed * 1000003u + uint64_t(row));
    std::vector<std::string> r(kCols);
    r[0] = IntToStr(row);
    r[1] = (flavour & 1) && h % 97 == 0 ? std::string(20, 'L') : names[(h >> 8) % names.size()];
    r[2] = (flavour & 1) && h % 89 == 0 ? std::string(32, 'L') : addresses[(h >> 12) % addresses.size()];
    for (int c = 3; c <= 5; ++c) r[c] = IntToStr(int((h >> (16 + 4 * c)) % 11));
    if ((flavour & 2) && h % 5 == 0) r[3] = "2147483647";
    r[6] = reals[(h >> 40) % reals.size()];
    if (flavour & 4) {
        r[7] = reals[(h >> 44) % reals.size()];
        r[8] = reals[(h >> 48) % reals.size()];
    }
    static const unsigned everyNth[4] = {1009, 61, 7, 2};
    if ((flavour & 8) && h % everyNth[(flavour >> 4) & 3] == 0) r[3 + (h >> 52) % 6] = "7.5";
    return r;
}

// ---------------------------------------------------------------- the model

std::string Real(float v) { return FloatToStrF(v, ffFixed, 8, 2); }

struct Outcome {
    enum Kind { None, Convert, InOut, Cancelled } kind = None;
    std::string message;
};

const char* KindName(Outcome::Kind k) {
    static const char* names[] = {"no error", "EConvertError", "EInOutError", "ECancelled"};
    return names[k];
}

// Rows from 1 on in place by the exchange sort of the commands: rows i and
// i + 1 change places while after(key of i, key of i + 1), until a pass
// makes no exchange; `keys` holds the key of each row. Below a few hundred
// rows the bubble sort itself; above it, the standard stable sort, which
// gives the same order and takes no minutes.
template <typename Key, typename After>
void BubbleSort(Rows& t, std::vector<Key> keys, After after) {
    if (t.size() <= 300) {
        for (bool exchanged = true; exchanged;) {
            exchanged = false;
            for (size_t i = 1; i + 1 < t.size(); ++i)
                if (after(keys[i], keys[i + 1])) {
                    std::swap(t[i], t[i + 1]);
                    std::swap(keys[i], keys[i + 1]);
                    exchanged = true;
                }
        }
        return;
    }
    std::vector<size_t> order(t.size() - 1);
    for (size_t i = 0; i < order.size(); ++i) order[i] = i + 1;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return after(keys[b], keys[a]); });
    Rows sorted(1);
    sorted[0] = std::move(t[0]);
    for (size_t i : order) sorted.push_back(std::move(t[i]));
    t = std::move(sorted);
}

struct Model {
    Rows applicants, selection;
    std::string label;
    Record buffer{};
    std::vector<int> hasFile;           // per name: 0 none, 1 present
    std::vector<std::string> fileBytes;  // per name

    Model() {
        for (Rows* t : {&applicants, &selection}) {
            t->assign(2, std::vector<std::string>(kCols));
            for (int c = 0; c < kCols; ++c) (*t)[0][c] = "H" + std::to_string(c);
            (*t)[1][0] = "1";
        }
    }

    static void Resize(Rows& t, size_t rows) { t.resize(rows, std::vector<std::string>(kCols)); }

    Outcome Compute() {
        for (size_t r = 1; r < applicants.size(); ++r) {
            auto& row = applicants[r];
            int32_t marks[3];
            float certificate;
            try {
                for (int c = 0; c < 3; ++c) marks[c] = StrToInt(row[3 + c]);
                certificate = StrToFloat(row[6]);
            } catch (const EConvertError& e) {
                return {Outcome::Convert, e.Message()};
            }
            const int32_t sum = int32_t(uint32_t(marks[0]) + uint32_t(marks[1]) + uint32_t(marks[2]));
            const float exam = float(sum / 3);
            row[7] = Real(exam);
            row[8] = Real((certificate + exam) * 0.5f);
        }
        return {};
    }

    void ResetSelection() {
        selection.resize(2);
        selection[1].assign(kCols, "");
    }

    template <typename Test>
    Outcome CopyRows(Test selected, int& count) {
        count = 0;
        for (size_t r = 1; r < applicants.size(); ++r) {
            try {
                if (!selected(applicants[r])) continue;
            } catch (const EConvertError& e) {
                return {Outcome::Convert, e.Message()};
            }
            ++count;
            Resize(selection, size_t(count) + 1);
            selection[size_t(count)] = applicants[r];
        }
        return {};
    }

    void CitySearch(const std::string& city) {
        ResetSelection();
        int count = 0;
        CopyRows([&](const auto& row) { return !city.empty() && row[2].find(city) != std::string::npos; }, count);
        label = std::to_string(count);
    }

    Outcome ExamSearch(float threshold) {
        ResetSelection();
        int count = 0;
        if (Outcome o = CopyRows([&](const auto& row) { return StrToFloat(row[7]) >= threshold; }, count); o.kind)
            return o;
        std::vector<std::string> names;
        for (const auto& row : selection) names.push_back(row[1]);
        // Byte by byte on the unsigned codes, a prefix before the longer name.
        BubbleSort(selection, names, [](const std::string& a, const std::string& b) {
            return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(),
                                                [](char x, char y) { return uint8_t(x) < uint8_t(y); });
        });
        label = std::to_string(count);
        return {};
    }

    Outcome Ranking() {
        const size_t n = applicants.size() - 1;
        if (n <= 1) return {};
        // The first pass as it is, converting both keys at every comparison:
        // it is where a text that does not convert stops the sort.
        for (size_t i = 1; i < n; ++i) {
            float a, b;
            try {
                a = StrToFloat(applicants[i][8]);
                b = StrToFloat(applicants[i + 1][8]);
            } catch (const EConvertError& e) {
                return {Outcome::Convert, e.Message()};
            }
            if (a < b) std::swap(applicants[i], applicants[i + 1]);
        }
        // Every key converted in that pass; the passes after it cannot fail.
        std::vector<float> keys(applicants.size());
        for (size_t i = 1; i < applicants.size(); ++i) keys[i] = StrToFloat(applicants[i][8]);
        BubbleSort(applicants, keys, [](float a, float b) { return a < b; });
        return {};
    }

    void New() {
        for (Rows* t : {&applicants, &selection}) {
            Resize(*t, 2);
            for (int c = 1; c < kCols; ++c) (*t)[1][c] = "";
        }
    }

    void AddRow() {
        const size_t n = applicants.size();
        Resize(applicants, n + 1);
        applicants[n][0] = std::to_string(n);
    }

    void DeleteRow(size_t current) {
        if (applicants.size() <= 2) return;
        size_t r = current;
        for (; r < applicants.size() - 1; ++r) {
            applicants[r][0] = std::to_string(r);
            for (int c = 1; c < kCols; ++c) applicants[r][c] = applicants[r + 1][c];
        }
        applicants.pop_back();
    }

    static void PutInt(Record& rec, size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) rec[at + size_t(k)] = uint8_t(v >> (8 * k));
    }
    static uint32_t GetInt(const Record& rec, size_t at) {
        return uint32_t(rec[at]) | uint32_t(rec[at + 1]) << 8 | uint32_t(rec[at + 2]) << 16 | uint32_t(rec[at + 3]) << 24;
    }
    static void PutText(Record& rec, size_t at, size_t width, const std::string& text) {
        if (text.size() >= width) throw EConvertError("too long");
        std::copy(text.begin(), text.end(), rec.begin() + long(at));
        rec[at + text.size()] = 0;
    }
    static std::string GetText(const Record& rec, size_t at, size_t width) {
        size_t n = 0;
        while (n < width && rec[at + n] != 0) ++n;
        return std::string(reinterpret_cast<const char*>(&rec[at]), n);
    }

    // The row's fields into the record, in file order, each as its cell converts.
    static void RowToRecord(const std::vector<std::string>& row, Record& rec) {
        PutInt(rec, 0, uint32_t(StrToInt(row[0])));
        PutText(rec, 4, 20, row[1]);
        PutText(rec, 24, 32, row[2]);
        for (int c = 3; c <= 5; ++c) PutInt(rec, 56 + 4 * size_t(c - 3), uint32_t(StrToInt(row[size_t(c)])));
        for (int c = 6; c <= 8; ++c)
            PutInt(rec, 68 + 4 * size_t(c - 6), std::bit_cast<uint32_t>(StrToFloat(row[size_t(c)])));
    }

    static std::vector<std::string> RecordToRow(const Record& rec) {
        std::vector<std::string> row(kCols);
        row[0] = std::to_string(int32_t(GetInt(rec, 0)));
        row[1] = GetText(rec, 4, 20);
        row[2] = GetText(rec, 24, 32);
        for (int c = 3; c <= 5; ++c) row[size_t(c)] = std::to_string(int32_t(GetInt(rec, 56 + 4 * size_t(c - 3))));
        for (int c = 6; c <= 8; ++c) row[size_t(c)] = Real(std::bit_cast<float>(GetInt(rec, 68 + 4 * size_t(c - 6))));
        return row;
    }

    // Save after its Compute: every row through the buffer; the file takes
    // the records only when all rows converted.
    Outcome Save(int name) {
        std::string bytes;
        for (size_t r = 1; r < applicants.size(); ++r) {
            try {
                RowToRecord(applicants[r], buffer);
            } catch (const EConvertError&) {
                return {Outcome::Convert, {}};
            }
            bytes.append(reinterpret_cast<const char*>(buffer.data()), buffer.size());
        }
        hasFile[size_t(name)] = 1;
        fileBytes[size_t(name)] = std::move(bytes);
        return {};
    }

    Outcome Open(int name, bool cancel) {
        if (!hasFile[size_t(name)]) return {Outcome::InOut, {}};
        const std::string& bytes = fileBytes[size_t(name)];
        const size_t count = bytes.size() / 80;
        if (cancel && count > 0) return {Outcome::Cancelled, {}};
        Resize(applicants, count + 1);
        for (size_t i = 0; i < count; ++i) {
            std::memcpy(buffer.data(), bytes.data() + i * 80, 80);
            applicants[i + 1] = RecordToRow(buffer);
        }
        return {};
    }
};

// ---------------------------------------------------------------- checks

void SameTable(const char* which, const CellTable& got, const Rows& want) {
    if (got.RowCount() != int(want.size()) || got.ColCount() != kCols)
        Fail(std::string(which) + ": row count " + std::to_string(got.RowCount()) + ", want " +
             std::to_string(want.size()));
    std::string_view cells[kCols];
    for (int r = 0; r < got.RowCount(); ++r) {
        got.RowCells(r, cells);
        for (int c = 0; c < kCols; ++c)
            if (cells[c] != want[size_t(r)][size_t(c)])
                Fail(std::string(which) + ": cell (" + std::to_string(c) + ", " + std::to_string(r) + ")", cells[c],
                     want[size_t(r)][size_t(c)]);
    }
}

// The view is told of every row that changed and still exists.
void ToldOfChanges(const char* which, CellTable& got, const Rows& before, const Rows& after) {
    const CellTable::Changes changes = got.TakeChanges();
    const size_t kept = std::min(before.size(), after.size());
    for (size_t r = 0; r < kept; ++r) {
        if (before[r] == after[r]) continue;
        if (changes.firstRow < 0 || int(r) < changes.firstRow || int(r) > changes.lastRow)
            Fail(std::string(which) + ": row " + std::to_string(r) + " changed, but the view was told of rows " +
                 std::to_string(changes.firstRow) + " .. " + std::to_string(changes.lastRow));
    }
}

template <typename Command>
Outcome Run(Command command) {
    try {
        command();
    } catch (const ECancelled&) {
        return {Outcome::Cancelled, {}};
    } catch (const EConvertError& e) {
        return {Outcome::Convert, e.Message()};
    } catch (const EInOutError& e) {
        return {Outcome::InOut, e.Message()};
    } catch (const std::exception& e) {
        Fail(std::string("unexpected exception: ") + e.what());
    }
    return {};
}

// `messages`: the model's message is the program's own (the same conversion
// failed on the same text).
void SameOutcome(const Outcome& got, const Outcome& want, bool messages) {
    if (got.kind != want.kind) Fail(std::string(KindName(got.kind)) + " where " + KindName(want.kind) + " was due", got.message);
    if (messages && got.message != want.message) Fail("another error message", got.message, want.message);
}

// ---------------------------------------------------------------- files

void RemoveFolder();

std::string Folder() {
    // Never destroyed: the clean-up at exit still needs it.
    static const std::string& folder = *new std::string([] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kvorlin-commands-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::atexit(RemoveFolder);
        return pattern;
    }());
    return folder;
}

const std::vector<std::string>& FileNames() {
    static const std::vector<std::string> names = {"a.dat", "Список абитуриентов.dat", std::string(200, 'f') + ".dat"};
    return names;
}

std::set<std::string> FolderEntries() {
    std::set<std::string> names;
    if (DIR* d = opendir(Folder().c_str())) {
        while (const dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

void EmptyFolder() {
    for (const std::string& name : FolderEntries()) unlink((Folder() + "/" + name).c_str());
}

void RemoveFolder() {
    EmptyFolder();
    rmdir(Folder().c_str());
}

QString PathOf(int name) { return QString::fromStdString(Folder() + "/" + FileNames()[size_t(name)]); }

std::string FileBytes(int name) {
    std::ifstream f(Folder() + "/" + FileNames()[size_t(name)], std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void SameFiles(const Model& m) {
    std::set<std::string> want;
    for (size_t k = 0; k < FileNames().size(); ++k)
        if (m.hasFile[k]) want.insert(FileNames()[k]);
    if (FolderEntries() != want) {
        std::string got;
        for (const std::string& n : FolderEntries()) got += n + " ";
        Fail("the folder holds other files", got);
    }
    for (size_t k = 0; k < FileNames().size(); ++k) {
        if (!m.hasFile[k]) continue;
        const std::string got = FileBytes(int(k)), &want = m.fileBytes[k];
        if (got == want) continue;
        const size_t at = size_t(std::mismatch(got.begin(), got.begin() + long(std::min(got.size(), want.size())),
                                               want.begin()).first - got.begin()) / 80 * 80;
        Fail("file " + FileNames()[k] + ": " + std::to_string(got.size()) + " bytes, want " +
                 std::to_string(want.size()) + "; record " + std::to_string(at / 80 + 1) + " differs",
             std::string_view(got).substr(std::min(at, got.size()), 80),
             std::string_view(want).substr(std::min(at, want.size()), 80));
    }
}

void WriteRawFile(int name, const std::string& bytes) {
    std::ofstream f(Folder() + "/" + FileNames()[size_t(name)], std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    if (!f) Fail("could not write a file for Open");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SetDecimalSeparator(',');
    EmptyFolder();
    CurrentRecord() = ApplicantRecord{};

    Model m;
    m.hasFile.assign(FileNames().size(), 0);
    m.fileBytes.assign(FileNames().size(), {});
    CellTable applicants(kCols, 2), selection(kCols, 2);
    for (CellTable* t : {&applicants, &selection}) {
        for (int c = 0; c < kCols; ++c) t->SetCells(c, 0, "H" + std::to_string(c));
        t->SetCells(0, 1, "1");
        t->TakeChanges();
    }
    std::string city, threshold = "7,0", label;

    gStep = 0;
    Input in{data, size};
    // Steps on a large table cost more of the budget: a few commands after a
    // batch of rows show what the splits do, and keep a run short.
    for (int budget = 48; !in.Done() && budget > 0; ++gStep, budget -= applicants.RowCount() > 2000 ? 16 : 1) {
        // Snapshots for the view's change check, on tables small enough to copy.
        const bool watch = m.applicants.size() <= 2000;
        const Rows before = watch ? m.applicants : Rows{}, selectionBefore = watch ? m.selection : Rows{};
        const int rows = applicants.RowCount();
        Outcome got, want;
        bool messages = true;
        switch (in.Byte() % 14) {
            case 0: {
                gCommand = "cell edit";
                if (rows < 2) break;
                const int row = 1 + int(in.U24() % unsigned(rows - 1)), col = int(in.Byte() % kCols);
                const std::string text = TextFrom(in);
                applicants.SetCells(col, row, text);
                m.applicants[size_t(row)][size_t(col)] = text;
                break;
            }
            case 1:
                gCommand = "type into the city field";
                city = TextFrom(in);
                break;
            case 2:
                gCommand = "type into the threshold field";
                threshold = TextFrom(in);
                break;
            case 3:
                gCommand = "Add row";
                AddRow(applicants);
                m.AddRow();
                break;
            case 4: {
                gCommand = "Delete row";
                const int current = rows < 2 ? 1 : 1 + int(in.U24() % unsigned(rows - 1));
                DeleteRow(applicants, current);
                m.DeleteRow(size_t(current));
                break;
            }
            case 5:
                gCommand = "Compute";
                got = Run([&] { ComputeAverages(applicants); });
                want = m.Compute();
                break;
            case 6:
                // The handler: read the city, empty the threshold, search, show the count.
                gCommand = "City search";
                threshold.clear();
                got = Run([&] { label = IntToStr(SelectByCity(applicants, selection, city)); });
                m.CitySearch(city);
                break;
            case 7: {
                gCommand = "Exam-average search";
                float value = 0;
                want = got = Run([&] { value = StrToFloat(threshold); });
                if (got.kind) break;
                city.clear();
                got = Run([&] { label = IntToStr(SelectByExamAverage(applicants, selection, value)); });
                want = m.ExamSearch(value);
                break;
            }
            case 8:
                gCommand = "Ranking";
                got = Run([&] { RankByOverallAverage(applicants); });
                want = m.Ranking();
                break;
            case 9:
                gCommand = "New";
                NewTables(applicants, selection);
                m.New();
                break;
            case 10: {
                // The handler: Compute, then the file; a failure anywhere is one message.
                gCommand = "Save";
                const int name = int(in.Byte() % FileNames().size());
                const unsigned how = in.Byte();
                SetFileThreads(int(how % 5));
                got = Run([&] { ComputeAverages(applicants); });
                want = m.Compute();
                if (got.kind == Outcome::None && want.kind == Outcome::None) {
                    messages = false;
                    const FileProgress going_on = [](qint64, qint64) { return true; };
                    got = Run([&] { SaveTable(applicants, PathOf(name), how & 8 ? going_on : FileProgress{}); });
                    want = m.Save(name);
                }
                SameOutcome(got, want, messages);
                SameFiles(m);
                break;
            }
            case 11: {
                gCommand = "Open";
                const int name = int(in.Byte() % FileNames().size());
                SetFileThreads(int(in.Byte() % 5));
                // Cancelled once this many 256ths of the records are read.
                const unsigned cancelAt = in.Byte() % 4 == 0 ? 1 + in.Byte() : 0;
                const FileProgress progress = [cancelAt](qint64 done, qint64 total) {
                    return cancelAt == 0 || done * 256 < total * qint64(cancelAt);
                };
                got = Run([&] { OpenTable(applicants, PathOf(name), progress); });
                want = m.Open(name, cancelAt != 0);
                messages = false;
                break;
            }
            case 12: {
                // A batch of rows appended, or put in place of the data rows
                // (flavour 0x40), as typing or a large Open gives.
                gCommand = "many rows";
                // Mostly a few rows; now and then enough for every split.
                const unsigned size = in.Byte();
                const uint64_t seed = in.Byte();
                const unsigned flavour = in.Byte();
                const int first = flavour & 0x40 ? 1 : rows;
                const int add = std::min(size < 0xF0 ? int(size) : 5000 + int(in.U16()), kMaxRows - first);
                if (add <= 0) break;
                applicants.SetRowCount(first + add);
                m.applicants.resize(size_t(first));
                std::string_view cells[kCols];
                for (int r = first; r < first + add; ++r) {
                    m.applicants.push_back(Generated(seed, flavour, r));
                    for (int c = 0; c < kCols; ++c) cells[c] = m.applicants.back()[size_t(c)];
                    applicants.SetRow(r, cells);
                }
                break;
            }
            case 13: {
                // A file from elsewhere: any bytes, a part record at its end.
                gCommand = "a file put in the folder";
                const int name = int(in.Byte() % FileNames().size());
                std::string bytes(in.U16() % 1200, '\0');
                for (char& c : bytes) c = char(in.Byte());
                WriteRawFile(name, bytes);
                m.hasFile[size_t(name)] = 1;
                m.fileBytes[size_t(name)] = std::move(bytes);
                break;
            }
        }
        if (gCommand != std::string_view("Save")) SameOutcome(got, want, messages);
        SameTable("applicant table", applicants, m.applicants);
        SameTable("selection table", selection, m.selection);
        if (label != m.label) Fail("count label", label, m.label);
        if (CurrentRecord().bytes != m.buffer)
            Fail("current-record buffer",
                 std::string_view(reinterpret_cast<const char*>(CurrentRecord().bytes.data()), 80),
                 std::string_view(reinterpret_cast<const char*>(m.buffer.data()), 80));
        if (watch) {
            ToldOfChanges("applicant table", applicants, before, m.applicants);
            ToldOfChanges("selection table", selection, selectionBefore, m.selection);
        } else {
            applicants.TakeChanges();
            selection.TakeChanges();
        }
    }
    return 0;
}
