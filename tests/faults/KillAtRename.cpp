// Preloaded into a Save to be killed exactly when it renames its finished
// temporary file into place: the one instant in which a killed Save leaves a
// complete file beside the old one.
#include <signal.h>
#include <unistd.h>

extern "C" {

int rename(const char*, const char*) {
    kill(getpid(), SIGKILL);
    return -1;
}

int renameat(int, const char*, int, const char*) {
    kill(getpid(), SIGKILL);
    return -1;
}

int renameat2(int, const char*, int, const char*, unsigned) {
    kill(getpid(), SIGKILL);
    return -1;
}

}  // extern "C"
