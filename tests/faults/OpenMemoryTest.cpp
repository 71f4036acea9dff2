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

#include <unistd.h>

#include "DataFile.h"
#include "Faults.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KVORLIN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KVORLIN_SANITIZED 1
#endif
#endif

namespace {

QByteArray ReadText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
}

bool WriteText(const QString& path, const QByteArray& text) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size() && f.flush();
}

// A memory cgroup made under the one this process is in, for the helper
// alone; removed with the object.
class MemoryCgroup {
public:
    // The cgroup, or why none can be made here.
    static std::variant<std::unique_ptr<MemoryCgroup>, std::string> Make() {
        if (geteuid() != 0) return std::string("not root: cannot make a memory cgroup");
        QString parent, limit, usage;
        for (const QByteArray& line : ReadText("/proc/self/cgroup").split('\n')) {
            const QList<QByteArray> f = line.split(':');
            if (f.size() < 3) continue;
            if (f[1].split(',').contains("memory")) {
                parent = "/sys/fs/cgroup/memory" + QString::fromUtf8(f[2]);
                limit = "memory.limit_in_bytes", usage = "memory.usage_in_bytes";
                break;
            }
            if (f[0] == "0" && QFile::exists("/sys/fs/cgroup/cgroup.controllers")) {
                parent = "/sys/fs/cgroup" + QString::fromUtf8(f[2]);
                limit = "memory.max", usage = "memory.current";
            }
        }
        if (parent.isEmpty()) return std::string("no memory cgroup controller is mounted");
        if (limit == "memory.max" && !ReadText(parent + "/cgroup.subtree_control").split(' ').contains("memory") &&
            !WriteText(parent + "/cgroup.subtree_control", "+memory"))
            return "cgroup v2 does not give the memory controller to the children of " + parent.toStdString();
        const QString dir = QString("%1/kvorlin-open-%2").arg(parent).arg(getpid());
        if (!QDir().mkdir(dir)) return "cannot make " + dir.toStdString() + ": " + std::strerror(errno);
        auto cgroup = std::unique_ptr<MemoryCgroup>(new MemoryCgroup(dir, limit, usage));
        if (!QFile::exists(cgroup->LimitFile())) return dir.toStdString() + " has no " + limit.toStdString();
        return cgroup;
    }
    ~MemoryCgroup() { rmdir(QFile::encodeName(dir_).constData()); }
    MemoryCgroup(const MemoryCgroup&) = delete;
    MemoryCgroup& operator=(const MemoryCgroup&) = delete;

    const QString& Dir() const { return dir_; }
    qint64 Usage() const { return ReadText(dir_ + "/" + usage_).toLongLong(); }
    bool Limit(qint64 bytes) const {
        // No swap either, where the controller counts it: the limit is what it says.
        const QString swap = dir_ + (usage_ == "memory.current" ? "/memory.swap.max" : "/memory.memsw.limit_in_bytes");
        const bool limited = WriteText(LimitFile(), QByteArray::number(bytes));
        if (QFile::exists(swap)) WriteText(swap, usage_ == "memory.current" ? "0" : QByteArray::number(bytes));
        return limited;
    }

private:
    MemoryCgroup(QString dir, QString limit, QString usage)
        : dir_(std::move(dir)), limit_(std::move(limit)), usage_(std::move(usage)) {}
    QString LimitFile() const { return dir_ + "/" + limit_; }
    QString dir_, limit_, usage_;
};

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
        auto made = MemoryCgroup::Make();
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
                                         Case{"SampleEvadingIn400MB", Kind::SampleEvading, 3'500'000, Limit::Cgroup, 400, Expect::Refused},
                                         Case{"SampleEvadingIn500MB", Kind::SampleEvading, 3'500'000, Limit::Cgroup, 500, Expect::Refused},
                                         Case{"SampleEvadingUnderAnAddressSpaceLimit", Kind::SampleEvading, 1'500'000,
                                              Limit::AddressSpace, 200, Expect::Refused, 1}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
