"""A clipboard manager of the freedesktop kind on $DISPLAY, for the copy
tests: it owns CLIPBOARD_MANAGER and, asked to convert it to SAVE_TARGETS,

  clipboard_manager.py save     reads the forms listed in the request's
                                property (or, with none, those TARGETS
                                lists) from the owner of CLIPBOARD, pieces
                                (INCR) included, answers, then owns
                                CLIPBOARD itself and serves what it read
  clipboard_manager.py silent   never answers

It prints "manager" once it owns CLIPBOARD_MANAGER, "asked" when asked,
"saved FORM=SIZE ..." (save) once it has read them, and runs until killed."""
import sys

from Xlib import X, Xatom, display  # Debian: python3-xlib
from Xlib.protocol import event

PIECE = 64 * 1024  # what it serves at once; more goes in pieces


def main():
    mode = sys.argv[1]
    d = display.Display()
    atom = d.intern_atom
    manager, clipboard, save_targets = atom("CLIPBOARD_MANAGER"), atom("CLIPBOARD"), atom("SAVE_TARGETS")
    targets, incr, prop = atom("TARGETS"), atom("INCR"), atom("KVORLIN_TEST_MANAGER")
    window = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent, event_mask=X.PropertyChangeMask)
    window.set_selection_owner(manager, X.CurrentTime)
    d.sync()
    if d.get_selection_owner(manager) != window:
        sys.exit("could not own CLIPBOARD_MANAGER")
    print("manager", flush=True)

    def notify(e, given):
        e.requestor.send_event(event.SelectionNotify(time=e.time, requestor=e.requestor, selection=e.selection,
                                                     target=e.target, property=given))
        d.flush()

    def convert(target):
        """The owner's answer to `target`: (type, format, bytes or items), or None."""
        window.convert_selection(clipboard, target, prop, X.CurrentTime)
        d.flush()
        while True:
            e = d.next_event()
            if e.type == X.SelectionNotify and e.requestor == window and e.target == target:
                break
        if e.property == X.NONE:
            return None
        reply = window.get_property(prop, X.AnyPropertyType, 0, 1 << 24, delete=True)
        if reply.property_type != incr:
            return reply.property_type, reply.format, reply.value
        data = b""
        while True:
            e = d.next_event()
            if e.type != X.PropertyNotify or e.atom != prop or e.state != X.PropertyNewValue:
                continue
            piece = window.get_property(prop, X.AnyPropertyType, 0, 1 << 24, delete=True)
            if not piece.value:
                return piece.property_type, 8, data
            data += bytes(piece.value)

    saved = {}
    while True:
        e = d.next_event()
        if e.type == X.SelectionRequest and e.selection == manager:
            if e.target != save_targets:
                notify(e, X.NONE)
                continue
            print("asked", flush=True)
            if mode == "silent":
                continue
            listed = e.requestor.get_full_property(e.property, Xatom.ATOM) if e.property != X.NONE else None
            wanted = list(listed.value) if listed else [t for t in convert(targets)[2] if t not in (
                targets, atom("MULTIPLE"), atom("TIMESTAMP"), save_targets)]
            for target in wanted:
                answer = convert(target)
                if answer is not None:
                    saved[target] = answer
            print("saved", *(f"{d.get_atom_name(t)}={len(v[2])}" for t, v in saved.items()), flush=True)
            notify(e, e.property)
            window.set_selection_owner(clipboard, X.CurrentTime)
            d.flush()
        elif e.type == X.SelectionRequest and e.selection == clipboard:
            into = e.property or e.target
            if e.target == targets:
                e.requestor.change_property(into, Xatom.ATOM, 32, [targets] + list(saved))
            elif e.target in saved:
                kind, form, data = saved[e.target]
                if form == 8 and len(data) > PIECE:
                    serve_in_pieces(d, e, into, kind, data, notify, incr)
                    continue
                e.requestor.change_property(into, kind, form, data)
            else:
                notify(e, X.NONE)
                continue
            notify(e, into)


def serve_in_pieces(d, e, into, kind, data, notify, incr):
    """Each piece once the requestor has deleted the one before, an empty one last."""
    requestor = e.requestor
    requestor.change_attributes(event_mask=X.PropertyChangeMask)
    requestor.change_property(into, incr, 32, [len(data)])
    notify(e, into)
    for at in list(range(0, len(data), PIECE)) + [len(data)]:
        while True:
            p = d.next_event()
            if p.type == X.PropertyNotify and p.window == requestor and p.atom == into and p.state == X.PropertyDelete:
                break
        requestor.change_property(into, kind, 8, data[at:at + PIECE])
        d.flush()
    requestor.change_attributes(event_mask=0)


main()
