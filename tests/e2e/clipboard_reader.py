"""Reads the CLIPBOARD selection of $DISPLAY as UTF8_STRING the way a
reader that fails halfway would, for the copy tests:

  clipboard_reader.py vanish   takes the first piece of a transfer in pieces
                               (INCR), then ends without taking the rest
  clipboard_reader.py stall    takes no piece at all, and runs until killed

Each prints "incr SIZE" once the owner has announced a transfer in pieces."""
import sys
import time

from Xlib import X, display  # Debian: python3-xlib


def main():
    mode = sys.argv[1]
    d = display.Display()
    clipboard, utf8, incr = d.intern_atom("CLIPBOARD"), d.intern_atom("UTF8_STRING"), d.intern_atom("INCR")
    prop = d.intern_atom("KVORLIN_TEST_READER")
    window = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent, event_mask=X.PropertyChangeMask)
    window.convert_selection(clipboard, utf8, prop, X.CurrentTime)
    d.flush()
    while True:
        e = d.next_event()
        if e.type == X.SelectionNotify:
            break
    if e.property == X.NONE:
        sys.exit("refused")
    # Read without deleting: deleting asks for the next piece.
    reply = window.get_property(prop, X.AnyPropertyType, 0, 1)
    if reply is None or reply.property_type != incr:
        sys.exit("not in pieces")
    print("incr", reply.value[0], flush=True)
    if mode == "stall":
        while True:
            time.sleep(1)
    window.delete_property(prop)
    d.flush()
    while True:
        e = d.next_event()
        if e.type == X.PropertyNotify and e.atom == prop and e.state == X.PropertyNewValue:
            break
    piece = window.get_property(prop, X.AnyPropertyType, 0, 1 << 22, delete=True)
    print("piece", len(piece.value), flush=True)
    # Ends here, its window going with its connection, the transfer unfinished.


main()
