/*
 * Writes one time-stamped line to a single shared file for each mouse button, key and focus event
 * that Qt delivers, for the X events behind them, and for Qt's own messages. Two application-wide
 * filters and a message handler turn what they see into text and pass it to one writer, so the
 * lines stand in the order things happened. The filters only watch: both return false, and every
 * event goes on as if they were not there. The file has to be open before they are installed,
 * since the writer uses it unchecked.
 */
#include "EventLog.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QInputDevice>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <cstdint>

#include "XInputEvent.h"

namespace {

// Set once the file is open and owned by qApp, which it was given as parent.
QFile* logFile = nullptr;
QtMessageHandler previousHandler = nullptr;

void Write(const QString& line) {
    const QString stamped = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz ")) + line + '\n';
    // Flushed line by line, so that the last events before a crash or a hang are already in the
    // file.
    logFile->write(stamped.toUtf8());
    logFile->flush();
}

// Class name, then the object name after a colon when there is one: a QWidget named "form" gives
// "QWidget:form", a null pointer "-".
QString Name(const QObject* object) {
    if (!object) return QStringLiteral("-");
    QString name = QString::fromLatin1(object->metaObject()->className());
    if (!object->objectName().isEmpty()) name += ':' + object->objectName();
    return name;
}

// The widget with its way up to the window, e.g. "QLineEdit < QWidget:qt_scrollarea_viewport < QTableView".
QString Path(const QObject* object) {
    // At most three parents are added, so a line carries four names at most. A QWindow is no
    // QWidget: the cast gives null and its own name stands alone.
    QString path = Name(object);
    const auto* widget = qobject_cast<const QWidget*>(object);
    for (int up = 0; widget && widget->parentWidget() && up < 3; ++up) {
        widget = widget->parentWidget();
        path += QStringLiteral(" < ") + Name(widget);
    }
    return path;
}

// Set on the application, it sees an event once for each object it is delivered to. One click
// therefore gives a line for the window and another for the widget under it, and more when a
// widget ignores it and Qt tries the parent.
class QtEvents : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* receiver, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick: {
            auto* e = static_cast<QMouseEvent*>(event);
            // Buttons are Qt's flags: pressing left (1) while right (2) is down gives button=1
            // buttons=3, and letting left go gives button=1 buttons=2. The position is relative to
            // the receiver, so it differs between the lines of one click. The point count is
            // checked first because point(0) needs a point to exist.
            Write(QStringLiteral("qt %1 button=%2 buttons=%3 at=%4,%5 time=%6 device=%7 grabber=%8 -> %9")
                      .arg(Type(event))
                      .arg(int(e->button()))
                      .arg(int(e->buttons()))
                      .arg(e->position().x())
                      .arg(e->position().y())
                      .arg(e->timestamp())
                      .arg(e->device() ? e->device()->name() : QStringLiteral("-"))
                      .arg(e->pointCount() ? Name(e->exclusiveGrabber(e->point(0))) : QStringLiteral("-"))
                      .arg(Path(receiver)));
            break;
        }
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            const auto* e = static_cast<QKeyEvent*>(event);
            // spontaneous=0 at a window: a key sent again after waiting for a click (InputOrder.h).
            Write(QStringLiteral("qt %1 key=0x%2 text=\"%3\" code=%4 auto=%5 time=%6 spontaneous=%7 -> %8")
                      .arg(Type(event))
                      .arg(e->key(), 0, 16)
                      .arg(e->text())
                      .arg(e->nativeScanCode())
                      .arg(e->isAutoRepeat())
                      .arg(e->timestamp())
                      .arg(e->spontaneous())
                      .arg(Path(receiver)));
            break;
        }
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            Write(QStringLiteral("qt %1 -> %2").arg(Type(event), Path(receiver)));
            break;
        default:
            break;
        }
        return false;
    }

private:
    static QString Type(const QEvent* event) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: return QStringLiteral("MouseButtonPress");
        case QEvent::MouseButtonRelease: return QStringLiteral("MouseButtonRelease");
        case QEvent::MouseButtonDblClick: return QStringLiteral("MouseButtonDblClick");
        case QEvent::KeyPress: return QStringLiteral("KeyPress");
        case QEvent::KeyRelease: return QStringLiteral("KeyRelease");
        case QEvent::FocusIn: return QStringLiteral("FocusIn");
        case QEvent::FocusOut: return QStringLiteral("FocusOut");
        default: return QString::number(int(event->type()));
        }
    }
};

// The X events behind them, as the server sends them: core and XInput 2
// button and key events, focus and keyboard mapping changes.
class XEvents : public QAbstractNativeEventFilter {
public:
    // Motion, enter and leave events and the raw ones are left out, as they would bury the few
    // lines that matter.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t") return false;
        const XInputEvent x(message);
        const int type = x.Type();
        if (x.IsXInput()) {
            const int xiType = x.XiType();
            const uint32_t time = x.Time();
            const int device = x.Device();
            if (xiType == kXiKeyPress || xiType == kXiKeyRelease || xiType == kXiButtonPress || xiType == kXiButtonRelease)
                Write(QStringLiteral("x XI2 %1 detail=%2 device=%3 source=%4 time=%5")
                          .arg(xiType == kXiKeyPress     ? "KeyPress"
                               : xiType == kXiKeyRelease ? "KeyRelease"
                               : xiType == kXiButtonPress ? "ButtonPress"
                                                          : "ButtonRelease")
                          .arg(x.Detail())
                          .arg(device)
                          .arg(x.Source())
                          .arg(time));
            else if (xiType == kXiDeviceChanged)
                Write(QStringLiteral("x XI2 DeviceChanged device=%1 source=%2 reason=%3 time=%4")
                          .arg(device)
                          .arg(x.ChangedSource())
                          .arg(x.ChangeReason())
                          .arg(time));
            else if (xiType != kXiMotion && xiType != kXiEnter && xiType != kXiLeave && xiType < kXiRawKeyPress)
                Write(QStringLiteral("x XI2 event %1 device=%2 time=%3").arg(xiType).arg(device).arg(time));
            return false;
        }
        if (type == kMotionNotify || type == kExpose || type == kPropertyNotify || type == 0 || type == 1)
            return false;  // errors and replies (0, 1) too
        Write(QStringLiteral("x event %1 detail=%2 time=%3").arg(type).arg(x.CoreDetail()).arg(x.CoreTime()));
        return false;
    }
};

void CopyMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    Write(QStringLiteral("msg %1: %2").arg(QString::fromLatin1(context.category ? context.category : "-"), text));
    // Passed on, so that messages still appear where they did before the log was started.
    if (previousHandler) previousHandler(type, context, text);
}

}  // namespace

bool StartEventLog(const QString& path) {
    auto* file = new QFile(path, qApp);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return false;
    logFile = file;
    // Qt asks the filter installed last first: one installed after this that returns true keeps
    // its events out of the log.
    qApp->installEventFilter(new QtEvents(qApp));
    qApp->installNativeEventFilter(new XEvents);
    previousHandler = qInstallMessageHandler(CopyMessage);
    return true;
}
