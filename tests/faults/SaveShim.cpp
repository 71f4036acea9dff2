// Preloaded into a Save (LD_PRELOAD) to put a fault exactly where the test
// wants it, chosen by KVORLIN_SHIM (modes joined by commas):
//   kill-at-rename  SIGKILL when the finished file is renamed into place: the
//                   one instant in which a killed Save leaves a file behind
//   fail-fsync      every fsync fails with EIO
//   fail-close      closing a descriptor of the new file (unnamed, or under
//                   a temporary name) fails with EIO once it is closed, as a
//                   network file system reports a write it could not make
//   no-tmpfile      opening an unnamed file (O_TMPFILE) fails with
//                   EOPNOTSUPP, as on file systems without them (FAT)
//   held-new-names=N  the first N files made under a temporary name are
//                   opened again and read-locked at once, as by a process
//                   that watches the folder, and stay so until the Save ends
//   stall-create=MS making the new file (unnamed, or under a temporary
//                   name) waits MS milliseconds first, as on a folder whose
//                   server does not answer
//   slow-pwrite     every pwrite waits 100 ms first, so that Saves of a few
//                   10^5 rows last long enough to overlap
//   trace=PATH      appends to PATH a line per fsync ("fsync file" or
//                   "fsync folder") and per rename ("rename"), in order
//   renames=PATH    appends to PATH the process id once a rename is done,
//                   holding a lock on PATH from before the rename, so that
//                   the lines of several processes come in the order of
//                   their renames
// (trace or renames last, since PATH runs to the end)
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

const char* Mode() {
    const char* mode = getenv("KVORLIN_SHIM");
    return mode ? mode : "";
}

bool Has(const char* mode) {
    const size_t n = strlen(mode);
    for (const char* at = Mode(); (at = strstr(at, mode)); at += n)
        if ((at == Mode() || at[-1] == ',') && (at[n] == ',' || at[n] == 0)) return true;
    return false;
}

void Trace(const char* what) {
    const char* path = strstr(Mode(), "trace=");
    if (!path) return;
    if (FILE* f = fopen(path + 6, "a")) {
        fprintf(f, "%s\n", what);
        fclose(f);
    }
}

template <class F>
F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Runs the real rename `call`, with what the modes put around it.
template <class Call>
int AtRename(Call call) {
    if (Has("kill-at-rename")) kill(getpid(), SIGKILL);
    Trace("rename");
    const char* log = strstr(Mode(), "renames=");
    const int fd = log ? Next<int (*)(int, const char*, int, ...)>("openat")(AT_FDCWD, log + 8, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    if (fd >= 0) flock(fd, LOCK_EX);
    const int result = call();
    if (fd >= 0) {
        const int error = errno;
        char line[32];
        const int n = snprintf(line, sizeof line, "%d\n", int(getpid()));
        if (result == 0 && write(fd, line, size_t(n)) != n) abort();
        close(fd);  // and with it the lock
        errno = error;
    }
    return result;
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
    return AtRename([&] { return Next<int (*)(const char*, const char*)>("rename")(from, to); });
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    return AtRename([&] { return Next<int (*)(int, const char*, int, const char*)>("renameat")(fromDir, from, toDir, to); });
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    return AtRename(
        [&] { return Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(fromDir, from, toDir, to, flags); });
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
    if (Has("slow-pwrite")) {
        const timespec wait = {0, 100'000'000};
        nanosleep(&wait, nullptr);
    }
    return Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite")(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) { return pwrite(fd, data, size, offset); }

int fsync(int fd) {
    if (Has("fail-fsync")) {
        errno = EIO;
        return -1;
    }
    struct stat st;
    Trace(fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? "fsync folder" : "fsync file");
    return Next<int (*)(int)>("fsync")(fd);
}

int close(int fd) {
    bool newFile = false;
    if (Has("fail-close")) {
        struct stat st;
        char link[64], target[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n > 0) target[n] = 0;
        newFile = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_nlink == 0 || (n > 0 && strstr(target, "/.kvorlin-")));
    }
    const int result = Next<int (*)(int)>("close")(fd);
    if (result != 0 || !newFile) return result;
    errno = EIO;
    return -1;
}

int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
    va_end(args);
    if ((flags & O_TMPFILE) == O_TMPFILE && Has("no-tmpfile")) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const auto real = Next<int (*)(int, const char*, int, ...)>("openat");
    const char* slash = strrchr(path, '/');
    const bool makesNewFile = (flags & O_TMPFILE) == O_TMPFILE ||
                              ((flags & O_EXCL) && strncmp(slash ? slash + 1 : path, ".kvorlin-", 9) == 0);
    if (const char* n = strstr(Mode(), "stall-create="); n && makesNewFile) {
        const long ms = atol(n + 13);
        const timespec wait{ms / 1000, ms % 1000 * 1000000};
        nanosleep(&wait, nullptr);
    }
    const int fd = real(dir, path, flags, mode);
    static int held = 0;
    if (const char* n = strstr(Mode(), "held-new-names=");
        n && fd >= 0 && (flags & O_EXCL) && strncmp(slash ? slash + 1 : path, ".kvorlin-", 9) == 0 && held < atoi(n + 15)) {
        ++held;
        const int again = real(dir, path, O_RDONLY | O_CLOEXEC);  // another open file: its lock conflicts with the Save's
        struct flock lock {};
        lock.l_type = F_RDLCK;
        if (again < 0 || fcntl(again, F_OFD_SETLK, &lock) != 0) abort();
    }
    return fd;
}

}  // extern "C"
