#include <gtest/gtest.h>

#include "Ranking.h"
#include "TableText.h"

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
        EXPECT_NO_THROW(RankByOverallAverage(table));
        EXPECT_EQ(TextsOf(table), c.after);
    }
}

// The bubble sort meets the first bad key in its first pass, after one pass
// over the rows above it.
TEST(RankByOverallAverage, BadKeyLeavesTheFirstPassOverTheRowsAboveIt) {
    struct Case {
        const char* name;
        Rows before, after;
        std::string badText;
    };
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
        EXPECT_EQ(ConvertErrorOf([&] { RankByOverallAverage(table); }), FloatRefusal(c.badText));
        EXPECT_EQ(TextsOf(table), c.after);
    }
}

}  // namespace
