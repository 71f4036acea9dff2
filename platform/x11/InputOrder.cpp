#include "InputOrder.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "XInputEvent.h"

namespace {

// X server times are 32-bit milliseconds that wrap around.
bool Later(uint32_t a, uint32_t b) { return int32_t(a - b) > 0; }

class InputOrder : public QObject, public QAbstractNativeEventFilter {
public:
    InputOrder() : QObject(qApp) {
        // A press that another client keeps never arrives; where nothing
        // tells when it has been dealt with, the keys wait no longer than this.
        // A press held back behind 19 letters typed with a changing mapping
        // came about 2.5 s late.
        giveUp_.setSingleShot(true);
        giveUp_.setInterval(10000);
        connect(&giveUp_, &QTimer::timeout, this, [this] { Release(); });
        dropped_.setSingleShot(true);
        dropped_.setInterval(100);
        connect(&dropped_, &QTimer::timeout, this, [this] { Release(); });
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t") return false;
        const XInputEvent x(message);
        if (x.Type() == kEnterNotify && x.CrossingMode() == kNotifyUngrab) {
            // Another client (the window manager moving the window with Alt
            // held) has let the pointer go after taking its press and release
            // for itself: they will not come, and the keys can go. A press
            // that such a grab held back and lets through now comes right
            // after this event, before the keys are let go.
            const uint32_t time = x.CoreTime();
            if (down_ == 0 && Pending() && !Later(*sent_, time)) {
                received_ = time;
                if (!held_.empty()) dropped_.start();
            }
            return false;
        }
        if (!x.IsXInput()) return false;
        const int type = x.XiType();
        if (type != kXiButtonPress && type != kXiButtonRelease) return false;
        const uint32_t button = x.Detail();
        if (button >= 4 && button <= 7) return false;  // the wheel, which Qt reads from the valuators
        const uint32_t time = x.Time();
        // A pointer device's own event names it as both device and source;
        // the master pointer's, which Qt turns into mouse events, names the
        // device it came from as the source.
        const bool own = x.Device() == x.Source();
        if (own && button < 32) down_ = type == kXiButtonPress ? down_ | 1u << button : down_ & ~(1u << button);
        std::optional<uint32_t>& latest = own ? sent_ : received_;
        if (!latest || Later(time, *latest)) latest = time;
        // Keys that come after the master's event come after it in Qt's
        // queue too; those held before are let go once Qt has handed it on,
        // or soon, since Qt drops a press on a window that a dialog blocks.
        if (!held_.empty() && !Pending()) dropped_.start();
        return false;
    }

    bool eventFilter(QObject* receiver, QEvent* event) override {
        // Each event is seen once, where the window system hands it to a window.
        if (!receiver->isWindowType()) return false;
        if (!event->spontaneous()) {
            // A key sent again has arrived, or one whose window has gone never will.
            while (!sentAgain_.empty() && (!sentAgain_.front().window || sentAgain_.front().event == event)) {
                const bool arrived = sentAgain_.front().event == event;
                sentAgain_.pop_front();
                if (arrived) break;
            }
            return false;
        }
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease: {
            // Keys typed before this event go first, now, so that a press that
            // never came (one another client kept) cannot take them along to
            // where this one points. Posted, the others come after this event
            // and everything it starts.
            const auto time = uint32_t(static_cast<QInputEvent*>(event)->timestamp());
            const auto later = std::find_if(held_.begin(), held_.end(), [time](const Held& h) {
                return !Later(time, uint32_t(static_cast<const QInputEvent&>(*h.event).timestamp()));
            });
            std::vector<Held> before(std::make_move_iterator(held_.begin()), std::make_move_iterator(later));
            held_.erase(held_.begin(), later);
            if (held_.empty()) StopTimers();
            for (Held& h : before)
                if (h.window) QCoreApplication::sendEvent(h.window, h.event.get());
            if (!held_.empty() && !Pending() && !Later(*sent_, time)) Release();
            return false;
        }
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            const auto* key = static_cast<QKeyEvent*>(event);
            auto* window = static_cast<QWindow*>(receiver);
            // Keys that come while those held are on their way again go behind them.
            if (!sentAgain_.empty()) {
                SendAgain(window, key->clone());
                return true;
            }
            if (held_.empty() && !(Pending() && !Later(*sent_, uint32_t(key->timestamp())))) return false;
            held_.push_back({window, std::unique_ptr<QEvent>(key->clone())});
            if (!giveUp_.isActive()) giveUp_.start();
            return true;
        }
        default:
            return false;
        }
    }

private:
    // A pointer device has sent a button event whose master's event Qt has not yet received.
    bool Pending() const { return sent_ && (!received_ || Later(*sent_, *received_)); }

    void StopTimers() {
        giveUp_.stop();
        dropped_.stop();
    }

    void Release() {
        StopTimers();
        for (Held& h : held_)
            if (h.window) SendAgain(h.window, h.event.release());
        held_.clear();
    }

    // Posted events are not spontaneous, so the filter lets them through.
    void SendAgain(QWindow* window, QEvent* event) {
        sentAgain_.push_back({window, event});
        QCoreApplication::postEvent(window, event);
    }

    struct Held {
        QPointer<QWindow> window;
        std::unique_ptr<QEvent> event;
    };
    struct Posted {
        QPointer<QWindow> window;
        const QEvent* event;  // only compared: Qt owns it once posted
    };
    std::optional<uint32_t> sent_, received_;
    uint32_t down_ = 0;  // the pointer devices' buttons held down, by their own events
    std::vector<Held> held_;
    std::deque<Posted> sentAgain_;
    QTimer giveUp_, dropped_;
};

}  // namespace

void KeepInputInOrder() {
    auto* order = new InputOrder;
    qApp->installNativeEventFilter(order);
    qApp->installEventFilter(order);
}
