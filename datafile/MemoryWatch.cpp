#include "MemoryWatch.h"

#include <QFile>

#include <algorithm>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include "ApplicantRecord.h"

namespace {

using R = ApplicantRecord;

// What a row costs beside its texts: a length byte per cell and a pointer
// in the table; and, once the table is shown, about 8 bytes in the grid
// (measured by bench/OpenEstimateBench.cpp at 10^6 and 3.5 x 10^6 rows).
constexpr qint64 kTableBytesPerRow = 9 + 8;
constexpr qint64 kGridBytesPerRow = 8;
// A piece being decoded keeps, per record, its bytes read and where each of
// its nine cells ends; two rounds are held at once.
constexpr qint64 kRoundBytesPerRecord = 2 * (R::Size + 9 * qint64(sizeof(size_t)));
// What the process may still take once the table is read: putting it in
// place of the one shown, the grid's first paint.
constexpr qint64 kAfterRead = 2 << 20;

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
// cgroup above it: the v1 memory controller or cgroup v2, found wherever
// /proc/self/mountinfo says it is mounted (a container may show a
// hierarchy from a cgroup below its root).
qint64 CgroupRoom() {
    QByteArray v1, v2;  // the process's cgroup in each
    for (const QByteArray& line : ReadSmallFile(QStringLiteral("/proc/self/cgroup")).split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() < 3) continue;
        if (fields[0] == "0" && fields[1].isEmpty()) v2 = fields[2];
        else if (fields[1].split(',').contains("memory")) v1 = fields[2];
    }
    QString dir, top, limitFile, usageFile;
    for (const QByteArray& line : ReadSmallFile(QStringLiteral("/proc/self/mountinfo")).split('\n')) {
        // ID PARENT DEVICE ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
        const QList<QByteArray> f = line.split(' ');
        const qsizetype dash = f.indexOf("-");
        if (dash < 6 || dash + 3 >= f.size()) continue;
        const bool isV1 = f[dash + 1] == "cgroup" && f[dash + 3].split(',').contains("memory") && !v1.isEmpty();
        const bool isV2 = f[dash + 1] == "cgroup2" && v1.isEmpty() && !v2.isEmpty();
        const QByteArray& path = isV1 ? v1 : v2;
        const QByteArray root = f[3] == "/" ? QByteArray() : f[3];
        if (!(isV1 || isV2) || !(path.startsWith(root + '/') || path == root || root.isEmpty())) continue;
        // A mount that another one hides, or a v2 hierarchy without the controller, is passed over.
        top = QString::fromUtf8(f[4]);
        if (isV1 ? !QFile::exists(top + QStringLiteral("/memory.limit_in_bytes"))
                 : !ReadSmallFile(top + QStringLiteral("/cgroup.controllers")).split(' ').contains("memory"))
            continue;
        const QByteArray below = path.mid(root.size());
        dir = top + QString::fromUtf8(below == "/" ? QByteArray() : below);
        limitFile = isV1 ? QStringLiteral("/memory.limit_in_bytes") : QStringLiteral("/memory.max");
        usageFile = isV1 ? QStringLiteral("/memory.usage_in_bytes") : QStringLiteral("/memory.current");
        break;
    }
    if (dir.isEmpty()) return -1;
    qint64 room = -1;
    for (;;) {
        const qint64 max = ReadNumber(ReadSmallFile(dir + limitFile));  // "max": no limit, -1
        const qint64 current = ReadNumber(ReadSmallFile(dir + usageFile));
        if (max >= 0 && current >= 0) room = room < 0 ? std::max<qint64>(0, max - current) : std::min(room, max - current);
        if (dir.size() <= top.size()) break;
        dir.truncate(std::max(top.size(), dir.lastIndexOf('/')));
    }
    return room;
}

qint64 AddressSpaceRoom(qint64 size) {
    rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
    return std::max<qint64>(0, qint64(limit.rlim_cur) - size);
}

// The process's address space and resident anonymous memory, in bytes.
struct Size {
    qint64 address = 0, resident = 0;
    static Size Now() {
        const QList<QByteArray> pages = ReadSmallFile(QStringLiteral("/proc/self/statm")).split(' ');
        if (pages.size() < 3) return {};
        const qint64 page = sysconf(_SC_PAGESIZE);
        // resident - shared: the pages no file backs.
        return {ReadNumber(pages[0]) * page, (ReadNumber(pages[1]) - ReadNumber(pages[2])) * page};
    }
};

qint64 Least(qint64 a, qint64 b) { return a < 0 ? b : b < 0 ? a : std::min(a, b); }

}  // namespace

qint64 OpenGrowthEstimate(QFile& file, qint64 count, qint64 perRound) {
    constexpr qint64 kSamples = 256;
    std::string texts;
    size_t ends[9];
    qint64 total = 0, taken = 0;
    for (qint64 i = 0; i < std::min(count, kSamples); ++i) {
        R r;
        const qint64 at = count <= kSamples ? i : i * (count - 1) / (kSamples - 1);
        if (!file.seek(at * R::Size) || file.read(reinterpret_cast<char*>(r.bytes.data()), R::Size) != R::Size) break;
        texts.clear();
        AppendRecordTexts(r, texts, ends);
        total += qint64(texts.size());
        ++taken;
    }
    file.seek(0);
    const qint64 textsPerRow = taken == 0 ? 0 : total / taken;
    const qint64 round = std::min(count, perRound) * (kRoundBytesPerRecord + 2 * textsPerRow);
    // A sixteenth more texts than the sample holds, for the rows between its records.
    return count * (textsPerRow + textsPerRow / 16 + kTableBytesPerRow + kGridBytesPerRow) + round + kAfterRead;
}

MemoryWatch::MemoryWatch() {
    const Size now = Size::Now();
    resident0_ = now.resident, address0_ = now.address;
    residentRoom_ = Least(ProcKilobytes(ReadSmallFile(QStringLiteral("/proc/meminfo")), "MemAvailable"), CgroupRoom());
    addressRoom_ = AddressSpaceRoom(now.address);
    room_ = Least(residentRoom_, addressRoom_);
}

bool MemoryWatch::StillFits(qint64 count) {
    const Size now = Size::Now();
    const qint64 resident = now.resident - resident0_, address = now.address - address0_;
    // The next round grows about as much as this one; twice that, for a
    // margin. The address space grows in steps (the table's blocks, up to
    // 16 MB each), so there it is the largest step so far.
    const qint64 residentStep = std::max<qint64>(0, resident - grown_);
    addressStep_ = std::max(addressStep_, address - address_);
    grown_ = resident, address_ = address;
    const qint64 shown = count * kGridBytesPerRow + kAfterRead;
    if (residentRoom_ >= 0 && resident + 2 * residentStep + shown > residentRoom_) return false;
    return addressRoom_ < 0 || address + 2 * addressStep_ + shown <= addressRoom_;
}

qint64 MemoryWatch::Projected(qint64 done, qint64 count) const {
    return done <= 0 ? grown_ : grown_ * count / done + count * kGridBytesPerRow + kAfterRead;
}
