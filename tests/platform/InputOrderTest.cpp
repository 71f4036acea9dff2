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

// An XInput 2 ButtonPress of button 1 at server time `time`, from `device`
// (the master pointer names the mouse as its source; the mouse names itself).
void ButtonPress(quint32 time, quint16 device) {
    uint8_t event[64] = {};
    const quint16 type = 4;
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

// Types one letter at the field's window, as the window system delivers it;
// gives the key's time.
quint32 Type(QLineEdit& edit, char letter) {
    struct Time : QObject {
        quint32 time = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::KeyPress) time = quint32(static_cast<QKeyEvent*>(e)->timestamp());
            return false;
        }
    } seen;
    edit.windowHandle()->installEventFilter(&seen);
    QTest::keyClick(edit.windowHandle(), letter);
    edit.windowHandle()->removeEventFilter(&seen);
    return seen.time;
}

// The mouse event Qt makes of the master pointer's press, as the window
// system hands it to a window (one of its own, so that no widget moves the
// field's cursor).
void MousePressFromTheWindowSystem(quint32 time) {
    QWindow window;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, {},
                      QPointingDevice::primaryPointingDevice());
    press.setTimestamp(time);
    QSpontaneKeyEvent::setSpontaneous(&press);
    qApp->notify(&window, &press);  // sendEvent would make it not spontaneous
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
    MousePressFromTheWindowSystem(before);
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

}  // namespace
