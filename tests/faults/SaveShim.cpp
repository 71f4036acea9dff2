// Preloaded into a Save (LD_PRELOAD) to put a fault exactly where the test
// wants it, chosen by KVORLIN_SHIM:
//   kill-at-rename  SIGKILL when the finished file is renamed into place: the
//                   one instant in which a killed Save leaves a file behind
//   fail-fsync      every fsync fails with EIO
//   trace=PATH      appends to PATH a line per fsync ("fsync file" or
//                   "fsync folder") and per rename ("rename"), in order
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* Mode() {
    const char* mode = getenv("KVORLIN_SHIM");
    return mode ? mode : "";
}

void Trace(const char* what) {
    if (strncmp(Mode(), "trace=", 6) != 0) return;
    if (FILE* f = fopen(Mode() + 6, "a")) {
        fprintf(f, "%s\n", what);
        fclose(f);
    }
}

void AtRename() {
    if (strcmp(Mode(), "kill-at-rename") == 0) kill(getpid(), SIGKILL);
    Trace("rename");
}

template <class F>
F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
    AtRename();
    return Next<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    AtRename();
    return Next<int (*)(int, const char*, int, const char*)>("renameat")(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    AtRename();
    return Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(fromDir, from, toDir, to, flags);
}

int fsync(int fd) {
    if (strcmp(Mode(), "fail-fsync") == 0) {
        errno = EIO;
        return -1;
    }
    struct stat st;
    Trace(fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? "fsync folder" : "fsync file");
    return Next<int (*)(int)>("fsync")(fd);
}

}  // extern "C"
