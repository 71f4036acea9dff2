// The fast commands against their steps written out literally: bubble
// sorts that convert both keys at every comparison and exchange rows cell by
// cell, the row copy of the selections, and Delete row's copy loop. Random
// tables with many equal keys and names and some keys that do not convert.

#include <gtest/gtest.h>

#include <random>

#include "Ranking.h"
#include "Selections.h"
#include "TableRows.h"
#include "Utf8Tables.h"

namespace {

// Column 0 moves too, so a row keeps its number when it is sorted. The upper text is held by value
// because the first write replaces it.
void ExchangeCellByCell(CellTable& t, int i) {
    for (int c = 0; c <= t.ColCount() - 1; ++c) {
        const AnsiString held = t.Cells(c, i);
        t.SetCells(c, i, t.Cells(c, i + 1));
        t.SetCells(c, i + 1, held);
    }
}

// Bytes are compared unsigned; as signed values the Cyrillic letters of Windows-1251 would come
// before the Latin ones. When one name begins the other, the longer is greater: "Иванов" follows
// "Иван". Equal names give false, so they are not exchanged and the passes come to an end.
bool NameGreater(const AnsiString& a, const AnsiString& b) {
    for (size_t k = 0; k < a.size() && k < b.size(); ++k) {
        const auto x = static_cast<unsigned char>(a[k]), y = static_cast<unsigned char>(b[k]);
        if (x != y) return x > y;
    }
    return a.size() > b.size();
}

// The name ordering of the Exam-average search.
void LiteralNameOrdering(CellTable& t) {
    // The last row. Comparing i with i + 1 up to n - 1 stays inside the table and leaves the
    // header out; with one data row nothing is compared.
    const int n = t.RowCount() - 1;
    bool exchanged;
    do {
        exchanged = false;
        for (int i = 1; i < n; ++i) {
            if (NameGreater(t.Cells(1, i), t.Cells(1, i + 1))) {
                ExchangeCellByCell(t, i);
                exchanged = true;
            }
        }
    } while (exchanged);
}

// The Exam-average search from the selection reset on.
int LiteralExamAverageSearch(const CellTable& applicants, CellTable& selection, float threshold) {
    selection.SetRowCount(2);
    // Blanks the one row that is left, so a search without matches ends with an empty row and not
    // with one of the last query.
    for (int c = 0; c <= selection.ColCount() - 1; ++c) selection.SetCells(c, 1, "");
    int count = 0, target = 1;
    for (int r = 1; r < applicants.RowCount(); ++r) {
        // A key that does not convert throws here: the rows copied so far stay in the selection,
        // unordered, and no count is returned.
        if (StrToFloat(applicants.Cells(7, r)) >= threshold) {
            selection.SetRowCount(target + 1);
            ++count;
            for (int c = 0; c <= selection.ColCount() - 1; ++c) selection.SetCells(c, target, applicants.Cells(c, r));
            ++target;
        }
    }
    LiteralNameOrdering(selection);
    return count;
}

// The Ranking sort.
void LiteralRanking(CellTable& t) {
    const int n = t.RowCount() - 1;
    bool exchanged;
    do {
        exchanged = false;
        for (int i = 1; i < n; ++i) {
            // Keys are converted when a comparison reaches them, so a bad key stops the sort
            // halfway with the exchanges already made. Keys 7, 9, abc end as 9, 7, abc. A single
            // data row is not converted at all, bad or not.
            const float ki = StrToFloat(t.Cells(8, i));
            const float kj = StrToFloat(t.Cells(8, i + 1));
            // Highest first. Equal keys stay in their order, whatever their spelling.
            if (ki < kj) {
                ExchangeCellByCell(t, i);
                exchanged = true;
            }
        }
    } while (exchanged);
}

// Delete row.
void LiteralDeleteRow(CellTable& t, int r) {
    // The header and one data row are the least that remains; the last data row is not deleted.
    if (t.RowCount() <= 2) return;
    while (r < t.RowCount() - 1) {
        // The number is written anew rather than copied from below, so numbering stays without
        // gaps. Deleting row 2 of 4 moves rows 3 and 4 up as 2 and 3. With r at or past the last
        // row the loop does not run and the last row is dropped.
        t.SetCells(0, r, IntToStr(r));
        for (int c = 1; c <= 8; ++c) t.SetCells(c, r, t.Cells(c, r + 1));
        ++r;
    }
    t.SetRowCount(t.RowCount() - 1);
}

// Names that begin one another, differ in case or by a trailing space, or are empty, to reach each
// branch of NameGreater.
const char* const kNames[] = {"Иванов",  "Иван",  "Иван Петрович", "Ёлкин",
                              "Абрамов", "абрамов", "Яковлев",      "",
                              "Zorro",   "Борисов", "Иванов ",      "Константинопольский",
                              "Константинопольский А.", "Константинопольский Б.", "Константинопольская"};
// Several spellings share a value, such as "7,75", "7,750" and "07,75", or "10,00" and "1e1", so a
// tie put in the wrong order shows in the texts. As a 32-bit float "6,9999999" is 7 and ties with
// "7,0".
const char* const kKeys[] = {"7,75", "7,750", "07,75", "8,15", "9,05", "10,00", "9,5",  "9,50", "-1,00",     "-0",
                             "0",    "0,00",  "8,5",   "8,50", "1e1",  "3,85",  "2,00", "7",    "6,9999999", "7,0"};
const char* const kBadKeys[] = {"", "abc", "7.5", "1e50", "--1", " "};

template <size_t N>
const char* Pick(std::mt19937& rng, const char* const (&texts)[N]) {
    return texts[std::uniform_int_distribution<size_t>(0, N - 1)(rng)];
}

// A table of `dataRows` rows, each numbered and marked with its row so that
// the moves can be told apart; keys in columns 7 and 8 are bad with
// probability `badShare`.
CellTable RandomTable(std::mt19937& rng, int dataRows, double badShare) {
    CellTable t = TableOf({kHeader});
    t.SetRowCount(dataRows + 1);
    std::bernoulli_distribution bad(badShare);
    for (int r = 1; r <= dataRows; ++r) {
        const AnsiString mark = IntToStr(r);
        t.SetCells(0, r, mark);
        t.SetCells(1, r, Ansi(Pick(rng, kNames)));
        t.SetCells(2, r, "a" + mark);
        t.SetCells(6, r, "c" + mark);
        t.SetCells(7, r, Ansi(bad(rng) ? Pick(rng, kBadKeys) : Pick(rng, kKeys)));
        t.SetCells(8, r, Ansi(bad(rng) ? Pick(rng, kBadKeys) : Pick(rng, kKeys)));
    }
    return t;
}

struct RandomCase {
    unsigned seed;
    int dataRows;
    double badShare;
};

std::vector<RandomCase> RandomCases(int count) {
    std::vector<RandomCase> cases;
    std::mt19937 rng(20240601);
    const double shares[] = {0.0, 0.0, 0.003, 0.02, 0.2};
    for (int k = 0; k < count; ++k) {
        // The first eight cases have 0, 0, 1, 1, 2, 2, 3 and 3 rows, so the smallest tables are
        // certain to come up; the rest have 4 to 300.
        const int rows = k < 8 ? k / 2 : std::uniform_int_distribution<int>(4, 300)(rng);
        cases.push_back({static_cast<unsigned>(k + 1), rows, shares[k % 5]});
    }
    return cases;
}

TEST(BubbleSortDifferential, RankingMatchesTheLiteralBubbleSort) {
    int failures = 0;
    for (const RandomCase& c : RandomCases(150)) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed << ", " << c.dataRows << " rows");
        std::mt19937 rng(c.seed);
        CellTable literal = RandomTable(rng, c.dataRows, c.badShare);
        CellTable fast = literal;
        const auto literalError = ConvertErrorOf([&] { LiteralRanking(literal); });
        const auto fastError = ConvertErrorOf([&] { RankByOverallAverage(fast); });
        // Both the error and the table left behind must agree, so the fast sort has to reproduce
        // the half-sorted state of a failed one.
        EXPECT_EQ(fastError, literalError);
        EXPECT_EQ(TextsOf(fast), TextsOf(literal));
        failures += literalError.has_value();
    }
    // 30 of the 150 cases have the largest share of bad keys, so passing this takes failures at
    // the smaller shares too.
    EXPECT_GT(failures, 30);  // the bad keys do come up
}

TEST(BubbleSortDifferential, NameOrderingMatchesTheLiteralBubbleSort) {
    for (const RandomCase& c : RandomCases(150)) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed << ", " << c.dataRows << " rows");
        std::mt19937 rng(c.seed);
        CellTable literal = RandomTable(rng, c.dataRows, 0);
        CellTable fast = literal;
        LiteralNameOrdering(literal);
        SortSelectionByName(fast);
        EXPECT_EQ(TextsOf(fast), TextsOf(literal));
    }
}

TEST(BubbleSortDifferential, ExamAverageSearchMatchesTheLiteralSteps) {
    int failures = 0;
    for (const RandomCase& c : RandomCases(150)) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed << ", " << c.dataRows << " rows");
        std::mt19937 rng(c.seed);
        CellTable applicants = RandomTable(rng, c.dataRows, c.badShare);
        CellTable literal = RandomTable(rng, 5, 0);  // what the last query left
        CellTable fast = literal;
        // A count stays -1 when its search throws, so the counts also agree on failure.
        int literalCount = -1, fastCount = -1;
        const auto literalError =
            ConvertErrorOf([&] { literalCount = LiteralExamAverageSearch(applicants, literal, 7.0f); });
        const auto fastError = ConvertErrorOf([&] { fastCount = SelectByExamAverage(applicants, fast, 7.0f); });
        EXPECT_EQ(fastError, literalError);
        EXPECT_EQ(fastCount, literalCount);
        EXPECT_EQ(TextsOf(fast), TextsOf(literal));
        failures += literalError.has_value();
    }
    EXPECT_GT(failures, 30);
}

TEST(BubbleSortDifferential, DeleteRowMatchesTheCopyLoop) {
    for (int dataRows = 0; dataRows <= 6; ++dataRows) {
        // Runs from the header row to one past the last row, so both ends of the copy loop are
        // covered.
        for (int current = 0; current <= dataRows + 1; ++current) {
            SCOPED_TRACE(testing::Message() << dataRows << " rows, current row " << current);
            std::mt19937 rng(dataRows * 10 + current);
            CellTable literal = RandomTable(rng, dataRows, 0);
            CellTable fast = literal;
            LiteralDeleteRow(literal, current);
            DeleteRow(fast, current);
            EXPECT_EQ(TextsOf(fast), TextsOf(literal));
        }
    }
}

}  // namespace
