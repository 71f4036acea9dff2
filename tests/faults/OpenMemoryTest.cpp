// Open where memory is tight, in a helper running the real window with three
// rows shown: in a memory cgroup of its own with little room (as root, where
// a child memory cgroup can be made), and under an address-space limit. The
// files are realistic applicants, and files whose records that Open samples
// are short and all the others long. Open must either read the whole file or
// refuse it, naming the file and what it needs, with the three rows kept;
// the helper must never be killed.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstring>
#include <ostream>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <sys/mount.h>
#include <unistd.h>

#include "DataFile.h"
#include "Faults.h"
#include "MemoryCgroup.h"

namespace {

enum class Kind { Realistic, SampleEvading };
enum class Limit { Cgroup, AddressSpace };
enum class Expect { Refused, Opened, Either };

void WriteFile(Kind kind, const QString& path, int rows) {
    if (kind == Kind::Realistic) {
        CellTable table(9, 1);
        FillValidRows(table, rows);
        SaveTable(table, path);
        return;
    }
    // Open samples records i * (rows - 1) / 255: those hold 16 bytes of
    // texts, every other one 150.
    const QByteArray shortest = RecordBytes{}.Bytes();
    RecordBytes r{INT32_MIN, QByteArray(20, '\xC0'), QByteArray(32, '\xC0'), INT32_MIN, INT32_MIN, INT32_MIN};
    r.certificate = r.examAverage = r.overallAverage = FloatBits(-FLT_MAX);
    const QByteArray longest = r.Bytes();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray piece;
    for (int i = 0, next = 0, sample = 0; i < rows; ++i) {
        if (i == next) {
            piece += shortest;
            next = ++sample < 256 ? int(qint64(sample) * (rows - 1) / 255) : -1;
        } else {
            piece += longest;
        }
        if (piece.size() >= (1 << 20) || i == rows - 1) {
            ASSERT_EQ(f.write(piece), piece.size());
            piece.clear();
        }
    }
}

struct Case {
    const char* name;
    Kind kind;
    int rows;
    Limit limit;
    qint64 roomMb;
    Expect expect;
    int threads = 0;  // Open's threads; 0: every core
    bool elsewhere = false;  // the cgroup hierarchy mounted away from /sys/fs/cgroup
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class OpenMemory : public testing::TestWithParam<Case> {};

TEST_P(OpenMemory, RefusedWithTheTableKeptOrOpenedNeverKilled) {
#ifdef KVORLIN_SANITIZED
    GTEST_SKIP() << "built with a sanitizer, whose shadow memory and quarantine, not the program, decide how much "
                    "memory the helper takes";
#endif
    const Case& c = GetParam();
    std::unique_ptr<MemoryCgroup> cgroup;
    if (c.limit == Limit::Cgroup) {
        auto made = MemoryCgroup::Make(c.elsewhere);
        if (auto* why = std::get_if<std::string>(&made)) GTEST_SKIP() << *why;
        cgroup = std::move(std::get<std::unique_ptr<MemoryCgroup>>(made));
    }
    QTemporaryDir dir;
    const QString file = dir.filePath("абитуриенты.dat");
    WriteFile(c.kind, file, c.rows);

    QProcess helper;
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const qint64 room = c.roomMb << 20;
    helper.start(KVORLIN_OPEN_MEMORY_HELPER,
                 {file, c.limit == Limit::Cgroup ? "cgroup" : "address-space",
                  c.limit == Limit::Cgroup ? cgroup->Dir() : QString::number(room), QString::number(c.threads)});
    ASSERT_TRUE(helper.waitForReadyRead(60'000)) << "the helper did not start";
    ASSERT_EQ(helper.readLine().trimmed(), "ready");
    // The room is counted from what the helper, window shown, holds already.
    if (cgroup) {
        ASSERT_TRUE(cgroup->Limit(cgroup->Usage() + room));
    }
    helper.write("go\n");
    ASSERT_TRUE(helper.waitForFinished(300'000));
    const QString out = QString::fromUtf8(helper.readAllStandardOutput());
    ASSERT_EQ(helper.exitStatus(), QProcess::NormalExit) << "the helper was killed (out of memory); it printed:\n"
                                                         << out.toStdString();
    ASSERT_EQ(helper.exitCode(), 0) << out.toStdString();

    if (out.contains(QString("rows %1\n").arg(c.rows))) {
        EXPECT_NE(c.expect, Expect::Refused) << "a file bigger than the room was opened";
        EXPECT_FALSE(out.contains("error ")) << out.toStdString();
        return;
    }
    EXPECT_NE(c.expect, Expect::Opened) << "a file that fits was refused:\n" << out.toStdString();
    EXPECT_TRUE(out.contains("rows 3\nkept 1\n")) << "the table shown was not kept:\n" << out.toStdString();
    const QString refused = QString("Не удалось открыть файл «%1»: в нём %2 записей, для них нужно около ").arg(file).arg(c.rows);
    EXPECT_TRUE(out.contains("error " + refused)) << "no refusal naming the file and its need:\n" << out.toStdString();
    // The room it names is the one the limit leaves, less what the helper took since.
    const QRegularExpressionMatch available = QRegularExpression("а доступно (\\d+) МБ").match(out);
    ASSERT_TRUE(available.hasMatch()) << out.toStdString();
    EXPECT_LE(available.captured(1).toLongLong(), c.roomMb);
    EXPECT_GE(available.captured(1).toLongLong(), c.roomMb - 16);
}

// Realistic texts take about 70 bytes a row, the sample-evading file's 167;
// 15 threads read the realistic file, whose buffers take about 24 MB.
// Under an address-space limit Open runs on one thread: with more, their
// stacks and malloc's arenas for them take the room before a row is read.
INSTANTIATE_TEST_SUITE_P(Cases, OpenMemory,
                         testing::Values(Case{"RealisticMillionIn90MB", Kind::Realistic, 1'000'000, Limit::Cgroup, 90, Expect::Either, 15},
                                         Case{"RealisticMillionIn150MB", Kind::Realistic, 1'000'000, Limit::Cgroup, 150, Expect::Opened, 15},
                                         Case{"SampleEvadingIn300MB", Kind::SampleEvading, 3'500'000, Limit::Cgroup, 300, Expect::Refused},
                                         Case{"SampleEvadingIn300MBMountedElsewhere", Kind::SampleEvading, 3'500'000,
                                              Limit::Cgroup, 300, Expect::Refused, 0, true},
                                         Case{"SampleEvadingIn400MB", Kind::SampleEvading, 3'500'000, Limit::Cgroup, 400, Expect::Refused},
                                         Case{"SampleEvadingIn500MB", Kind::SampleEvading, 3'500'000, Limit::Cgroup, 500, Expect::Refused},
                                         Case{"SampleEvadingUnderAnAddressSpaceLimit", Kind::SampleEvading, 1'500'000,
                                              Limit::AddressSpace, 200, Expect::Refused, 1}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
