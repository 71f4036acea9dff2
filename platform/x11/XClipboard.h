#pragma once
// The CLIPBOARD selection of an X display read straight from the program
// that owns it, on a connection of its own, so that it can run on a thread
// of its own and give up in a bounded time. Qt's QClipboard waits for the
// list of formats and then for the text, each up to about 5 s, with the
// window frozen, gives up on a transfer in pieces (INCR) that comes slowly,
// and answers an empty text for all of these.

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

enum class ClipboardStatus {
    Text,       // the text, in UTF-8
    Empty,      // no owner, or no text among its formats
    NoAnswer,   // the owner never answered
    Stalled,    // a transfer in pieces stopped before its end
    Cancelled,  // `cancel` was set
    NoDisplay,  // the display cannot be reached on a connection of our own
    TooLarge,   // the text does not fit in the memory the process may still take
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

// This program's copy offered to other programs on the CLIPBOARD selection
// of $DISPLAY, from a connection and a thread of its own. Qt's clipboard
// would hand the text out on the window's thread in pieces of a quarter of
// a megabyte; here a program's request builds the text or HTML once, it goes
// out in pieces of 1 MB straight from that buffer, and the buffer is freed
// once the transfer ends. A reader that stops or goes
// away mid-transfer is dropped, and the other readers go on. It answers
// what ICCCM asks of every owner (TARGETS, MULTIPLE, TIMESTAMP), the text
// as UTF8_STRING, text/plain;charset=utf-8, text/plain and TEXT (all UTF-8),
// as STRING only when Latin-1 holds it, and the HTML as text/html.
class XClipboardOwner {
public:
    // Builds the copy's text (html false, UTF-8) or its HTML; called on the
    // owner's thread, or on the caller's in Text().
    using Writer = std::function<QByteArray(bool html)>;
    // Whether every character of the copy's text is in Latin-1 (ISO 8859-1),
    // so that it can go as STRING; asked once a copy, on either thread.
    using Latin1Test = std::function<bool()>;
    XClipboardOwner() = default;
    XClipboardOwner(const XClipboardOwner&) = delete;
    XClipboardOwner& operator=(const XClipboardOwner&) = delete;
    ~XClipboardOwner();
    // Takes CLIPBOARD for `write`, in place of the copy before; false when
    // the display cannot be reached on a connection of our own.
    bool Offer(Writer write, Latin1Test latin1);
    // Whether the selection is still ours: another program's copy takes it.
    bool Owns() const { return owns_; }
    // The copy's text, for this program's own paste.
    QByteArray Text();
    // Drops the copy once another program has taken the selection; on the
    // thread that offers (the copy's rows belong to it).
    void DropIfLost();
    // At the program's end: while the copy is still ours and a clipboard
    // manager runs (it owns CLIPBOARD_MANAGER), asks it to save the copy
    // (SAVE_TARGETS) and serves its reads until it answers or `wait` has
    // passed. onLost is not called from then on.
    void HandOver(std::chrono::milliseconds wait);
    // Called on the owner's thread when another program takes the selection.
    std::function<void()> onLost;
    // The largest piece of a transfer, for the tests.
    size_t PieceBytes() const { return piece_; }

private:
    struct Transfer {
        uint32_t requestor, property, type;
        QByteArray bytes;
        qsizetype sent = 0;
        std::chrono::steady_clock::time_point last;  // when it last moved on
    };
    void Run();
    void Handle(void* event);
    void Answer(void* request);
    bool Convert(uint32_t requestor, uint32_t target, uint32_t property);
    void Send(uint32_t requestor, uint32_t property, uint32_t type, QByteArray bytes);
    bool Latin1();
    uint32_t ServerTime();
    void Wake();

    void* c_ = nullptr;  // xcb_connection_t
    uint32_t window_ = 0;
    uint32_t atoms_[16] = {};
    size_t piece_ = 0;
    void* clock_ = nullptr;  // a connection for ServerTime alone
    uint32_t clockWindow_ = 0;
    std::atomic<uint32_t> since_{0};  // the server's time when the selection was taken
    std::mutex writing_;  // held while writer_ runs or changes, and for latin1_
    Writer writer_;
    Latin1Test latin1Test_;
    int latin1_ = -1;  // latin1Test_'s answer, -1 until asked
    std::atomic<bool> owns_{false}, stop_{false}, ending_{false};
    std::mutex handing_;  // for saved_
    std::condition_variable answered_;
    bool saved_ = false;  // the clipboard manager has answered
    int wake_[2] = {-1, -1};
    std::vector<Transfer> transfers_;  // the owner's thread's alone
    std::thread thread_;
};
