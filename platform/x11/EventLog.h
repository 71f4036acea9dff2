#pragma once
// A log of what reaches the program from the window system, for finding out
// where a click or a key went: every mouse, key and focus event with the
// object it is delivered to (widgets and their windows), the X events behind
// them, and Qt's own messages, in the order they happen, one line each.

#include <QString>

// Starts writing the log to the file at path (replaced if it exists).
// Returns false when the file cannot be opened.
bool StartEventLog(const QString& path);
