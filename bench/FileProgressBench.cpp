// What the progress dialog costs Save and Open, and what more threads give:
// SaveTable and OpenTable on 10^6 realistic applicants, on 1, 2 and 4
// threads, without a progress callback and with the window's own progress
// box (a real QProgressDialog on the offscreen platform, shown after half a
// second as for a user).
//   build-bench/bench/kvorlin_bench_files [benchmark flags...]

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <functional>

#include "Applicants.h"
#include "CellTable.h"
#include "DataFile.h"
#include "Dialogs.h"
#include "Program.h"

namespace {

constexpr int kRows = 1000000;
QTemporaryDir* files = nullptr;

QString Source() { return files->filePath(QStringLiteral("applicants.dat")); }

// Arguments: threads, then 1 for the progress box or 0 for none.
void Open(benchmark::State& state) {
    SetFileThreads(int(state.range(0)));
    CellTable table(9, 1);
    for (auto _ : state) {
        if (state.range(1)) {
            TProgressBox progress(QStringLiteral("Чтение файла…"));
            OpenTable(table, Source(), std::ref(progress));
        } else {
            OpenTable(table, Source());
        }
        state.PauseTiming();
        table.SetRowCount(1);
        state.ResumeTiming();
    }
    state.counters["ns/row"] = benchmark::Counter(double(kRows), benchmark::Counter::kIsIterationInvariantRate |
                                                                    benchmark::Counter::kInvert);
}

void Save(benchmark::State& state) {
    SetFileThreads(int(state.range(0)));
    CellTable table(9, 1);
    OpenTable(table, Source());
    const QString target = files->filePath(QStringLiteral("saved.dat"));
    for (auto _ : state) {
        if (state.range(1)) {
            TProgressBox progress(QStringLiteral("Запись в файл…"));
            SaveTable(table, target, std::ref(progress));
        } else {
            SaveTable(table, target);
        }
    }
    state.counters["ns/row"] = benchmark::Counter(double(kRows), benchmark::Counter::kIsIterationInvariantRate |
                                                                    benchmark::Counter::kInvert);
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
