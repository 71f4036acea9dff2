// The X clipboard read from another program (ReadXClipboard) on an X
// server of the test's own (Xvfb), with xclip as the owner.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "XClipboard.h"

#include "Sanitized.h"

namespace {

bool Installed(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The program started with its output dropped; the other open descriptors go with it.
pid_t Start(std::vector<const char*> args) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        args.push_back(nullptr);
        execvp(args[0], const_cast<char* const*>(args.data()));
        _exit(127);
    }
    return pid;
}

void Stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

uint64_t Fnv1a(const char* p, size_t n) {
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 1099511628211ull;
    return h;
}

// The bytes of the address space this process has mapped now.
uint64_t MappedBytes() {
    unsigned long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return uint64_t(pages) * uint64_t(sysconf(_SC_PAGESIZE));
}

class XClipboardRead : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Installed("Xvfb") || !Installed("xclip")) GTEST_SKIP() << "needs Xvfb and xclip (Debian: xvfb, xclip)";
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const std::string fd = std::to_string(fds[1]);
        xvfb_ = Start({"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "64x64x24"});
        close(fds[1]);
        char number[16] = {};
        const ssize_t n = read(fds[0], number, sizeof number - 1);
        close(fds[0]);
        ASSERT_GT(n, 0) << "Xvfb did not start";
        display_ = ":" + std::string(number, strcspn(number, "\n"));
        setenv("DISPLAY", display_.c_str(), 1);
    }
    void TearDown() override {
        Stop(owner_);
        Stop(xvfb_);
    }
    // xclip -i serving `path` as UTF8_STRING, once it owns the clipboard.
    void Serve(const std::string& path) {
        owner_ = Start({"xclip", "-i", "-selection", "clipboard", "-t", "UTF8_STRING", "-quiet", path.c_str()});
        for (int i = 0; i < 100; ++i) {
            if (std::system("xclip -o -selection clipboard -t TARGETS >/dev/null 2>&1") == 0) return;
            usleep(100'000);
        }
        FAIL() << "xclip never took the clipboard";
    }
    pid_t xvfb_ = -1, owner_ = -1;
    std::string display_;
};

// What a read under a limit found, sent from the limited child process.
struct Outcome {
    bool refused256;  // the limit refused 256 MB, as the test means it to
    ClipboardStatus status;
    qint64 size;
    uint64_t hash;
};

// Paste keeps room for 256 MB before the first piece of a transfer in
// pieces; a limit on address space (ulimit -v) may refuse that, and then
// 64 MB are kept and grown past. A text above 64 MB comes whole under a
// limit that refuses the 256 MB but has room for the text grown twice.
TEST_F(XClipboardRead, UnderALimitThatRefuses256MbTextComesWholeOrIsRefused) {
#ifdef KVORLIN_SANITIZED
    GTEST_SKIP() << "built with a sanitizer, whose allocator ends the process instead of refusing an allocation "
                    "under an address-space limit";
#endif
    char dir[] = "/tmp/kvorlin-xclip-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/text";
    std::string text;
    for (int i = 0; text.size() < (size_t(72) << 20); ++i)
        text += "Абитуриент" + std::to_string(i) + "\tг. Минск, ул. " + std::to_string(i % 97) + "\t9\t8\t7\n";
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
        std::fclose(f);
    }
    Serve(path);
    unlink(path.c_str());
    rmdir(dir);
    if (HasFatalFailure()) return;

    // Room for the text but not for 256 MB: the 64 MB fallback, then the
    // text whole. Room for less than the text: refused, never thrown.
    const struct {
        rlim_t room;
        ClipboardStatus status;
    } cases[] = {{rlim_t(200) << 20, ClipboardStatus::Text}, {rlim_t(40) << 20, ClipboardStatus::TooLarge}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status == ClipboardStatus::Text ? "room for the text" : "room for less than the text");
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            const rlimit limit{MappedBytes() + c.room, RLIM_INFINITY};
            setrlimit(RLIMIT_AS, &limit);
            Outcome outcome{};
            void* const probe = mmap(nullptr, size_t(256) << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            outcome.refused256 = probe == MAP_FAILED;
            if (!outcome.refused256) munmap(probe, size_t(256) << 20);
            std::atomic<bool> cancel{false};
            std::atomic<qint64> received{0}, expected{0};
            try {
                const ClipboardBytes got = ReadXClipboard(10'000, cancel, received, expected);
                outcome.status = got.status;
                outcome.size = got.text.size();
                outcome.hash = Fnv1a(got.text.constData(), size_t(got.text.size()));
            } catch (const std::bad_alloc&) {
                _exit(3);
            }
            (void)!write(fds[1], &outcome, sizeof outcome);
            _exit(0);
        }
        close(fds[1]);
        Outcome outcome{};
        const ssize_t n = read(fds[0], &outcome, sizeof outcome);
        close(fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "the reader under the limit threw bad_alloc";
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the reader under the limit ended with " << (WIFSIGNALED(status) ? "signal " : "status ")
            << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
        ASSERT_EQ(n, ssize_t(sizeof outcome));
        EXPECT_TRUE(outcome.refused256) << "the limit let 256 MB through: the case is not made";
        EXPECT_EQ(outcome.status, c.status);
        if (c.status != ClipboardStatus::Text) continue;
        EXPECT_EQ(outcome.size, qint64(text.size()));
        EXPECT_EQ(outcome.hash, Fnv1a(text.data(), text.size()));
    }
}

}  // namespace
