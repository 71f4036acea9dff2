// The main window's recovery copy: taken once the user pauses after a
// change, removed once the table is saved again (by undo or Save), and a
// copy that fails shows nothing and is taken again at the next change.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "MainWindow.h"

namespace {

// A state folder of the test's own, set before the window is made.
struct State {
    QTemporaryDir dir;
    State() { qputenv("XDG_STATE_HOME", QFile::encodeName(dir.path())); }
    QString Recovery() const { return dir.filePath("kvorlin/recovery"); }
    // The copies with something in them.
    QStringList Copies() const {
        QStringList copies;
        for (const QFileInfo& f : QDir(Recovery()).entryInfoList({"*.copy"}, QDir::Files))
            if (f.size() > 0) copies << f.fileName();
        return copies;
    }
};

bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
    for (QElapsedTimer t; !done();) {
        if (!t.isValid()) t.start();
        if (t.elapsed() > ms) return false;
        QTest::qWait(50);
    }
    return true;
}

TEST(RecoveryWindow, TakenAfterAPauseAndRemovedOnceSavedAgain) {
    State state;
    MainWindow w;
    MainWindow::Fill({{"1", "Иванов", "Лида", "8", "7", "9", "8,5"}, {"2", "Петров", "Минск", "5", "6", "7", "6,0"}});
    MainWindow::Choose(Form1->N14);  // Delete row
    QTest::qWait(1000);
    EXPECT_TRUE(state.Copies().isEmpty()) << "taken before the user paused";
    ASSERT_TRUE(WaitFor([&] { return state.Copies().size() == 1; }));

    Form1->UndoClick();  // the start state again
    EXPECT_TRUE(WaitFor([&] { return state.Copies().isEmpty(); }));

    MainWindow::Choose(Form1->N14);
    ASSERT_TRUE(WaitFor([&] { return state.Copies().size() == 1; }));
    QTemporaryDir files;
    w.nextFile = files.filePath("список.dat");
    MainWindow::Choose(Form1->N5);  // Save
    EXPECT_TRUE(WaitFor([&] { return state.Copies().isEmpty(); }));
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0].text, "Данные с таблицы успешно записаны в файл!");
}

TEST(RecoveryWindow, AFailedCopySaysNothingAndIsTakenAtTheNextChange) {
    State state;
    QFile blocker(state.dir.filePath("kvorlin"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where the folder goes
    blocker.close();
    MainWindow w;
    int asked = 0;
    DialogSeam().ask = [&](const QString&, const QStringList&) { return ++asked, 0; };
    MainWindow::Choose(Form1->N13);
    QTest::qWait(3000);
    EXPECT_TRUE(w.messages.empty());
    EXPECT_EQ(asked, 0);

    ASSERT_TRUE(QFile::remove(blocker.fileName()));
    MainWindow::Choose(Form1->N13);
    EXPECT_TRUE(WaitFor([&] { return state.Copies().size() == 1; }));
    EXPECT_TRUE(w.messages.empty());
}

}  // namespace
