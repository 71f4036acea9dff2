// How far Open's estimate of its memory lies from what the process really
// grows by, on realistic, random and sample-evading files (the records that
// Open samples short, every other one long). Each case runs in a process of
// its own: the file opened through the real window's menu ("window"), or
// read into a bare table ("table"); its growth is the peak resident size
// during the Open less the size before it. Prints one line per case, sizes
// in KiB, and the estimate's error against the window's growth.
//
//   kvorlin_bench_open_estimate [--threads N] [rows...]   (10^5 and 10^6 unless given)

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ApplicantRecord.h"
#include "Applicants.h"
#include "CellTable.h"
#include "DataFile.h"
#include "MemoryWatch.h"
#include "Parallel.h"
#include "Program.h"
#include "Unit1.h"

namespace {

using R = ApplicantRecord;
// Open's threads, fixed by the bench (4 unless told), so that it knows how
// many records Open reads a round: 4096 for each thread but one, the
// threads forced with ForcePartCount (as many as there are records, if fewer).
int gThreads = 4;
qint64 PerRound(qint64 count) { return std::max<qint64>(1, std::clamp<qint64>(count, 1, gThreads) - 1) * 4096; }

void WriteRecords(const QString& path, qint64 count, const std::function<void(qint64, R&)>& fill) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) std::abort();
    std::vector<R> piece(4096);
    for (qint64 at = 0; at < count; at += qint64(piece.size())) {
        const qint64 n = std::min<qint64>(count - at, qint64(piece.size()));
        for (qint64 i = 0; i < n; ++i) fill(at + i, piece[size_t(i)]);
        f.write(reinterpret_cast<const char*>(piece.data()), n * R::Size);
    }
}

void WriteFile(const QString& kind, const QString& path, qint64 count) {
    if (kind == "realistic") {
        WriteApplicantsFile(path.toStdString(), int(count));
    } else if (kind == "random") {
        std::mt19937 random(7);
        WriteRecords(path, count, [&](qint64, R& r) {
            for (auto& b : r.bytes) b = static_cast<unsigned char>(random());
        });
    } else {
        // Open samples records i * (count - 1) / 255: those are all zeros
        // (16 bytes of texts), every other one as long as a record's texts go.
        std::vector<bool> sampled(static_cast<size_t>(count));
        for (qint64 i = 0; i < 256 && count > 0; ++i) sampled[size_t(count <= 256 ? i : i * (count - 1) / 255)] = true;
        R longest;
        const int32_t least = INT32_MIN;
        const float lowest = -FLT_MAX;
        for (size_t at : {R::NumberOffset, R::MathOffset, R::PhysicsOffset, R::LanguageOffset}) std::memcpy(&longest.bytes[at], &least, 4);
        for (size_t at : {R::CertificateOffset, R::ExamAverageOffset, R::OverallAverageOffset}) std::memcpy(&longest.bytes[at], &lowest, 4);
        std::memset(&longest.bytes[R::NameOffset], 0xC0, R::NameWidth + R::AddressWidth);
        WriteRecords(path, count, [&](qint64 i, R& r) { r = sampled[size_t(i)] ? R{} : longest; });
    }
}

// One case, in this process: prints "estimate growth" in KiB.
int RunCase(int argc, char** argv, const QString& mode, const QString& path) {
    ForcePartCount(gThreads);
    qint64 estimate = 0;
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return 1;
        estimate = OpenGrowthEstimate(f, f.size() / R::Size, PerRound(f.size() / R::Size));
    }
    Memory before, after;
    if (mode == "window") {
        Program program(argc, argv);
        program.nextFile = path;
        Memory::ResetPeak();
        before = Memory::Now();
        program.Choose(Form1->N4);
        after = Memory::Now();
        if (!program.TakeErrors().empty()) return 1;
    } else {
        CellTable table(9, 4);
        Memory::ResetPeak();
        before = Memory::Now();
        OpenTable(table, path);
        after = Memory::Now();
    }
    std::printf("%lld %ld\n", estimate >> 10, after.peakKb - before.rssKb);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--threads") == 0) gThreads = std::max(1, std::atoi(argv[2])), first = 3;
    if (argc == first + 3 && std::strcmp(argv[first], "--case") == 0)
        return RunCase(1, argv, argv[first + 1], argv[first + 2]);
    std::vector<qint64> sizes;
    for (int i = first; i < argc; ++i) sizes.push_back(std::atoll(argv[i]));
    if (sizes.empty()) sizes = {100'000, 1'000'000};
    QTemporaryDir dir;
    std::printf("Open on %d threads\n", gThreads);
    std::printf("%-10s %8s %6s %10s %10s %10s %8s\n", "file", "rows", "mode", "estimate", "growth", "per-row", "error");
    for (const QString kind : {"realistic", "random", "evading"}) {
        for (const qint64 rows : sizes) {
            const QString path = dir.filePath(kind + ".dat");
            WriteFile(kind, path, rows);
            for (const QString mode : {"window", "table"}) {
                QProcess one;
                one.start(QString::fromLocal8Bit(argv[0]), {"--threads", QString::number(gThreads), "--case", mode, path});
                one.waitForFinished(-1);
                long long estimate = 0, growth = 0;
                if (one.exitCode() != 0 ||
                    std::sscanf(one.readAllStandardOutput().constData(), "%lld %lld", &estimate, &growth) != 2) {
                    std::printf("%-10s %8lld %6s failed\n", qPrintable(kind), rows, qPrintable(mode));
                    continue;
                }
                std::printf("%-10s %8lld %6s %10lld %10lld %10.1f %+7.1f%%\n", qPrintable(kind), rows, qPrintable(mode),
                            estimate, growth, growth * 1024.0 / double(rows), 100.0 * double(estimate - growth) / double(growth));
            }
            QFile::remove(path);
        }
    }
}
