#include "DataFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <limits>

#include "ApplicantRecord.h"
#include "CellTable.h"
#include "SysUtils.h"

namespace {

constexpr qint64 kRecordLength = ApplicantRecord::Size;
// Records read at a time, so that the file is never held whole beside the table.
constexpr qint64 kChunkRecords = 4096;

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
    QByteArray records;
    records.reserve(qsizetype(std::max(rowCount - 1, 0)) * kRecordLength);
    for (int row = 1; row < rowCount; ++row) {
        RowToRecord(applicants, row);
        records.append(reinterpret_cast<const char*>(CurrentRecord().bytes.data()), kRecordLength);
    }

    QSaveFile file(fileName);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) Fail("создать", fileName, file.errorString());
    // A write cut short by a full disk sets no error; writing the rest gives the reason.
    for (qint64 done = 0; done < records.size();) {
        const qint64 n = file.write(records.constData() + done, records.size() - done);
        if (n <= 0) Fail("записать", fileName, file.errorString());
        done += n;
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
