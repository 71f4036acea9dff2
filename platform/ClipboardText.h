#pragma once
// The clipboard's text, read once as UTF-8 bytes, for paste.

#include <QByteArray>

enum class ClipboardStatus {
    Text,   // the text, in UTF-8
    Empty,  // no text on the clipboard
};

struct ClipboardBytes {
    ClipboardStatus status = ClipboardStatus::Empty;
    QByteArray text;
};

ClipboardBytes ReadClipboardText();
