#include "ClipboardText.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>

ClipboardBytes ReadClipboardText() {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (!data) return {};
    // Bytes, not text(): a million rows as a QString take twice as much.
    const QString utf8 = QStringLiteral("text/plain;charset=utf-8");
    QByteArray text = data->data(data->hasFormat(utf8) ? utf8 : QStringLiteral("text/plain"));
    return {text.isEmpty() ? ClipboardStatus::Empty : ClipboardStatus::Text, std::move(text)};
}
