#include "DataFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__linux__)
#include <fcntl.h>
#endif

#include "ApplicantRecord.h"
#include "CellTable.h"
#include "SysUtils.h"

namespace {

constexpr qint64 kRecordLength = ApplicantRecord::Size;
// Records read or written at a time, so that the file is never held whole
// beside the table.
constexpr qint64 kChunkRecords = 4096;

// Save asks the system to start putting each piece it wrote on disk at
// once, so that little is left for the final sync when the file is complete.
void StartWriteBack([[maybe_unused]] int fd, [[maybe_unused]] qint64 offset, [[maybe_unused]] qint64 length) {
#if defined(__linux__)
    if (fd >= 0) sync_file_range(fd, off_t(offset), off_t(length), SYNC_FILE_RANGE_WRITE);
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
    // Every row is converted before the file is touched, so that a row that
    // does not convert leaves it alone; then each is converted once more,
    // from the same state of the record buffer, into a small buffer that is
    // written out: the same bytes, without a second copy of a large table in
    // memory.
    const ApplicantRecord before = CurrentRecord();
    for (int row = 1; row < rowCount; ++row) {
        applicants.Prefetch(row + 16);
        RowToRecord(applicants, row);
    }
    CurrentRecord() = before;

    QSaveFile file(fileName);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) Fail("создать", fileName, file.errorString());
    std::vector<char> chunk(size_t(kChunkRecords) * kRecordLength);
    qint64 offset = 0;
    for (int first = 1; first < rowCount; first += int(kChunkRecords)) {
        const int end = int(std::min<qint64>(rowCount, first + kChunkRecords));
        for (int row = first; row < end; ++row) {
            applicants.Prefetch(row + 16);
            RowToRecord(applicants, row);
            std::memcpy(chunk.data() + size_t(row - first) * kRecordLength, CurrentRecord().bytes.data(), kRecordLength);
        }
        const qint64 size = qint64(end - first) * kRecordLength;
        for (qint64 done = 0; done < size;) {
            // A write cut short by a full disk sets no error; writing the rest gives the reason.
            const qint64 n = file.write(chunk.data() + done, size - done);
            if (n <= 0) Fail("записать", fileName, file.errorString());
            done += n;
        }
        StartWriteBack(file.handle(), offset, size);
        offset += size;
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
