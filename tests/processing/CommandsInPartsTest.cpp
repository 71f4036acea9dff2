// Compute, the two searches and the ranking split over threads against the
// same commands in one part: tables large enough to be split, with rows that
// fail in different parts, must give the same texts, counts and errors. Once
// on every core the process may use, and once in a forced count of parts
// that does not divide the rows evenly, which runs on one core too.

#include <gtest/gtest.h>

#include <sched.h>

#include <random>

#include "Averages.h"
#include "Parallel.h"
#include "Ranking.h"
#include "Selections.h"
#include "Utf8Tables.h"

namespace {

// Runs `action` with the calling thread allowed on one core only.
template <class Action>
void OnOneCore(Action action) {
    cpu_set_t all, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    ASSERT_EQ(UsableCores(), 1);
    action();
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

// `rows` applicants, their exam averages written or not; `bad` rows
// get a mark and an exam average that do not convert.
CellTable Applicants(const std::vector<int>& bad, int rows = 150'000) {
    std::mt19937 rng(5);
    CellTable t(kColumns, rows + 1);
    const char* const cities[] = {"г. Минск", "г. Лида", "д. Минское"};
    for (int r = 1; r <= rows; ++r) {
        const AnsiString mark = IntToStr(2 + rng() % 9);
        const bool computed = rng() % 2;
        const AnsiString exam = computed ? "7,00" : "6";
        const AnsiString name = Ansi("Абитуриент ") + IntToStr(rng() % 500);
        const AnsiString city = Ansi(cities[rng() % 3]);
        const AnsiString number = IntToStr(r);
        const AnsiString overall = IntToStr(rng() % 11) + "," + IntToStr(rng() % 10) + "5";
        const std::string_view cells[] = {number, name, city, mark, "7", "8", "8,5", exam, overall};
        t.SetRow(r, cells);
    }
    for (int r : bad) {
        t.SetCells(4, r, "x");
        t.SetCells(7, r, "y");
        t.SetCells(8, r, "z");
    }
    return t;
}

struct Outcome {
    Rows texts;
    int count = -1;
    std::optional<std::string> error;
    bool operator==(const Outcome&) const = default;
};

const std::function<Outcome(CellTable&, CellTable&)> kCommands[] = {
    [](CellTable& a, CellTable&) {
        Outcome o;
        o.error = ConvertErrorOf([&] { ComputeAverages(a); });
        o.texts = TextsOf(a);
        return o;
    },
    [](CellTable& a, CellTable& s) {
        Outcome o;
        o.error = ConvertErrorOf([&] { o.count = SelectByCity(a, s, Ansi("Минск")); });
        o.texts = TextsOf(s);
        return o;
    },
    [](CellTable& a, CellTable& s) {
        Outcome o;
        o.error = ConvertErrorOf([&] { o.count = SelectByExamAverage(a, s, 7.0f); });
        o.texts = TextsOf(s);
        return o;
    },
    [](CellTable& a, CellTable&) {
        Outcome o;
        o.error = ConvertErrorOf([&] { RankByOverallAverage(a); });
        o.texts = TextsOf(a);
        return o;
    },
};

TEST(OnEveryCore, CommandsGiveWhatOneCoreGives) {
    if (UsableCores() < 2) GTEST_SKIP() << "the process may use one core only";
    const std::vector<std::vector<int>> badRows = {{}, {100'000}, {149'999, 20'000}, {1}};
    const auto& commands = kCommands;
    for (const auto& bad : badRows) {
        for (size_t k = 0; k < std::size(commands); ++k) {
            SCOPED_TRACE(testing::Message() << "command " << k << ", " << bad.size() << " bad rows");
            CellTable oneA = Applicants(bad), oneS = TableOf({kHeader, {"old"}, {"old"}});
            CellTable allA = oneA, allS = oneS;
            Outcome one;
            OnOneCore([&] { one = commands[k](oneA, oneS); });
            const Outcome all = commands[k](allA, allS);
            EXPECT_EQ(one.error.has_value(), !bad.empty() && (k != 1));
            EXPECT_TRUE(all == one);
        }
    }
}

// 7 parts over 150,001 rows start at rows 1, 21429, 42858, 64287, 85715,
// 107144 and 128573.
TEST(InForcedParts, CommandsGiveWhatOnePartGives) {
    const int rows = 150'001;
    const std::vector<std::vector<int>> badRows = {
        {}, {21'428}, {21'429}, {64'287, 128'572}, {150'001}, {128'573, 1},
    };
    for (const auto& bad : badRows) {
        const CellTable applicants = Applicants(bad, rows);
        for (size_t k = 0; k < std::size(kCommands); ++k) {
            SCOPED_TRACE(testing::Message() << "command " << k << ", bad rows " << testing::PrintToString(bad));
            Outcome outcomes[2];
            for (const int parts : {1, 7}) {
                CellTable a = applicants, s = TableOf({kHeader, {"old"}, {"old"}});
                ForcePartCount(parts);
                outcomes[parts == 7] = kCommands[k](a, s);
                ForcePartCount(0);
            }
            EXPECT_EQ(outcomes[0].error.has_value(), !bad.empty() && k != 1);
            EXPECT_TRUE(outcomes[1] == outcomes[0]);
        }
    }
}

}  // namespace
