// The main window's recovery copy: taken once the user pauses after a
// change, removed once the table is saved again (by undo or Save), and a
// copy that fails shows nothing and is taken again at the next change.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "MainWindow.h"
#include "DataFile.h"  // CurrentFileName
#include "Recovery.h"

#include <fcntl.h>
#include <sys/stat.h>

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

// Typing on, a change every second, never pausing for 2 s: a copy comes
// all the same, about 30 s after the first change.
TEST(RecoveryWindow, ChangesThatKeepComingGetACopyEveryThirtySeconds) {
    State state;
    MainWindow w;
    QElapsedTimer since;
    since.start();
    while (state.Copies().isEmpty() && since.elapsed() < 40000) {
        MainWindow::Choose(Form1->N13);  // Add row
        QTest::qWait(1000);
    }
    ASSERT_FALSE(state.Copies().isEmpty());
    EXPECT_GE(since.elapsed(), 29000);
    EXPECT_LE(since.elapsed(), 33000);
}

// Copies of two programs that are gone: offered newest first; Нет to the
// newer, Да to the older, which comes back as an unsaved table one undo
// step from the start state.
TEST(RecoveryWindow, OfferedNewestFirstAndTakenAsAnUnsavedTable) {
    State state;
    const char* names[2] = {"Старый", "Новый"};
    for (int i = 0; i < 2; ++i) {
        RecoveryKeeper gone(state.Recovery());
        RecoveryCopy copy;
        copy.table = CellTable(9, 3);
        copy.table.SetCells(1, 1, Ansi(names[i]));
        copy.table.SetCells(2, 2, Ansi("abc"));
        copy.col = 2;
        copy.row = 2;
        copy.fileName = "/home/u/список.dat";
        copy.timeMs = QDateTime(QDate(2027, 1, 2), QTime(23, 10)).toMSecsSinceEpoch();
        gone.Write(std::move(copy));
        ASSERT_EQ(gone.Wait(), std::nullopt);
        gone.Release();
        const timespec times[2] = {{0, UTIME_OMIT}, {1000 + i, 0}};
        utimensat(AT_FDCWD, QFile::encodeName(gone.CopyPath()).constData(), times, 0);
    }
    MainWindow w;
    QStringList asked;
    DialogSeam().ask = [&](const QString& text, const QStringList& buttons) {
        EXPECT_EQ(buttons, QStringList({"Да", "Нет"}));
        asked << text;
        return asked.size() == 1 ? 1 : 0;
    };
    Form1->OfferRecovery();
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0], "Найдена несохранённая таблица: 2 строки, «список.dat», 02.01.2027 23:10. Восстановить?");
    EXPECT_EQ(MainWindow::Cell(Form1->StringGrid1, 1, 1), "Старый");
    EXPECT_EQ(MainWindow::Cell(Form1->StringGrid1, 2, 2), "abc");
    EXPECT_EQ(Form1->StringGrid1->Col(), 2);
    EXPECT_EQ(Form1->StringGrid1->Row(), 2);
    EXPECT_EQ(CurrentFileName(), QStringLiteral("/home/u/список.dat"));
    EXPECT_FALSE(Form1->History().Saved());
    EXPECT_EQ(Form1->History().UndoSteps(), 1u);
    // The newer one was declined once: kept for the next start.
    EXPECT_EQ(QDir(state.Recovery()).entryList({"*.declined"}, QDir::Files).size(), 1);
}

}  // namespace
