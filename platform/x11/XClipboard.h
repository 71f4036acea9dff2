#pragma once
// The CLIPBOARD selection of an X display read straight from the program
// that owns it, on a connection of its own, so that it can run on a thread
// of its own and give up in a bounded time. Qt's QClipboard waits for the
// list of formats and then for the text, each up to about 5 s, with the
// window frozen, gives up on a transfer in pieces (INCR) that comes slowly,
// and answers an empty text for all of these.

#include <QByteArray>

#include <atomic>

enum class ClipboardStatus {
    Text,       // the text, in UTF-8
    Empty,      // no owner, or no text among its formats
    NoAnswer,   // the owner never answered
    Stalled,    // a transfer in pieces stopped before its end
    Cancelled,  // `cancel` was set
    NoDisplay,  // the display cannot be reached on a connection of our own
};

struct ClipboardBytes {
    ClipboardStatus status = ClipboardStatus::Empty;
    QByteArray text;
};

// Asks the owner of CLIPBOARD on $DISPLAY for UTF8_STRING (then, each if it
// refuses the one before, text/plain;charset=utf-8 and STRING), waiting at most
// `timeoutMs` for its answer and as long between two pieces of a transfer
// in pieces. `received` counts the bytes got so far and `expected` the size
// the owner announces for a transfer in pieces.
ClipboardBytes ReadXClipboard(int timeoutMs, const std::atomic<bool>& cancel, std::atomic<qint64>& received,
                              std::atomic<qint64>& expected);
