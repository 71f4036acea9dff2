"""Reads the CLIPBOARD selection of $DISPLAY for the copy tests: as
UTF8_STRING the way a reader that fails halfway would,

  clipboard_reader.py vanish   takes the first piece of a transfer in pieces
                               (INCR), then ends without taking the rest
  clipboard_reader.py stall    takes no piece at all, and runs until killed

each printing "incr SIZE" once the owner has announced a transfer in
pieces; and as any reader asks, each printing one line of JSON:

  clipboard_reader.py now               the server's time now
  clipboard_reader.py get TARGET        the answer to TARGET: null when
                                        refused, else [type, value]
  clipboard_reader.py multiple T...     MULTIPLE with one pair for each T:
                                        [T, null or [type, value]] for each

A value of 8 bits comes as text, its bytes read as Latin-1, one of 32 bits
as a list of numbers, or of atom names when its type is ATOM."""
import json
import sys
import time

from Xlib import X, Xatom, display  # Debian: python3-xlib


def value(d, window, prop):
    reply = window.get_full_property(prop, X.AnyPropertyType)
    if reply is None:
        return None
    if reply.format == 8:
        return [d.get_atom_name(reply.property_type), bytes(reply.value).decode("latin-1")]
    items = list(reply.value)
    if reply.property_type == Xatom.ATOM:
        items = [d.get_atom_name(a) for a in items]
    return [d.get_atom_name(reply.property_type), items]


def answer(d, window, target, prop):
    """Asks for `target` into `prop`; the property the owner names, or X.NONE."""
    window.convert_selection(d.intern_atom("CLIPBOARD"), target, prop, X.CurrentTime)
    d.flush()
    while True:
        e = d.next_event()
        if e.type == X.SelectionNotify and e.target == target:
            return e.property


def ask(d, window, names):
    if names[0] == "now":
        # The time of the server is that of an event: a property changed.
        window.change_property(d.intern_atom("KVORLIN_TEST_NOW"), Xatom.STRING, 8, b"")
        d.flush()
        while True:
            e = d.next_event()
            if e.type == X.PropertyNotify:
                return e.time
    if names[0] == "get":
        target = d.intern_atom(names[1])
        prop = d.intern_atom("KVORLIN_TEST_READER")
        return None if answer(d, window, target, prop) == X.NONE else value(d, window, prop)
    pairs = []
    for k, name in enumerate(names[1:]):
        pairs += [d.intern_atom(name), d.intern_atom(f"KVORLIN_TEST_PAIR{k}")]
    multiple = d.intern_atom("KVORLIN_TEST_MULTIPLE")
    window.change_property(multiple, d.intern_atom("ATOM_PAIR"), 32, pairs)
    if answer(d, window, d.intern_atom("MULTIPLE"), multiple) == X.NONE:
        return None
    given = window.get_full_property(multiple, X.AnyPropertyType).value
    return [[name, value(d, window, given[2 * k + 1]) if given[2 * k + 1] != X.NONE else None]
            for k, name in enumerate(names[1:])]


def main():
    mode = sys.argv[1]
    d = display.Display()
    if mode in ("now", "get", "multiple"):
        window = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent, event_mask=X.PropertyChangeMask)
        print(json.dumps(ask(d, window, sys.argv[1:]), ensure_ascii=False), flush=True)
        return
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
