// Every command of the main window at 10^4, 10^5 and 10^6 applicants, chosen
// through its menu item on the real window, the view update and the paint
// included. Each figure is wall time (manual timing around the command and
// the events it leaves), with "ns/row" the same time divided by the rows.

#include <benchmark/benchmark.h>

#include <QAction>
#include <QFile>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <string>

#include <unistd.h>

#include "Applicants.h"
#include "CodePage.h"
#include "Grids.h"
#include "Program.h"
#include "Selections.h"
#include "Unit1.h"

namespace {

using Clock = std::chrono::steady_clock;

Program* program = nullptr;
QTemporaryDir* files = nullptr;
std::map<int, ApplicantMix> mixes;

// The applicants of `rows` rows, with both averages computed or, for the
// commands that compute them, still 0.
QString DataFile(int rows, bool computed = true) {
    return files->filePath(QStringLiteral("applicants-%1%2.dat").arg(rows).arg(computed ? "" : "-uncomputed"));
}
QString SavedFile() { return files->filePath(QStringLiteral("saved.dat")); }

TStringGrid& Applicants() { return *Form1->StringGrid1; }
TStringGrid& Selection() { return *Form1->StringGrid2; }

// Which file the applicant table holds unchanged, if any.
QString loaded;

// The applicant table as the Open command leaves it for the file of `rows`
// records. Not timed.
bool Load(benchmark::State& state, int rows, bool computed = true) {
    if (loaded == DataFile(rows, computed) && Applicants().RowCount() == rows + 1) return true;
    program->nextFile = DataFile(rows, computed);
    program->Choose(Form1->N4);
    for (const QString& e : program->TakeErrors()) {
        state.SkipWithError(e.toStdString().c_str());
        return false;
    }
    if (Applicants().RowCount() != rows + 1) {
        state.SkipWithError("Open did not load every record");
        return false;
    }
    loaded = DataFile(rows, computed);
    return true;
}

void Changed() { loaded.clear(); }

// Paint events of the two tables' viewports inside the timed parts.
long timedPaints = 0;

// Seconds of wall time taken by `action` and the events it leaves behind.
template <class Action>
double Timed(Action&& action) {
    const long paints = program->Paints();
    const auto start = Clock::now();
    action();
    Program::Settle();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    timedPaints += program->Paints() - paints;
    return seconds;
}

double TimedCommand(TMenuItem* item) {
    return Timed([item] { item->Action()->trigger(); });
}

// The per-row figure and the paint check, once the loop has run.
void Report(benchmark::State& state, int rows, double seconds) {
    for (const QString& e : program->TakeErrors()) {
        state.SkipWithError(e.toStdString().c_str());
        return;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["rows"] = rows;
    state.counters["ns/row"] = iterations > 0 ? seconds * 1e9 / (iterations * rows) : 0;
    state.counters["paints/iter"] = iterations > 0 ? timedPaints / iterations : 0;
}

// The loop shared by every command: `prepare` (not timed) puts the window in
// the state the command starts from, then the command is timed.
void CommandLoop(benchmark::State& state, int rows, TMenuItem* TForm1::*item,
                 const std::function<bool(benchmark::State&)>& prepare) {
    if (!Load(state, rows)) return;
    double seconds = 0;
    timedPaints = 0;
    for (auto _ : state) {
        if (prepare && !prepare(state)) break;
        const double t = TimedCommand(Form1->*item);
        state.SetIterationTime(t);
        seconds += t;
    }
    Report(state, rows, seconds);
}

void EmptySelection() {
    ResetSelection(Selection().Table());
    Selection().Refresh();
    Program::Settle();
}

void SelectCell(TStringGrid& grid, int row) {
    grid.setCurrentIndex(grid.model()->index(row - 1, 0));
    Program::Settle();
}

void OpenIntoNew(benchmark::State& state, int rows) {
    double seconds = 0;
    timedPaints = 0;
    for (auto _ : state) {
        program->Choose(Form1->N6);  // New: the table of a program just started
        Changed();
        program->nextFile = DataFile(rows);
        const double t = TimedCommand(Form1->N4);
        state.SetIterationTime(t);
        seconds += t;
        if (Applicants().RowCount() != rows + 1) {
            state.SkipWithError("Open did not load every record");
            break;
        }
    }
    loaded = DataFile(rows);
    Report(state, rows, seconds);
}

void OpenOverLoaded(benchmark::State& state, int rows) {
    CommandLoop(state, rows, &TForm1::N4, [rows](benchmark::State&) {
        program->nextFile = DataFile(rows);
        return true;
    });
}

// Before each Save, outside the timing: the file of the previous Save is
// removed and everything is put on disk, so that each Save starts as a
// user's would, with no writeback of earlier saves still queued; the save
// dialog then answers with that file's name.
void PrepareSave() {
    QFile::remove(SavedFile());
    ::sync();
    program->nextFile = SavedFile();
}

void Save(benchmark::State& state, int rows) {
    CommandLoop(state, rows, &TForm1::N5, [](benchmark::State&) {
        PrepareSave();
        return true;
    });
}

// Save as a user saves a ranking: the table's order is no longer the order
// in which its rows were read.
void SaveRanked(benchmark::State& state, int rows) {
    if (!Load(state, rows)) return;
    program->Choose(Form1->N2);
    CommandLoop(state, rows, &TForm1::N5, [](benchmark::State&) {
        PrepareSave();
        return true;
    });
    Changed();
}

void Compute(benchmark::State& state, int rows) { CommandLoop(state, rows, &TForm1::N8, {}); }

// Compute and Save over a table whose averages are not yet computed: every
// average cell gets a new text.
void ComputeUncomputed(benchmark::State& state, int rows) {
    CommandLoop(state, rows, &TForm1::N8, [rows](benchmark::State& s) {
        const bool ok = Load(s, rows, false);
        Changed();
        return ok;
    });
}

void SaveUncomputed(benchmark::State& state, int rows) {
    CommandLoop(state, rows, &TForm1::N5, [rows](benchmark::State& s) {
        const bool ok = Load(s, rows, false);
        Changed();
        PrepareSave();
        return ok;
    });
}

// The searches, each with its query field filled. The handlers empty the
// fields, so each search fills its own again.
void CityQuery() { Form1->Edit1->SetText(Ansi(kSearchCity)); }
void ExamQuery() { Form1->Edit2->SetText(Ansi(kExamThreshold)); }

// The lower table before a timed search: empty, or holding what the given
// search found, as it does when a user runs one search after another.
enum class Before { Nothing, CitySearch, ExamSearch };

void PrepareSelection(Before before) {
    if (before == Before::Nothing) {
        EmptySelection();
        return;
    }
    if (before == Before::CitySearch) CityQuery();
    else ExamQuery();
    program->Choose(before == Before::CitySearch ? Form1->N16 : Form1->N11);
}

// A search timed after `before`, on the table as opened or, `ranked`, after
// a ranking sort, whose rows then lie scattered in memory; then the share of
// rows it copied against the share the generator wrote.
void Search(benchmark::State& state, int rows, bool city, Before before, bool ranked) {
    if (!Load(state, rows)) return;
    if (ranked) program->Choose(Form1->N2);  // kept: the loop reloads only a changed table
    CommandLoop(state, rows, city ? &TForm1::N16 : &TForm1::N11, [&](benchmark::State&) {
        PrepareSelection(before);
        if (city) CityQuery();
        else ExamQuery();
        return true;
    });
    const int copied = Selection().RowCount() - 1;
    const double expected = city ? mixes[rows].cityShare : mixes[rows].examAtLeastShare;
    state.counters["matched"] = copied / double(rows);
    if (copied != std::lround(expected * rows)) state.SkipWithError("the search copied another number of rows");
    EmptySelection();
    if (ranked) Changed();
}

void CitySearch(benchmark::State& s, int rows) { Search(s, rows, true, Before::Nothing, false); }
void CityAfterExam(benchmark::State& s, int rows) { Search(s, rows, true, Before::ExamSearch, false); }
void CityRanked(benchmark::State& s, int rows) { Search(s, rows, true, Before::ExamSearch, true); }
void ExamSearch(benchmark::State& s, int rows) { Search(s, rows, false, Before::Nothing, false); }
void ExamRepeated(benchmark::State& s, int rows) { Search(s, rows, false, Before::ExamSearch, false); }
void ExamRanked(benchmark::State& s, int rows) { Search(s, rows, false, Before::ExamSearch, true); }

void RankRandom(benchmark::State& state, int rows) {
    CommandLoop(state, rows, &TForm1::N2, [rows](benchmark::State& s) {
        const bool ok = Load(s, rows);  // the file's order is random in the overall average
        Changed();
        return ok;
    });
}

// Ranked once, then timed on its own order. The table stays loaded (a
// reload would undo the order) and counts as changed only afterwards.
void RankOrdered(benchmark::State& state, int rows) {
    if (!Load(state, rows)) return;
    program->Choose(Form1->N2);
    CommandLoop(state, rows, &TForm1::N2, {});
    Changed();
}

void DeleteRow1(benchmark::State& state, int rows) {
    CommandLoop(state, rows, &TForm1::N14, [rows](benchmark::State&) {
        // Back to `rows` data rows with an empty one at the end, then row 1 current.
        if (Applicants().RowCount() == rows) program->Choose(Form1->N13);
        Changed();
        SelectCell(Applicants(), 1);
        return true;
    });
}

void AddRow(benchmark::State& state, int rows) {
    CommandLoop(state, rows, &TForm1::N13, [rows](benchmark::State&) {
        if (Applicants().RowCount() == rows + 2) {
            // Delete the row the last iteration added: the table keeps its size.
            SelectCell(Applicants(), rows + 1);
            program->Choose(Form1->N14);
        }
        Changed();
        return true;
    });
    if (Applicants().RowCount() == rows + 2) {
        SelectCell(Applicants(), rows + 1);
        program->Choose(Form1->N14);
    }
}

void New(benchmark::State& state, int rows) {
    CommandLoop(state, rows, &TForm1::N6, [rows](benchmark::State& s) {
        Changed();
        return Load(s, rows);
    });
    Changed();
}

// 100 PageDown keys to the applicant table from its top, each painted.
void Scroll100Pages(benchmark::State& state, int rows) {
    if (!Load(state, rows)) return;
    TStringGrid& grid = Applicants();
    grid.setFocus();
    double seconds = 0;
    timedPaints = 0;
    int reached = 0;
    for (auto _ : state) {
        SelectCell(grid, 1);
        grid.scrollToTop();
        Program::Settle();
        const double t = Timed([&] {
            for (int page = 0; page < 100; ++page) {
                QTest::keyClick(&grid, Qt::Key_PageDown);
                Program::Settle();
            }
        });
        state.SetIterationTime(t);
        seconds += t;
        reached = grid.currentIndex().row() + 1;
    }
    Report(state, rows, seconds);
    state.counters["rows/page"] = reached / 100.0;
    if (grid.verticalScrollBar()->value() == 0) state.SkipWithError("the table did not scroll");
    SelectCell(grid, 1);
    grid.scrollToTop();
}

// One repaint of the applicant table where it stands: what each page of the
// scroll above pays at least.
void PaintTable(benchmark::State& state, int rows) {
    if (!Load(state, rows)) return;
    TStringGrid& grid = Applicants();
    double seconds = 0;
    timedPaints = 0;
    for (auto _ : state) {
        const double t = Timed([&] { grid.viewport()->repaint(); });
        state.SetIterationTime(t);
        seconds += t;
    }
    Report(state, rows, seconds);
}

// Ctrl+A on the applicant table, painted.
void SelectAll(benchmark::State& state, int rows) {
    if (!Load(state, rows)) return;
    TStringGrid& grid = Applicants();
    grid.setFocus();
    double seconds = 0;
    timedPaints = 0;
    for (auto _ : state) {
        grid.clearSelection();
        SelectCell(grid, 1);
        const double t = Timed([&] { QTest::keyClick(&grid, Qt::Key_A, Qt::ControlModifier); });
        state.SetIterationTime(t);
        seconds += t;
    }
    Report(state, rows, seconds);
    const QItemSelection selected = grid.selectionModel()->selection();
    int selectedRows = 0;
    for (const QItemSelectionRange& range : selected) selectedRows += range.height();
    if (selectedRows != rows) state.SkipWithError("Ctrl+A did not select every row");
    grid.clearSelection();
    Program::Settle();
}

void Register(const char* name, void (*body)(benchmark::State&, int)) {
    for (int rows : {10'000, 100'000, 1'000'000}) {
        benchmark::RegisterBenchmark((std::string(name) + "/" + std::to_string(rows)).c_str(),
                                     [body, rows](benchmark::State& state) { body(state, rows); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    Program window(qtArgc, qtArgv);
    program = &window;
    QTemporaryDir dir;
    files = &dir;
    for (int rows : {10'000, 100'000, 1'000'000}) {
        mixes[rows] = WriteApplicantsFile(DataFile(rows).toStdString(), rows);
        WriteApplicantsFile(DataFile(rows, false).toStdString(), rows, false);
    }

    Register("Open", OpenIntoNew);
    Register("OpenOverLoaded", OpenOverLoaded);
    Register("Save/computed", Save);
    Register("Save/uncomputed", SaveUncomputed);
    Register("Save/ranked", SaveRanked);
    Register("Compute/computed", Compute);
    Register("Compute/uncomputed", ComputeUncomputed);
    Register("CitySearch/empty", CitySearch);
    Register("CitySearch/afterExam", CityAfterExam);
    Register("CitySearch/ranked", CityRanked);
    Register("ExamAverageSearch/empty", ExamSearch);
    Register("ExamAverageSearch/repeated", ExamRepeated);
    Register("ExamAverageSearch/ranked", ExamRanked);
    Register("RankingSort/random", RankRandom);
    Register("RankingSort/ordered", RankOrdered);
    Register("DeleteRow1", DeleteRow1);
    Register("AddRow", AddRow);
    Register("New", New);
    Register("Scroll100Pages", Scroll100Pages);
    Register("PaintTable", PaintTable);
    Register("SelectAll", SelectAll);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    program = nullptr;
    return 0;
}
