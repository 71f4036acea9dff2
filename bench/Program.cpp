/*
 * Drives the real main window inside a benchmark process and reads that process's memory figures.
 * The constructor builds the application and its forms and installs handlers for the dialogs: file
 * names come from nextFile, error messages collect in errors_. A caller sets nextFile, calls
 * Choose, then checks TakeErrors.
 */
#include "Program.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <string>
#include <utility>

#include "Grids.h"
#include "Startup.h"
#include "SysUtils.h"
#include "Unit1.h"

class Program::PaintCounter : public QObject {
public:
    using QObject::QObject;
    long count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        // False lets the viewport still receive the event and paint.
        return false;
    }
};

Program::Program(int& argc, char** argv) {
    // QApplication picks its platform when constructed, so this comes first; a value already set
    // is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The recovery copies of the benchmarks' window go to a state folder of their own.
    static QTemporaryDir state;
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    qt_ = std::make_unique<QApplication>(argc, argv);
    application_ = std::make_unique<TApplication>();
    Application->Initialize();
    // The texts of the generated files are written with the comma.
    SetDecimalSeparator(',');
    CreateProgramForms();
    DialogSeam().chooseFile = [this](const TOpenDialog&) { return nextFile; };
    DialogSeam().message = [this](TMessageKind kind, const QString& text) {
        if (kind == TMessageKind::Error) errors_.push_back(text);
    };
    paints_ = new PaintCounter(qt_.get());
    Form1->StringGrid1->viewport()->installEventFilter(paints_);
    Form1->StringGrid2->viewport()->installEventFilter(paints_);
    Form1->show();
    (void)QTest::qWaitForWindowExposed(Form1);
    Settle();
}

Program::~Program() {
    // The handlers capture this, so they go before the object does.
    DialogSeam() = {};
    application_.reset();
    qt_.reset();
}

void Program::Settle() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents();
    // Runs what delivering the posted events has queued in turn.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void Program::Choose(TMenuItem* item) {
    item->Action()->trigger();
    Settle();
}

std::vector<QString> Program::TakeErrors() { return std::exchange(errors_, {}); }

long Program::Paints() const { return paints_->count; }

Memory Memory::Now() {
    Memory m;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The label is cut off, and stol skips the blanks and stops at the unit: "VmRSS:  5120 kB"
        // gives 5120.
        if (line.rfind("VmRSS:", 0) == 0) m.rssKb = std::stol(line.substr(6));
        if (line.rfind("VmHWM:", 0) == 0) m.peakKb = std::stol(line.substr(6));
    }
    return m;
}

bool Memory::ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    // Writing 5 lowers VmHWM to the present resident size; the flush forces the write out, so a
    // refusal shows in the returned state.
    clear << "5";
    clear.flush();
    return bool(clear);
}
