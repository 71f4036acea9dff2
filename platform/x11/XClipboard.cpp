#include "XClipboard.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Free {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

struct Connection {
    xcb_connection_t* c;
    ~Connection() { xcb_disconnect(c); }
};

xcb_atom_t Intern(xcb_connection_t* c, const char* name) {
    const Owned<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

enum class Wait { Got, TimedOut, Cancelled, Broken };

// Waits up to `timeoutMs` for an event that `wanted` takes; the others are dropped.
template <class Wanted>
Wait WaitFor(xcb_connection_t* c, int timeoutMs, const std::atomic<bool>& cancel, Wanted wanted) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        while (const Owned<xcb_generic_event_t> e{xcb_poll_for_event(c)})
            if (wanted(e.get())) return Wait::Got;
        if (xcb_connection_has_error(c)) return Wait::Broken;
        if (cancel) return Wait::Cancelled;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Wait::TimedOut;
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        poll(&fd, 1, int(std::min<long long>(left, 50)));  // 50 ms: how soon Cancel is seen
    }
}

// The property's value appended to `to` straight from the reply, the
// property deleted once read; its type in `type`, its length returned.
int TakeProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t& type, QByteArray& to) {
    const Owned<xcb_get_property_reply_t> r(xcb_get_property_reply(
        c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4), nullptr));
    type = r ? r->type : xcb_atom_t(XCB_ATOM_NONE);
    if (!r) return 0;
    const int length = xcb_get_property_value_length(r.get());
    to.append(static_cast<const char*>(xcb_get_property_value(r.get())), length);
    return length;
}

}  // namespace

namespace {

ClipboardBytes ReadAll(int timeoutMs, const std::atomic<bool>& cancel, std::atomic<qint64>& received,
                       std::atomic<qint64>& expected);

}  // namespace

// A text the memory cannot hold is refused here, on the reader's thread,
// where nothing else would catch it.
ClipboardBytes ReadXClipboard(int timeoutMs, const std::atomic<bool>& cancel, std::atomic<qint64>& received,
                              std::atomic<qint64>& expected) {
    try {
        return ReadAll(timeoutMs, cancel, received, expected);
    } catch (const std::bad_alloc&) {
        return {ClipboardStatus::TooLarge, {}};
    }
}

namespace {

ClipboardBytes ReadAll(int timeoutMs, const std::atomic<bool>& cancel, std::atomic<qint64>& received,
                       std::atomic<qint64>& expected) {
    int screenNumber = 0;
    const Connection connection{xcb_connect(nullptr, &screenNumber)};
    xcb_connection_t* const c = connection.c;
    if (xcb_connection_has_error(c)) return {ClipboardStatus::NoDisplay, {}};
    xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screen.rem > 1; ++i) xcb_screen_next(&screen);
    if (!screen.data) return {ClipboardStatus::NoDisplay, {}};

    const xcb_atom_t clipboard = Intern(c, "CLIPBOARD"), incr = Intern(c, "INCR"),
                     property = Intern(c, "KVORLIN_CLIPBOARD");
    // STRING, the last, is Latin-1.
    const xcb_atom_t targets[] = {Intern(c, "UTF8_STRING"), Intern(c, "text/plain;charset=utf-8"), XCB_ATOM_STRING};
    const Owned<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE) return {ClipboardStatus::Empty, {}};

    // A window that is never shown, for the owner to put the text on; the
    // pieces of a transfer in pieces are announced by its property changes.
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen.data->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    const auto failed = [&](Wait w, ClipboardStatus timedOut) {
        return ClipboardBytes{w == Wait::Cancelled ? ClipboardStatus::Cancelled
                              : w == Wait::Broken  ? ClipboardStatus::NoDisplay
                                                   : timedOut,
                              {}};
    };

    for (const xcb_atom_t target : targets) {
        xcb_convert_selection(c, window, clipboard, target, property, XCB_CURRENT_TIME);
        xcb_flush(c);
        xcb_atom_t given = XCB_ATOM_NONE;
        const Wait answered = WaitFor(c, timeoutMs, cancel, [&](xcb_generic_event_t* e) {
            if ((e->response_type & 0x7F) != XCB_SELECTION_NOTIFY) return false;
            const auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(e);
            if (n->requestor != window || n->selection != clipboard) return false;
            given = n->property;
            return true;
        });
        if (answered != Wait::Got) return failed(answered, ClipboardStatus::NoAnswer);
        if (given == XCB_ATOM_NONE) continue;  // not in this form

        xcb_atom_t type;
        QByteArray text;
        TakeProperty(c, window, property, type, text);
        if (type == incr) {
            // Deleting the INCR property asked for the first piece; each next
            // piece follows the deletion of the one before, an empty one ends.
            uint32_t announced = 0;
            if (text.size() >= 4) std::memcpy(&announced, text.constData(), 4);
            expected = announced;
            text.clear();
            // Owners often announce nothing (xclip does). Room for 256 MB at
            // least is only address space until the pieces fill it; growing
            // past it copies all that came so far (64 MB of room cost a
            // million rows' paste 55 ms). A limit on address space may
            // refuse that much: then 64 MB.
            try {
                text.reserve(std::max<qsizetype>(qsizetype(announced), qsizetype(256) << 20));
            } catch (const std::bad_alloc&) {
                text.reserve(std::max<qsizetype>(qsizetype(announced), qsizetype(64) << 20));
            }
            for (;;) {
                const Wait piece = WaitFor(c, timeoutMs, cancel, [&](xcb_generic_event_t* e) {
                    if ((e->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
                    const auto* n = reinterpret_cast<xcb_property_notify_event_t*>(e);
                    return n->window == window && n->atom == property && n->state == XCB_PROPERTY_NEW_VALUE;
                });
                if (piece != Wait::Got) return failed(piece, ClipboardStatus::Stalled);
                if (TakeProperty(c, window, property, type, text) == 0) break;
                received = text.size();
            }
        }
        if (target == XCB_ATOM_STRING) text = QString::fromLatin1(text).toUtf8();
        received = text.size();
        return {text.isEmpty() ? ClipboardStatus::Empty : ClipboardStatus::Text, std::move(text)};
    }
    return {ClipboardStatus::Empty, {}};
}

}  // namespace

// ---- This program's copy offered to others

namespace {

enum Atom {
    kClipboard, kTargets, kUtf8, kTextUtf8, kTextPlain, kText, kHtml, kIncr, kMultiple, kTimestamp, kSaveTargets,
    kManager, kAtomPair, kNull, kSaveProperty, kDone
};
constexpr const char* kAtomNames[] = {"CLIPBOARD", "TARGETS", "UTF8_STRING", "text/plain;charset=utf-8",
                                      "text/plain", "TEXT", "text/html", "INCR", "MULTIPLE", "TIMESTAMP",
                                      "SAVE_TARGETS", "CLIPBOARD_MANAGER", "ATOM_PAIR", "NULL",
                                      "KVORLIN_SAVE_TARGETS"};
static_assert(std::size(kAtomNames) == kDone);
// A reader that takes no piece for this long is given up.
constexpr auto kReaderTimeout = std::chrono::seconds(5);
// The piece that served a million rows fastest: 256 KB took 1.6 times as
// long (the round trips), 4 MB 1.15 times and 16 MB twice (the copies the
// server and the reader make fall out of the caches).
constexpr size_t kPieceBytes = size_t(1) << 20;

xcb_connection_t* Xcb(void* c) { return static_cast<xcb_connection_t*>(c); }

// A connection to $DISPLAY with a window of its own, never shown, that
// hears `events`; null when the display cannot be reached.
xcb_connection_t* ConnectWithWindow(uint32_t& window, uint32_t events) {
    int screenNumber = 0;
    xcb_connection_t* const c = xcb_connect(nullptr, &screenNumber);
    xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screen.rem > 1; ++i) xcb_screen_next(&screen);
    if (xcb_connection_has_error(c) || !screen.data) {
        xcb_disconnect(c);
        return nullptr;
    }
    window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen.data->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    return c;
}

// UTF-8 made Latin-1 in place (never longer); false when a character is
// beyond U+00FF. By hand: the text of a million rows is 92 MB, and
// QString would hold it twice over on the way.
bool Utf8ToLatin1(QByteArray& bytes) {
    char* const begin = bytes.data();
    const char* from = begin;
    const char* const end = begin + bytes.size();
    char* to = begin;
    while (from < end) {
        const auto b = static_cast<unsigned char>(*from);
        if (b < 0x80) {
            *to++ = *from++;
        } else if (const auto next = end - from >= 2 ? static_cast<unsigned char>(from[1]) : 0;
                   (b == 0xC2 || b == 0xC3) && (next & 0xC0) == 0x80) {
            *to++ = static_cast<char>(((b & 0x03) << 6) | (next & 0x3F));
            from += 2;
        } else {
            return false;
        }
    }
    bytes.truncate(to - begin);
    return true;
}

}  // namespace

XClipboardOwner::~XClipboardOwner() {
    if (thread_.joinable()) {
        stop_ = true;
        Wake();
        thread_.join();
    }
    if (c_) xcb_disconnect(Xcb(c_));
    if (clock_) xcb_disconnect(Xcb(clock_));
    for (int fd : wake_)
        if (fd >= 0) close(fd);
}

void XClipboardOwner::Wake() {
    const char byte = 0;
    if (wake_[1] >= 0) (void)!write(wake_[1], &byte, 1);
}

uint32_t XClipboardOwner::ServerTime() {
    // The server's time comes only with an event: here, that of a property
    // changed on a window of a connection whose events no thread takes.
    xcb_connection_t* const c = Xcb(clock_);
    xcb_change_property(c, XCB_PROP_MODE_APPEND, clockWindow_, atoms_[kSaveProperty], XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(c);
    while (const Owned<xcb_generic_event_t> e{xcb_wait_for_event(c)})
        if ((e->response_type & 0x7F) == XCB_PROPERTY_NOTIFY)
            return reinterpret_cast<xcb_property_notify_event_t*>(e.get())->time;
    return XCB_CURRENT_TIME;
}

bool XClipboardOwner::Offer(Writer write, Latin1Test latin1) {
    if (!c_) {
        uint32_t window = 0, clockWindow = 0;
        xcb_connection_t* const c = ConnectWithWindow(window, XCB_EVENT_MASK_NO_EVENT);
        xcb_connection_t* const clock = c ? ConnectWithWindow(clockWindow, XCB_EVENT_MASK_PROPERTY_CHANGE) : nullptr;
        if (!clock || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
            if (c) xcb_disconnect(c);
            if (clock) xcb_disconnect(clock);
            return false;
        }
        c_ = c;
        clock_ = clock;
        window_ = window;
        clockWindow_ = clockWindow;
        for (int a = 0; a < kDone; ++a) atoms_[a] = Intern(c, kAtomNames[a]);
        // The request's length counts in 4 bytes, its header included.
        piece_ = std::min(kPieceBytes, size_t(xcb_get_maximum_request_length(c)) * 4 - 64);
        thread_ = std::thread([this] { Run(); });
    }
    Writer old;
    Latin1Test oldTest;
    {
        const std::lock_guard<std::mutex> lock(writing_);
        old = std::exchange(writer_, std::move(write));
        oldTest = std::exchange(latin1Test_, std::move(latin1));
        latin1_ = -1;
    }
    xcb_connection_t* const c = Xcb(c_);
    // ICCCM: taken at a time of the server, not CurrentTime, which TIMESTAMP answers.
    const uint32_t now = ServerTime();
    since_ = now;
    xcb_set_selection_owner(c, window_, atoms_[kClipboard], now);
    const Owned<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atoms_[kClipboard]), nullptr));
    owns_ = owner && owner->owner == window_;
    // The reply may have brought events into the connection's queue, which
    // the owner's thread would not wake for.
    Wake();
    return owns_;
}

QByteArray XClipboardOwner::Text() {
    const std::lock_guard<std::mutex> lock(writing_);
    return writer_ ? writer_(false) : QByteArray();
}

void XClipboardOwner::DropIfLost() {
    Writer old;
    Latin1Test oldTest;
    const std::lock_guard<std::mutex> lock(writing_);
    if (!owns_) {
        old = std::exchange(writer_, {});
        oldTest = std::exchange(latin1Test_, {});
    }
}

bool XClipboardOwner::Latin1() {
    if (latin1_ < 0) latin1_ = latin1Test_ && latin1Test_() ? 1 : 0;
    return latin1_ == 1;
}

void XClipboardOwner::HandOver(std::chrono::milliseconds wait) {
    if (!c_ || !owns_ || xcb_connection_has_error(Xcb(c_))) return;
    xcb_connection_t* const c = Xcb(c_);
    const Owned<xcb_get_selection_owner_reply_t> manager(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atoms_[kManager]), nullptr));
    Wake();
    if (!manager || manager->owner == XCB_WINDOW_NONE) return;
    ending_ = true;
    // The forms to keep, in the property the request names: TEXT and the
    // targets that only describe the copy would be the same again.
    std::vector<xcb_atom_t> keep = {atoms_[kUtf8], atoms_[kTextUtf8], atoms_[kTextPlain]};
    {
        const std::lock_guard<std::mutex> lock(writing_);
        if (Latin1()) keep.push_back(XCB_ATOM_STRING);
    }
    keep.push_back(atoms_[kHtml]);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, atoms_[kSaveProperty], XCB_ATOM_ATOM, 32,
                        uint32_t(keep.size()), keep.data());
    xcb_convert_selection(c, window_, atoms_[kManager], atoms_[kSaveTargets], atoms_[kSaveProperty], ServerTime());
    xcb_flush(c);
    std::unique_lock<std::mutex> lock(handing_);
    answered_.wait_for(lock, wait, [this] { return saved_; });
}

void XClipboardOwner::Run() {
    xcb_connection_t* const c = Xcb(c_);
    while (!stop_) {
        while (const Owned<xcb_generic_event_t> e{xcb_poll_for_event(c)}) Handle(e.get());
        if (xcb_connection_has_error(c)) return;
        const Clock::time_point now = Clock::now();
        std::erase_if(transfers_, [&](const Transfer& t) { return now - t.last > kReaderTimeout; });
        xcb_flush(c);
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        poll(fds, 2, transfers_.empty() ? -1 : 1000);
        char drain[64];
        while (read(wake_[0], drain, sizeof drain) > 0) {
        }
    }
}

void XClipboardOwner::Handle(void* event) {
    xcb_connection_t* const c = Xcb(c_);
    auto* e = static_cast<xcb_generic_event_t*>(event);
    const auto forget = [&](xcb_window_t window) {
        std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == window; });
    };
    switch (e->response_type & 0x7F) {
    case 0:  // an error: a reader's window gone, most likely
        forget(reinterpret_cast<xcb_generic_error_t*>(e)->resource_id);
        break;
    case XCB_SELECTION_REQUEST:
        Answer(e);
        break;
    case XCB_SELECTION_CLEAR: {
        // Asked again: a clear sent before a later Offer must not undo it.
        const Owned<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atoms_[kClipboard]), nullptr));
        if (!owner || owner->owner != window_) {
            owns_ = false;
            if (onLost && !ending_) onLost();
        }
        break;
    }
    case XCB_SELECTION_NOTIFY: {
        // The clipboard manager has saved the copy (or refused it: the end need not wait either way).
        const auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(e);
        if (n->requestor != window_ || n->selection != atoms_[kManager]) break;
        const std::lock_guard<std::mutex> lock(handing_);
        saved_ = true;
        answered_.notify_all();
        break;
    }
    case XCB_DESTROY_NOTIFY:
        forget(reinterpret_cast<xcb_destroy_notify_event_t*>(e)->window);
        break;
    case XCB_PROPERTY_NOTIFY: {
        // The reader took a piece: the next one, then an empty one for the end.
        const auto* n = reinterpret_cast<xcb_property_notify_event_t*>(e);
        if (n->state != XCB_PROPERTY_DELETE) break;
        const auto t = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
            return t.requestor == n->window && t.property == n->atom;
        });
        if (t == transfers_.end()) break;
        const qsizetype piece = std::min<qsizetype>(qsizetype(piece_), t->bytes.size() - t->sent);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, t->requestor, t->property, t->type, 8, uint32_t(piece),
                            t->bytes.constData() + t->sent);
        t->last = Clock::now();
        if (piece == 0) {
            const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
            xcb_change_window_attributes(c, t->requestor, XCB_CW_EVENT_MASK, &none);
            transfers_.erase(t);
        } else {
            t->sent += piece;
        }
        break;
    }
    default:
        break;
    }
}

void XClipboardOwner::Answer(void* event) {
    xcb_connection_t* const c = Xcb(c_);
    const auto* r = static_cast<xcb_selection_request_event_t*>(event);
    // A reader of the old kind names no property: the target is its name.
    const xcb_atom_t property = r->property != XCB_ATOM_NONE ? r->property : r->target;
    xcb_atom_t given = XCB_ATOM_NONE;
    if (r->selection != atoms_[kClipboard] || r->owner != window_ || !owns_) {
        // not ours (any more): refused
    } else if (r->target == atoms_[kMultiple]) {
        // The property holds (target, property) pairs, each answered as a
        // request of its own; a pair that cannot be is given None for its property.
        const Owned<xcb_get_property_reply_t> pairs(
            r->property == XCB_ATOM_NONE
                ? nullptr
                : xcb_get_property_reply(c,
                                         xcb_get_property(c, 0, r->requestor, r->property, XCB_GET_PROPERTY_TYPE_ANY,
                                                          0, UINT32_MAX / 4),
                                         nullptr));
        if (pairs && pairs->format == 32) {
            const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(pairs.get()));
            std::vector<xcb_atom_t> answered(values, values + xcb_get_property_value_length(pairs.get()) / 4);
            for (size_t k = 0; k + 1 < answered.size(); k += 2)
                if (answered[k] == atoms_[kMultiple] || answered[k + 1] == XCB_ATOM_NONE ||
                    !Convert(r->requestor, answered[k], answered[k + 1]))
                    answered[k + 1] = XCB_ATOM_NONE;
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, r->property, pairs->type, 32,
                                uint32_t(answered.size()), answered.data());
            given = r->property;
        }
    } else if (Convert(r->requestor, r->target, property)) {
        given = property;
    }
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = r->time;
    n.requestor = r->requestor;
    n.selection = r->selection;
    n.target = r->target;
    n.property = given;
    xcb_send_event(c, 0, r->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
}

bool XClipboardOwner::Convert(uint32_t requestor, uint32_t target, uint32_t property) {
    xcb_connection_t* const c = Xcb(c_);
    const bool html = target == atoms_[kHtml], latin1 = target == XCB_ATOM_STRING;
    const bool text = target == atoms_[kUtf8] || target == atoms_[kTextUtf8] || target == atoms_[kTextPlain] ||
                      target == atoms_[kText];
    if (target == atoms_[kTargets]) {
        std::vector<xcb_atom_t> list = {atoms_[kTargets], atoms_[kMultiple], atoms_[kTimestamp], atoms_[kSaveTargets],
                                        atoms_[kUtf8],    atoms_[kTextUtf8], atoms_[kTextPlain], atoms_[kText]};
        {
            const std::lock_guard<std::mutex> lock(writing_);
            if (Latin1()) list.push_back(XCB_ATOM_STRING);
        }
        list.push_back(atoms_[kHtml]);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32, uint32_t(list.size()),
                            list.data());
        return true;
    }
    if (target == atoms_[kTimestamp]) {
        const uint32_t since = since_;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1, &since);
        return true;
    }
    if (target == atoms_[kSaveTargets]) {
        // Only says that the copy can be left to a clipboard manager; as
        // ICCCM answers a target done for its side effect.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, atoms_[kNull], 32, 0, nullptr);
        return true;
    }
    if (!html && !text && !latin1) return false;
    QByteArray bytes;
    {
        const std::lock_guard<std::mutex> lock(writing_);
        if (!writer_ || (latin1 && !Latin1())) return false;
        bytes = writer_(html);
    }
    if (latin1 && !Utf8ToLatin1(bytes)) return false;
    // TEXT may come in any form of text, the owner's choice: it comes as UTF8_STRING.
    Send(requestor, property, target == atoms_[kText] ? atoms_[kUtf8] : target, std::move(bytes));
    return true;
}

void XClipboardOwner::Send(uint32_t requestor, uint32_t property, uint32_t type, QByteArray bytes) {
    xcb_connection_t* const c = Xcb(c_);
    if (size_t(bytes.size()) <= piece_) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, type, 8, uint32_t(bytes.size()),
                            bytes.constData());
        return;
    }
    // In pieces, each once the reader has deleted the one before.
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &events);
    const uint32_t size = uint32_t(std::min<qsizetype>(bytes.size(), UINT32_MAX));
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, atoms_[kIncr], 32, 1, &size);
    std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
    transfers_.push_back({requestor, property, type, std::move(bytes), 0, Clock::now()});
}
