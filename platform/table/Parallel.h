#pragma once
// Splitting a scan over the rows between the cores this process may run on:
// the one way the table, the commands and the data file reader share work
// out between threads.

#include <functional>

// The cores the process may use (its CPU affinity), at least 1; at least
// the forced part count, if there is one, so that callers have a result
// slot for every part.
int UsableCores();

// Calls `scan(part, first, last)` for parts 0 .. parts - 1 that cover rows
// first .. last - 1 of `first` .. `last` in order, each on a thread of its
// own, and returns the number of parts once all have ended. A small range,
// or a process with one core, is one part on the calling thread. `scan`
// must not throw.
int ForEachPart(int first, int last, const std::function<void(int part, int first, int last)>& scan);

// For tests of the split itself, on any number of cores: from now on every
// range is split into exactly `parts` parts (as many as it has rows, if
// fewer), each on a thread of its own; 0 gives back the split by cores.
void ForcePartCount(int parts);
