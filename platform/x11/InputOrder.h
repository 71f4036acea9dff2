#pragma once
// Keeps typing behind the click that came before it.
//
// A window manager that focuses windows on a click (openbox does) holds the
// pointer frozen from the press until it has dealt with it, and a window
// manager still busy with keyboard mapping changes (xdotool, x11vnc and
// on-screen keyboards change the mapping for each letter the map lacks)
// lets the press through only seconds later. The keyboard is not held, so
// the letters typed after the click would reach the program first and land
// in the cell that was current before it. The pointer device's own XInput 2
// event still comes at once: from it the program knows that a press is on its
// way, and keeps the keys that come after it until the press has been handled.
// A press that another client keeps (the window manager's move with Alt held)
// never comes: those keys go when its grab of the pointer ends, and in any
// case before the next press that does come.

// Installs the filter on the application; on other platforms than X11 it
// never holds anything.
void KeepInputInOrder();
