// The input as a sequence of what a user does: cell edits, typing into the
// two fields, Add row, Delete row, Compute, the two searches, Ranking, New,
// Save and Open in a folder of its own, Undo and Redo, copying a block and
// pasting one, moving the current cell. Each step runs on the program's
// tables through the functions the window's handlers call, every change of
// the applicant table as the window makes it a history step, and on a plain
// model of the same commands (vectors of texts, every command done the slow,
// literal way the program documents it, the history a list of whole tables);
// after every step both tables, the current cell, the history's step counts,
// the count label, the current-record buffer, the saved files and any error
// must agree. A step can also add tens of thousands of rows at once, so that
// Compute, the searches, the ranking, Save and Open split their work between
// threads.
#include <dirent.h>
#include <iconv.h>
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
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ApplicantRecord.h"
#include "Averages.h"
#include "CellTable.h"
#include "CodePage.h"
#include "DataFile.h"
#include "FileNames.h"
#include "Parallel.h"
#include "PasteBlock.h"
#include "Ranking.h"
#include "Selections.h"
#include "SysUtils.h"
#include "TableClipboard.h"
#include "TableHistory.h"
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
        std::string(19, 'N'), std::string(20, 'N'), std::string(31, 'a'), std::string(32, 'a'),
        std::string(127, 'a'), std::string(128, 'a'), std::string(300, '\xC0'), "\"" + std::string(140, '\t') + "\"",
        "a\tb", "a\nb", "a\rb", "a\r\nb", "\"a\"", "a\"b", "<b>&amp;</b>", "\x98\x88"};
    return texts;
}

// A text: raw bytes of any value and length, a typed one, or the text of
// an integer or a float taken from the input's bits. Texts of 128 bytes and
// more (a few input bytes repeated) are the ones a row keeps in its long form.
std::string TextFrom(Input& in) {
    const unsigned kind = in.Byte();
    if (kind >= 0x78 && kind < 0x80) {
        std::string part(1 + in.Byte() % 8, '\0');
        for (char& c : part) c = char(in.Byte());
        std::string s;
        for (size_t length = 128 + (kind - 0x78) * 97 + in.Byte(); s.size() < length;) s += part;
        return s;
    }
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
    enum Kind { None, Convert, InOut, Cancelled, Refused } kind = None;
    std::string message;
};

const char* KindName(Outcome::Kind k) {
    static const char* names[] = {"no error", "EConvertError", "EInOutError", "ECancelled", "Exception"};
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

// ---------------------------------------------------------------- the clipboard's model

// One text through the C library's converter; nothing when it refuses a byte.
std::optional<std::string> Iconv(const char* to, const char* from, std::string_view text) {
    const iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) Fail(std::string("iconv_open ") + to + " " + from);
    std::string in(text), out(text.size() * 4 + 4, '\0');
    char *ip = in.data(), *op = out.data();
    size_t il = in.size(), ol = out.size();
    const size_t done = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (done == size_t(-1)) return std::nullopt;
    out.resize(out.size() - ol);
    return out;
}

// Byte by byte: the program gives 0x98, which Windows-1251 leaves unused and
// the C library refuses, as U+0098, and refuses U+0000 in a pasted cell.
std::string ModelUtf8(std::string_view ansi) {
    std::string out;
    for (char c : ansi) {
        if (c == '\x98') {
            out += "\xC2\x98";
        } else if (auto u = Iconv("UTF-8", "WINDOWS-1251", std::string_view(&c, 1))) {
            out += *u;
        } else {
            Fail("iconv refused a byte of Windows-1251", std::string_view(&c, 1));
        }
    }
    return out;
}

std::optional<std::string> ModelAnsi(std::string_view utf8) {
    std::string out;
    for (size_t from = 0; from <= utf8.size();) {
        const size_t at = std::min(utf8.find("\xC2\x98", from), utf8.size());
        const std::optional<std::string> part = Iconv("WINDOWS-1251", "UTF-8", utf8.substr(from, at - from));
        if (!part || part->find('\0') != std::string::npos) return std::nullopt;
        out += *part;
        if (at == utf8.size()) break;
        out += '\x98';
        from = at + 2;
    }
    return out;
}

// Plain text: tab between cells, newline after each row; a cell with a tab,
// newline, CR or quote goes between quotes with its quotes doubled.
std::string ModelCopyText(const Rows& t, const CellBlock& b) {
    std::string out;
    for (int r = b.firstRow; r <= b.lastRow; ++r) {
        for (int c = b.firstCol; c <= b.lastCol; ++c) {
            if (c > b.firstCol) out += '\t';
            const std::string& cell = t[size_t(r)][size_t(c)];
            if (cell.find_first_of("\t\n\r\"") == std::string::npos) {
                out += ModelUtf8(cell);
                continue;
            }
            std::string doubled;
            for (char ch : cell) doubled += ch == '"' ? std::string("\"\"") : std::string(1, ch);
            out += '"' + ModelUtf8(doubled) + '"';
        }
        out += '\n';
    }
    return out;
}

std::string ModelCopyHtml(const Rows& t, const CellBlock& b) {
    std::string out = "<meta charset=\"utf-8\"><table>";
    for (int r = b.firstRow; r <= b.lastRow; ++r) {
        out += "<tr>";
        for (int c = b.firstCol; c <= b.lastCol; ++c) {
            out += "<td>";
            for (char ch : ModelUtf8(t[size_t(r)][size_t(c)])) {
                switch (ch) {
                    case '&': out += "&amp;"; break;
                    case '<': out += "&lt;"; break;
                    case '>': out += "&gt;"; break;
                    case '"': out += "&quot;"; break;
                    case '\n': out += "<br>"; break;
                    default: out += ch;
                }
            }
        }
    }
    return out + "</table>\n";
}

// A pasted text read character by character: a row ends at a newline or CR
// LF (a lone CR is text) and at the end of a text that does not end with
// one; a cell ends at a tab, and a tab at the very end leaves one empty cell
// more. A cell that starts with a quote runs to the next quote that is not
// doubled, tabs and newlines included, and whatever follows that quote up
// to the separator is the cell's too; with no such quote, the quote is text.
Rows ModelParse(std::string_view text) {
    Rows rows;
    std::vector<std::string> row;
    std::string cell;
    size_t i = 0;
    bool atCellStart = true;
    while (i < text.size()) {
        if (atCellStart && text[i] == '"') {
            std::string quoted;
            size_t j = i + 1;
            for (; j < text.size(); ++j) {
                if (text[j] != '"') {
                    quoted += text[j];
                } else if (j + 1 < text.size() && text[j + 1] == '"') {
                    quoted += '"';
                    ++j;
                } else {
                    break;
                }
            }
            atCellStart = false;
            if (j < text.size()) {  // closed
                cell = quoted;
                i = j + 1;
                continue;
            }
        }
        atCellStart = false;
        const char ch = text[i];
        if (ch == '\t') {
            row.push_back(cell);
            cell.clear();
            atCellStart = true;
            ++i;
            if (i == text.size()) {
                row.push_back("");
                rows.push_back(row);
                return rows;
            }
        } else if (ch == '\n' || (ch == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            row.push_back(cell);
            cell.clear();
            rows.push_back(row);
            row.clear();
            atCellStart = true;
            i += ch == '\r' ? 2 : 1;
        } else {
            cell += ch;
            ++i;
        }
    }
    if (!atCellStart) {
        row.push_back(cell);
        rows.push_back(row);
    }
    return rows;
}

// Paste at (col, row): every row checked (width, then each cell's text)
// before any cell changes; rows added at the end are numbered.
Outcome ModelPaste(Rows& t, int col, int row, const Rows& block) {
    const size_t room = size_t(kCols - col);
    std::vector<std::vector<std::string>> texts;
    const auto refused = [](const char* why, size_t r, size_t c) {
        return Outcome{Outcome::Refused, "Вставка не выполнена: " + std::string(why) + " (строка " +
                                             std::to_string(r + 1) + ", столбец " + std::to_string(c + 1) +
                                             " вставляемого блока)."};
    };
    for (size_t r = 0; r < block.size(); ++r) {
        if (block[r].size() > room) return refused("блок шире, чем столбцы справа от текущей ячейки", r, room);
        auto& converted = texts.emplace_back();
        for (size_t c = 0; c < block[r].size(); ++c) {
            const std::optional<std::string> text = ModelAnsi(block[r][c]);
            if (!text) return refused("в ячейке есть знак, которого нет в кодировке Windows-1251", r, c);
            converted.push_back(*text);
        }
    }
    while (t.size() < size_t(row) + block.size()) {
        t.emplace_back(kCols);
        t.back()[0] = std::to_string(t.size() - 1);
    }
    for (size_t r = 0; r < texts.size(); ++r)
        for (size_t c = 0; c < texts[r].size(); ++c) t[size_t(row) + r][size_t(col) + c] = texts[r][c];
    return {};
}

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
    if (changes.oldRowCount != int(before.size()))
        Fail(std::string(which) + ": the view was told of " + std::to_string(changes.oldRowCount) +
             " rows before, want " + std::to_string(before.size()));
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
    } catch (const Exception& e) {
        return {Outcome::Refused, e.Message()};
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
    // As bytes; the last is no UTF-8, as a name given on the command line may be.
    static const std::vector<std::string> names = {"a.dat", "Список абитуриентов.dat", std::string(200, 'f') + ".dat",
                                                   "\xC0\xFF-\xED\xA0\x80.dat"};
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

QString PathOf(int name) { return FileNameFromBytes(QByteArray::fromStdString(Folder() + "/" + FileNames()[size_t(name)])); }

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

using Cell = TableHistory::Cell;

std::string CellText(Cell c) { return std::to_string(c.col) + ", " + std::to_string(c.row); }

// Where the view puts the current cell: in the data cells of the table.
void Clamp(Cell& c, const CellTable& t) {
    c.col = std::clamp(c.col, 1, kCols - 1);
    c.row = std::clamp(c.row, 1, std::max(t.RowCount() - 1, 1));
}

// The history as the model keeps it: the table after every step, in order,
// and the current cells before and after each step.
struct ModelHistory {
    std::vector<Rows> states;                 // states[at]: the table now
    std::vector<std::pair<Cell, Cell>> cells;  // step i leads from states[i] to states[i + 1]
    size_t at = 0;
    size_t UndoSteps() const { return at; }
    size_t RedoSteps() const { return states.size() - 1 - at; }
};

// Pasted texts: separators, quotes, long cells, characters Windows-1251 has
// not, and bytes that are no UTF-8.
std::string PasteText(Input& in) {
    static const std::vector<std::string> pieces = {
        "\t", "\n", "\r\n", "\r", "\"", "\"\"", "a", "7,5", "Лида", "Ёж", "€", "ä", "中", "😀", "\xC2\x98",
        std::string(1, '\0'), std::string(130, 'x'), [] {
            std::string s;
            for (int k = 0; k < 140; ++k) s += "Ж";
            return s;
        }(),
        "\xFF", "\xD0", "\xED\xA0\x80", "\xC0\x80", "\xF4\x90\x80\x80", " ", "\"a\tb\"", "\"\"\"\"", "x\"y",
        "\"a\r\nb\"", "5\t6\t7\n", "<&>"};
    std::string text;
    for (unsigned n = in.Byte() % 32; n > 0 && !in.Done(); --n) {
        const unsigned k = in.Byte();
        text += k >= 0xF0 ? std::string(1, char(in.Byte())) : pieces[k % pieces.size()];
    }
    return text;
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
    std::string city, threshold = "7,0", label, clipboard;

    Input in{data, size};
    // The history's memory floor: more than any input reaches, so that no
    // step may go, or next to nothing, so that old steps go within a few
    // steps, while a selection may still share their rows.
    static constexpr size_t kFloors[4] = {size_t(-1) / 2, 0, 4096, size_t{1} << 16};
    const size_t memoryFloor = kFloors[in.Byte() % 4];
    TableHistory history(memoryFloor);
    ModelHistory past;
    past.states.push_back(m.applicants);
    Cell cur;  // the current cell of the applicant table

    // A command as the window runs it: one history step around it, ended
    // (with the current cell where the view leaves it) also when it fails.
    Cell stepCell;
    bool historyStep = false;
    const auto asStep = [&](auto begin, auto change) {
        historyStep = true;
        stepCell = cur;
        begin(applicants, cur);
        const Outcome outcome = Run(change);
        Clamp(cur, applicants);
        history.End(applicants, cur);
        return outcome;
    };

    gStep = 0;
    bool manyRowsDone = false;
    // Steps on a large table cost more of the budget: a few commands after a
    // batch of rows show what the splits do, and keep a run short.
    for (int budget = 48; !in.Done() && budget > 0; ++gStep, budget -= applicants.RowCount() > 2000 ? 16 : 1) {
        // Snapshots for the view's change check, on tables small enough to copy.
        const bool watch = m.applicants.size() <= 2000;
        const Rows before = watch ? m.applicants : Rows{}, selectionBefore = watch ? m.selection : Rows{};
        const int rows = applicants.RowCount();
        const size_t undoBefore = history.UndoSteps();
        Outcome got, want;
        bool messages = true, replacing = false;
        historyStep = false;
        switch (in.Byte() % 20) {
            case 0: {
                gCommand = "cell edit";
                if (rows < 2) break;
                const int row = 1 + int(in.U24() % unsigned(rows - 1)), col = int(in.Byte() % kCols);
                const std::string text = TextFrom(in);
                cur = {std::max(col, 1), row};
                asStep([&](const CellTable& t, Cell at) { history.BeginRows(t, at, row, 1, false); },
                       [&] { applicants.SetCells(col, row, text); });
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
                asStep([&](const CellTable& t, Cell at) { history.BeginRows(t, at, t.RowCount(), 1, true); },
                       [&] { AddRow(applicants); });
                m.AddRow();
                break;
            case 4: {
                gCommand = "Delete row";
                const int current = rows < 2 ? 1 : 1 + int(in.U24() % unsigned(rows - 1));
                cur.row = current;
                asStep([&](const CellTable& t, Cell at) { history.BeginDeleteRow(t, at, current); },
                       [&] { DeleteRow(applicants, current); });
                m.DeleteRow(size_t(current));
                break;
            }
            case 5: {
                gCommand = "Compute";
                CellEdits oldTexts;
                got = asStep([&](const CellTable&, Cell at) { history.BeginCells(at, oldTexts); },
                             [&] { ComputeAverages(applicants, &oldTexts); });
                want = m.Compute();
                break;
            }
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
            case 8: {
                gCommand = "Ranking";
                std::vector<int> order;
                got = asStep([&](const CellTable&, Cell at) { history.BeginReorder(at, 1, order); },
                             [&] { RankByOverallAverage(applicants, &order); });
                want = m.Ranking();
                break;
            }
            case 9:
                gCommand = "New";
                replacing = true;
                asStep([&](CellTable& t, Cell at) { history.BeginWhole(t, at, true); },
                       [&] { NewTables(applicants, selection); });
                m.New();
                break;
            case 10: {
                // The handler: Compute (a step of its own), then the file; a
                // failure anywhere is one message. The new file is named from
                // the start now and then, as where the system has no O_TMPFILE.
                gCommand = "Save";
                const int name = int(in.Byte() % FileNames().size());
                const unsigned how = in.Byte();
                ForcePartCount(int(how % 5));
                CellEdits oldTexts;
                got = asStep([&](const CellTable&, Cell at) { history.BeginCells(at, oldTexts); },
                             [&] { ComputeAverages(applicants, &oldTexts); });
                want = m.Compute();
                if (got.kind == Outcome::None && want.kind == Outcome::None) {
                    messages = false;
                    const FileProgress going_on = [](qint64, qint64) { return true; };
                    if (how & 0x10)
                        setenv("KVORLIN_NAMED_TEMPORARY", "1", 1);
                    else
                        unsetenv("KVORLIN_NAMED_TEMPORARY");
                    got = Run([&] { SaveTable(applicants, PathOf(name), how & 8 ? going_on : FileProgress{}); });
                    want = m.Save(name);
                }
                SameOutcome(got, want, messages);
                SameFiles(m);
                break;
            }
            case 11: {
                gCommand = "Open";
                replacing = true;
                const int name = int(in.Byte() % FileNames().size());
                ForcePartCount(int(in.Byte() % 5));
                // Cancelled once this many 256ths of the records are read.
                const unsigned cancelAt = in.Byte() % 4 == 0 ? 1 + in.Byte() : 0;
                const FileProgress progress = [cancelAt](qint64 done, qint64 total) {
                    return cancelAt == 0 || done * 256 < total * qint64(cancelAt);
                };
                std::optional<CellTable> replaced;
                got = asStep([&](const CellTable& t, Cell at) { history.BeginReplace(t, at, replaced); },
                             [&] { OpenTable(applicants, PathOf(name), progress, &replaced); });
                want = m.Open(name, cancelAt != 0);
                messages = false;
                break;
            }
            case 12: {
                // A batch of rows appended, or put in place of the data rows
                // (flavour 0x40), as a large paste gives.
                gCommand = "many rows";
                // Mostly a few rows; rarely, and once an input, enough for
                // the file threads and the splits by cores: the run stays fast.
                const unsigned size = in.Byte();
                const uint64_t seed = in.Byte();
                const unsigned flavour = in.Byte();
                const int first = flavour & 0x40 ? 1 : rows;
                const bool many = size == 0xFF && (flavour & 0x80) && !manyRowsDone;
                manyRowsDone = manyRowsDone || many;
                const int add = std::min(many ? 5000 + int(in.U16()) : int(size % 0xF0), kMaxRows - first);
                if (add <= 0) break;
                m.applicants.resize(size_t(first));
                for (int r = first; r < first + add; ++r) m.applicants.push_back(Generated(seed, flavour, r));
                asStep([&](const CellTable& t, Cell at) { history.BeginRows(t, at, first, add, true); },
                       [&] {
                           applicants.SetRowCount(first + add);
                           std::string_view cells[kCols];
                           for (int r = first; r < first + add; ++r) {
                               for (int c = 0; c < kCols; ++c) cells[c] = m.applicants[size_t(r)][size_t(c)];
                               applicants.SetRow(r, cells);
                           }
                       });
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
            case 14:
            case 19: {
                gCommand = "Undo";
                Cell at{-1, -1};
                const bool did = history.Undo(applicants, at);
                if (did != (past.at > 0)) Fail(did ? "Undo did a step the model has not" : "Undo did nothing");
                if (!did) break;
                --past.at;
                m.applicants = past.states[past.at];
                if (const Cell w = past.cells[past.at].first; at.col != w.col || at.row != w.row)
                    Fail("the current cell Undo gives", CellText(at), CellText(w));
                cur = at;
                Clamp(cur, applicants);
                break;
            }
            case 15: {
                gCommand = "Redo";
                Cell at{-1, -1};
                const bool did = history.Redo(applicants, at);
                if (did != (past.RedoSteps() > 0)) Fail(did ? "Redo did a step the model has not" : "Redo did nothing");
                if (!did) break;
                if (const Cell w = past.cells[past.at].second; at.col != w.col || at.row != w.row)
                    Fail("the current cell Redo gives", CellText(at), CellText(w));
                ++past.at;
                m.applicants = past.states[past.at];
                cur = at;
                Clamp(cur, applicants);
                break;
            }
            case 16: {
                // A block of the applicant table, in every form the clipboard gets.
                gCommand = "Copy";
                CellBlock b;
                b.firstCol = int(in.Byte() % kCols);
                b.lastCol = b.firstCol + int(in.Byte() % unsigned(kCols - b.firstCol));
                b.firstRow = int(in.U24() % unsigned(rows));
                const unsigned span = in.Byte();
                b.lastRow = span == 0xFF && rows <= 3000 ? rows - 1 : std::min(rows - 1, b.firstRow + int(span % 48));
                clipboard = BlockToText(applicants, b);
                const std::string wantText = ModelCopyText(m.applicants, b);
                if (clipboard != wantText) Fail("the copied text", clipboard, wantText);
                table_clipboard::Length length;
                AppendBlockText(length, applicants, b);
                std::string room(length.bytes, '\0');
                table_clipboard::Room into{room.data()};
                AppendBlockText(into, applicants, b);
                if (into.to != room.data() + room.size() || room != wantText)
                    Fail("the copied text, written into room counted first", room, wantText);
                const std::string html = BlockToHtml(applicants, b), wantHtml = ModelCopyHtml(m.applicants, b);
                if (html != wantHtml) Fail("the copied HTML", html, wantHtml);
                break;
            }
            case 17: {
                // PasteClick: the clipboard's text (the last copied block, or
                // one from elsewhere) split, then read into rows, written from
                // the current cell. Its memory check needs the window's
                // memory watch and is left out.
                gCommand = "Paste";
                const std::string text = in.Byte() < 0x40 && !clipboard.empty() ? clipboard : PasteText(in);
                const Rows parsed = ModelParse(text);
                const TextRowSplit split = SplitTextRows(text);
                if (split.rows != int(parsed.size()))
                    Fail("rows of the pasted text: " + std::to_string(split.rows) + ", want " +
                             std::to_string(parsed.size()),
                         text);
                PastedRows block = ReadPasteBlock(text, split, applicants, cur.col, cur.row);
                if (block.rows == 0) break;
                const int row = cur.row, count = block.rows;
                got = asStep(
                    [&](const CellTable& t, Cell at) { history.BeginRows(t, at, row, count, row + count > t.RowCount()); },
                    [&] { PasteBlock(applicants, row, block); });
                want = ModelPaste(m.applicants, cur.col, row, parsed);
                break;
            }
            case 18:
                gCommand = "move the current cell";
                cur = {1 + int(in.Byte() % (kCols - 1)), 1 + int(in.U24() % unsigned(std::max(rows - 1, 1)))};
                Clamp(cur, applicants);
                break;
        }
        if (gCommand != std::string_view("Save")) SameOutcome(got, want, messages);
        SameTable("applicant table", applicants, m.applicants);
        SameTable("selection table", selection, m.selection);
        if (label != m.label) Fail("count label", label, m.label);
        if (CurrentRecord().bytes != m.buffer)
            Fail("current-record buffer",
                 std::string_view(reinterpret_cast<const char*>(CurrentRecord().bytes.data()), 80),
                 std::string_view(reinterpret_cast<const char*>(m.buffer.data()), 80));

        // The history: a step kept for each command that changed the table,
        // the steps undone gone with it.
        bool changed = false;
        if (historyStep && m.applicants != past.states[past.at]) {
            changed = true;
            past.states.resize(past.at + 1);
            past.cells.resize(past.at);
            past.cells.emplace_back(stepCell, cur);
            past.states.push_back(m.applicants);
            ++past.at;
        }
        if (history.RedoSteps() != past.RedoSteps())
            Fail("redo steps: " + std::to_string(history.RedoSteps()) + ", want " + std::to_string(past.RedoSteps()));
        if (history.UndoSteps() > past.UndoSteps())
            Fail("undo steps: " + std::to_string(history.UndoSteps()) + ", want " + std::to_string(past.UndoSteps()));
        if (history.UndoSteps() < past.UndoSteps()) {
            // Only the oldest steps go, only with a floor below what they
            // hold, and only when a step is kept or New or Open starts; the
            // newest step stays, also through an Open that changed nothing.
            if (memoryFloor == kFloors[0] || !(changed || replacing) || (changed && history.UndoSteps() == 0) ||
                (gCommand == std::string_view("Open") && undoBefore > 0 && history.UndoSteps() == 0))
                Fail("undo steps: " + std::to_string(history.UndoSteps()) + ", want " +
                     std::to_string(past.UndoSteps()));
            const size_t gone = past.at - history.UndoSteps();
            past.states.erase(past.states.begin(), past.states.begin() + long(gone));
            past.cells.erase(past.cells.begin(), past.cells.begin() + long(gone));
            past.at -= gone;
        }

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
