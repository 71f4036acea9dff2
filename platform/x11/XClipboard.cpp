#include "XClipboard.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <poll.h>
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

ClipboardBytes ReadXClipboard(int timeoutMs, const std::atomic<bool>& cancel, std::atomic<qint64>& received,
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
            // Owners often announce nothing. Room for 64 MB at least is only
            // address space until the pieces fill it, and keeps the array in
            // pages of its own, which grow without a copy.
            text.reserve(std::max<qsizetype>(qsizetype(announced), qsizetype(64) << 20));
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
