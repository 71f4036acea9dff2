/*
 * Checks the sort of a selection by name and the two searches that fill a selection from the
 * applicant table, one by a piece of the address and one by a lowest exam average. The sort is
 * held to the byte order of Windows-1251 and to stability, first on pairs of names and then on
 * many random rows. The searches start from selections that already hold rows, so the tests also
 * show that old contents are replaced and that the row count shrinks to fit. Returned counts and
 * resulting texts are checked together, and a text that does not convert must leave a defined
 * partial result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "Selections.h"
#include "Utf8Tables.h"

namespace {

// The parameters are the cells the searches and the sort look at; the rest is fixed. The last cell
// is never empty, so these rows need no trimming before they are compared.
Row Applicant(const std::string& number, const std::string& name, const std::string& address = "г. Лида",
              const std::string& examAverage = "8,00") {
    return {number, name, address, "8", "8", "8", "8,0", examAverage, "8,00"};
}

TEST(SortSelectionByName, OrdersByWindows1251Codes) {
    struct Case {
        const char* name;
        std::string first, second;  // the order after the sort
    };
    // Each letter is one byte in this code page, which is what the lengths in the names count.
    // "Константинопольский" is 19 bytes, so with a space and "Алек" it is exactly 24, and "Алекс"
    // differs from it only by a 25th byte. "Алексей" and "Алексий" part at byte 26.
    const Case cases[] = {
        {"А 0xC0 before Б 0xC1", "Абрамов", "Борисов"},
        {"capitals before small letters", "Яковлев", "абрамов"},
        {"Ё 0xA8 before А 0xC0", "Ёлкин", "Абрамов"},
        {"prefix before the longer text", "Иван", "Иванов"},
        {"space 0x20 before о 0xEE", "Иван Петрович", "Иванов"},
        {"empty name first", "", "Абрамов"},
        {"Latin before Cyrillic", "Zorro", "Абрамов"},
        {"differing after 16 bytes", "Константинопольская", "Константинопольский"},
        {"prefix longer than 16 bytes", "Константинопольский", "Константинопольский А."},
        {"24 bytes before a longer name", "Константинопольский Алек", "Константинопольский Алекс"},
        {"differing after 24 bytes", "Константинопольский Алексей", "Константинопольский Алексий"},
        {"prefix longer than 24 bytes", "Константинопольский Алекс", "Константинопольский Алексей"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Rows sorted = {kHeader, Trimmed({"1", c.first}), {"2", c.second}};
        // Both starting orders must give the same result, so a sort that does nothing fails on the
        // second. The numbers travel with their names and are not reassigned.
        for (const Rows& before : {sorted, Rows{kHeader, {"2", c.second}, Trimmed({"1", c.first})}}) {
            CellTable selection = TableOf(before);
            SortSelectionByName(selection);
            EXPECT_EQ(TextsOf(selection), sorted);
        }
    }
}

// Many names in random order, each numbered by its row, against a stable
// sort by the names' bytes: equal names keep the order of their numbers.
TEST(SortSelectionByName, ManyNamesKeepTheOrderOfAStableSortByBytes) {
    struct Case {
        const char* name;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"long common prefixes, within and past 24 bytes",
         {"Константинопольский Александр А.", "Константинопольский Александр Б.", "Константинопольский Алексей",
          "Константинопольский Алекс", "Константинопольский Але", "Константинопольская", "Константин",
          "Константинопольский Александр А.Б"}},
        {"bytes from 0x80 up and below it",
         {"Ёлкин", "ёлкин", "Яковлев", "яковлев", "Zorro", "zorro", "Ярош Я.", "Ёж", "№7", "Ярош", "ЯЯЯЯЯЯЯЯЯ"}},
        {"empty and equal names", {"", "", "Иванов", "Иванов", "Иванов ", " ", "Иван"}},
        // Their third bytes alone would order them otherwise.
        {"names that first differ in their second byte", {"Ааб", "Аба", "Ава", "Аав", "Бба", "Баб", "Бав"}},
        {"one name only", {"Петров Пётр П."}},
    };
    for (const Case& c : cases) {
        // No case has more than eleven names, so even 40 rows are bound to repeat some and put
        // stability to the test.
        for (const int rows : {40, 3000}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << rows << " rows");
            std::mt19937 rng(rows);
            std::uniform_int_distribution<size_t> pick(0, c.names.size() - 1);
            Rows before = {kHeader};
            for (int r = 1; r <= rows; ++r) before.push_back(Trimmed({std::to_string(r), c.names[pick(rng)]}));
            Rows sorted = before;
            // The sort starts after the header, which must stay first whatever its text.
            std::stable_sort(sorted.begin() + 1, sorted.end(), [](const Row& a, const Row& b) {
                // A row whose name is empty was trimmed to its number alone and has no cell 1 to
                // read.
                const auto bytes = [](const Row& row) { return row.size() > 1 ? Ansi(row[1]) : AnsiString(); };
                // The names are compared after conversion, because UTF-8 would order some of them
                // differently: "ё" is 0xB8 in Windows-1251 and comes before "А" 0xC0, but in UTF-8
                // it comes after "я". std::string_view compares chars as unsigned, so bytes from
                // 0x80 up sort after ASCII.
                return std::string_view(bytes(a)) < std::string_view(bytes(b));
            });
            CellTable selection = TableOf(before);
            SortSelectionByName(selection);
            EXPECT_EQ(TextsOf(selection), sorted);
        }
    }
}

TEST(SelectByCity, SelectsAddressesHoldingTheCityText) {
    CellTable applicants = TableOf({
        kHeader,
        Applicant("1", "Антонов", "г. Лида, ул. Мира, 3"),
        Applicant("2", "Борисов", "г. ЛИДА"),
        Applicant("3", "Власов", "Лидаково"),
        Applicant("4", "Громов", "лида"),
    });
    CellTable selection = TableOf({kHeader, {"1"}});
    // The match is a case-sensitive search for a substring: "Лидаково" counts, while "г. ЛИДА" and
    // "лида" do not. Selected rows keep their applicant numbers, here 1 and 3.
    EXPECT_EQ(SelectByCity(applicants, selection, Ansi("Лида")), 2);
    EXPECT_EQ(TextsOf(selection), (Rows{
                                      kHeader,
                                      Applicant("1", "Антонов", "г. Лида, ул. Мира, 3"),
                                      Applicant("3", "Власов", "Лидаково"),
                                  }));
}

TEST(SelectByCity, EmptyCitySelectsNothing) {
    CellTable applicants = TableOf({kHeader, Applicant("1", "Антонов"), Applicant("2", "Борисов")});
    CellTable selection = TableOf({kHeader, Applicant("1", "Антонов"), Applicant("2", "Борисов")});
    EXPECT_EQ(SelectByCity(applicants, selection, ""), 0);
    // With nothing selected the table keeps one blank row under the header, and the two rows it
    // held before are gone.
    EXPECT_EQ(TextsOf(selection), (Rows{kHeader, {}}));
}

TEST(SelectByCity, TwoRowsAfterFiveLeaveThreeRows) {
    CellTable applicants = TableOf({
        kHeader,
        Applicant("1", "Антонов", "Минск"),
        Applicant("2", "Борисов", "Лида"),
        Applicant("3", "Власов", "Минск"),
        Applicant("4", "Громов", "Лида"),
        Applicant("5", "Демин", "Лида"),
        Applicant("6", "Егоров", "Лида"),
        Applicant("7", "Жуков", "Лида"),
    });
    CellTable selection = TableOf({kHeader, {"1"}});
    EXPECT_EQ(SelectByCity(applicants, selection, Ansi("Лида")), 5);
    // The second search must cut the table from six rows to three, header included; otherwise rows
    // of the first search would remain below the new ones.
    EXPECT_EQ(SelectByCity(applicants, selection, Ansi("Минск")), 2);
    EXPECT_EQ(TextsOf(selection), (Rows{kHeader, Applicant("1", "Антонов", "Минск"), Applicant("3", "Власов", "Минск")}));
}

TEST(SelectByExamAverage, SelectsRowsReachingTheThresholdOrderedByName) {
    struct Case {
        const char* name;
        Rows applicants;
        int count;
        Rows selection;
    };
    // The threshold itself is included. Floats just below 7 are about 0.00000048 apart, so
    // 6,9999999, only 0.0000001 short, rounds to 7 and is selected, while 6,99 stays below.
    const Case cases[] = {
        {"7,00 and 8,00 reach 7, 6,00 does not; numbers out of sequence",
         {kHeader, Applicant("1", "Власов", "", "7,00"), Applicant("2", "Борисов", "", "8,00"),
          Applicant("3", "Антонов", "", "6,00")},
         2,
         {kHeader, Applicant("2", "Борисов", "", "8,00"), Applicant("1", "Власов", "", "7,00")}},
        {"6,9999999 is 7 as a 32-bit float",
         {kHeader, Applicant("1", "Антонов", "", "6,9999999"), Applicant("2", "Борисов", "", "6,99")},
         1,
         {kHeader, Applicant("1", "Антонов", "", "6,9999999")}},
        {"equal names keep their order",
         {kHeader, Applicant("1", "Петров", "", "9,00"), Applicant("2", "Иванов", "", "8,00"),
          Applicant("3", "Петров", "", "7,00"), Applicant("4", "Иванов", "", "7,50")},
         4,
         {kHeader, Applicant("2", "Иванов", "", "8,00"), Applicant("4", "Иванов", "", "7,50"),
          Applicant("1", "Петров", "", "9,00"), Applicant("3", "Петров", "", "7,00")}},
        {"nobody reaches it", {kHeader, Applicant("1", "Антонов", "", "6,00")}, 0, {kHeader, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CellTable applicants = TableOf(c.applicants);
        // Two old rows are present at the start, so any left over would show up in the comparison,
        // also when nobody is selected.
        CellTable selection = TableOf({kHeader, Applicant("9", "Прежний"), Applicant("8", "Прежний")});
        EXPECT_EQ(SelectByExamAverage(applicants, selection, 7.0f), c.count);
        EXPECT_EQ(TextsOf(selection), c.selection);
    }
}

TEST(SelectByExamAverage, BadExamAverageLeavesTheRowsCopiedSoFarUnordered) {
    CellTable applicants = TableOf({
        kHeader,
        Applicant("1", "Петров", "", "8,00"),
        Applicant("2", "Антонов", "", "6,00"),
        Applicant("3", "Борисов", "", "9,00"),
        Applicant("4", "Власов", "", ""),
        Applicant("5", "Громов", "", "9,00"),
    });
    CellTable selection = TableOf({kHeader, {"1"}});
    EXPECT_EQ(ConvertErrorOf([&] { SelectByExamAverage(applicants, selection, 7.0f); }), FloatRefusal(""));
    // Row 2 is below the threshold and row 4 ends the search, so rows 1 and 3 are left and row 5
    // is never added. "Петров" still stands before "Борисов" because the sort by name comes only
    // after all rows are read. The selection is already cut to the rows copied.
    EXPECT_EQ(TextsOf(selection),
              (Rows{kHeader, Applicant("1", "Петров", "", "8,00"), Applicant("3", "Борисов", "", "9,00")}));
}

}  // namespace
