#pragma once
// Splitting a scan over the rows between the cores this process may run on.

#include <functional>

// The cores the process may use (its CPU affinity), at least 1.
int UsableCores();

// Calls `scan(part, first, last)` for parts 0 .. parts - 1 that cover rows
// first .. last - 1 of `first` .. `last` in order, each on a thread of its
// own, and returns the number of parts once all have ended. A small range,
// or a process with one core, is one part on the calling thread. `scan`
// must not throw.
int ForEachPart(int first, int last, const std::function<void(int part, int first, int last)>& scan);
