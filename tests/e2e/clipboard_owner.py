"""Owns the CLIPBOARD selection of $DISPLAY as another program would, for
the paste tests:

  clipboard_owner.py slow FILE   serves FILE's bytes as UTF8_STRING in pieces
                                 (INCR) of 64 KiB, 50 ms apart
  clipboard_owner.py stall FILE  as slow, but stops after two pieces
  clipboard_owner.py silent      never answers a request

It prints "owner" once it owns the selection and runs until killed."""
import sys
import time

from Xlib import X, Xatom, display  # Debian: python3-xlib
from Xlib.protocol import event

PIECE = 64 * 1024
PAUSE = 0.05


def main():
    mode = sys.argv[1]
    data = open(sys.argv[2], "rb").read() if mode in ("slow", "stall") else b""
    d = display.Display()
    atom = lambda name: d.intern_atom(name)
    clipboard, targets, utf8, incr = atom("CLIPBOARD"), atom("TARGETS"), atom("UTF8_STRING"), atom("INCR")
    window = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    window.set_selection_owner(clipboard, X.CurrentTime)
    d.sync()
    if d.get_selection_owner(clipboard) != window:
        sys.exit("could not own CLIPBOARD")
    print("owner", flush=True)

    while True:
        e = d.next_event()
        if e.type != X.SelectionRequest or mode == "silent":
            continue
        requestor, prop = e.requestor, e.property or e.target

        def notify(given):
            requestor.send_event(event.SelectionNotify(time=e.time, requestor=requestor, selection=e.selection,
                                                       target=e.target, property=given))
            d.flush()

        if e.target == targets:
            requestor.change_property(prop, Xatom.ATOM, 32, [targets, utf8])
            notify(prop)
        elif e.target == utf8:
            # The pieces: each once the requestor has deleted the one before.
            requestor.change_attributes(event_mask=X.PropertyChangeMask)
            requestor.change_property(prop, incr, 32, [len(data)])
            notify(prop)
            pieces = [data[at:at + PIECE] for at in range(0, len(data), PIECE)] + [b""]
            if mode == "stall":
                pieces = pieces[:2]
            for piece in pieces:
                while True:
                    p = d.next_event()
                    if p.type == X.PropertyNotify and p.window == requestor and p.atom == prop \
                            and p.state == X.PropertyDelete:
                        break
                time.sleep(PAUSE)
                requestor.change_property(prop, utf8, 8, piece)
                d.flush()
            requestor.change_attributes(event_mask=0)
            if mode == "stall":
                while True:
                    d.next_event()
        else:
            notify(X.NONE)


main()
