// The recovery copy of an unsaved table of ROWS rows (10^6 by default) on
// the real main window: how long the window's thread stalls when a copy
// starts (the longest gap between the ticks of a 1 ms timer while the
// window's own pause runs out and its copy is written, and the start of a
// copy alone: sharing the rows and handing them to the writing thread), how
// long the copy takes on its thread, beside Save of the same table, the
// memory the copy adds while it is written, and the time the window's thread
// takes to free a copy once written. Prints one JSON object; times
// are medians in ms, memory in MB.
//
//   kvorlin_bench_recovery [ROWS] [ROUNDS]

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Applicants.h"
#include "DataFile.h"
#include "Grids.h"
#include "Program.h"
#include "Recovery.h"
#include "Unit1.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The longest time the event loop went without running a 1 ms timer, over `ms`.
double LongestGap(int ms) {
    QTimer tick;
    tick.setInterval(1);
    double longest = 0;
    auto last = Clock::now();
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, MsSince(last));
        last = Clock::now();
    });
    tick.start();
    QTest::qWait(ms);
    return longest;
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::stoi(argv[1]) : 1000000;
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
    Program program(argc, argv);
    QTemporaryDir dir;
    const QString file = dir.filePath("applicants.dat");
    WriteApplicantsFile(file.toStdString(), rows);
    program.nextFile = file;
    program.Choose(Form1->N4);  // Open

    std::vector<double> save, windowGap, idleGap, start, copy, memory, fileMb, collect;
    for (int round = 0; round < rounds; ++round) {
        program.nextFile = dir.filePath("saved.dat");
        auto t = Clock::now();
        program.Choose(Form1->N5);  // Save, its Compute included
        save.push_back(MsSince(t));

        // A change, then the window's own copy once its pause has run out.
        program.Choose(Form1->N13);  // Add row
        windowGap.push_back(LongestGap(4000));
        Form1->UndoClick();
        Program::Settle();
        idleGap.push_back(LongestGap(4000));  // the same wait with nothing to copy

        // The same copy, timed in its parts, by a keeper of the benchmark's own.
        RecoveryKeeper keeper(dir.filePath("recovery"));
        CellTable& table = Form1->StringGrid1->Table();
        Memory::ResetPeak();
        const long before = Memory::Now().rssKb;  // the next copy's row array counts with it
        keeper.PrepareRows(table.ColCount(), table.RowCount() + 1024);  // as the window asks at a change
        keeper.Wait();
        t = Clock::now();
        RecoveryCopy taken;
        taken.table = keeper.TakeRows(table.ColCount());
        taken.table.ShareAllRowsFrom(table);
        keeper.Write(std::move(taken));
        start.push_back(MsSince(t));
        if (keeper.Wait()) {
            std::fprintf(stderr, "the copy failed\n");
            return 1;
        }
        copy.push_back(MsSince(t));
        memory.push_back((Memory::Now().peakKb - before) / 1024.0);
        fileMb.push_back(QFileInfo(keeper.CopyPath()).size() / 1e6);
        t = Clock::now();
        keeper.Collect();
        collect.push_back(MsSince(t));
        keeper.Remove();
        keeper.Wait();
        keeper.Release();
    }
    std::printf("{\"rows\": %d, \"rounds\": %d, \"save_ms\": %.1f, \"window_longest_gap_ms\": %.1f, \"idle_longest_gap_ms\": %.1f, "
                "\"copy_start_ms\": %.2f, \"copy_ms\": %.1f, \"copy_added_peak_mb\": %.1f, "
                "\"copy_file_mb\": %.1f, \"copy_freed_ms\": %.2f}\n",
                rows, rounds, Median(save), Median(windowGap), Median(idleGap), Median(start), Median(copy), Median(memory),
                Median(fileMb), Median(collect));
    return 0;
}
