// Paste where memory is tight: a helper running the real window copies a
// million rows, or ten, with Ctrl+A Ctrl+C (84 MB of text, or 840), starts
// a new table of three rows and pastes them back in a memory cgroup of its
// own with little room. It must paste them all, or refuse naming the rows and what they
// need with the three rows kept; it must never be killed.

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "DataFile.h"
#include "Faults.h"
#include "MemoryCgroup.h"

namespace {

enum class Expect { Refused, Either };

struct Case {
    const char* name;
    int rows;
    qint64 roomMb;
    Expect expect;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PasteMemory : public testing::TestWithParam<Case> {};

TEST_P(PasteMemory, RefusedWithTheTableKeptOrPastedNeverKilled) {
#ifdef KVORLIN_SANITIZED
    GTEST_SKIP() << "built with a sanitizer, whose shadow memory, not the program, decides how much the helper takes";
#endif
    const Case& c = GetParam();
    auto made = MemoryCgroup::Make(false);
    if (auto* why = std::get_if<std::string>(&made)) GTEST_SKIP() << *why;
    const auto cgroup = std::move(std::get<std::unique_ptr<MemoryCgroup>>(made));
    const int kRows = c.rows;
    QTemporaryDir dir;
    const QString file = dir.filePath("абитуриенты.dat");
    {
        CellTable table(9, 1);
        FillValidRows(table, kRows);
        SaveTable(table, file);
    }

    QProcess helper;
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start(KVORLIN_PASTE_MEMORY_HELPER, {file, cgroup->Dir()});
    ASSERT_TRUE(helper.waitForReadyRead(120'000)) << "the helper did not start";
    ASSERT_EQ(helper.readLine().trimmed(), "ready");
    // The room is counted from what the helper, its million rows copied, holds already.
    ASSERT_TRUE(cgroup->Limit(cgroup->Usage() + (c.roomMb << 20)));
    helper.write("go\n");
    ASSERT_TRUE(helper.waitForFinished(300'000));
    const std::string out = helper.readAllStandardOutput().toStdString();
    ASSERT_EQ(helper.exitStatus(), QProcess::NormalExit) << "the helper was killed (out of memory); it printed:\n" << out;
    ASSERT_EQ(helper.exitCode(), 0) << out;

    if (out.find("pasted 1\n") != std::string::npos) {
        EXPECT_EQ(c.expect, Expect::Either) << "a paste bigger than the room was done";
        EXPECT_EQ(out.find("error "), std::string::npos) << out;
        return;
    }
    EXPECT_NE(out.find("rows 3\nkept 1\n"), std::string::npos) << "the table shown was not kept:\n" << out;
    const QRegularExpressionMatch refusal =
        QRegularExpression("error Вставка не выполнена: недостаточно памяти \\(в блоке " + QString::number(kRows) +
                           " строк, для них нужно "
                           "около (\\d+) МБ, а доступно (\\d+) МБ\\)\\.")
            .match(QString::fromStdString(out));
    ASSERT_TRUE(refusal.hasMatch()) << "no refusal naming the rows and their need:\n" << out;
    EXPECT_GT(refusal.captured(1).toLongLong(), refusal.captured(2).toLongLong());
    EXPECT_LE(refusal.captured(2).toLongLong(), c.roomMb);
}

// The text alone takes 84 MB, and the million rows it packs about as much
// again; ten million rows take ten times as much.
INSTANTIATE_TEST_SUITE_P(Cases, PasteMemory,
                         testing::Values(Case{"MillionRowsIn150MB", 1'000'000, 150, Expect::Refused},
                                         Case{"MillionRowsIn600MB", 1'000'000, 600, Expect::Either},
                                         Case{"TenMillionRowsIn1200MB", 10'000'000, 1200, Expect::Refused},
                                         Case{"TenMillionRowsIn2500MB", 10'000'000, 2500, Expect::Either}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
