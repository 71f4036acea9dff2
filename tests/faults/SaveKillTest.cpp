// A Save killed with SIGKILL at random moments while it converts and writes
// 10^6 rows onto a file that already exists: afterwards the file of that
// name is the old one byte for byte or the complete new one, never anything
// else, and the folder holds nothing else, except, when the kill fell
// between naming the finished file and the rename, that file under its
// temporary name, which the next Save removes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "AtomicFile.h"
#include "Faults.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The helper, started with its standard output on a pipe; returns once it
// says that the Save begins.
struct Helper {
    pid_t pid = -1;
    // `shim`: the fault the preloaded shim puts in (KVORLIN_SHIM), or none;
    // `rows`: 0 for the helper's default; `cancelMs`: when the Save is
    // cancelled, or never (with `rows` given); `errors`: a file for its
    // standard error, or none.
    explicit Helper(const QString& path, const char* shim = nullptr, int rows = 0, int cancelMs = -1,
                    const char* errors = nullptr) {
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (errors) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const QByteArray name = QFile::encodeName(path);
        std::string count = std::to_string(rows), cancel = std::to_string(cancelMs);
        char* argv[] = {const_cast<char*>(KVORLIN_SAVE_KILL_HELPER), const_cast<char*>(name.constData()),
                        rows > 0 ? count.data() : nullptr, cancelMs >= 0 ? cancel.data() : nullptr, nullptr};
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        if (shim) {
            env.push_back(std::string("LD_PRELOAD=") + KVORLIN_SAVE_SHIM);
            env.push_back(std::string("KVORLIN_SHIM=") + shim);
            env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");  // the sanitizer build runs this too
        }
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid, KVORLIN_SAVE_KILL_HELPER, &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        char said[7] = {};
        for (size_t got = 0; got < 6;) {
            const ssize_t n = read(out[0], said + got, 6 - got);
            if (n <= 0) break;
            got += size_t(n);
        }
        close(out[0]);
        EXPECT_STREQ(said, "saving");
    }
    // Exit status 0, or killed by SIGKILL: anything else is a failure of its own.
    // Returns whether it was killed.
    bool Wait() {
        const int status = Status();
        const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        EXPECT_TRUE(finished || killed) << "status " << status;
        return killed;
    }
    int Status() {
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        return status;
    }
};

// Whether `entry` has the form of a temporary name of Saves of `target`.
bool IsTemporaryNameOf(const QString& entry, const QString& target) {
    const QString prefix = QString::fromLatin1(AtomicFile::TemporaryPrefix(target.toUtf8()));
    return entry.startsWith(prefix) && entry.endsWith(".tmp") && entry.size() == prefix.size() + 16 + 4;
}

// The entries of the folder, hidden ones too.
QStringList Entries(const QDir& folder) {
    return folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// The one entry under a temporary name of `target`, or empty.
QString LeftoverOf(const QDir& folder, const QString& target) {
    QStringList found;
    for (const QString& name : Entries(folder))
        if (IsTemporaryNameOf(name, target)) found << name;
    EXPECT_LE(found.size(), 1) << found.join(' ').toStdString();
    return found.value(0);
}

}  // namespace

TEST(SaveKilled, FileIsTheOldOneOrTheWholeNewOne) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    QDir(temp.path()).mkdir("work");
    const QDir work(temp.filePath("work"));
    const QString target = work.filePath("список.dat");

    // The complete new file: the same Save, left to finish. How long its
    // Save takes only spreads the kills over it; nothing is asserted on it.
    const QString reference = temp.filePath("reference.dat");
    Helper finished(reference);
    const auto started = Clock::now();
    finished.Wait();
    const auto saveTime = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
    const QByteArray newBytes = ReadAll(reference);
    ASSERT_EQ(newBytes.size(), 1000000 * 80);
    QFile::remove(reference);

    QByteArray oldBytes;
    for (int k = 0; k < 1000; ++k) oldBytes += RecordBytes{.number = -k, .name = "old"}.Bytes();

    std::mt19937 random(20240614);
    std::uniform_int_distribution<long> delay(0, long(saveTime.count() * 1.2));
    int asOld = 0, asNew = 0;
    std::map<QString, int> strays;  // left beside the file, by name
    int atTheRename = 0;
    constexpr int kKills = 15;
    for (int i = 0; i < kKills; ++i) {
        WriteAll(target, oldBytes);
        const long us = delay(random);
        Helper save(target);
        std::this_thread::sleep_for(std::chrono::microseconds(us));
        kill(save.pid, SIGKILL);
        save.Wait();

        const QByteArray now = ReadAll(target);
        if (now == oldBytes) {
            ++asOld;
        } else if (now == newBytes) {
            ++asNew;
        } else {
            ADD_FAILURE() << "killed " << us << " µs into the Save, the file holds " << now.size()
                          << " bytes that are neither the old file nor the new one";
        }
        for (const QString& name : work.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            if (name == QFileInfo(target).fileName()) continue;
            if (IsTemporaryNameOf(name, QFileInfo(target).fileName())) {
                // Killed between naming the finished file and the rename: the
                // one thing a kill may leave, complete, and the next Save of
                // the file removes it.
                ++atTheRename;
                EXPECT_TRUE(ReadAll(work.filePath(name)) == newBytes) << "the leftover is not the complete new file";
                Helper next(target, nullptr, 10);
                EXPECT_FALSE(next.Wait());
                EXPECT_FALSE(QFileInfo::exists(work.filePath(name))) << "the next Save left the leftover";
                continue;
            }
            ADD_FAILURE() << "killed " << us << " µs into the Save, it left " << name.toStdString() << " beside the file";
            ++strays[name];
            QFile::remove(work.filePath(name));
        }
    }
    std::cout << kKills << " kills over a Save of " << saveTime.count() / 1000 << " ms: the old file " << asOld
              << " times, the new one " << asNew << " times; killed at the rename " << atTheRename << " times; " << strays.size()
              << " stray file(s) left beside it\n";
    for (const auto& [name, times] : strays) std::cout << "  stray: " << name.toStdString() << " (" << times << "x)\n";
    RecordProperty("old", asOld);
    RecordProperty("new", asNew);
    RecordProperty("strays", int(strays.size()));
}

// The one instant a kill leaves something behind: the finished new file has
// its temporary name and the rename has not happened. The leftover says what
// it is, and the next Save of the same file removes it, and nothing else.
TEST(SaveKilled, AtTheRenameLeavesANamedFileThatTheNextSaveRemoves) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QDir work(temp.path());
    const QString target = work.filePath("список.dat");
    const QByteArray oldBytes = RecordBytes{.number = 7, .name = "old"}.Bytes();
    WriteAll(target, oldBytes);
    const QString othersLeftover = QString::fromLatin1(AtomicFile::TemporaryPrefix("другой.dat")) + "0123456789abcdef.tmp";
    WriteAll(work.filePath(othersLeftover), "of another file");
    WriteAll(work.filePath("заметки.txt"), "the user's");

    Helper killed(target, "kill-at-rename", 1000);
    ASSERT_TRUE(killed.Wait()) << "the Save was not killed at its rename";
    EXPECT_EQ(ReadAll(target), oldBytes);
    const QString leftover = LeftoverOf(work, "список.dat");
    EXPECT_TRUE(leftover.startsWith(".kvorlin-") && leftover.endsWith(".tmp")) << leftover.toStdString();
    EXPECT_EQ(ReadAll(work.filePath(leftover)).size(), 1000 * 80) << "the complete new file under its temporary name";

    Helper next(target, nullptr, 1000);
    ASSERT_FALSE(next.Wait());
    EXPECT_EQ(ReadAll(target).size(), 1000 * 80);
    QStringList wanted{"список.dat", othersLeftover, "заметки.txt"};
    wanted.sort();
    EXPECT_EQ(work.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System), wanted);
}

// The file is on disk before it takes the name, and the name is on disk
// before success is shown; a failed sync is a failed Save.
TEST(SaveSyncs, TheFileThenTheRenameThenTheFolder) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString target = temp.filePath("work/список.dat"), trace = temp.filePath("trace.txt");
    QDir(temp.path()).mkdir("work");
    WriteAll(target, "old");
    Helper save(target, ("trace=" + trace.toStdString()).c_str(), 1000);
    ASSERT_FALSE(save.Wait());
    EXPECT_EQ(ReadAll(target).size(), 1000 * 80);
    EXPECT_EQ(ReadAll(trace), QByteArray("fsync file\nrename\nfsync folder\n"));

    Helper failing(target, "fail-fsync", 10);
    const int status = failing.Status();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status << ": the failed sync was not reported";
    EXPECT_EQ(ReadAll(target).size(), 1000 * 80) << "the file was replaced although its sync failed";
    EXPECT_EQ(QDir(temp.filePath("work")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"список.dat"});
}

// What a network file system reports only when the file is closed is a
// failed Save, seen before the rename: the old file stays and nothing is left.
TEST(SaveSyncs, AFailedCloseOfTheNewFileKeepsTheOldOne) {
    for (const char* shim : {"fail-close", "no-tmpfile,fail-close"}) {
        SCOPED_TRACE(shim);
        QTemporaryDir temp;
        ASSERT_TRUE(temp.isValid());
        QDir(temp.path()).mkdir("work");
        const QString target = temp.filePath("work/список.dat"), errors = temp.filePath("errors.txt");
        WriteAll(target, "old");
        Helper failing(target, shim, 10, -1, QFile::encodeName(errors).constData());
        const int status = failing.Status();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status << ": the failed close was not reported";
        EXPECT_EQ(ReadAll(errors), "Не удалось записать файл «" + target.toUtf8() + "»: Ошибка ввода-вывода\n");
        EXPECT_EQ(ReadAll(target), QByteArray("old")) << "the file was replaced although the close failed";
        EXPECT_EQ(Entries(QDir(temp.filePath("work"))), QStringList{"список.dat"});
    }
}

// Making the new file in a folder whose server does not answer holds the
// Save up before its first row; Cancel ends it all the same, at once, and
// the file is as it was.
TEST(SaveStalled, CancelDoesNotWaitForTheFolder) {
    for (const char* shim : {"stall-create=4000", "no-tmpfile,stall-create=4000"}) {
        SCOPED_TRACE(shim);
        QTemporaryDir temp;
        ASSERT_TRUE(temp.isValid());
        const QString target = temp.filePath("список.dat");
        WriteAll(target, "old");
        const auto start = Clock::now();
        Helper cancelled(target, shim, 10, 300);
        const int status = cancelled.Status();
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "status " << status << ": not cancelled";
        EXPECT_LT(waited, 2000) << "Cancel waited for the folder";
        EXPECT_EQ(ReadAll(target), QByteArray("old"));
        EXPECT_EQ(Entries(QDir(temp.path())), QStringList{"список.dat"});
    }
}

// A Save killed while it writes its new file under a temporary name (no
// unnamed files: taken away by the shim, or on a FUSE mount, which has none)
// leaves a file that only its owner may read, whatever the mode the finished
// file would have had.
TEST(SaveKilled, WhileWritingLeavesAFileOnlyItsOwnerMayRead) {
    struct Case {
        const char* name;
        bool exists, fuse;
    };
    for (const Case& c : {Case{"over a file of mode 0644", true, false}, Case{"a new file", false, false},
                          Case{"on FUSE, over a file of mode 0644", true, true}, Case{"on FUSE, a new file", false, true}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir temp;
        ASSERT_TRUE(temp.isValid());
        QString folder = temp.path();
        std::unique_ptr<Mount> fuse;
        if (c.fuse) {
            if (const auto why = WhyNoMounts()) GTEST_SKIP() << *why;
            QDir(temp.path()).mkdir("real");
            QDir(temp.path()).mkdir("fuse");
            folder = temp.filePath("fuse");
            try {
                fuse = Mount::Bindfs(temp.filePath("real"), folder);
            } catch (const std::exception& e) {
                GTEST_SKIP() << e.what();
            }
        }
        const QDir work(folder);
        const QString target = work.filePath("список.dat");
        if (c.exists) {
            WriteAll(target, "old");
            chmod(QFile::encodeName(target).constData(), 0644);
        }
        const mode_t mask = umask(022);
        Helper save(target, c.fuse ? "slow-pwrite" : "no-tmpfile,slow-pwrite", 1000);
        umask(mask);
        QString leftover;
        for (const auto until = Clock::now() + std::chrono::seconds(5); leftover.isEmpty() && Clock::now() < until;)
            leftover = LeftoverOf(work, "список.dat");
        kill(save.pid, SIGKILL);
        ASSERT_TRUE(save.Wait()) << "the Save ended before it was killed";
        ASSERT_FALSE(leftover.isEmpty()) << "no new file under a temporary name was seen";
        struct stat st {};
        ASSERT_EQ(stat(QFile::encodeName(work.filePath(leftover)).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << "the leftover is " << std::oct << (st.st_mode & 07777);
    }
}

// A new file under a temporary name that another process opens and locks
// before the Save does is given up for a fresh name, not waited for; a Save
// that finds every name taken so fails. Either way only the file is left.
TEST(SaveKilled, ANewNameLockedFirstByAnotherIsGivenUp) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can open the new file before it is locked (it is made 0000)";
    struct Case {
        const char* shim;
        bool saved;
    };
    for (const Case& c : {Case{"no-tmpfile,held-new-names=3", true}, Case{"no-tmpfile,held-new-names=100", false}}) {
        SCOPED_TRACE(c.shim);
        QTemporaryDir temp;
        ASSERT_TRUE(temp.isValid());
        QDir(temp.path()).mkdir("work");
        const QString target = temp.filePath("work/список.dat"), errors = temp.filePath("errors.txt");
        WriteAll(target, "old");
        Helper save(target, c.shim, 10, -1, QFile::encodeName(errors).constData());
        const int status = save.Status();
        if (c.saved) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ": " << ReadAll(errors).toStdString();
            EXPECT_EQ(ReadAll(target).size(), 10 * 80);
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
            EXPECT_EQ(ReadAll(errors), "Не удалось создать файл «" + target.toUtf8() + "»: Ресурс временно недоступен\n");
            EXPECT_EQ(ReadAll(target), QByteArray("old"));
        }
        EXPECT_EQ(Entries(QDir(temp.filePath("work"))).join(' ').toStdString(), "список.dat");
    }
}

// Where the file system has no unnamed files the new file is named from the
// start; everything else holds: the sync order, the leftover of a kill at
// the rename and its removal by the next Save.
TEST(SaveKilled, WithoutUnnamedFilesTheSameHolds) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    QDir(temp.path()).mkdir("work");
    const QDir work(temp.filePath("work"));
    const QString target = work.filePath("список.dat"), trace = temp.filePath("trace.txt");
    WriteAll(target, "old");

    Helper killed(target, "no-tmpfile,kill-at-rename", 1000);
    ASSERT_TRUE(killed.Wait()) << "the Save was not killed at its rename";
    EXPECT_EQ(ReadAll(target), QByteArray("old"));
    EXPECT_EQ(ReadAll(work.filePath(LeftoverOf(work, "список.dat"))).size(), 1000 * 80);

    Helper next(target, ("no-tmpfile,trace=" + trace.toStdString()).c_str(), 1000);
    ASSERT_FALSE(next.Wait());
    EXPECT_EQ(ReadAll(target).size(), 1000 * 80);
    EXPECT_EQ(ReadAll(trace), QByteArray("fsync file\nrename\nfsync folder\n"));
    EXPECT_EQ(work.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"список.dat"});

    Helper failing(target, "no-tmpfile,fail-fsync", 10);
    const int status = failing.Status();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    EXPECT_EQ(ReadAll(target).size(), 1000 * 80);
    EXPECT_EQ(work.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"список.dat"})
        << "a failed Save left its named temporary file";
}

// Two Saves of one file at once, as two windows give them, with their writes
// slowed so that they overlap, where the new file is named from the start (no
// unnamed files: FAT, SMB, NFS) and where it is not: the file ends as the
// complete table of the Save whose rename came last, each Save's outcome is
// what it did, and a Save cancelled meanwhile leaves the other's table whole.
TEST(SavesTogether, TheFileIsTheWholeTableOfTheLastRename) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    constexpr int kFirstRows = 200000, kSecondRows = 250000;
    std::map<int, QByteArray> tables;  // by rows
    for (const int rows : {kFirstRows, kSecondRows}) {
        const QString reference = temp.filePath("reference.dat");
        Helper save(reference, nullptr, rows);
        ASSERT_FALSE(save.Wait());
        tables[rows] = ReadAll(reference);
        QFile::remove(reference);
    }
    struct Case {
        const char* name;
        const char* shim;
        int cancelSecondMs;  // or never
    };
    for (const Case& c : {Case{"named from the start", "no-tmpfile,slow-pwrite", -1},
                          Case{"named from the start, the second cancelled", "no-tmpfile,slow-pwrite", 300},
                          Case{"unnamed until the rename", "slow-pwrite", -1},
                          Case{"unnamed until the rename, the second cancelled", "slow-pwrite", 300}}) {
        SCOPED_TRACE(c.name);
        const QString folder = temp.filePath("work"), log = temp.filePath("renames.txt");
        QDir(folder).removeRecursively();
        QDir(temp.path()).mkdir("work");
        QFile::remove(log);
        const QString target = QDir(folder).filePath("список.dat");
        WriteAll(target, "old");
        const std::string shim = std::string(c.shim) + ",renames=" + log.toStdString();

        Helper first(target, shim.c_str(), kFirstRows);
        Helper second(target, shim.c_str(), kSecondRows, c.cancelSecondMs);
        const int firstStatus = first.Status(), secondStatus = second.Status();
        EXPECT_TRUE(WIFEXITED(firstStatus) && WEXITSTATUS(firstStatus) == 0) << "the first Save: status " << firstStatus;
        const QByteArray now = ReadAll(target);
        if (c.cancelSecondMs >= 0) {
            EXPECT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 3) << "the second Save was not cancelled: status " << secondStatus;
            EXPECT_EQ(ReadAll(log), QByteArray::number(first.pid) + '\n');
            EXPECT_TRUE(now == tables[kFirstRows]) << "the file holds " << now.size() << " bytes, not the first Save's table";
        } else {
            EXPECT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 0) << "the second Save: status " << secondStatus;
            const QList<QByteArray> renamed = ReadAll(log).split('\n');
            EXPECT_EQ(renamed.size(), 3) << "not two renames: " << ReadAll(log).toStdString();
            const int last = renamed.size() == 3 && renamed[1].toInt() == first.pid ? kFirstRows : kSecondRows;
            EXPECT_TRUE(now == tables[last]) << "the file holds " << now.size() << " bytes, not the table of the last rename";
        }
        EXPECT_EQ(Entries(QDir(folder)), QStringList{"список.dat"});
    }
}

namespace {

// What a Save finds in the folder under a name of the form of a temporary
// file: only a regular file of this user's, of this target, that no live
// Save holds, is a killed Save's leftover and is removed; anything else
// stays, and none of it blocks the Save.
struct Planted {
    const char* name;
    QString entry;  // the name it is planted under
    // Puts it there; nothing when it could, else why not. `held` may take a
    // descriptor to keep open (and locked) while the Save runs.
    std::function<std::optional<std::string>(const QString& path, int& held)> plant;
    bool removed;
};

// Its former temporary name was also that of "siouunwq.dat" (a 32-bit hash):
// two Saves of them overwrote each other's files.
const QString kTarget = QStringLiteral("ygyjbood.dat"), kOther = QStringLiteral("siouunwq.dat");

QString TemporaryNameOf(const QString& target) {
    return QString::fromLatin1(AtomicFile::TemporaryPrefix(target.toUtf8())) + "0123456789abcdef.tmp";
}

// The temporary name Saves used to give every Save of a file: a 32-bit
// FNV-1a hash of its name, which anyone could compute beforehand.
QString FormerTemporaryName(const QString& target) {
    uint32_t hash = 2166136261u;
    for (const char c : target.toUtf8()) hash = (hash ^ uint8_t(c)) * 16777619u;
    return QStringLiteral(".kvorlin-%1.tmp").arg(hash, 8, 16, QLatin1Char('0'));
}

std::optional<std::string> RegularFile(const QString& path, int&) {
    WriteAll(path, "left");
    return std::nullopt;
}

std::optional<std::string> OthersFile(const QString& path, int&) {
    if (geteuid() != 0) return "only root may give a file to another user";
    WriteAll(path, "left");
    if (chown(QFile::encodeName(path).constData(), 65534, 65534) != 0) return std::strerror(errno);
    return std::nullopt;
}

const Planted kPlanted[] = {
    {"AKilledSavesLeftoverIsRemoved", TemporaryNameOf(kTarget), RegularFile, true},
    {"ALiveSavesFileIsKept", TemporaryNameOf(kTarget),
     [](const QString& path, int& held) -> std::optional<std::string> {
         WriteAll(path, "left");
         held = open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
         struct flock lock {};
         lock.l_type = F_WRLCK;
         if (held < 0 || fcntl(held, F_OFD_SETLK, &lock) != 0) return std::string("lock: ") + std::strerror(errno);
         return std::nullopt;
     },
     false},
    {"ASymlinkIsKept", TemporaryNameOf(kTarget),
     [](const QString& path, int&) -> std::optional<std::string> {
         WriteAll(QFileInfo(path).dir().filePath("заметки.txt"), "the user's");
         if (symlink("заметки.txt", QFile::encodeName(path).constData()) != 0) return std::strerror(errno);
         return std::nullopt;
     },
     false},
    {"AFifoIsKept", TemporaryNameOf(kTarget),
     [](const QString& path, int&) -> std::optional<std::string> {
         if (mkfifo(QFile::encodeName(path).constData(), 0600) != 0) return std::strerror(errno);
         return std::nullopt;
     },
     false},
    {"AFolderIsKept", TemporaryNameOf(kTarget),
     [](const QString& path, int&) -> std::optional<std::string> {
         if (!QDir().mkdir(path)) return "mkdir failed";
         return std::nullopt;
     },
     false},
    {"AnotherUsersFileIsKept", TemporaryNameOf(kTarget), OthersFile, false},
    {"AnotherFilesLeftoverIsKept", TemporaryNameOf(kOther), RegularFile, false},
    {"AFileUnderTheFormerPredictableNameIsKept", FormerTemporaryName(kOther), RegularFile, false},
    {"AnotherUsersFileUnderTheFormerNameIsKept", FormerTemporaryName(kTarget), OthersFile, false},
    {"AFifoUnderTheFormerNameIsKept", FormerTemporaryName(kTarget),
     [](const QString& path, int&) -> std::optional<std::string> {
         if (mkfifo(QFile::encodeName(path).constData(), 0600) != 0) return std::strerror(errno);
         return std::nullopt;
     },
     false},
};

void PrintTo(const Planted& c, std::ostream* os) { *os << c.name; }

class SaveFinds : public testing::TestWithParam<Planted> {};

}  // namespace

TEST_P(SaveFinds, UnderATemporaryName) {
    const Planted& c = GetParam();
    for (const char* shim : {"", "no-tmpfile"}) {
        SCOPED_TRACE(*shim ? "named from the start" : "unnamed until the rename");
        QTemporaryDir temp;
        ASSERT_TRUE(temp.isValid());
        const QDir work(temp.path());
        const QString target = work.filePath(kTarget), planted = work.filePath(c.entry);
        WriteAll(target, "old");
        int held = -1;
        if (const auto why = c.plant(planted, held)) {
            if (held >= 0) close(held);
            GTEST_SKIP() << *why;
        }
        struct stat before {};
        ASSERT_EQ(lstat(QFile::encodeName(planted).constData(), &before), 0);
        const QStringList entries = Entries(work);

        Helper save(target, *shim ? shim : nullptr, 10);
        const int status = save.Status();
        if (held >= 0) close(held);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the Save failed: status " << status;
        EXPECT_EQ(ReadAll(target).size(), 10 * 80);
        struct stat after {};
        const bool kept = lstat(QFile::encodeName(planted).constData(), &after) == 0;
        EXPECT_EQ(kept, !c.removed) << (kept ? "kept" : "removed");
        if (kept) {
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
        }
        QStringList wanted = entries;
        if (!kept) wanted.removeAll(c.entry);
        EXPECT_EQ(Entries(work), wanted);
        if (QFileInfo::exists(work.filePath("заметки.txt"))) {
            EXPECT_EQ(ReadAll(work.filePath("заметки.txt")), "the user's");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveFinds, testing::ValuesIn(kPlanted),
                         [](const testing::TestParamInfo<Planted>& info) { return std::string(info.param.name); });
