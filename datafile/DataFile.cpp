#include "DataFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
#endif

#include "ApplicantRecord.h"
#include "CellTable.h"
#include "SysUtils.h"

namespace {

constexpr qint64 kRecordLength = ApplicantRecord::Size;
// Records read at a time, so that the file is never held whole beside the table.
constexpr qint64 kChunkRecords = 4096;

// Save writes this much at a time and asks the system to start putting it
// on disk at once, so that little is left for the final sync when the file
// is complete.
constexpr size_t kWriteChunk = size_t{8} << 20;

void StartWriteBack([[maybe_unused]] int fd, [[maybe_unused]] size_t offset, [[maybe_unused]] size_t length) {
#if defined(__linux__)
    if (fd >= 0) sync_file_range(fd, off_t(offset), off_t(length), SYNC_FILE_RANGE_WRITE);
#endif
}

// The record buffer of a large table is touched once, page by page: large
// pages make that a few hundred faults instead of tens of thousands.
void AdviseLargePages([[maybe_unused]] void* at, [[maybe_unused]] size_t size) {
#if defined(__linux__)
    constexpr uintptr_t kLarge = uintptr_t{2} << 20;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(at) + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(at) + size) & ~(kLarge - 1);
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#endif
}

[[noreturn]] void Fail(const char* what, const QString& fileName, const QString& reason) {
    throw EInOutError(QStringLiteral("Не удалось %1 файл «%2»: %3")
                          .arg(QString::fromUtf8(what), fileName, reason)
                          .toStdString());
}

}  // namespace

QString& CurrentFileName() {
    static QString name;
    return name;
}

void SaveTable(const CellTable& applicants, const QString& fileName) {
    const int rowCount = applicants.RowCount();
    const size_t size = size_t(std::max(rowCount - 1, 0)) * kRecordLength;
    // Every row is converted before the file is touched. The buffer is not
    // value-initialised: each byte of it is written once, by its record.
    const std::unique_ptr<char[]> records(new char[size]);
    AdviseLargePages(records.get(), size);
    for (int row = 1; row < rowCount; ++row) {
        RowToRecord(applicants, row);
        std::memcpy(records.get() + size_t(row - 1) * kRecordLength, CurrentRecord().bytes.data(), kRecordLength);
    }

    QSaveFile file(fileName);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) Fail("создать", fileName, file.errorString());
    for (size_t done = 0; done < size;) {
        // A write cut short by a full disk sets no error; writing the rest gives the reason.
        const qint64 n = file.write(records.get() + done, qint64(std::min(size - done, kWriteChunk)));
        if (n <= 0) Fail("записать", fileName, file.errorString());
        StartWriteBack(file.handle(), done, size_t(n));
        done += size_t(n);
    }
    if (!file.commit()) Fail("записать", fileName, file.errorString());
}

int OpenTable(CellTable& applicants, const QString& fileName) {
    // A FIFO or a device has no length, and opening a FIFO waits for a writer.
    if (const QFileInfo info(fileName); info.exists() && !info.isFile() && !info.isDir())
        Fail("открыть", fileName, QStringLiteral("это не обычный файл"));
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) Fail("открыть", fileName, file.errorString());
    const qint64 count = file.size() / kRecordLength;
    if (count >= std::numeric_limits<int>::max())
        Fail("прочитать", fileName, QStringLiteral("в файле больше записей, чем вмещает таблица"));

    const ApplicantRecord before = CurrentRecord();
    CellTable staging(applicants.ColCount(), int(count) + 1);
    QByteArray chunk(std::min(count, kChunkRecords) * kRecordLength, Qt::Uninitialized);
    for (qint64 done = 0; done < count;) {
        const qint64 records = std::min(count - done, kChunkRecords);
        const qint64 got = file.read(chunk.data(), records * kRecordLength);
        if (got != records * kRecordLength) {
            CurrentRecord() = before;  // a failed Open leaves the buffer as it was, too
            Fail("прочитать", fileName,
                 got < 0 ? file.errorString() : QStringLiteral("файл закончился раньше, чем указывает его длина"));
        }
        for (qint64 i = 0; i < records; ++i) {
            std::memcpy(CurrentRecord().bytes.data(), chunk.constData() + i * kRecordLength, kRecordLength);
            RecordToRow(staging, int(done + i) + 1);
        }
        done += records;
    }
    applicants.ReplaceRowsFrom(1, std::move(staging));
    return int(count);
}
