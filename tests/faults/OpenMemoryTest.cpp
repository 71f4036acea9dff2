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
    // The cgroup, or why none can be made here. Where no memory hierarchy
    // is mounted at the usual place, or when `elsewhere`, the test mounts
    // one in a folder of its own (in its own mount namespace); `elsewhere`
    // also hides /sys/fs/cgroup under an empty file system, so that the
    // program must find the hierarchy where it is mounted.
    static std::variant<std::unique_ptr<MemoryCgroup>, std::string> Make(bool elsewhere) {
        if (geteuid() != 0) return std::string("not root: cannot make a memory cgroup");
        QByteArray v1, v2;
        for (const QByteArray& line : ReadText("/proc/self/cgroup").split('\n')) {
            const QList<QByteArray> f = line.split(':');
            if (f.size() < 3) continue;
            if (f[1].split(',').contains("memory")) v1 = f[2];
            if (f[0] == "0" && f[1].isEmpty()) v2 = f[2];
        }
        const bool isV1 = !v1.isEmpty() || v2.isEmpty();
        auto cgroup = std::unique_ptr<MemoryCgroup>(new MemoryCgroup);
        cgroup->limit_ = isV1 ? "memory.limit_in_bytes" : "memory.max";
        cgroup->usage_ = isV1 ? "memory.usage_in_bytes" : "memory.current";
        QString base = isV1 ? "/sys/fs/cgroup/memory" : "/sys/fs/cgroup";
        if (elsewhere || !QFile::exists(base + (isV1 ? "/memory.limit_in_bytes" : "/cgroup.controllers"))) {
            if (const auto why = WhyNoMounts()) return "cannot mount a memory cgroup hierarchy: " + *why;
            if (elsewhere && !cgroup->Mount("/sys/fs/cgroup", "tmpfs", "size=4k"))
                return std::string("cannot hide /sys/fs/cgroup: ") + std::strerror(errno);
            base = cgroup->folder_.path();
            if (!cgroup->Mount(base, isV1 ? "cgroup" : "cgroup2", isV1 ? "memory" : nullptr))
                return "cannot mount a memory cgroup hierarchy on " + base.toStdString() + ": " + std::strerror(errno);
        }
        const QString parent = base + QString::fromUtf8((isV1 ? v1 : v2) == "/" ? QByteArray() : (isV1 ? v1 : v2));
        if (!isV1 && !ReadText(parent + "/cgroup.subtree_control").split(' ').contains("memory") &&
            !WriteText(parent + "/cgroup.subtree_control", "+memory"))
            return "cgroup v2 does not give the memory controller to the children of " + parent.toStdString();
        cgroup->dir_ = QString("%1/kvorlin-open-%2").arg(parent).arg(getpid());
        if (!QDir().mkdir(cgroup->dir_)) return "cannot make " + cgroup->dir_.toStdString() + ": " + std::strerror(errno);
        cgroup->made_ = true;
        if (!QFile::exists(cgroup->LimitFile())) return cgroup->dir_.toStdString() + " has no " + cgroup->limit_.toStdString();
        return cgroup;
    }
    ~MemoryCgroup() {
        if (made_) rmdir(QFile::encodeName(dir_).constData());
        for (auto at = mounts_.rbegin(); at != mounts_.rend(); ++at) umount2(at->constData(), MNT_DETACH);
    }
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
    MemoryCgroup() = default;
    QString LimitFile() const { return dir_ + "/" + limit_; }
    bool Mount(const QString& at, const char* type, const char* options) {
        const QByteArray path = QFile::encodeName(at);
        if (mount("kvorlin-faults", path.constData(), type, MS_NOSUID | MS_NODEV | MS_NOEXEC, options) != 0) return false;
        mounts_.push_back(path);
        return true;
    }
    QTemporaryDir folder_;
    std::vector<QByteArray> mounts_;
    QString dir_, limit_, usage_;
    bool made_ = false;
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
