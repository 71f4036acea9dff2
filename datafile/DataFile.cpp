#include "DataFile.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <fstream>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ApplicantRecord.h"
#include "AtomicFile.h"
#include "CellTable.h"
#include "MemoryRoom.h"

namespace {

using R = ApplicantRecord;
constexpr qint64 kRecordLength = R::Size;
// Records converted and written, or read and decoded, at a time, so that the
// file is never held whole beside the table.
constexpr int kPieceRecords = 4096;
// Fewer rows than this per thread are not worth a thread.
constexpr int kMinRowsPerThread = 16384;

int gFileThreads = 0;

int CoresAllowed() {
    cpu_set_t set;
    const int affinity = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    const int hardware = int(std::thread::hardware_concurrency());
    return std::max(1, affinity > 0 && hardware > 0 ? std::min(affinity, hardware) : std::max(affinity, hardware));
}

int ThreadsFor(qint64 rows) {
    const int cores = gFileThreads > 0 ? gFileThreads : CoresAllowed();
    return int(std::clamp<qint64>(rows / kMinRowsPerThread, 1, cores));
}

// Runs `work(k)` for k = 0 .. threads - 1, each on a thread of its own, and
// meanwhile calls `tick` on the calling thread every 20 ms until all are
// done; a `tick` that returns false is not called again. The first
// exception a thread raised is raised again once all have ended.
void RunThreads(int threads, const std::function<void(int)>& work, const std::function<bool()>& tick) {
    std::mutex mutex;
    std::condition_variable finished;
    int running = threads;
    std::exception_ptr failed;
    std::vector<std::thread> pool;
    pool.reserve(size_t(threads));
    const auto run = [&](int k) {
        std::exception_ptr e;
        try {
            work(k);
        } catch (...) {
            e = std::current_exception();
        }
        const std::lock_guard lock(mutex);
        if (e && !failed) failed = e;
        if (--running == 0) finished.notify_all();
    };
    for (int k = 0; k < threads; ++k) {
        try {
            pool.emplace_back(run, k);
        } catch (const std::system_error&) {
            run(k);  // no thread to be had (no memory for its stack): the work is done here
        }
    }
    bool ticking = bool(tick);
    for (std::unique_lock lock(mutex); running > 0;) {
        if (finished.wait_for(lock, std::chrono::milliseconds(20), [&] { return running == 0; })) break;
        if (ticking) {
            lock.unlock();
            ticking = tick();
            lock.lock();
        }
    }
    for (std::thread& t : pool) t.join();
    if (failed) std::rethrow_exception(failed);
}

// The first failure among threads that work on consecutive row ranges: the
// one at the lowest row is the one a single pass would have met.
struct FirstFailure {
    std::mutex mutex;
    std::atomic<qint64> row = std::numeric_limits<qint64>::max();
    std::exception_ptr error;
    R record;  // the buffer as that row's conversion left it

    void Set(qint64 at, std::exception_ptr e, const R& r) {
        const std::lock_guard lock(mutex);
        if (at >= row) return;
        row = at;
        error = std::move(e);
        record = r;
    }
    bool Before(qint64 at) const { return row.load(std::memory_order_relaxed) < at; }
};

// What the rows of a range leave in the two text fields, whose bytes after
// the terminator are what earlier rows put there: each row writes a prefix
// (its text and terminator), so the last rows of the range give the bytes
// from the start of the field up to `known`.
struct TextTails {
    R bytes;
    size_t knownName = 0, knownAddress = 0;

    static void Take(std::string_view text, size_t offset, size_t width, size_t& known, R& into) {
        if (text.size() >= width || text.size() < known) return;  // too long: that row fails the Save
        std::memcpy(&into.bytes[offset + known], text.data() + known, text.size() - known);
        into.bytes[offset + text.size()] = 0;
        known = text.size() + 1;
    }
    // Scans the range backwards until both fields are known.
    void Scan(const CellTable& table, int first, int end) {
        std::string_view cells[9];
        for (int row = end - 1; row >= first && (knownName < R::NameWidth || knownAddress < R::AddressWidth); --row) {
            if (row >= 16) table.Prefetch(row - 16);
            table.RowCells(row, cells);
            Take(cells[1], R::NameOffset, R::NameWidth, knownName, bytes);
            Take(cells[2], R::AddressOffset, R::AddressWidth, knownAddress, bytes);
        }
    }
    void Over(R& state) const {
        std::memcpy(&state.bytes[R::NameOffset], &bytes.bytes[R::NameOffset], knownName);
        std::memcpy(&state.bytes[R::AddressOffset], &bytes.bytes[R::AddressOffset], knownAddress);
    }
};

[[noreturn]] void OutOfMemory(const char* what, const QString& fileName) {
    FailOnFile(what, fileName, QStringLiteral("недостаточно памяти; таблица и файлы остались как были"));
}

// A piece of records decoded on a worker thread into its rows, packed as
// the table keeps them, so that storing them is one copy.
struct DecodedPiece {
    std::string packed;
    void Decode(const char* records, int count) {
        packed.clear();
        R r;
        for (int i = 0; i < count; ++i) {
            std::memcpy(r.bytes.data(), records + qint64(i) * kRecordLength, kRecordLength);
            AppendPackedRecord(r, packed);
        }
    }
    void Store(CellTable& table, int firstRow, int count) const { table.SetPackedRows(firstRow, count, packed); }
};

}  // namespace

QString& CurrentFileName() {
    static QString name;
    return name;
}

void SetFileThreads(int threads) { gFileThreads = std::max(0, threads); }

void SaveTable(const CellTable& applicants, const QString& fileName, const FileProgress& progress) try {
    const int rowCount = applicants.RowCount();
    const qint64 rows = std::max(0, rowCount - 1);
    AtomicFile file(fileName);

    // Each thread converts a range of rows, in order, through a record of its
    // own that starts as the current record would at the range's first row.
    const int threads = ThreadsFor(rows);
    std::vector<int> first(size_t(threads) + 1);
    for (int k = 0; k <= threads; ++k) first[size_t(k)] = 1 + int(rows * k / threads);
    std::vector<R> state(size_t(threads), CurrentRecord());
    if (threads > 1) {
        std::vector<TextTails> tails(static_cast<size_t>(threads));
        RunThreads(threads - 1, [&](int k) { tails[size_t(k)].Scan(applicants, first[size_t(k)], first[size_t(k) + 1]); }, {});
        for (int k = 1; k < threads; ++k) {
            state[size_t(k)] = state[size_t(k) - 1];
            tails[size_t(k) - 1].Over(state[size_t(k)]);
        }
    }

    FirstFailure failure;
    std::atomic<bool> cancelled = false;
    std::atomic<qint64> done = 0;
    const auto convert = [&](int k) {
        R& record = state[size_t(k)];
        std::vector<char> piece(size_t(kPieceRecords) * kRecordLength);
        for (int from = first[size_t(k)], end = first[size_t(k) + 1]; from < end && !cancelled;) {
            const int to = std::min(end, from + kPieceRecords);
            int row = from;
            try {
                for (; row < to; ++row) {
                    if (failure.Before(row)) return;
                    applicants.Prefetch(row + 16);
                    RowToRecord(applicants, row, record);
                    std::memcpy(&piece[size_t(row - from) * kRecordLength], record.bytes.data(), kRecordLength);
                }
                const off_t offset = off_t(from - 1) * kRecordLength, size = off_t(to - from) * kRecordLength;
                file.Write(piece.data(), size_t(size), offset);
                file.StartWriteBack(offset, size);
            } catch (...) {
                failure.Set(row, std::current_exception(), record);
                return;
            }
            done += to - from;
            from = to;
        }
    };
    const ApplicantRecord before = CurrentRecord();
    if (threads == 1 && !progress) {
        convert(0);
    } else {
        std::function<bool()> tick;
        if (progress)
            tick = [&] {
                if (progress(done, rows)) return true;
                cancelled = true;
                return false;
            };
        RunThreads(threads, convert, tick);
    }
    if (failure.error) {
        CurrentRecord() = failure.record;
        std::rethrow_exception(failure.error);
    }
    if (cancelled) {
        CurrentRecord() = before;
        throw ECancelled();
    }
    if (rows > 0) CurrentRecord() = state.back();
    file.Commit();
} catch (const std::bad_alloc&) {
    OutOfMemory("записать", fileName);
}

int OpenTable(CellTable& applicants, const QString& fileName, const FileProgress& progress) try {
    // A FIFO or a device has no length, and opening a FIFO waits for a writer.
    // Opened by its bytes: QFile would spoil a name that is not UTF-8.
    const QByteArray path = FileNameBytes(fileName);
    if (struct stat st; stat(path.constData(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        FailOnFile("открыть", fileName, QStringLiteral("это не обычный файл"));
    const int fd = open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) FailOnFile("открыть", fileName, ErrorText(errno));
    QFile file;
    if (struct stat st {}; fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) ||
                        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        close(fd);
        FailOnFile("открыть", fileName, ErrorText(error));
    }
    const qint64 count = file.size() / kRecordLength;
    if (count >= std::numeric_limits<int>::max())
        FailOnFile("прочитать", fileName, QStringLiteral("в файле больше записей, чем вмещает таблица"));

    // Refused before reading when what it takes cannot fit beside the table
    // shown, and as soon as the process, growing as it reads, would outgrow
    // that room.
    MemoryWatch memory;
    const qint64 room = memory.Room();
    const auto refuse = [&](qint64 need) {
        FailOnFile("открыть", fileName,
                   QStringLiteral("в нём %1 записей, для них нужно около %2 МБ памяти, а доступно %3 МБ")
                       .arg(count)
                       .arg((need >> 20) + 1)
                       .arg(room >> 20));
    };
    // Records are read a round at a time and decoded piece by piece on
    // several threads, while one more thread puts the previous round's
    // pieces into the table, in order.
    const int threads = ThreadsFor(count), decoders = std::max(1, threads - 1);
    const qint64 perRound = qint64(decoders) * kPieceRecords;
    if (const qint64 need = OpenGrowthEstimate(file, count, perRound); room >= 0 && need > room) refuse(need);
    CellTable staging(applicants.ColCount(), int(count) + 1);
    struct Round {
        QByteArray chunk;
        std::vector<DecodedPiece> pieces;
        qint64 first = 0, records = 0;
        int Records(int piece) const { return int(std::clamp<qint64>(records - qint64(piece) * kPieceRecords, 0, kPieceRecords)); }
    };
    Round rounds[2];
    for (Round& r : rounds) {
        r.chunk = QByteArray(std::min(count, perRound) * kRecordLength, Qt::Uninitialized);
        r.pieces.resize(size_t(decoders));
    }
    const auto read = [&](Round& r, qint64 first) {
        r.first = first;
        r.records = std::min(count - first, perRound);
        const qint64 got = file.read(r.chunk.data(), r.records * kRecordLength);
        if (got != r.records * kRecordLength)
            FailOnFile("прочитать", fileName,
                       got < 0 ? file.errorString() : QStringLiteral("файл закончился раньше, чем указывает его длина"));
    };
    const auto decode = [](Round& r, int piece) {
        r.pieces[size_t(piece)].Decode(r.chunk.constData() + qint64(piece) * kPieceRecords * kRecordLength, r.Records(piece));
    };
    const auto store = [&](const Round& r) {
        for (int piece = 0; piece < decoders && r.Records(piece) > 0; ++piece) {
            r.pieces[size_t(piece)].Store(staging, int(r.first + qint64(piece) * kPieceRecords) + 1, r.Records(piece));
        }
    };
    int current = 0;
    if (count > 0) {
        read(rounds[0], 0);
        if (decoders == 1) decode(rounds[0], 0);
        else RunThreads(decoders, [&](int k) { decode(rounds[0], k); }, {});
    }
    for (qint64 done = 0; done < count; current ^= 1) {
        Round &now = rounds[current], &next = rounds[current ^ 1];
        const qint64 nextFirst = now.first + now.records;
        if (nextFirst < count) read(next, nextFirst);
        if (nextFirst < count && threads > 1) {
            RunThreads(decoders + 1, [&](int k) { k < decoders ? decode(next, k) : store(now); }, {});
        } else {
            store(now);
            if (nextFirst < count) decode(next, 0);
        }
        done = nextFirst;
        if (!memory.StillFits(count)) refuse(memory.Projected(done, count));
        if (progress && !progress(done, count)) throw ECancelled();
    }
    // The buffer ends holding the last record, as if each had passed through it.
    if (count > 0) {
        const Round& last = rounds[current ^ 1];
        std::memcpy(CurrentRecord().bytes.data(), last.chunk.constData() + (last.records - 1) * kRecordLength, kRecordLength);
    }
    applicants.ReplaceRowsFrom(1, std::move(staging));
    return int(count);
} catch (const std::bad_alloc&) {
    OutOfMemory("открыть", fileName);
}
