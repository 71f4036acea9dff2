#include "ClipboardText.h"

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QMimeData>
#include <QTimer>

#include <thread>

#include "Dialogs.h"

namespace {

// How long the owner may take to answer, and between two pieces of a transfer.
constexpr int kAnswerTimeoutMs = 5000;

ClipboardBytes FromQt() {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (!data) return {};
    // Bytes, not text(): a million rows as a QString take twice as much.
    const QString utf8 = QStringLiteral("text/plain;charset=utf-8");
    QByteArray text = data->data(data->hasFormat(utf8) ? utf8 : QStringLiteral("text/plain"));
    return {text.isEmpty() ? ClipboardStatus::Empty : ClipboardStatus::Text, std::move(text)};
}

}  // namespace

ClipboardBytes ReadClipboardText() {
    if (QGuiApplication::platformName() != QLatin1String("xcb") || QApplication::clipboard()->ownsClipboard())
        return FromQt();
    std::atomic<bool> cancel{false}, done{false};
    std::atomic<qint64> received{0}, expected{0};
    ClipboardBytes result;
    {
        TProgressBox progress(QStringLiteral("Получение данных из буфера обмена…"));
        QEventLoop loop;
        QTimer tick;
        std::thread reader([&] {
            result = ReadXClipboard(kAnswerTimeoutMs, cancel, received, expected);
            // The loop ends at once, not at its next tick.
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
            done = true;
        });
        bool shown = false;
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            if (!progress(received, std::max<qint64>(expected, received))) cancel = true;
            if (done || (!shown && progress.Shown())) loop.quit();
        });
        tick.start(20);
        // The window is painted meanwhile, but takes no input until the
        // progress box, which is modal, is there.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        shown = true;
        if (!done) loop.exec();
        reader.join();
    }
    if (result.status == ClipboardStatus::NoDisplay) return FromQt();
    return result;
}
