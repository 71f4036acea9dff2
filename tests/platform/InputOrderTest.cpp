// Keys typed after a click wait for it when the X server hands the click on
// late: the pointer device's own XInput 2 event says at once that a press is
// on its way, the master pointer's event (the one Qt turns into a mouse
// event) comes later. Here both are fed to the application's native event
// filters as the X server would send them.

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointingDevice>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QWindow>
#include <cstring>

#include "InputOrder.h"

namespace {

constexpr quint16 kMasterPointer = 2, kMouse = 9;

// An XInput 2 ButtonPress (or ButtonRelease) of button 1 at server time
// `time`, from `device` (the master pointer names the mouse as its source;
// the mouse names itself).
void ButtonPress(quint32 time, quint16 device, quint16 type = 4) {
    uint8_t event[64] = {};
    const quint32 button = 1;
    event[0] = 35;  // GenericEvent
    std::memcpy(event + 8, &type, 2);
    std::memcpy(event + 10, &device, 2);
    std::memcpy(event + 12, &time, 4);
    std::memcpy(event + 16, &button, 4);
    std::memcpy(event + 56, &kMouse, 2);
    qintptr result = 0;
    QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", event, &result);
}

void ButtonRelease(quint32 time, quint16 device) { ButtonPress(time, device, 5); }

// The core EnterNotify that the pointer's window gets when another client's
// grab of the pointer ends (mode NotifyUngrab).
void GrabEnded(quint32 time) {
    uint8_t event[32] = {};
    event[0] = 7;
    std::memcpy(event + 4, &time, 4);
    event[30] = 2;
    qintptr result = 0;
    QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", event, &result);
}

// Types one letter at the field's window, as the window system delivers it;
// gives the key's time, also for a key that is held (the filter that reads
// it comes before the one that holds keys).
quint32 Type(QLineEdit& edit, char letter) {
    struct Time : QObject {
        QWindow* window = nullptr;
        quint32 time = 0;
        bool eventFilter(QObject* receiver, QEvent* e) override {
            if (receiver == window && e->type() == QEvent::KeyPress && e->spontaneous())
                time = quint32(static_cast<QKeyEvent*>(e)->timestamp());
            return false;
        }
    } seen;
    seen.window = edit.windowHandle();
    qApp->installEventFilter(&seen);
    QTest::keyClick(edit.windowHandle(), letter);
    qApp->removeEventFilter(&seen);
    return seen.time;
}

// The mouse event Qt makes of the master pointer's press, as the window
// system hands it to a window (one of its own, so that no widget moves the
// field's cursor); gives what the field read when the press reached it.
QString MousePressFromTheWindowSystem(quint32 time, const QLineEdit& edit) {
    struct Seen : QObject {
        const QLineEdit* edit;
        QString text;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::MouseButtonPress) text = edit->text();
            return false;
        }
    } seen;
    seen.edit = &edit;
    QWindow window;
    window.installEventFilter(&seen);  // after the application's filters
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, {},
                      QPointingDevice::primaryPointingDevice());
    press.setTimestamp(time);
    QSpontaneKeyEvent::setSpontaneous(&press);
    qApp->notify(&window, &press);  // sendEvent would make it not spontaneous
    return seen.text;
}

class InputOrderTest : public ::testing::Test {
protected:
    void SetUp() override {
        static const bool installed = (KeepInputInOrder(), true);
        (void)installed;
        edit.show();
        edit.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&edit));
        edit.setFocus();
    }
    QLineEdit edit;
};

TEST_F(InputOrderTest, KeysTypedAfterAPressWaitUntilQtHasReceivedThePress) {
    const quint32 before = Type(edit, 'a');
    ButtonPress(before, kMouse);
    Type(edit, 'b');
    Type(edit, 'c');
    QCoreApplication::processEvents();
    EXPECT_EQ(edit.text().toStdString(), "a");
    // Received and, on a window no mouse event reaches (a dialog blocks it),
    // dropped by Qt: the keys come all the same, in their order.
    ButtonPress(before, kMasterPointer);
    EXPECT_TRUE(QTest::qWaitFor([&] { return edit.text() == "abc"; }, 5000)) << edit.text().toStdString();
    Type(edit, 'd');
    EXPECT_EQ(edit.text().toStdString(), "abcd");
}

TEST_F(InputOrderTest, KeysTypedWhileTheHeldOnesAreOnTheirWayAgainGoBehindThem) {
    const quint32 before = Type(edit, 'a');
    ButtonPress(before, kMouse);
    Type(edit, 'b');
    ButtonPress(before, kMasterPointer);
    MousePressFromTheWindowSystem(before, edit);
    Type(edit, 'c');  // before the event loop has sent 'b' again
    EXPECT_TRUE(QTest::qWaitFor([&] { return edit.text().size() == 3; }, 5000)) << edit.text().toStdString();
    EXPECT_EQ(edit.text().toStdString(), "abc");
}

TEST_F(InputOrderTest, KeysTypedBeforeAPressAreNotHeld) {
    const quint32 now = Type(edit, 'a');
    ButtonPress(now + 60000, kMouse);
    Type(edit, 'b');
    EXPECT_EQ(edit.text().toStdString(), "ab");
    ButtonPress(now + 60000, kMasterPointer);
}

// A press that another client keeps (the window manager's move with Alt
// held) never reaches the program; the keys typed after it still go where
// they were typed.
TEST_F(InputOrderTest, KeysWaitingForAPressThatNeverCameGoBeforeTheNextPress) {
    const quint32 before = Type(edit, 'a');
    ButtonPress(before, kMouse);
    Type(edit, 'b');
    const quint32 last = Type(edit, 'c');
    ButtonPress(last + 100, kMouse);
    ButtonPress(last + 100, kMasterPointer);
    EXPECT_EQ(MousePressFromTheWindowSystem(last + 100, edit).toStdString(), "abc");
}

TEST_F(InputOrderTest, KeysWaitingForAPressComeWhenTheGrabThatKeptItEnds) {
    const quint32 before = Type(edit, 'a');
    ButtonPress(before, kMouse);
    ButtonRelease(before, kMouse);
    Type(edit, 'b');
    const quint32 last = Type(edit, 'c');
    GrabEnded(last + 100);
    // Held, they would wait 10 s for the press.
    EXPECT_TRUE(QTest::qWaitFor([&] { return edit.text() == "abc"; }, 5000)) << edit.text().toStdString();
}

TEST_F(InputOrderTest, KeysWaitingForAPressLetThroughAsTheGrabEndsStillGoAfterIt) {
    const quint32 before = Type(edit, 'a');
    ButtonPress(before, kMouse);
    ButtonRelease(before, kMouse);
    Type(edit, 'b');
    const quint32 last = Type(edit, 'c');
    // A window manager that grabs on its frame lets the frozen press through
    // right after the grab ends.
    GrabEnded(last + 100);
    ButtonPress(before, kMasterPointer);
    EXPECT_EQ(MousePressFromTheWindowSystem(before, edit).toStdString(), "a");
    ButtonRelease(before, kMasterPointer);
    EXPECT_TRUE(QTest::qWaitFor([&] { return edit.text() == "abc"; }, 5000)) << edit.text().toStdString();
}

}  // namespace
