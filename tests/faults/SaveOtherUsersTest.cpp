// Saves of a 0600 file in a folder shared with other users (mode 1777, as
// /tmp), while a process watches the folder with inotify, opens each new
// temporary file the moment it appears, takes a read lock on it and holds it
// for good: no Save may wait on that process, and one of another user may
// not open the new contents. The Saves run as a scratch uid, the watcher as
// nobody or as that same uid, all on one CPU, as on the smallest machines,
// where the watcher, woken by the new file, runs before the Save goes on.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Faults.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr uid_t kSaver = 4242;  // a uid of no account, the saver's
constexpr uid_t kNobody = 65534;
constexpr int kSaves = 40, kRows = 1000;

// In a child after fork: only system calls until exec or _exit, since the
// test's other threads may have held any lock at the fork.
void BecomeUser(uid_t uid) {
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(127);
}

// The watcher, as `uid`: for each new entry of `folder` under a temporary
// name it writes one byte to a pipe: 'l' opened and locked, 'o' opened but
// the lock refused, 'd' refused (EACCES), 'g' gone already, 'e' another
// error. It keeps every file it opened, and its lock, until it is killed.
class Watcher {
public:
    Watcher(const QByteArray& folder, uid_t uid) {
        int report[2];
        EXPECT_EQ(pipe2(report, O_CLOEXEC), 0);
        pid_ = fork();
        if (pid_ == 0) {
            BecomeUser(uid);
            const int dir = open(folder.constData(), O_RDONLY | O_DIRECTORY);
            const int events = inotify_init1(0);
            if (dir < 0 || events < 0 || inotify_add_watch(events, folder.constData(), IN_CREATE) < 0) _exit(126);
            if (write(report[1], "w", 1) != 1) _exit(125);
            alignas(inotify_event) char buffer[8192];
            for (;;) {
                const ssize_t n = read(events, buffer, sizeof buffer);
                if (n <= 0) _exit(124);
                for (char* at = buffer; at < buffer + n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(at);
                    at += sizeof(inotify_event) + event->len;
                    if (event->len == 0 || std::strncmp(event->name, ".kvorlin-", 9) != 0) continue;
                    const int fd = openat(dir, event->name, O_RDONLY | O_NONBLOCK);
                    char what = errno == EACCES ? 'd' : errno == ENOENT ? 'g' : 'e';
                    if (fd >= 0) {
                        struct flock lock {};
                        lock.l_type = F_RDLCK;
                        what = fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 'l' : 'o';
                    }
                    if (write(report[1], &what, 1) != 1) _exit(123);
                }
            }
        }
        close(report[1]);
        report_ = report[0];
        char ready = 0;
        EXPECT_EQ(read(report_, &ready, 1), 1);
        EXPECT_EQ(ready, 'w') << "the watcher could not watch the folder";
    }
    ~Watcher() { Stop(); }
    // What it did with each new file it saw, in order.
    std::string Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            char buffer[4096];
            for (ssize_t n; (n = read(report_, buffer, sizeof buffer)) > 0;) seen_.append(buffer, size_t(n));
            close(report_);
        }
        return seen_;
    }

private:
    pid_t pid_ = -1;
    int report_ = -1;
    std::string seen_;
};

// The Save helper and the shim, copied where every user may run them: the
// build folder may lie in a folder only root may enter (/root).
struct Programs {
    QByteArray helper, shim;
};
Programs ReachableCopies(const QString& folder) {
    const auto copy = [&](const char* from, const char* name) {
        const QString to = QDir(folder).filePath(QString::fromLatin1(name));
        EXPECT_TRUE(QFile::copy(QString::fromLocal8Bit(from), to)) << from;
        QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                      QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        return QFile::encodeName(to);
    };
    return {copy(KVORLIN_SAVE_KILL_HELPER, "save_kill_helper"), copy(KVORLIN_SAVE_SHIM, "save_shim.so")};
}

// The Save helper run as `uid` with the shim's `shim` modes: its exit
// status, or nothing when it had not ended within `limit` (it is killed).
std::optional<int> SaveAs(const Programs& programs, uid_t uid, const QByteArray& target, const std::string& shim,
                          std::chrono::seconds limit) {
    std::string rows = std::to_string(kRows);
    char* argv[] = {const_cast<char*>(programs.helper.constData()), const_cast<char*>(target.constData()), rows.data(),
                    nullptr};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("LD_PRELOAD=" + programs.shim.toStdString());
    env.push_back("KVORLIN_SHIM=" + shim);
    env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        BecomeUser(uid);
        umask(022);
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0) _exit(127);
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    int status = 0;
    for (const auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(2ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return std::nullopt;
}

// The test process and its children on one CPU, for the life of the object.
class OneCpu {
public:
    OneCpu() {
        sched_getaffinity(0, sizeof before_, &before_);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &before_)) {
                CPU_SET(cpu, &one);
                break;
            }
        EXPECT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    }
    ~OneCpu() { sched_setaffinity(0, sizeof before_, &before_); }

private:
    cpu_set_t before_;
};

struct SharedCase {
    const char* name;
    bool fuse;         // through bindfs, which has no unnamed files; else the shim takes them away
    uid_t watcher;
};

void PrintTo(const SharedCase& c, std::ostream* os) { *os << c.name; }

const SharedCase kShared[] = {
    {"AnotherUserCanNeitherStallNorRead", false, kNobody},
    {"TheSaversOwnOtherProcessCannotStall", false, kSaver},
    {"OnFuseAnotherUserCanNeitherStallNorRead", true, kNobody},
    {"OnFuseTheSaversOwnOtherProcessCannotStall", true, kSaver},
};

class SaveInASharedFolder : public testing::TestWithParam<SharedCase> {};

}  // namespace

TEST_P(SaveInASharedFolder, WithAWatcherLockingEachNewFile) {
    const SharedCase& c = GetParam();
    if (geteuid() != 0) GTEST_SKIP() << "only root can run processes as two other users";
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    chmod(QFile::encodeName(temp.path()).constData(), 0755);
    const Programs programs = ReachableCopies(temp.path());
    const QString shared = temp.filePath("shared");
    ASSERT_TRUE(QDir().mkdir(shared));
    chmod(QFile::encodeName(shared).constData(), 01777);
    QString folder = shared;
    std::unique_ptr<Mount> fuse;
    if (c.fuse) {
        if (const auto why = WhyNoMounts()) GTEST_SKIP() << *why;
        folder = temp.filePath("fuse");
        ASSERT_TRUE(QDir().mkdir(folder));
        try {
            fuse = Mount::Bindfs(shared, folder);
        } catch (const std::exception& e) {
            GTEST_SKIP() << e.what();
        }
        const int unnamed = open(QFile::encodeName(folder).constData(), O_TMPFILE | O_RDWR, 0600);
        if (unnamed >= 0) {
            close(unnamed);
            GTEST_SKIP() << "this bindfs makes unnamed files (O_TMPFILE), so no file is named while it is written";
        }
    }
    const QString target = QDir(folder).filePath("список.dat");
    const QByteArray path = QFile::encodeName(target);
    WriteAll(target, "old");
    ASSERT_EQ(chown(path.constData(), kSaver, kSaver), 0);
    ASSERT_EQ(chmod(path.constData(), 0600), 0);

    std::string seen;
    int done = 0;
    {
        const OneCpu oneCpu;
        Watcher watcher(QFile::encodeName(folder), c.watcher);
        // Each pwrite of the Save waits 100 ms, so the watcher sees every new file.
        const std::string shim = c.fuse ? "slow-pwrite" : "no-tmpfile,slow-pwrite";
        for (; done < kSaves; ++done) {
            const std::optional<int> status = SaveAs(programs, kSaver, path, shim, 10s);
            if (!status) {
                ADD_FAILURE() << "Save " << done + 1 << " of " << kSaves << " had not ended after 10 s";
                break;
            }
            if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
                ADD_FAILURE() << "Save " << done + 1 << " failed: status " << *status;
                break;
            }
        }
        seen = watcher.Stop();
    }
    std::cout << done << " of " << kSaves << " Saves done; the watcher, on each new file: " << seen << "\n";

    struct stat st {};
    ASSERT_EQ(stat(path.constData(), &st), 0);
    if (done == kSaves) {
        EXPECT_EQ(ReadAll(target).size(), kRows * 80);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, kSaver);
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                  QStringList{"список.dat"});
    }
    if (c.watcher != kSaver) {
        EXPECT_EQ(seen.find_first_of("lo"), std::string::npos) << "another user opened a new file: " << seen;
        EXPECT_NE(seen.find('d'), std::string::npos) << "the watcher saw no new file to try";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveInASharedFolder, testing::ValuesIn(kShared),
                         [](const testing::TestParamInfo<SharedCase>& info) { return std::string(info.param.name); });
