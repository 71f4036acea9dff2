#include "DataFile.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ApplicantRecord.h"
#include "AtomicFile.h"
#include "CellTable.h"
#include "FileErrors.h"
#include "FileNames.h"
#include "MemoryWatch.h"
#include "Parallel.h"

namespace {

using R = ApplicantRecord;
constexpr qint64 kRecordLength = R::Size;
// Records converted and written, or read and decoded, at a time, so that the
// file is never held whole beside the table.
constexpr int kPieceRecords = 4096;
// Fewer rows than this per thread are not worth a thread.
constexpr int kMinRowsPerThread = 16384;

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

// What the rows of a range leave in the buffer. Its number fields are the
// last row's, when that row converts (when it does not, the Save fails
// there, before any later range counts). The two text fields' bytes after
// the terminator are what earlier rows put there: each row writes a prefix
// (its text and terminator), so the last rows of the range give the bytes
// from the start of the field up to `known`.
struct TextTails {
    R bytes;
    R last;  // the last row's numbers, when `numbers`
    bool numbers = false;
    size_t knownName = 0, knownAddress = 0;

    static void Take(std::string_view text, size_t offset, size_t width, size_t& known, R& into) {
        if (text.size() >= width || text.size() < known) return;  // too long: that row fails the Save
        std::memcpy(&into.bytes[offset + known], text.data() + known, text.size() - known);
        into.bytes[offset + text.size()] = 0;
        known = text.size() + 1;
    }
    // Scans the range backwards until both fields are known.
    void Scan(const CellTable& table, int first, int end) {
        if (end > first) {
            try {
                RowToRecord(table.Row(end - 1), last);
                numbers = true;
            } catch (const Exception&) {
            }
        }
        for (int row = end - 1; row >= first && (knownName < R::NameWidth || knownAddress < R::AddressWidth); --row) {
            if (row >= 16) table.Prefetch(row - 16);
            CellTable::RowReader cells = table.Row(row);
            Take(cells.Cell(1), R::NameOffset, R::NameWidth, knownName, bytes);
            Take(cells.Next(), R::AddressOffset, R::AddressWidth, knownAddress, bytes);
        }
    }
    void Over(R& state) const {
        if (numbers) {
            std::memcpy(&state.bytes[R::NumberOffset], &last.bytes[R::NumberOffset], R::IntWidth);
            std::memcpy(&state.bytes[R::MathOffset], &last.bytes[R::MathOffset], R::Size - R::MathOffset);
        }
        std::memcpy(&state.bytes[R::NameOffset], &bytes.bytes[R::NameOffset], knownName);
        std::memcpy(&state.bytes[R::AddressOffset], &bytes.bytes[R::AddressOffset], knownAddress);
    }
};

[[noreturn]] void OutOfMemory(const char* what, const QString& fileName) {
    FailOnFile(what, fileName, QStringLiteral("недостаточно памяти; таблица и файлы остались как были"));
}

// Where one thread of an Open packs its rows: straight into blocks that the
// table then keeps, one after another, each row written once.
struct RowPacker {
    std::vector<unsigned char> records = std::vector<unsigned char>(size_t(kPieceRecords) * kRecordLength);
    std::vector<char*> starts = std::vector<char*>(size_t(kPieceRecords));
    std::unique_ptr<char[]> block;
    size_t size = 0, used = 0;

    // Room for `rows` rows, in this block or a new one of `wanted` bytes
    // (or what they need, when more); the block left goes to `table`.
    char* Room(int rows, size_t wanted, CellTable& table, std::mutex& storing) {
        const size_t need = size_t(rows - 1) * MaxPackedRecord + PackedRecordRoom;
        if (size - used < need) {
            std::unique_ptr<char[]> fresh(new char[std::max(need, wanted)]);  // not value-initialised: pages no row reaches stay untouched
            const std::lock_guard lock(storing);
            HandOver(table);
            block = std::move(fresh);
            size = std::max(need, wanted);
        }
        return block.get() + used;
    }
    void HandOver(CellTable& table) {
        if (used > 0) table.KeepBlock(std::move(block), used);
        block.reset();
        size = used = 0;
    }
};

}  // namespace

namespace {

// Making the new file can block for as long as the folder's server takes to
// answer (a network file system, a FUSE mount); it waits on no lock of its
// own. With a progress dialog, it runs on a thread of its own meanwhile, so
// that the dialog appears and its Cancel leaves the thread behind: the new
// file, once made, then goes as a cancelled Save's does.
std::unique_ptr<AtomicFile> MakeFile(const QString& fileName, const FileProgress& progress) {
    if (!progress) return std::make_unique<AtomicFile>(fileName);
    struct Making {
        std::mutex mutex;
        std::condition_variable ready;
        std::unique_ptr<AtomicFile> file;
        std::exception_ptr error;
        bool done = false, abandoned = false;
    };
    const auto making = std::make_shared<Making>();
    std::thread([making, fileName] {
        std::unique_ptr<AtomicFile> file;
        std::exception_ptr error;
        try {
            file = std::make_unique<AtomicFile>(fileName);
        } catch (...) {
            error = std::current_exception();
        }
        const std::lock_guard lock(making->mutex);
        if (making->abandoned) return;  // `file` goes after the lock, its new file with it
        making->file = std::move(file);
        // Handed over whole: the exception is then freed on the thread that
        // reports it, never on this one.
        making->error = std::move(error);
        making->done = true;
        making->ready.notify_one();
    }).detach();
    std::unique_lock lock(making->mutex);
    while (!making->ready.wait_for(lock, std::chrono::milliseconds(20), [&] { return making->done; })) {
        lock.unlock();
        const bool goOn = progress(0, 1);
        lock.lock();
        if (!goOn && !making->done) {
            making->abandoned = true;
            throw ECancelled();
        }
    }
    if (making->error) std::rethrow_exception(std::exchange(making->error, nullptr));
    return std::move(making->file);
}

}  // namespace

QString& CurrentFileName() {
    static QString name;
    return name;
}

void SaveTable(const CellTable& applicants, const QString& fileName, const FileProgress& progress) try {
    assert(applicants.ColCount() == 9);  // a record's nine cells
    const int rowCount = applicants.RowCount();
    const qint64 rows = std::max(0, rowCount - 1);
    const std::unique_ptr<AtomicFile> made = MakeFile(fileName, progress);
    AtomicFile& file = *made;

    // Each thread converts a range of rows, in order, through a record of its
    // own that starts as the current record would at the range's first row.
    const int threads = PartCount(rows, kMinRowsPerThread);
    std::vector<int> first(size_t(threads) + 1);
    for (int k = 0; k <= threads; ++k) first[size_t(k)] = 1 + int(rows * k / threads);
    std::vector<R> state(size_t(threads), CurrentRecord());
    if (threads > 1) {
        std::vector<TextTails> tails(static_cast<size_t>(threads));
        RunParts(threads - 1, [&](int k) { tails[size_t(k)].Scan(applicants, first[size_t(k)], first[size_t(k) + 1]); }, {});
        for (int k = 1; k < threads; ++k) {
            state[size_t(k)] = state[size_t(k) - 1];
            tails[size_t(k) - 1].Over(state[size_t(k)]);
        }
    }

    FirstFailure failure;
    std::atomic<bool> cancelled = false;
    std::atomic<qint64> done = 0;
    const auto convert = [&](int k) {
        // The thread's record on its own stack, put back at the end: the
        // records of the threads lie in one array, where every row's writes
        // would pull the line they share from one core to the other.
        R record = state[size_t(k)];
        std::vector<char> piece(size_t(kPieceRecords) * kRecordLength);
        for (int from = first[size_t(k)], end = first[size_t(k) + 1]; from < end && !cancelled;) {
            const int to = std::min(end, from + kPieceRecords);
            int row = from;
            try {
                for (; row < to; ++row) {
                    if (failure.Before(row)) return;
                    applicants.Prefetch(row + 16);
                    RowToRecord(applicants.Row(row), record);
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
        state[size_t(k)] = record;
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
        RunParts(threads, convert, tick);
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

int OpenTable(CellTable& applicants, const QString& fileName, const FileProgress& progress,
              std::optional<CellTable>* replaced) try {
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
    // Each thread reads a piece of records at a time and packs their rows
    // into blocks of its own, which the table then keeps; a round of pieces
    // is checked (memory, progress) before the round after the next starts.
    const int threads = PartCount(count, kMinRowsPerThread);
    const qint64 perRound = qint64(threads) * kPieceRecords;
    if (const qint64 need = OpenGrowthEstimate(file, count, perRound); room >= 0 && need > room) refuse(need);
    assert(applicants.ColCount() == 9);  // a record's nine cells
    CellTable staging(applicants.ColCount(), int(count) + 1);
    const int pieces = int((count + kPieceRecords - 1) / kPieceRecords);
    std::vector<RowPacker> packers(static_cast<size_t>(threads));
    std::mutex storing;
    R last;
    const auto work = [&](int piece, int k) {
        RowPacker& packer = packers[size_t(k)];
        const qint64 first = qint64(piece) * kPieceRecords;
        const int records = int(std::min<qint64>(kPieceRecords, count - first));
        const size_t bytes = size_t(records) * kRecordLength;
        for (size_t got = 0; got < bytes;) {
            const ssize_t n = pread(file.handle(), packer.records.data() + got, bytes - got, off_t(first * kRecordLength + qint64(got)));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                FailOnFile("прочитать", fileName,
                           n < 0 ? qt_error_string(errno) : QStringLiteral("файл закончился раньше, чем указывает его длина"));
            got += size_t(n);
        }
        // A block of about a thread's share of what is left, up to 16 MB.
        const size_t wanted = size_t(std::min<qint64>(16 << 20, (count - first) / threads * qint64(MaxPackedRecord)));
        char* const start = packer.Room(records, wanted, staging, storing);
        char* to = start;
        for (int i = 0; i < records; ++i) {
            packer.starts[size_t(i)] = to;
            to = PackRecord(packer.records.data() + size_t(i) * kRecordLength, to);
        }
        packer.used += size_t(to - start);
        if (first + records == count) std::memcpy(last.bytes.data(), packer.records.data() + bytes - kRecordLength, kRecordLength);
        const std::lock_guard lock(storing);
        staging.SetRowStarts(int(first) + 1, std::span(packer.starts.data(), size_t(records)), size_t(to - start));
    };
    const auto check = [&](int done) {
        const qint64 records = std::min(count, qint64(done) * kPieceRecords);
        if (!memory.StillFits(count)) refuse(memory.Projected(records, count));
        if (progress && !progress(records, count)) throw ECancelled();
    };
    if (threads == 1) {
        for (int piece = 0; piece < pieces; ++piece) {
            work(piece, 0);
            check(piece + 1);
        }
    } else {
        RunRounds(pieces, threads, work, check);
    }
    for (RowPacker& packer : packers) packer.HandOver(staging);
    // The buffer ends holding the last record, as if each had passed through it.
    if (count > 0) CurrentRecord() = last;
    CellTable old = applicants.ReplaceRowsFrom(1, std::move(staging));
    if (replaced) replaced->emplace(std::move(old));
    return int(count);
} catch (const std::bad_alloc&) {
    OutOfMemory("открыть", fileName);
}
