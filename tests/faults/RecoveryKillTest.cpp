// A program killed with SIGKILL at random moments while it writes recovery
// copies of 10^6 rows: the next start finds one copy, whole, the last one
// finished or the one being written, never a torn one.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <random>
#include <thread>

#include "Recovery.h"

// Starts a helper process that keeps writing recovery copies, kills it after a random delay and
// then reads the folder as the next start would. StartHelper gives back the pid only after the
// helper has reported its first copy whole, so each kill falls on copy 2 or later, or between
// copies. The test then looks for exactly one orphan copy and checks every row of it against the
// generation in its timeMs.
extern char** environ;

namespace {

// The helper, returned once its first copy is whole.
pid_t StartHelper(const QString& folder) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const QByteArray path = QFile::encodeName(folder);
    char* argv[] = {const_cast<char*>(KVORLIN_RECOVERY_KILL_HELPER), const_cast<char*>(path.constData()), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, KVORLIN_RECOVERY_KILL_HELPER, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, a helper that dies early makes read return 0, so the
    // loop below ends instead of blocking.
    close(out[1]);
    char said[8] = {};
    for (size_t got = 0; got < 7;) {
        const ssize_t n = read(out[0], said + got, 7 - got);
        if (n <= 0) break;
        got += size_t(n);
    }
    close(out[0]);
    EXPECT_STREQ(said, "writing");
    return pid;
}

TEST(RecoveryKilled, TheNextStartFindsTheOlderCopyOrTheNewerOneWhole) {
    constexpr int kKills = 20;
    // The fixed seed repeats the same delays on each run.
    std::mt19937 random(20270103);
    std::uniform_int_distribution<int> delay(0, 1500);
    qint64 newest = 0;
    for (int i = 0; i < kKills; ++i) {
        QTemporaryDir dir;
        const QString folder = dir.filePath("recovery");
        const pid_t pid = StartHelper(folder);
        const int ms = delay(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The helper ends by itself only when a write fails, so any other end than SIGKILL is a
        // failure here.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

        std::vector<OrphanCopy> found = FindOrphanCopies(folder);
        ASSERT_EQ(found.size(), 1u) << "killed " << ms << " ms in";
        RecoveryCopy copy;
        try {
            copy = ReadRecoveryCopy(found[0].Path());
        } catch (const EInOutError& e) {
            FAIL() << "killed " << ms << " ms in, the copy is not whole: " << e.Message();
        }
        const qint64 g = copy.timeMs;
        ASSERT_GE(g, 1);
        newest = std::max(newest, g);
        // Row 0 comes before the 1000000 numbered rows, hence one more.
        ASSERT_EQ(copy.table.RowCount(), 1000001);
        for (int r = 1; r <= 1000000; ++r)
            ASSERT_EQ(copy.table.CellView(1, r), std::to_string(g) + "-" + std::to_string(r)) << "copy " << g;
    }
    std::cout << kKills << " kills: the copies found were whole, the newest one copy " << newest << " of its run\n";
}

}  // namespace
