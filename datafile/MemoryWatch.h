#pragma once
// How much memory Open may still take, how much a file will take, and how
// much the process has really grown while the file is read.

#include <QtGlobal>

class QFile;

// What opening `count` records of `file` makes the whole process grow by,
// reading `perRound` records at a time: the table, the buffers of the read
// and what showing it takes. The table's texts come from a sample of
// records spread over the file, which is left at its start.
qint64 OpenGrowthEstimate(QFile& file, qint64 count, qint64 perRound);

// The room there was when it was made, and how much the process has grown
// since then: its resident anonymous memory, and its address space where
// that is limited.
class MemoryWatch {
public:
    MemoryWatch();
    // The bytes the process could still allocate when the watch was made:
    // the least of the system's available memory, the room under the limits
    // of its memory cgroup and of every cgroup above it (v2 or the v1
    // controller), and the room under its address-space limit; -1 when none
    // of them is known.
    qint64 Room() const { return room_; }
    // Called after each round of a read of `count` records: whether the room
    // still holds what the process has grown by, the growth of two more such
    // rounds, and what showing the table takes.
    bool StillFits(qint64 count);
    // The process's growth at the last StillFits, spread over the whole file.
    qint64 Projected(qint64 done, qint64 count) const;

private:
    qint64 room_ = -1, residentRoom_ = -1, addressRoom_ = -1;
    qint64 resident0_ = 0, address0_ = 0;
    qint64 grown_ = 0, address_ = 0, addressStep_ = 0;
};
