/*
 * Checks that ranking puts the data rows in descending order of the number in column 8, leaves the
 * header where it is and keeps rows with equal keys in their earlier order. Expected tables are
 * written out by hand, or worked out by a stable sort over random keys. Each hand-written table is
 * ranked and compared as texts. The order reported by that call is then applied to a fresh copy,
 * which must end up the same even when ranking stopped at a key that does not convert.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <random>

#include "Ranking.h"
#include "Utf8Tables.h"

namespace {

Row Ranked(const std::string& number, const std::string& overallAverage) {
    return Trimmed({number, "Абитуриент " + number, "г. Лида", "8", "8", "8", "8,0", "8,00", overallAverage});
}

TEST(RankByOverallAverage, OrdersHighestFirstKeepingEqualKeys) {
    struct Case {
        const char* name;
        Rows before, after;
    };
    const Case cases[] = {
        {"four rows, two with equal keys",
         {kHeader, Ranked("1", "7,75"), Ranked("2", "8,15"), Ranked("3", "7,75"), Ranked("4", "9,05")},
         {kHeader, Ranked("4", "9,05"), Ranked("2", "8,15"), Ranked("1", "7,75"), Ranked("3", "7,75")}},
        {"numbers, not texts", {kHeader, Ranked("1", "9,50"), Ranked("2", "10,00")},
         {kHeader, Ranked("2", "10,00"), Ranked("1", "9,50")}},
        {"8,5 equals 8,50", {kHeader, Ranked("1", "8,5"), Ranked("2", "8,50"), Ranked("3", "8,5")},
         {kHeader, Ranked("1", "8,5"), Ranked("2", "8,50"), Ranked("3", "8,5")}},
        {"negative keys last",
         {kHeader, Ranked("1", "-1,00"), Ranked("2", "0,50"), Ranked("3", "-0,50"), Ranked("4", "3,00")},
         {kHeader, Ranked("4", "3,00"), Ranked("2", "0,50"), Ranked("3", "-0,50"), Ranked("1", "-1,00")}},
        {"already descending", {kHeader, Ranked("1", "9,00"), Ranked("2", "8,00"), Ranked("3", "7,00")},
         {kHeader, Ranked("1", "9,00"), Ranked("2", "8,00"), Ranked("3", "7,00")}},
        {"one data row with an empty key", {kHeader, Ranked("1", "")}, {kHeader, Ranked("1", "")}},
        {"header row alone", {kHeader}, {kHeader}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CellTable table = TableOf(c.before);
        std::vector<int> applied;
        // A lone data row ranks without an error even though its key is empty, while the same
        // empty text among several rows is refused in the bad-key test below.
        EXPECT_NO_THROW(RankByOverallAverage(table, &applied));
        EXPECT_EQ(TextsOf(table), c.after);
        // The order handed out is the reordering done.
        CellTable replayed = TableOf(c.before);
        // Starting at row 1 keeps the header out of the permutation.
        replayed.PermuteRows(1, applied);
        EXPECT_EQ(TextsOf(replayed), c.after);
    }
}

// Keys over the whole range of finite floats, each written exactly (the
// shortest text that reads back as the same float), many of them repeated,
// both zeros among them: every bit of the key takes part in the order.
TEST(RankByOverallAverage, AnyFiniteKeysComeInTheOrderOfAStableSort) {
    std::mt19937 rng(13);
    // The two zeros compare equal, so rows holding them must keep their order among themselves; a
    // sort on the raw bits would separate them.
    std::vector<float> pool = {0.0f, -0.0f, 1e-45f, -1e-45f, 3.4028235e38f, -3.4028235e38f, 7.0f, 7.5f};
    while (pool.size() < 400) {
        const float f = std::bit_cast<float>(static_cast<uint32_t>(rng()));
        // A NaN has no place in an ordering and would break the comparison given to
        // std::stable_sort below.
        if (std::isfinite(f)) pool.push_back(f);
    }
    // 3000 rows drawn from 400 values repeat each value about seven times on average, so rows with
    // equal keys are plentiful.
    const int n = 3000;
    std::vector<std::pair<float, int>> expected;
    CellTable table(kColumns, n + 1);
    for (int r = 1; r <= n; ++r) {
        const float key = pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(rng)];
        char text[64];
        // std::to_chars writes no terminating zero, so the string ends at the pointer it returns.
        std::string written(text, std::to_chars(text, text + sizeof text, key).ptr);
        std::replace(written.begin(), written.end(), '.', ',');
        table.SetCells(0, r, IntToStr(r));
        table.SetCells(8, r, written);
        expected.push_back({StrToFloat(written), r});
    }
    std::stable_sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.first > b.first; });
    RankByOverallAverage(table);
    for (int r = 1; r <= n; ++r) ASSERT_EQ(table.Cells(0, r), IntToStr(expected[r - 1].second)) << "row " << r;
}

// The bubble sort meets the first bad key in its first pass, after one pass
// over the rows above it.
TEST(RankByOverallAverage, BadKeyLeavesTheFirstPassOverTheRowsAboveIt) {
    struct Case {
        const char* name;
        Rows before, after;
        std::string badText;
    };
    // In the first case the pass swaps 7 with 8, then 7 with 9, and stops when 7 meets the empty
    // text: 8, 9, 7, "", 10. The 10 below the bad key never moves. A bad key in row 1 or 2 stops
    // the very first comparison, so nothing moves at all.
    const Case cases[] = {
        {"empty key in row 4 of 5",
         {kHeader, Ranked("1", "7,00"), Ranked("2", "8,00"), Ranked("3", "9,00"), Ranked("4", ""),
          Ranked("5", "10,00")},
         {kHeader, Ranked("2", "8,00"), Ranked("3", "9,00"), Ranked("1", "7,00"), Ranked("4", ""),
          Ranked("5", "10,00")},
         ""},
        {"bad key in row 1",
         {kHeader, Ranked("1", "нет"), Ranked("2", "8,00"), Ranked("3", "")},
         {kHeader, Ranked("1", "нет"), Ranked("2", "8,00"), Ranked("3", "")},
         "нет"},
        {"bad key in row 2",
         {kHeader, Ranked("1", "7,00"), Ranked("2", "8.00"), Ranked("3", "9,00")},
         {kHeader, Ranked("1", "7,00"), Ranked("2", "8.00"), Ranked("3", "9,00")},
         "8.00"},
        {"the first of two bad keys is named",
         {kHeader, Ranked("1", "7,00"), Ranked("2", "8,00"), Ranked("3", "x"), Ranked("4", "y")},
         {kHeader, Ranked("2", "8,00"), Ranked("1", "7,00"), Ranked("3", "x"), Ranked("4", "y")},
         "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CellTable table = TableOf(c.before);
        std::vector<int> applied;
        EXPECT_EQ(ConvertErrorOf([&] { RankByOverallAverage(table, &applied); }), FloatRefusal(c.badText));
        EXPECT_EQ(TextsOf(table), c.after);
        // The order must be filled in although the call threw: a caller that records the ranking
        // for undo has nothing else to tell how far the rows got.
        CellTable replayed = TableOf(c.before);
        replayed.PermuteRows(1, applied);
        EXPECT_EQ(TextsOf(replayed), c.after);
    }
}

}  // namespace
