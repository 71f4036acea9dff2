#pragma once
// Splitting a scan over the rows between the cores this process may run on:
// the one way the table, the commands and the data file reader and writer
// share work out between threads.

#include <cstdint>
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

// How many parts `rows` rows make with at least `minRowsPerPart` rows in
// each, one per usable core at most; with a forced count, that count (as
// many as there are rows, if fewer). At least 1.
int PartCount(int64_t rows, int minRowsPerPart);

// Calls `work(part)` for parts 0 .. parts - 1, each on a thread of its own
// (on the calling thread when no thread can be started), and meanwhile
// calls `tick` on the calling thread every 20 ms until all have ended; a
// `tick` that returns false is not called again. The first exception a
// part raised is raised again once all have ended.
void RunParts(int parts, const std::function<void(int part)>& work, const std::function<bool()>& tick = {});

// Calls work(piece, k) for pieces 0 .. pieces - 1, handed out in order to
// `threads` threads (k: which one), and after each round of `threads`
// pieces check(pieces done) on the calling thread, which may throw to stop
// them: for a reader that must look at its memory and progress between
// rounds. A round starts only once the one two before it has been checked.
// The exception of the lowest piece that failed, else check's, is raised
// again once all threads have ended.
void RunRounds(int pieces, int threads, const std::function<void(int piece, int k)>& work,
               const std::function<void(int done)>& check);
