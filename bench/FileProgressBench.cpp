// What the progress dialog costs Save and Open, and what more threads give:
// SaveTable and OpenTable on 10^6 realistic applicants, on 1, 2 and 4
// threads, without a progress callback and with the window's own progress
// box (a real QProgressDialog on the offscreen platform, shown after half a
// second as for a user).
//   build-bench/bench/kvorlin_bench_files [benchmark flags...]

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <chrono>
#include <functional>

#include "Applicants.h"
#include "CellTable.h"
#include "DataFile.h"
#include "Dialogs.h"
#include "Parallel.h"
#include "Program.h"

namespace {

constexpr int kRows = 1000000;
QTemporaryDir* files = nullptr;

QString Source() { return files->filePath(QStringLiteral("applicants.dat")); }

// The progress box, timed: the share of the command's time spent inside it
// is reported as "in progress %", a figure the noise of a shared machine
// does not blur as it blurs the difference of two timings.
struct TimedProgress {
    TProgressBox& box;
    double& seconds;
    bool operator()(qint64 done, qint64 total) const {
        const auto start = std::chrono::steady_clock::now();
        const bool go = box(done, total);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return go;
    }
};

void Report(benchmark::State& state, double inProgress) {
    state.counters["ns/row"] = benchmark::Counter(double(kRows), benchmark::Counter::kIsIterationInvariantRate |
                                                                    benchmark::Counter::kInvert);
    if (state.range(1)) state.counters["in progress %"] = benchmark::Counter(inProgress * 100, benchmark::Counter::kIsRate);
}

// Arguments: threads, then 1 for the progress box or 0 for none.
void Open(benchmark::State& state) {
    ForcePartCount(int(state.range(0)));
    CellTable table(9, 1);
    double inProgress = 0;
    for (auto _ : state) {
        if (state.range(1)) {
            TProgressBox box(QStringLiteral("Чтение файла…"));
            OpenTable(table, Source(), TimedProgress{box, inProgress});
        } else {
            OpenTable(table, Source());
        }
        state.PauseTiming();
        table.SetRowCount(1);
        state.ResumeTiming();
    }
    Report(state, inProgress);
}

void Save(benchmark::State& state) {
    ForcePartCount(int(state.range(0)));
    CellTable table(9, 1);
    OpenTable(table, Source());
    const QString target = files->filePath(QStringLiteral("saved.dat"));
    double inProgress = 0;
    for (auto _ : state) {
        if (state.range(1)) {
            TProgressBox box(QStringLiteral("Запись в файл…"));
            SaveTable(table, target, TimedProgress{box, inProgress});
        } else {
            SaveTable(table, target);
        }
    }
    Report(state, inProgress);
}

void Arguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"threads", "progress"})->Unit(benchmark::kMillisecond)->UseRealTime();
    for (const int threads : {1, 2, 4})
        for (const int progress : {0, 1}) b->Args({threads, progress});
}

BENCHMARK(Open)->Apply(Arguments);
BENCHMARK(Save)->Apply(Arguments);

}  // namespace

int main(int argc, char** argv) {
    Program program(argc, argv);
    QTemporaryDir dir;
    files = &dir;
    WriteApplicantsFile(Source().toStdString(), kRows);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
