// From the mouse button's release on a menu item to its result on the
// screen, on the real main window under an X server (Xvfb): xdotool opens
// the menu and presses and releases the button over the item, as a user
// does. The times are taken in the program: when the release reaches the
// menu, when the command has returned (the menu runs it while handling the
// release), and when the first paint of the window that follows has been
// painted and flushed. Each command also runs once through its action
// alone, for its own work. Then the undo and redo keys after Compute,
// Ranking and Delete row of row 1, pressed with xdotool on the table: from
// the key's arrival to the command's return and to the paint after it.
// Prints one JSON object of medians, in ms.
//
//   DISPLAY=:N kvorlin_bench_click ROWS [ROUNDS]

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QKeyEvent>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

#include "Applicants.h"
#include "CodePage.h"
#include "Commands.h"
#include "Grids.h"
#include "Program.h"
#include "Unit1.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? -1 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Watches the events of the whole program for one click.
class ClickWatch : public QObject {
public:
    QAction* item = nullptr;
    bool pressed = false;
    std::optional<Clock::time_point> released, done, painting, painted;

    void Reset() {
        pressed = false;
        released = done = painting = painted = std::nullopt;
    }
    bool eventFilter(QObject* object, QEvent* event) override {
        if (auto* menu = qobject_cast<QMenu*>(object)) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (event->type() == QEvent::MouseButtonPress && menu->actionAt(mouse->position().toPoint()) == item)
                pressed = true;
            if (event->type() == QEvent::MouseButtonRelease && pressed && !released &&
                menu->actionAt(mouse->position().toPoint()) == item)
                released = Clock::now();
        }
        // The first paint after the command: its end is the next turn of
        // the event loop, once the window's paints are flushed to the server.
        if (event->type() == QEvent::Paint && done && !painting && object->isWidgetType()) {
            painting = Clock::now();
            QTimer::singleShot(0, this, [this] { painted = Clock::now(); });
        }
        return false;
    }
};

// Watches the events of the whole program for one undo or redo key: the
// shortcut runs the command while its key event is handled, so a zero
// timer started as the event arrives fires once the command has returned.
class KeyWatch : public QObject {
public:
    bool active = false;
    std::optional<Clock::time_point> arrived, done, painting, painted;

    void Reset() { arrived = done = painting = painted = std::nullopt; }
    bool eventFilter(QObject* object, QEvent* event) override {
        if (!active) return false;
        if (event->type() == QEvent::ShortcutOverride && !arrived) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if ((key->key() == Qt::Key_Z || key->key() == Qt::Key_Y) && (key->modifiers() & Qt::ControlModifier)) {
                arrived = Clock::now();
                QTimer::singleShot(0, this, [this] { done = Clock::now(); });
            }
        }
        if (event->type() == QEvent::Paint && done && !painting && object->isWidgetType()) {
            painting = Clock::now();
            QTimer::singleShot(0, this, [this] { painted = Clock::now(); });
        }
        return false;
    }
};

// Started with posix_spawn, which shares the memory of this process until
// the exec instead of copying its page tables: after a fork every page of
// the table is copy-on-write until first written again, and the command
// timed next would take a page fault for each page it writes (20 ms for an
// undo of Compute at 10^6 rows), which no user's key or click costs.
std::vector<pid_t> gSpawned;

void Xdotool(const QStringList& args) {
    for (auto it = gSpawned.begin(); it != gSpawned.end();)
        it = waitpid(*it, nullptr, WNOHANG) != 0 ? gSpawned.erase(it) : it + 1;
    std::vector<QByteArray> bytes{"xdotool"};
    for (const QString& arg : args) bytes.push_back(arg.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& b : bytes) argv.push_back(b.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) == 0) gSpawned.push_back(pid);
}

QPoint Center(const QRect& r) { return r.center(); }

// Waits in the event loop until `ready` or `ms` pass; false on the timeout.
template <class Ready>
bool WaitFor(Ready ready, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!ready()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("applicants.dat"));
    const QString saved = dir.filePath(QStringLiteral("saved.dat"));
    WriteApplicantsFile(data.toStdString(), rows);
    // For Compute's undo: a file whose averages Compute has to write.
    const QString uncomputed = dir.filePath(QStringLiteral("uncomputed.dat"));
    WriteApplicantsFile(uncomputed.toStdString(), rows, false);

    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    Program program(qtArgc, qtArgv);
    Form1->move(0, 0);
    Form1->raise();
    Form1->activateWindow();
    Program::Settle();

    ClickWatch watch;
    qApp->installEventFilter(&watch);
    QMenuBar* bar = Form1->menuBar();

    struct Command {
        const char* name;
        TMenuItem* TForm1::*item;
        const char* before;  // what is done first, untimed
    };
    const Command commands[] = {
        {"Open", &TForm1::N4, "new"},          {"Compute", &TForm1::N8, "open"},
        {"RankingSort", &TForm1::N2, "open"},  {"CitySearch", &TForm1::N16, "open"},
        {"ExamAverageSearch", &TForm1::N11, "open"}, {"Save", &TForm1::N5, "open"},
        {"AddRow", &TForm1::N13, "open"},      {"DeleteRow", &TForm1::N14, "open"},
        {"New", &TForm1::N6, "open"},
    };
    const auto prepare = [&](const Command& c) {
        program.Choose(Form1->N6);
        if (std::string(c.before) == "open") {
            program.nextFile = data;
            program.Choose(Form1->N4);
        }
        Form1->Edit1->SetText(Ansi(kSearchCity));
        Form1->Edit2->SetText(Ansi(kExamThreshold));
        program.nextFile = std::string(c.name) == "Save" ? saved : data;
        Program::Settle();
    };

    std::map<std::string, std::vector<double>> work, toDone, toPaint;
    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const Command& c : commands) {
            QAction* action = (Form1->*c.item)->Action();
            // Its own work: the action alone, then the paint.
            prepare(c);
            const auto start = Clock::now();
            action->trigger();
            work[c.name].push_back(MsBetween(start, Clock::now()));
            Program::Settle();

            // The same through the menu, with the mouse.
            prepare(c);
            QAction* menuAction = nullptr;
            for (QAction* top : bar->actions())
                if (top->menu() && top->menu()->actions().contains(action)) menuAction = top;
            QMenu* menu = menuAction ? menuAction->menu() : nullptr;
            if (!menu) {
                ++failures;
                continue;
            }
            watch.item = action;
            watch.Reset();
            const QPoint title = bar->mapToGlobal(Center(bar->actionGeometry(menuAction)));
            Xdotool({"mousemove", QString::number(title.x()), QString::number(title.y()), "click", "1"});
            if (!WaitFor([&] { return menu->isVisible(); }, 5000) ||
                !WaitFor([&] { return !menu->actionGeometry(action).isEmpty(); }, 1000)) {
                ++failures;
                std::fprintf(stderr, "kvorlin_bench_click: the menu of %s did not open\n", c.name);
                continue;
            }
            QTest::qWait(50);
            const QPoint at = menu->mapToGlobal(Center(menu->actionGeometry(action)));
            Xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "mousedown", "1"});
            if (!WaitFor([&] { return watch.pressed; }, 5000)) {
                ++failures;
                std::fprintf(stderr, "kvorlin_bench_click: no press on %s\n", c.name);
                menu->hide();
                continue;
            }
            QTest::qWait(30);
            // The command runs inside the release's handling: done is when it returns.
            const QMetaObject::Connection after =
                QObject::connect(action, &QAction::triggered, &watch, [&] { watch.done = Clock::now(); });
            Xdotool({"mouseup", "1"});
            const bool ok = WaitFor([&] { return bool(watch.painted); }, 60000);
            QObject::disconnect(after);
            if (!ok || !watch.released) {
                ++failures;
                std::fprintf(stderr, "kvorlin_bench_click: %s gave no paint after the release\n", c.name);
                continue;
            }
            toDone[c.name].push_back(MsBetween(*watch.released, *watch.done));
            toPaint[c.name].push_back(MsBetween(*watch.released, *watch.painted));
        }
    }
    qApp->removeEventFilter(&watch);

    // Undo and redo of a step, with the keys on the table.
    struct KeyCommand {
        const char* name;
        TMenuItem* TForm1::*step;
        bool redo;
    };
    const KeyCommand keyCommands[] = {
        {"UndoCompute", &TForm1::N8, false},     {"RedoCompute", &TForm1::N8, true},
        {"UndoRankingSort", &TForm1::N2, false}, {"RedoRankingSort", &TForm1::N2, true},
        {"UndoDeleteRow", &TForm1::N14, false},  {"RedoDeleteRow", &TForm1::N14, true},
    };
    KeyWatch keys;
    qApp->installEventFilter(&keys);
    TStringGrid* grid = Form1->StringGrid1;
    // The row count and the first and last rows' texts: what each of the
    // three commands changes.
    const auto snapshot = [&] {
        const CellTable& table = grid->Table();
        std::string s = std::to_string(table.RowCount());
        for (int row : {1, table.RowCount() - 1})
            for (int col = 0; col < table.ColCount(); ++col) (s += '\t') += table.CellView(col, row);
        return s;
    };
    for (int round = 0; round < rounds; ++round) {
        for (const KeyCommand& c : keyCommands) {
            program.Choose(Form1->N6);
            program.nextFile = c.step == &TForm1::N8 ? uncomputed : data;
            program.Choose(Form1->N4);
            grid->setCurrentIndex(grid->model()->index(0, 0));
            const std::string before = snapshot();
            program.Choose(Form1->*c.step);
            const std::string after = snapshot();
            if (after == before) {
                ++failures;
                std::fprintf(stderr, "kvorlin_bench_click: %s found nothing to take back\n", c.name);
                continue;
            }
            if (c.redo) RunCommand([] { Form1->UndoClick(); });
            grid->setFocus();
            Program::Settle();
            keys.Reset();
            keys.active = true;
            Xdotool({"key", c.redo ? "ctrl+y" : "ctrl+z"});
            const bool ok = WaitFor([&] { return bool(keys.painted); }, 60000);
            keys.active = false;
            const bool moved = snapshot() == (c.redo ? after : before);
            if (!ok || !moved) {
                ++failures;
                std::fprintf(stderr, "kvorlin_bench_click: %s gave %s\n", c.name, ok ? "another table" : "no paint");
                continue;
            }
            toDone[c.name].push_back(MsBetween(*keys.arrived, *keys.done));
            toPaint[c.name].push_back(MsBetween(*keys.arrived, *keys.painted));
        }
    }
    failures += static_cast<int>(program.TakeErrors().size());

    std::printf("{\n  \"rows\": %d,\n  \"rounds\": %d,\n  \"failures\": %d,\n  \"commands\": {", rows, rounds, failures);
    const char* sep = "\n";
    for (const Command& c : commands) {
        std::printf("%s    \"%s\": {\"work_ms\": %.3f, \"release_to_done_ms\": %.3f, \"release_to_paint_ms\": %.3f}", sep,
                    c.name, Median(work[c.name]), Median(toDone[c.name]), Median(toPaint[c.name]));
        sep = ",\n";
    }
    for (const KeyCommand& c : keyCommands) {
        std::printf(",\n    \"%s\": {\"work_ms\": -1, \"release_to_done_ms\": %.3f, \"release_to_paint_ms\": %.3f}",
                    c.name, Median(toDone[c.name]), Median(toPaint[c.name]));
    }
    std::printf("\n  }\n}\n");
    return failures == 0 ? 0 : 1;
}
