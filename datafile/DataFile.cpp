#include "DataFile.h"

#include <QFile>
#include <QFileInfo>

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

#include <sched.h>
#include <sys/resource.h>

#include "ApplicantRecord.h"
#include "AtomicFile.h"
#include "CellTable.h"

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

qint64 ReadNumber(const QByteArray& text) {
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok);
    return ok ? n : -1;
}

QByteArray ReadSmallFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(1 << 16) : QByteArray();
}

// The value of a "Name:   123 kB" line of a /proc file, in bytes; -1 if absent.
qint64 ProcKilobytes(const QByteArray& file, const QByteArray& name) {
    for (const QByteArray& line : file.split('\n'))
        if (line.startsWith(name + ':')) return ReadNumber(line.mid(name.size() + 1).replace("kB", "")) * 1024;
    return -1;
}

// The room left under the memory cgroup limits of the process and of every
// cgroup above it: cgroup v2 (memory.max) or the v1 memory controller.
qint64 CgroupRoom() {
    QString base, limitFile, usageFile;
    QByteArray path;
    for (const QByteArray& line : ReadSmallFile(QStringLiteral("/proc/self/cgroup")).split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() < 3) continue;
        if (fields[0] == "0" && fields[1].isEmpty() && QFile::exists(QStringLiteral("/sys/fs/cgroup/cgroup.controllers"))) {
            base = QStringLiteral("/sys/fs/cgroup"), limitFile = QStringLiteral("/memory.max");
            usageFile = QStringLiteral("/memory.current"), path = fields[2];
        } else if (fields[1].split(',').contains("memory")) {
            base = QStringLiteral("/sys/fs/cgroup/memory"), limitFile = QStringLiteral("/memory.limit_in_bytes");
            usageFile = QStringLiteral("/memory.usage_in_bytes"), path = fields[2];
            break;
        }
    }
    if (path.isEmpty()) return -1;
    qint64 room = -1;
    for (;;) {
        const QString dir = base + QString::fromUtf8(path == "/" ? QByteArray() : path);
        const qint64 max = ReadNumber(ReadSmallFile(dir + limitFile));  // "max": no limit, -1
        const qint64 current = ReadNumber(ReadSmallFile(dir + usageFile));
        if (max >= 0 && current >= 0) room = room < 0 ? std::max<qint64>(0, max - current) : std::min(room, max - current);
        if (path == "/" || path.isEmpty()) break;
        path = path.left(std::max<qsizetype>(1, path.lastIndexOf('/')));
    }
    return room;
}

// Open refuses a file whose table would not fit: a table takes about the
// bytes of its texts, one length byte per cell and a pointer per row.
constexpr qint64 kRowOverhead = 9 + 8;

// The bytes per row of the table that a file gives, from a sample of its
// records spread over the whole file, with a margin.
qint64 SampledBytesPerRow(QFile& file, qint64 count) {
    constexpr qint64 kSamples = 256;
    std::string texts;
    size_t ends[9];
    qint64 total = 0, taken = 0;
    for (qint64 i = 0; i < std::min(count, kSamples); ++i) {
        R r;
        const qint64 at = count <= kSamples ? i : i * (count - 1) / (kSamples - 1);
        if (!file.seek(at * kRecordLength) || file.read(reinterpret_cast<char*>(r.bytes.data()), kRecordLength) != kRecordLength)
            break;
        texts.clear();
        AppendRecordTexts(r, texts, ends);
        total += qint64(texts.size());
        ++taken;
    }
    file.seek(0);
    return taken == 0 ? 0 : total / taken + total / taken / 4 + kRowOverhead;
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

qint64 MemoryLeft() {
    qint64 left = ProcKilobytes(ReadSmallFile(QStringLiteral("/proc/meminfo")), "MemAvailable");
    const auto least = [&left](qint64 v) {
        if (v >= 0) left = left < 0 ? v : std::min(left, v);
    };
    least(CgroupRoom());
    if (rlimit limit; getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const qint64 size = ProcKilobytes(ReadSmallFile(QStringLiteral("/proc/self/status")), "VmSize");
        if (size >= 0) least(std::max<qint64>(0, qint64(limit.rlim_cur) - size));
    }
    return left;
}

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
    if (const QFileInfo info(fileName); info.exists() && !info.isFile() && !info.isDir())
        FailOnFile("открыть", fileName, QStringLiteral("это не обычный файл"));
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) FailOnFile("открыть", fileName, file.errorString());
    const qint64 count = file.size() / kRecordLength;
    if (count >= std::numeric_limits<int>::max())
        FailOnFile("прочитать", fileName, QStringLiteral("в файле больше записей, чем вмещает таблица"));

    // Refused before reading when its table cannot fit beside the one shown,
    // and as soon as the table being read outgrows that room.
    const qint64 room = MemoryLeft();
    const auto refuse = [&](qint64 need) {
        FailOnFile("открыть", fileName,
                   QStringLiteral("в нём %1 записей, для них нужно около %2 МБ памяти, а доступно %3 МБ")
                       .arg(count)
                       .arg((need >> 20) + 1)
                       .arg(room >> 20));
    };
    const qint64 perRow = SampledBytesPerRow(file, count);
    if (room >= 0 && perRow * count > room) refuse(perRow * count);

    // Records are read a round at a time and decoded piece by piece on
    // several threads, while one more thread puts the previous round's
    // pieces into the table, in order.
    const int threads = ThreadsFor(count), decoders = std::max(1, threads - 1);
    const qint64 perRound = qint64(decoders) * kPieceRecords;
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
    qint64 used = 0;
    const auto store = [&](const Round& r) {
        for (int piece = 0; piece < decoders && r.Records(piece) > 0; ++piece) {
            r.pieces[size_t(piece)].Store(staging, int(r.first + qint64(piece) * kPieceRecords) + 1, r.Records(piece));
            // The packed rows hold the length bytes already.
            used += qint64(r.pieces[size_t(piece)].packed.size()) + (kRowOverhead - 9) * r.Records(piece);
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
        if (room >= 0 && used > room) refuse(used * count / done);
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
