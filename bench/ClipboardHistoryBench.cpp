// Copy, paste and undo on the real main window at N applicants (10^6 unless
// given): Ctrl+A then Ctrl+C of every row and the clipboard's text and HTML
// written out as a program reading them gets them, a paste of 10^5 rows,
// then undo and redo of Ranking, of Open, of Delete row (of row 1 on a
// ranked table, every later row renumbered) and of Compute (of every row's
// averages), each with the view update.
// Prints one JSON object of medians in ms, and the history's memory at the
// end (its steps and what they hold, the Open's step dropped by then).
//
//   kvorlin_bench_clipboard [rows] [rounds]

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Applicants.h"
#include "Commands.h"
#include "Grids.h"
#include "Program.h"
#include "Unit1.h"

namespace {

using Clock = std::chrono::steady_clock;

// The clock stops after Program::Settle, so the view update that an action causes is counted with
// it.
double Ms(const std::function<void()>& action) {
    const auto start = Clock::now();
    action();
    Program::Settle();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's samples keep their order. An even count takes the mean of
// the middle two: 4, 1, 3, 2 gives 2.5. No samples, as with 0 rounds, give 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("applicants.dat"));
    WriteApplicantsFile(data.toStdString(), rows);

    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    Program program(qtArgc, qtArgv);
    TStringGrid* grid = Form1->StringGrid1;
    program.nextFile = data;
    program.Choose(Form1->N4);
    const int loaded = grid->RowCount() - 1;

    std::vector<double> copy, text, html, paste, rankUndo, rankRedo, openUndo, openRedo;
    size_t textBytes = 0, htmlBytes = 0;
    const int pasteRows = std::min(100'000, loaded);
    QString block;
    {
        QApplication::clipboard()->clear();
        grid->setCurrentIndex(grid->model()->index(0, 0));
        grid->selectAll();
        RunCommand([&] { grid->CopySelection(); });
        block = QString::fromUtf8(QApplication::clipboard()->mimeData()->data(QStringLiteral("text/plain")))
                    .section(QLatin1Char('\n'), 0, pasteRows - 1) + QLatin1Char('\n');
    }
    // The resident size each adds at its peak, in MB, in the last round.
    const auto peakAbove = [](const std::function<void()>& action) {
        Memory::ResetPeak();
        const Memory before = Memory::Now();
        action();
        return (Memory::Now().peakKb - before.rssKb) / 1024.0;
    };
    double copyPeak = 0, textPeak = 0, htmlPeak = 0;
    for (int round = 0; round < rounds; ++round) {
        grid->selectAll();
        copyPeak = peakAbove([&] { RunCommand([&] { grid->CopySelection(); }); });
        textPeak = peakAbove([&] { (void)QApplication::clipboard()->mimeData()->data(QStringLiteral("text/plain")); });
        htmlPeak = peakAbove([&] { (void)QApplication::clipboard()->mimeData()->data(QStringLiteral("text/html")); });
        copy.push_back(Ms([&] { RunCommand([&] { grid->CopySelection(); }); }));
        const QMimeData* mime = QApplication::clipboard()->mimeData();
        text.push_back(Ms([&] { textBytes = mime->data(QStringLiteral("text/plain")).size(); }));
        html.push_back(Ms([&] { htmlBytes = mime->data(QStringLiteral("text/html")).size(); }));
    }
    QApplication::clipboard()->setText(block);
    for (int round = 0; round < rounds; ++round) {
        grid->setCurrentIndex(grid->model()->index(round, 0));
        paste.push_back(Ms([&] { RunCommand([] { Form1->PasteClick(); }); }));
    }
    program.Choose(Form1->N2);
    for (int round = 0; round < rounds; ++round) {
        rankUndo.push_back(Ms([] { RunCommand([] { Form1->UndoClick(); }); }));
        rankRedo.push_back(Ms([] { RunCommand([] { Form1->RedoClick(); }); }));
    }
    program.nextFile = data;
    program.Choose(Form1->N4);
    for (int round = 0; round < rounds; ++round) {
        openUndo.push_back(Ms([] { RunCommand([] { Form1->UndoClick(); }); }));
        openRedo.push_back(Ms([] { RunCommand([] { Form1->RedoClick(); }); }));
    }
    // Delete row of row 1 after the ranking above: every later row renumbered.
    std::vector<double> deleteUndo, deleteRedo;
    program.Choose(Form1->N2);
    grid->setCurrentIndex(grid->model()->index(0, 0));
    program.Choose(Form1->N14);
    for (int round = 0; round < rounds; ++round) {
        deleteUndo.push_back(Ms([] { RunCommand([] { Form1->UndoClick(); }); }));
        deleteRedo.push_back(Ms([] { RunCommand([] { Form1->RedoClick(); }); }));
    }
    // Compute over a file whose averages are not yet computed: every row's two averages.
    std::vector<double> computeUndo, computeRedo;
    const QString raw = dir.filePath(QStringLiteral("raw.dat"));
    WriteApplicantsFile(raw.toStdString(), rows, false);
    program.nextFile = raw;
    program.Choose(Form1->N4);
    program.Choose(Form1->N8);
    for (int round = 0; round < rounds; ++round) {
        computeUndo.push_back(Ms([] { RunCommand([] { Form1->UndoClick(); }); }));
        computeRedo.push_back(Ms([] { RunCommand([] { Form1->RedoClick(); }); }));
    }
    const std::vector<QString> errors = program.TakeErrors();
    std::printf("{\n  \"rows\": %d,\n  \"loaded_rows\": %d,\n  \"errors\": %zu,\n  \"rounds\": %d,\n", rows, loaded,
                errors.size(), rounds);
    std::printf("  \"copy_all_ms\": %.1f,\n  \"clipboard_text_ms\": %.1f,\n  \"clipboard_text_mb\": %.1f,\n",
                Median(copy), Median(text), textBytes / 1e6);
    std::printf("  \"copy_peak_mb\": %.1f,\n  \"clipboard_text_peak_mb\": %.1f,\n  \"clipboard_html_peak_mb\": %.1f,\n",
                copyPeak, textPeak, htmlPeak);
    std::printf("  \"clipboard_html_ms\": %.1f,\n  \"clipboard_html_mb\": %.1f,\n", Median(html), htmlBytes / 1e6);
    std::printf("  \"paste_rows\": %d,\n  \"paste_ms\": %.1f,\n", pasteRows, Median(paste));
    std::printf("  \"ranking_undo_ms\": %.1f,\n  \"ranking_redo_ms\": %.1f,\n", Median(rankUndo), Median(rankRedo));
    std::printf("  \"open_undo_ms\": %.1f,\n  \"open_redo_ms\": %.1f,\n", Median(openUndo), Median(openRedo));
    std::printf("  \"delete_row_undo_ms\": %.1f,\n  \"delete_row_redo_ms\": %.1f,\n", Median(deleteUndo),
                Median(deleteRedo));
    std::printf("  \"compute_undo_ms\": %.1f,\n  \"compute_redo_ms\": %.1f,\n", Median(computeUndo),
                Median(computeRedo));
    std::printf("  \"history_steps\": %zu,\n  \"history_mb\": %.1f\n}\n",
                Form1->History().UndoSteps() + Form1->History().RedoSteps(),
                Form1->History().HeldBytes(grid->Table()) / 1e6);
    for (const QString& e : errors) std::fprintf(stderr, "error: %s\n", e.toUtf8().constData());
    return errors.empty() && loaded == rows ? 0 : 1;
}
