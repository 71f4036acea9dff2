// An Alt+F4 that closed a progress dialog and is held on repeats on the
// window that gets the focus next; such a close is refused until the keys
// are let go, and no longer.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QElapsedTimer>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>
#include <functional>

#include "Dialogs.h"

namespace {

// As the window system delivers it; whether the window took it (and would close).
bool SystemClose(QWidget* window) {
    QCloseEvent close;
    QSpontaneKeyEvent::setSpontaneous(&close);
    QApplication::instance()->notify(window, &close);
    return close.isAccepted();
}

// A progress box that the window manager closes on Alt+F4 as soon as it shows.
void CloseProgressWithAltF4(bool altReported) {
    DialogSeam() = {};
    DialogSeam().progressDelay = 0;
    DialogSeam().progressShown = [altReported](QProgressDialog& dialog) {
        if (altReported) QTest::keyPress(&dialog, Qt::Key_Alt, Qt::AltModifier);
        SystemClose(&dialog);
    };
    TProgressBox box(QStringLiteral("Чтение файла…"));
    EXPECT_FALSE(box(1, 10)) << "the closed dialog did not cancel";
    DialogSeam() = {};
}

}  // namespace

TEST(ProgressBox, HeldAltF4ClosesNoOtherWindowUntilTheKeysAreLetGo) {
    struct Case {
        const char* name;
        bool altReported;  // whether the X server reports the held Alt
        std::function<void(QWidget*)> letGo;  // a second after the last close
    };
    const Case cases[] = {
        {"Alt released", true, [](QWidget* w) { QTest::keyRelease(w, Qt::Key_Alt); }},
        {"F4 released, Alt still held", true, [](QWidget* w) { QTest::keyRelease(w, Qt::Key_F4, Qt::AltModifier); }},
        // The window manager that grabbed Alt+F4 took the release.
        {"Alt pressed anew", true, [](QWidget* w) { QTest::keyPress(w, Qt::Key_Alt, Qt::AltModifier); }},
        {"nothing seen for 3 s, Alt still reported", true, [](QWidget*) { QTest::qWait(3100); }},
        {"Alt not reported, no more closes", false, [](QWidget*) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.show();
        CloseProgressWithAltF4(c.altReported);
        EXPECT_FALSE(SystemClose(&window)) << "the held Alt+F4 closed the window";
        // F4's repeat, where the window manager lets the program see it, is no release.
        QKeyEvent repeat(QEvent::KeyRelease, Qt::Key_F4, c.altReported ? Qt::AltModifier : Qt::NoModifier, QString(), true);
        QSpontaneKeyEvent::setSpontaneous(&repeat);
        QApplication::instance()->notify(&window, &repeat);
        EXPECT_FALSE(SystemClose(&window)) << "the repeating Alt+F4 closed the window";
        QTest::qWait(1100);
        if (c.altReported) {
            EXPECT_FALSE(SystemClose(&window)) << "a close a second later with Alt held closed the window";
        }
        c.letGo(&window);
        EXPECT_TRUE(SystemClose(&window)) << "a close once the keys were let go was refused";
        QTest::keyRelease(&window, Qt::Key_Alt);
    }
}

// A command held up before its first step (a folder whose server does not
// answer) reports the same progress again and again: the dialog still
// appears once it is due, and its Отмена, pressed as a user presses it,
// stops the command.
TEST(ProgressBox, HeldUpBeforeItsFirstStepItShowsAndCancels) {
    DialogSeam() = {};
    DialogSeam().progressDelay = 100;
    QPointer<QProgressDialog> shown;
    DialogSeam().progressShown = [&](QProgressDialog& dialog) {
        shown = &dialog;
        QTimer::singleShot(50, &dialog, [&dialog] {
            auto* cancel = dialog.findChild<QPushButton*>();
            ASSERT_NE(cancel, nullptr);
            QTest::mouseClick(cancel, Qt::LeftButton);
        });
    };
    TProgressBox box(QStringLiteral("Запись в файл…"));
    QElapsedTimer held;
    held.start();
    bool goOn = true;
    while (goOn && held.elapsed() < 5000) {
        goOn = box(0, 1);
        QThread::msleep(10);
    }
    EXPECT_TRUE(shown) << "the dialog never appeared";
    EXPECT_FALSE(goOn) << "Отмена did not stop the command";
    EXPECT_LT(held.elapsed(), 5000);
    DialogSeam() = {};
}
