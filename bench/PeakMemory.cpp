// The resident memory of the program with a table of N applicants (10^6
// unless given) against the idle program: the main window shown, then the
// file opened through the menu, then every other command in turn, then once
// more Open, Exam-average search and Open over its selection; then from a
// new table the job in the order a user does it (Open, Compute, Ranking,
// both searches, Save) and Open over the ranked and searched table; then
// Ctrl+A Ctrl+C, a reader of the text and of the HTML, and a paste of the
// whole text over the table. Each step with the resident size before it,
// its peak and the size after it, and what the undo history holds after it
// (part of that size). Prints one JSON object; every figure is in KiB.
//
//   kvorlin_bench_memory [rows]

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "Applicants.h"
#include "CodePage.h"
#include "Commands.h"
#include "Grids.h"
#include "Program.h"
#include "Unit1.h"

namespace {

struct Step {
    std::string name;
    Memory before;  // peakKb reset to rssKb where the kernel allows it
    Memory after;
    size_t historyKb;  // what the undo history holds after the step, within rss_kb
};

// Hands its text over once, to the first reader.
class OfferedOnce : public QMimeData {
public:
    explicit OfferedOnce(QByteArray text) : text_(std::move(text)) {}
    QStringList formats() const override { return {QStringLiteral("text/plain")}; }

protected:
    QVariant retrieveData(const QString& type, QMetaType) const override {
        return type == QLatin1String("text/plain") ? QVariant(std::exchange(text_, {})) : QVariant();
    }

private:
    mutable QByteArray text_;
};

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("applicants.dat"));
    const QString saved = dir.filePath(QStringLiteral("saved.dat"));
    WriteApplicantsFile(data.toStdString(), rows);

    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    Program program(qtArgc, qtArgv);
    const Memory idle = Memory::Now();

    std::vector<Step> steps;
    const bool resets = Memory::ResetPeak();
    const auto step = [&](const char* name, auto&& action) {
        Memory::ResetPeak();
        const Memory before = Memory::Now();
        action();
        Program::Settle();
        steps.push_back({name, before, Memory::Now(), Form1->History().HeldBytes(Form1->StringGrid1->Table()) / 1024});
    };
    step("Open", [&] {
        program.nextFile = data;
        program.Choose(Form1->N4);
    });
    const int loaded = Form1->StringGrid1->RowCount() - 1;
    step("Compute", [&] { program.Choose(Form1->N8); });
    step("Save", [&] {
        program.nextFile = saved;
        program.Choose(Form1->N5);
    });
    // The file once more over the loaded table: the old rows stay until the new ones are read.
    step("OpenOverLoaded", [&] {
        program.nextFile = data;
        program.Choose(Form1->N4);
    });
    step("CitySearch", [&] {
        Form1->Edit1->SetText(Ansi(kSearchCity));
        program.Choose(Form1->N16);
    });
    step("ExamAverageSearch", [&] {
        Form1->Edit2->SetText(Ansi(kExamThreshold));
        program.Choose(Form1->N11);
    });
    step("RankingSort", [&] { program.Choose(Form1->N2); });
    step("DeleteRow1", [&] {
        Form1->StringGrid1->setCurrentIndex(Form1->StringGrid1->model()->index(0, 0));
        program.Choose(Form1->N14);
    });
    step("AddRow", [&] { program.Choose(Form1->N13); });
    step("SelectAll", [&] { Form1->StringGrid1->selectAll(); });
    // Once more, now that the lower table holds the half of the rows the exam search chose.
    step("OpenOverSelection", [&] {
        program.nextFile = data;
        program.Choose(Form1->N4);
    });
    step("New", [&] { program.Choose(Form1->N6); });
    // From the new table on: a file opened, half its rows chosen, then the
    // file opened again while the lower table holds them.
    step("OpenAfterNew", [&] {
        program.nextFile = data;
        program.Choose(Form1->N4);
    });
    step("ExamAverageSearch2", [&] {
        Form1->Edit2->SetText(Ansi(kExamThreshold));
        program.Choose(Form1->N11);
    });
    step("OpenOverSearch", [&] {
        program.nextFile = data;
        program.Choose(Form1->N4);
    });

    // The job in a user's order, from a new table.
    step("JobNew", [&] { program.Choose(Form1->N6); });
    step("JobOpen", [&] {
        program.nextFile = data;
        program.Choose(Form1->N4);
    });
    step("JobCompute", [&] { program.Choose(Form1->N8); });
    step("JobRankingSort", [&] { program.Choose(Form1->N2); });
    step("JobCitySearch", [&] {
        Form1->Edit1->SetText(Ansi(kSearchCity));
        program.Choose(Form1->N16);
    });
    step("JobExamAverageSearch", [&] {
        Form1->Edit2->SetText(Ansi(kExamThreshold));
        program.Choose(Form1->N11);
    });
    step("JobSave", [&] {
        program.nextFile = saved;
        program.Choose(Form1->N5);
    });
    step("OpenOverRankedSearched", [&] {
        program.nextFile = data;
        program.Choose(Form1->N4);
    });
    // The clipboard: every row copied, each format read as another program
    // would ask for it, and that text pasted back over the table.
    TStringGrid* grid = Form1->StringGrid1;
    step("CopyAll", [&] {
        grid->selectAll();
        RunCommand([&] { grid->CopySelection(); });
    });
    step("ReadText", [&] { (void)QApplication::clipboard()->mimeData()->data(QStringLiteral("text/plain")); });
    step("ReadHtml", [&] { (void)QApplication::clipboard()->mimeData()->data(QStringLiteral("text/html")); });
    // The text as another program would offer it; the paste starts with it
    // held, and gets it as a transfer from that program gives it: the clipboard
    // then holds it no more, so that the paste frees it once it has read it.
    QApplication::clipboard()->setMimeData(
        new OfferedOnce(QApplication::clipboard()->mimeData()->data(QStringLiteral("text/plain"))));
    step("Paste", [&] {
        grid->setCurrentIndex(grid->model()->index(0, 0));
        RunCommand([] { Form1->PasteClick(); });
    });
    const int afterPaste = grid->RowCount() - 1;

    const std::vector<QString> errors = program.TakeErrors();
    std::printf("{\n  \"rows\": %d,\n  \"loaded_rows\": %d,\n  \"errors\": %zu,\n  \"peak_reset\": %s,\n", rows, loaded,
                errors.size(), resets ? "true" : "false");
    std::printf("  \"idle\": {\"rss_kb\": %ld, \"peak_kb\": %ld},\n  \"steps\": [\n", idle.rssKb, idle.peakKb);
    for (size_t i = 0; i < steps.size(); ++i)
        std::printf("    {\"name\": \"%s\", \"rss_before_kb\": %ld, \"rss_kb\": %ld, \"peak_kb\": %ld, \"history_kb\": %zu}%s\n",
                    steps[i].name.c_str(), steps[i].before.rssKb, steps[i].after.rssKb, steps[i].after.peakKb,
                    steps[i].historyKb, i + 1 < steps.size() ? "," : "");
    size_t historyKb = 0;  // the most the undo history held after any step
    for (const Step& s : steps) historyKb = std::max(historyKb, s.historyKb);
    std::printf("  ],\n  \"history_kb\": %zu\n}\n", historyKb);
    return errors.empty() && loaded == rows && afterPaste == rows ? 0 : 1;
}
