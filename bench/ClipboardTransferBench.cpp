// The clipboard between this program and another one, on the real main
// window under X (DISPLAY, Qt's xcb platform), at N applicants (10^6 unless
// given), xclip playing the other program, round after round interleaved:
//
// - paste: xclip -i serving the text/plain of N rows (as UTF8_STRING), Ctrl+V into a new
//   table; its time, and the resident memory above the idle program at its
//   peak and after it, beside the text's size and what the new rows take;
// - paste_floor: the same bytes read from xclip by xclip -o, to /dev/null;
// - copy: Ctrl+A Ctrl+C of the N rows, then xclip -o -t text/plain reading
//   them from this program; its time, and the peak above idle, and the
//   time of building the text alone;
// - copy_floor: the same bytes served by xclip -i, read by xclip -o.
//
// Prints one JSON object of medians in ms and memory of the last round in MB.
//
//   kvorlin_bench_clipboard_transfer [rows] [rounds]

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "Applicants.h"
#include "ClipboardText.h"
#include "Grids.h"
#include "Program.h"
#include "Unit1.h"

namespace {

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Runs xclip to its end, this program's events served meanwhile (it may be
// the owner that xclip reads from); gives its time in ms, or -1 if it failed.
double RunXclip(const QStringList& args, const QString& out = QStringLiteral("/dev/null")) {
    QProcess xclip;
    xclip.setStandardOutputFile(out);
    // The event loop itself, not a poll: Qt answers each piece of the
    // transfer as soon as the request for it comes.
    QEventLoop loop;
    QObject::connect(&xclip, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&xclip, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    xclip.start(QStringLiteral("xclip"), args);
    if (xclip.state() != QProcess::NotRunning) loop.exec();
    if (xclip.state() != QProcess::NotRunning) return -1;
    const double ms = timer.nsecsElapsed() / 1e6;
    return xclip.exitStatus() == QProcess::NormalExit && xclip.exitCode() == 0 ? ms : -1;
}

// xclip -i serving `file` as the clipboard's `target` until another owner
// takes it; started, and owning, when this returns.
struct XclipServer {
    QProcess process;
    XclipServer(const QString& file, const QString& target) {
        process.start(QStringLiteral("xclip"), {"-i", "-selection", "clipboard", "-t", target, "-quiet", file});
        process.waitForStarted();
        // -quiet keeps it in the foreground. It owns the selection once its
        // list of formats can be read and lacks the HTML this program offers.
        QTemporaryDir dir;
        const QString targets = dir.filePath(QStringLiteral("targets"));
        for (int i = 0; i < 500; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (RunXclip({"-o", "-selection", "clipboard", "-t", "TARGETS"}, targets) >= 0) {
                QFile list(targets);
                if (list.open(QIODevice::ReadOnly) && !list.readAll().contains("text/html")) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // This program has seen that it lost the selection.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ~XclipServer() {
        process.terminate();
        process.waitForFinished();
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    qputenv("QT_QPA_PLATFORM", "xcb");
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("applicants.dat"));
    const QString text = dir.filePath(QStringLiteral("applicants.txt"));
    WriteApplicantsFile(data.toStdString(), rows);

    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    Program program(qtArgc, qtArgv);
    TStringGrid* grid = Form1->StringGrid1;
    program.nextFile = data;
    program.Choose(Form1->N4);
    const int loaded = grid->RowCount() - 1;
    grid->selectAll();
    RunCommand([&] { grid->CopySelection(); });
    qint64 textBytes = 0;
    {
        QFile file(text);
        const QByteArray bytes = ReadClipboardText().text;
        textBytes = bytes.size();
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != textBytes) return 1;
    }

    std::vector<double> paste, pasteFloor, copy, copyFloor;
    double pastePeak = 0, pasteAfter = 0, historyFreed = 0, rowsMb = 0, copyPeak = 0;
    std::vector<double> copyWrite;
    int pastedRows = 0;
    const QStringList read = {"-o", "-selection", "clipboard", "-t", "text/plain"};
    const auto mb = [](long kb) { return kb / 1024.0; };
    for (int round = 0; round < rounds; ++round) {
        {
            XclipServer server(text, QStringLiteral("UTF8_STRING"));
            pasteFloor.push_back(RunXclip({"-o", "-selection", "clipboard", "-t", "UTF8_STRING"}));
        }
        {
            program.Choose(Form1->N6);  // a new table
            XclipServer server(text, QStringLiteral("UTF8_STRING"));
            Program::Settle();
            const size_t heldBefore = Form1->History().HeldBytes(grid->Table());
            Memory::ResetPeak();
            const Memory idle = Memory::Now();
            QElapsedTimer timer;
            timer.start();
            RunCommand([] { Form1->PasteClick(); });
            Program::Settle();
            paste.push_back(timer.nsecsElapsed() / 1e6);
            const Memory after = Memory::Now();
            pastePeak = mb(after.peakKb - idle.rssKb);
            // The paste's undo step may let the history drop older steps (the
            // table New replaced): what they held is given back to the count.
            historyFreed = (double(heldBefore) - double(Form1->History().HeldBytes(grid->Table()))) / 1048576.0;
            pasteAfter = mb(after.rssKb - idle.rssKb);
            size_t bytes = grid->Table().RowArrayBytes();
            grid->Table().ForEachBlock([&](const void*, size_t size) { bytes += size; });
            rowsMb = bytes / 1048576.0;
            pastedRows = grid->RowCount() - 1;
        }
        {
            grid->selectAll();
            RunCommand([&] { grid->CopySelection(); });
            Program::Settle();
            Memory::ResetPeak();
            const Memory idle = Memory::Now();
            copy.push_back(RunXclip(read));
            copyPeak = mb(Memory::Now().peakKb - idle.rssKb);
            // The text built alone, as the reader's request builds it: the rest of copy_ms is serving it.
            QElapsedTimer timer;
            timer.start();
            (void)ReadClipboardText();
            copyWrite.push_back(timer.nsecsElapsed() / 1e6);
        }
        {
            XclipServer server(text, QStringLiteral("text/plain"));
            copyFloor.push_back(RunXclip(read));
        }
    }
    const std::vector<QString> errors = program.TakeErrors();
    std::printf("{\n  \"rows\": %d,\n  \"loaded_rows\": %d,\n  \"pasted_rows\": %d,\n  \"errors\": %zu,\n", rows,
                loaded, pastedRows, errors.size());
    std::printf("  \"rounds\": %d,\n  \"text_mb\": %.1f,\n  \"rows_mb\": %.1f,\n", rounds, textBytes / 1048576.0, rowsMb);
    std::printf("  \"paste_ms\": %.1f,\n  \"paste_floor_ms\": %.1f,\n", Median(paste), Median(pasteFloor));
    std::printf("  \"paste_peak_mb\": %.1f,\n  \"paste_after_mb\": %.1f,\n  \"history_freed_mb\": %.1f,\n", pastePeak,
                pasteAfter, historyFreed);
    std::printf("  \"copy_ms\": %.1f,\n  \"copy_floor_ms\": %.1f,\n  \"copy_write_ms\": %.1f,\n  \"copy_peak_mb\": %.1f,\n",
                Median(copy), Median(copyFloor), Median(copyWrite), copyPeak);
    std::printf("  \"paste_rounds_ms\": [");
    for (size_t i = 0; i < paste.size(); ++i) std::printf("%s\"%.0f/%.0f\"", i ? ", " : "", paste[i], pasteFloor[i]);
    std::printf("],\n  \"copy_rounds_ms\": [");
    for (size_t i = 0; i < copy.size(); ++i) std::printf("%s\"%.0f/%.0f\"", i ? ", " : "", copy[i], copyFloor[i]);
    std::printf("]\n}\n");
    for (const QString& e : errors) std::fprintf(stderr, "error: %s\n", e.toUtf8().constData());
    const bool failed = std::any_of(copy.begin(), copy.end(), [](double ms) { return ms < 0; }) ||
                        std::any_of(pasteFloor.begin(), pasteFloor.end(), [](double ms) { return ms < 0; });
    return errors.empty() && loaded == rows && pastedRows == rows && !failed ? 0 : 1;
}
