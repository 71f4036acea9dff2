// The real main window, offscreen, showing a table of three rows, for a test
// that makes memory tight: it joins the memory cgroup DIR first thing, or
// limits its address space to BYTES above its size just before the Open.
// It prints "ready" once the window is up and waits for a line on its
// standard input; then it opens FILE through the menu and prints
// "rows N", "kept 1" if the three rows are still there (else "kept 0"),
// and "error TEXT" or "information TEXT" for each message shown.
//
// THREADS, if given, is how many threads Open may use.
//
//   open_memory_helper FILE cgroup DIR [THREADS]
//   open_memory_helper FILE address-space BYTES [THREADS]

#include <QApplication>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include "DataFile.h"
#include "KeptRows.h"
#include "MainWindow.h"
#include "Parallel.h"

namespace {

long long AddressSpace() {
    long long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return pages * sysconf(_SC_PAGESIZE);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s FILE cgroup DIR|address-space BYTES [THREADS]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[2];
    if (mode == "cgroup") {
        QFile procs(QString::fromLocal8Bit(argv[3]) + "/cgroup.procs");
        if (!procs.open(QIODevice::WriteOnly) || procs.write(QByteArray::number(getpid())) < 0 || !procs.flush()) {
            std::fprintf(stderr, "cannot join %s\n", argv[3]);
            return 2;
        }
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    MainWindow window;
    if (argc == 5) ForcePartCount(std::atoi(argv[4]));
    MainWindow::Fill(kShown);
    Form1->show();
    QCoreApplication::processEvents();
    std::puts("ready");
    std::fflush(stdout);
    std::string go;
    std::getline(std::cin, go);

    if (mode == "address-space") {
        const rlimit limit{rlim_t(AddressSpace() + std::atoll(argv[3])), RLIM_INFINITY};
        setrlimit(RLIMIT_AS, &limit);
    }
    window.nextFile = QString::fromLocal8Bit(argv[1]);
    MainWindow::Choose(Form1->N4);
    QCoreApplication::processEvents();
    std::printf("rows %d\nkept %d\n", Form1->StringGrid1->RowCount() - 1, int(Kept()));
    for (const ShownMessage& m : window.messages)
        std::printf("%s %s\n", m.kind == TMessageKind::Error ? "error" : "information", m.text.toUtf8().constData());
    return 0;
}
