/*
 * Saves a copy of the table in a private folder and finds copies whose program has ended.
 * RecoveryKeeper takes requests under mutex_ and a thread of its own carries them out one at a
 * time; WriteNow writes on the caller's thread once that thread is idle. A keeper names its files
 * by a random id and locks the .lock file beside its copy, so FindOrphanCopies knows an abandoned
 * copy by getting that lock. The format is a magic, little-endian numbers, length-prefixed texts
 * and a closing CRC-32; WriteRecoveryCopy and ReadRecoveryCopy must keep the same order.
 */
#include "Recovery.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "AtomicFile.h"
#include "FileErrors.h"
#include "FileNames.h"
#include "RegisterBase.h"
#include "SysUtils.h"

namespace {

constexpr char kMagic[16] = {'K', 'V', 'O', 'R', 'L', 'I', 'N', '-', 'R', 'E', 'C', 'O', 'V', 'E', 'R', 'Y'};
// Version 2 adds, after the cells, which register rows the rows were read
// as; a table that was never read from a register is written as version 1.
constexpr uint32_t kFormatVersion = 1;
constexpr uint32_t kRegisterVersion = 2;
constexpr size_t kFixedHeader = 16 + 4 + 8 + 4 * 4;  // up to the program version's length
constexpr size_t kChunk = size_t{4} << 20;

QByteArray Bytes(const QString& path) { return FileNameBytes(path); }

// Does not wait: false at once when the lock is held elsewhere. An open-file-description lock
// belongs to this open of the file, so a second open conflicts even within one process, and
// closing another descriptor does not drop it.
bool Lock(int fd) {
    // The zeroed fields matter: start and length 0 cover the whole file, and l_pid must be 0 for
    // this kind of lock.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// The folder and the ones above it that are missing, each of mode 0700.
bool MakeFolders(const QByteArray& path) {
    struct stat st;
    if (stat(path.constData(), &st) == 0) return S_ISDIR(st.st_mode);
    const qsizetype slash = path.lastIndexOf('/');
    if (slash > 0 && !MakeFolders(path.left(slash))) return false;
    // EEXIST counts as success, since another process may have made the folder after the stat
    // above.
    return mkdir(path.constData(), 0700) == 0 || errno == EEXIST;
}

// Lengths as in LEB128: seven bits a byte, the lowest first; one byte below 128.
char* PutLength(char* to, uint64_t n) {
    // 300 becomes AC 02: the low seven bits, 2C, with the high bit set for "more follows", then
    // 300 >> 7 = 2.
    while (n >= 0x80) {
        *to++ = char((n & 0x7F) | 0x80);
        n >>= 7;
    }
    *to++ = char(n);
    return to;
}
// Shifts fix the byte order whatever the machine's own. The returned end lets calls be nested, the
// innermost being written first.
char* Put32(char* to, uint32_t n) {
    for (int i = 0; i < 4; ++i) *to++ = char(n >> (8 * i));
    return to;
}
char* Put64(char* to, uint64_t n) {
    for (int i = 0; i < 8; ++i) *to++ = char(n >> (8 * i));
    return to;
}

// Reads a copy's bytes, refusing what runs past their end.
class Reader {
public:
    Reader(const char* data, size_t size) : at_(data), end_(data + size) {}
    uint64_t Fixed(int bytes) {
        Need(size_t(bytes));
        uint64_t n = 0;
        for (int i = 0; i < bytes; ++i) n |= uint64_t(uchar(at_[i])) << (8 * i);
        at_ += bytes;
        return n;
    }
    // At most ten bytes (shifts 0 to 63) are read; if the tenth still says that more follows, the
    // copy is refused. AC 02 gives 0x2C + (2 << 7) = 300.
    uint64_t Length() {
        uint64_t n = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            Need(1);
            const uchar b = uchar(*at_++);
            n |= uint64_t(b & 0x7F) << shift;
            if (b < 0x80) return n;
        }
        Fail("неверная длина текста");
    }
    // The view points into the bytes given to the constructor and is valid only as long as they
    // are.
    std::string_view Text(uint64_t n) {
        Need(n);
        const std::string_view text(at_, size_t(n));
        at_ += n;
        return text;
    }
    bool AtEnd() const { return at_ == end_; }
    [[noreturn]] static void Fail(const char* why) { throw EInOutError(why); }

private:
    void Need(uint64_t n) const {
        // Compares with what is left instead of moving at_ first, so a huge length from a damaged
        // file cannot carry the pointer past the end.
        if (n > uint64_t(end_ - at_)) Fail("файл обрывается");
    }
    const char* at_;
    const char* end_;
};

}  // namespace

// Empty when neither variable gives a folder; Prepare turns that into an error text.
QString RecoveryFolder() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!state.startsWith(QLatin1Char('/'))) {  // a relative one is to be ignored
        const QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty()) return {};
        state = home + QStringLiteral("/.local/state");
    }
    return state + QStringLiteral("/kvorlin/recovery");
}

// With `given`, the cells and keys come from that table and copy.table is not looked at; the other
// fields still come from `copy`.
void WriteRecoveryCopy(const QString& path, const RecoveryCopy& copy, const CellTable* given) {
    const CellTable& table = given ? *given : copy.table;
    AtomicFile file(path);
    std::vector<char> buffer(kChunk + 64);
    char* to = buffer.data();
    off_t offset = 0;
    uLong crc = crc32(0, nullptr, 0);
    // The checksum takes the bytes in the order they go to the file, so each write must update crc
    // and offset together, as here.
    const auto flush = [&] {
        const size_t n = size_t(to - buffer.data());
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), uInt(n));
        file.Write(buffer.data(), n, offset);
        offset += off_t(n);
        to = buffer.data();
    };
    // Texts longer than the buffer's room go straight to the file.
    const auto put = [&](std::string_view text) {
        if (size_t(buffer.data() + kChunk - to) < text.size() + 10) flush();
        to = PutLength(to, text.size());
        if (text.size() > kChunk) {
            // The text's length is still in the buffer and has to reach the file and the checksum
            // before the text itself.
            flush();
            crc = crc32(crc, reinterpret_cast<const Bytef*>(text.data()), uInt(text.size()));
            file.Write(text.data(), text.size(), offset);
            offset += off_t(text.size());
            return;
        }
        if (!text.empty()) std::memcpy(to, text.data(), text.size());  // an empty view may hold no pointer
        to += text.size();
    };
    // The only owner of a table's keys is a register's base.
    const auto base = std::static_pointer_cast<const RegisterBase>(table.KeyOwner());
    // One value serves as the stored count, the loop's end and the limit on row keys, so the file
    // cannot name a register row that it does not hold.
    const uint32_t keys = base ? base->session->KeyCount() : 0;
    std::memcpy(to, kMagic, 16);
    to = Put32(to + 16, base ? kRegisterVersion : kFormatVersion);
    to = Put64(to, uint64_t(copy.timeMs));
    to = Put32(to, uint32_t(copy.col));
    to = Put32(to, uint32_t(copy.row));
    to = Put32(to, uint32_t(table.ColCount()));
    to = Put32(to, uint32_t(table.RowCount()));
    put(copy.version.toStdString());
    put(std::string_view(copy.fileName.constData(), size_t(copy.fileName.size())));
    std::vector<std::string_view> cells(size_t(table.ColCount()));
    for (int r = 0; r < table.RowCount(); ++r) {
        table.RowCells(r, cells);
        for (const std::string_view cell : cells) put(cell);
    }
    if (base) {
        put(base->session->Source());
        const auto room = [&](size_t n) {
            if (size_t(buffer.data() + kChunk - to) < n) flush();
        };
        room(8);
        to = Put64(to, keys);
        // Keys start at 1, which leaves 0 for a table row that refers to no register row.
        for (uint32_t key = 1; key <= keys; ++key) {
            const RegisterKnown row = base->Of(key);
            room(32);
            // Written as id, version, fields, order: 32 bytes a row, the size by which
            // ReadRecoveryCopy checks the count.
            to = Put64(Put64(Put64(Put64(to, uint64_t(row.id)), uint64_t(row.version)), row.fields), uint64_t(row.order));
        }
        for (int r = 0; r < table.RowCount(); ++r) {
            room(4);
            to = Put32(to, table.Key(r) <= keys ? table.Key(r) : 0);
        }
    }
    // The last bytes must pass through flush before crc is final; the checksum itself is not part
    // of what it covers.
    flush();
    char end[4];
    Put32(end, uint32_t(crc));
    file.Write(end, 4, offset);
    file.Commit();
}

RecoveryCopy ReadRecoveryCopy(const QString& path) {
    const QByteArray name = Bytes(path);
    const int fd = open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) FailOnFile("прочитать", path, ErrorText(errno));
    struct stat st;
    if (fstat(fd, &st) != 0) {
        // Kept before close, which may change errno.
        const int error = errno;
        close(fd);
        FailOnFile("прочитать", path, ErrorText(error));
    }
    const size_t size = size_t(st.st_size);
    // Also keeps an empty file from mmap, which refuses a length of 0, and makes the fixed offsets
    // used below valid.
    if (size < kFixedHeader + 4) {
        close(fd);
        Reader::Fail("файл короче заголовка");
    }
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    const int error = errno;
    // The mapping outlives the descriptor.
    close(fd);
    if (mapped == MAP_FAILED) FailOnFile("прочитать", path, ErrorText(error));
    // Unmaps on every way out, the exceptions thrown by Reader included.
    struct Unmap {
        void* p;
        size_t n;
        ~Unmap() { munmap(p, n); }
    } unmap{mapped, size};
    const char* data = static_cast<const char*>(mapped);
    // Looked at before the checksum, so that a foreign file is reported as such and not as a
    // damaged copy.
    if (std::memcmp(data, kMagic, 16) != 0) Reader::Fail("это не копия таблицы Кворлина");
    Reader check(data + size - 4, 4);
    const uint32_t stored = uint32_t(check.Fixed(4));
    uLong crc = crc32(0, nullptr, 0);
    // Goes in pieces because crc32 takes its length as an unsigned int, which a large file could
    // exceed.
    for (size_t at = 0; at < size - 4; at += kChunk)
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data + at), uInt(std::min(kChunk, size - 4 - at)));
    if (uint32_t(crc) != stored) Reader::Fail("контрольная сумма не сходится");

    Reader in(data + 16, size - 16 - 4);
    const uint64_t format = in.Fixed(4);
    if (format != kFormatVersion && format != kRegisterVersion) Reader::Fail("неизвестная версия формата");
    RecoveryCopy copy;
    copy.timeMs = qint64(in.Fixed(8));
    copy.col = int(in.Fixed(4));
    copy.row = int(in.Fixed(4));
    const uint64_t cols = in.Fixed(4), rows = in.Fixed(4);
    // Row 0 and column 0 are not valid positions for the cursor, hence the lower limits of 1. A
    // stored row above INT32_MAX turns negative in the cast and is refused by the same test.
    if (cols != 9 || rows < 2 || rows > uint64_t(INT32_MAX) || copy.row < 1 || copy.row >= int(rows) || copy.col < 1 ||
        copy.col >= int(cols))
        Reader::Fail("неверный размер таблицы");
    const std::string_view version = in.Text(in.Length());
    copy.version = QString::fromUtf8(version.data(), qsizetype(version.size()));
    const std::string_view fileName = in.Text(in.Length());
    copy.fileName = QByteArray(fileName.data(), qsizetype(fileName.size()));
    // Each cell takes at least its length byte: a row count beyond that is not believed.
    if (rows * cols > size) Reader::Fail("файл обрывается");
    copy.table = CellTable(int(cols), int(rows));
    std::vector<std::string_view> cells(cols);
    for (int r = 0; r < int(rows); ++r) {
        for (auto& cell : cells) cell = in.Text(in.Length());
        copy.table.SetRow(r, cells);
    }
    if (format == kRegisterVersion) {
        std::string source(in.Text(in.Length()));
        const uint64_t count = in.Fixed(8);
        // Checked before rows is resized, so a false count cannot ask for more memory than the
        // file's size accounts for.
        if (count > size / 32) Reader::Fail("файл обрывается");
        auto base = std::make_shared<RegisterBase>();
        base->session = std::make_shared<RegisterSession>(std::move(source), uint32_t(count));
        base->rows.resize(size_t(count));
        // A braced list is evaluated from left to right, which keeps the reads in file order;
        // function arguments would not promise that.
        for (RegisterKnown& row : base->rows)
            row = {int64_t(in.Fixed(8)), int64_t(in.Fixed(8)), in.Fixed(8), int64_t(in.Fixed(8))};
        std::vector<uint32_t> keys(rows);
        for (uint32_t& key : keys)
            if ((key = uint32_t(in.Fixed(4))) > count) Reader::Fail("строка ссылается на строку реестра, которой нет");
        copy.table.SetKeys(std::move(keys), std::move(base));
    }
    // Leftover bytes mean that the reader and the file disagree on the layout, even with a correct
    // checksum.
    if (!in.AtEnd()) Reader::Fail("лишние байты после таблицы");
    return copy;
}

OrphanCopy::OrphanCopy(OrphanCopy&& other) noexcept
    : path_(std::move(other.path_)), lockFd_(other.lockFd_), lockPath_(std::move(other.lockPath_)) {
    // -1 marks an object without a lock, so its destructor leaves the files alone.
    other.lockFd_ = -1;
}

OrphanCopy& OrphanCopy::operator=(OrphanCopy&& other) noexcept {
    // Swapping hands this object's former lock to `other`, whose destructor then releases it.
    std::swap(path_, other.path_);
    std::swap(lockFd_, other.lockFd_);
    std::swap(lockPath_, other.lockPath_);
    return *this;
}

// Gives up the lock, not the copy: a copy still under its .copy or .declined name can be found
// again by a later FindOrphanCopies, which creates the lock file anew.
OrphanCopy::~OrphanCopy() {
    if (lockFd_ < 0) return;
    // What its program's killed writes left beside it, which only a write
    // of the same name would otherwise remove.
    try {
        // ".lock" has five characters: "1f.lock" becomes "1f.copy".
        AtomicFile sweep(lockPath_.left(lockPath_.size() - 5) + QStringLiteral(".copy"));
    } catch (const Exception&) {
    }
    unlink(Bytes(lockPath_).constData());  // still ours: nobody else can lock it meanwhile
    close(lockFd_);
}

// Takes two refusals to delete: the first renames "1f.copy" to "1f.declined", which
// FindOrphanCopies still lists, and the next removes it. If the rename fails, path_ keeps the old
// name.
void OrphanCopy::Decline() {
    const QByteArray from = Bytes(path_);
    if (Declined()) {
        unlink(from.constData());
        return;
    }
    QString to = path_;
    to.replace(to.size() - 5, 5, QStringLiteral(".declined"));
    if (rename(from.constData(), Bytes(to).constData()) == 0) path_ = to;
}

// FindOrphanCopies does not look for .damaged, so the file stays on disk without being offered
// again. Returns where the file is now, which is the old path if the rename failed.
QString OrphanCopy::SetAsideDamaged() {
    QString to = path_.left(path_.lastIndexOf(QLatin1Char('.'))) + QStringLiteral(".damaged");
    if (rename(Bytes(path_).constData(), Bytes(to).constData()) != 0) return path_;
    path_ = to;
    return to;
}

// Deletes without looking at the size; the caller must know that the copy is empty, as Prepare
// first makes it.
void OrphanCopy::RemoveEmpty() { unlink(Bytes(path_).constData()); }

// Returns the copies newest first, each already locked, so no other process can take the same one
// while its OrphanCopy lives.
std::vector<OrphanCopy> FindOrphanCopies(const QString& folder) {
    std::vector<std::pair<qint64, OrphanCopy>> found;
    const QByteArray base = Bytes(folder);
    DIR* dir = opendir(base.constData());
    if (!dir) return {};
    while (const dirent* entry = readdir(dir)) {
        const QString name = FileNameFromBytes(entry->d_name);
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot <= 0 || (name.mid(dot) != QLatin1String(".copy") && name.mid(dot) != QLatin1String(".declined")))
            continue;
        const QString path = folder + QLatin1Char('/') + name;
        const QString lockPath = folder + QLatin1Char('/') + name.left(dot) + QStringLiteral(".lock");
        struct stat st;
        // lstat does not follow links, so a symbolic link is passed over like any other entry that
        // is not a regular file of this user.
        if (lstat(Bytes(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
        // O_CREAT because ~OrphanCopy removes the lock file even where the copy stays.
        const int fd = open(Bytes(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) continue;
        struct stat held, named;
        // The lock counts only on the file that still has that name: another
        // start may have just removed it.
        if (!Lock(fd) || fstat(fd, &held) != 0 || stat(Bytes(lockPath).constData(), &named) != 0 ||
            held.st_ino != named.st_ino || held.st_dev != named.st_dev || access(Bytes(path).constData(), F_OK) != 0) {
            close(fd);
            continue;
        }
        // The key is the modification time in nanoseconds, and the OrphanCopy now owns fd.
        found.emplace_back(qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, OrphanCopy(path, fd, lockPath));
    }
    closedir(dir);
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<OrphanCopy> copies;
    for (auto& [time, copy] : found) copies.push_back(std::move(copy));
    return copies;
}

// Creates nothing on disk; Prepare does that at the first write or Adopt. The thread starts last,
// when the paths it uses are set.
RecoveryKeeper::RecoveryKeeper(QString folder) : folder_(std::move(folder)) {
    id_ = QString::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, QLatin1Char('0'));
    copyPath_ = folder_ + QLatin1Char('/') + id_ + QStringLiteral(".copy");
    lockPath_ = folder_ + QLatin1Char('/') + id_ + QStringLiteral(".lock");
    thread_ = std::thread([this] { Run(); });
}

RecoveryKeeper::~RecoveryKeeper() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    // Closing drops the lock but leaves both files, so a copy not removed before counts as
    // abandoned from here on.
    if (lockFd_ >= 0) close(lockFd_);
}

// An empty result means success, a text is the error. Later calls return at once while the lock is
// held. It touches lockFd_, so it runs either on the keeper's thread or after Wait.
std::optional<QString> RecoveryKeeper::Prepare() {
    if (lockFd_ >= 0) return {};
    if (folder_.isEmpty()) return QStringLiteral("не задана ни переменная XDG_STATE_HOME, ни HOME");
    const QByteArray folder = Bytes(folder_);
    if (!MakeFolders(folder)) return QStringLiteral("не удалось создать папку «%1»: %2").arg(ShownFileName(folder_), ErrorText(errno));
    // mkdir sets the mode only of folders it makes; one that was already there is narrowed here.
    chmod(folder.constData(), 0700);
    const int fd = open(Bytes(lockPath_).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return QStringLiteral("не удалось создать файл «%1»: %2").arg(ShownFileName(lockPath_), ErrorText(errno));
    Lock(fd);
    lockFd_ = fd;
    // An empty copy of mode 0600, whose mode every copy written over it keeps.
    const int copy = open(Bytes(copyPath_).constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (copy >= 0) close(copy);
    return {};
}

void RecoveryKeeper::DoWrite(const RecoveryCopy& copy, const CellTable* table) {
    if (auto error = Prepare()) throw EInOutError(error->toStdString());
    WriteRecoveryCopy(copyPath_, copy, table);
}

void RecoveryKeeper::DoRemove() {
    // Without the lock, no copy has been prepared by this keeper and there is nothing to remove.
    if (lockFd_ >= 0) unlink(Bytes(copyPath_).constData());
}

void RecoveryKeeper::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || pending_ || removePending_ || spareWanted_ > 0; });
        // Comes before any work, so a request still pending is dropped; call Wait first if it has
        // to be carried out.
        if (stop_) return;
        // Spare rows are made only when no write or removal is waiting.
        if (!pending_ && !removePending_) {
            const int rows = spareWanted_, cols = spareCols_;
            // Cleared before unlocking, so that a request arriving during the allocation is seen
            // as a new one.
            spareWanted_ = 0;
            lock.unlock();
            // Empty rows: ShareAllRowsFrom keeps the array they lie in.
            CellTable spare(cols, rows);
            lock.lock();
            spare_ = std::move(spare);
            spareRows_ = rows;
            if (spareWanted_ == 0) idle_.notify_all();
            continue;
        }
        busy_ = true;
        std::optional<RecoveryCopy> copy = std::move(pending_);
        // A moved-from optional still holds a value; without the reset the loop would write the
        // emptied copy again.
        pending_.reset();
        const bool remove = removePending_ && !copy;
        removePending_ = false;
        // The disk work runs without the mutex, so Write and Remove do not wait for it; busy_
        // tells Wait that it is under way.
        lock.unlock();
        std::optional<QString> error;
        try {
            if (copy)
                DoWrite(*copy);
            else if (remove)
                DoRemove();
        } catch (const Exception& e) {
            error = QString::fromStdString(e.Message());
        } catch (const std::exception& e) {
            error = QString::fromLocal8Bit(e.what());
        }
        lock.lock();
        if (copy) {
            error_ = error;
            // Kept for Collect, so that the thread which calls it frees the table.
            written_.push_back(std::move(*copy));
        }
        busy_ = false;
        if (!pending_ && !removePending_) idle_.notify_all();
    }
}

void RecoveryKeeper::Write(RecoveryCopy&& copy) {
    {
        std::lock_guard lock(mutex_);
        // Replaces a copy not yet started, so with quick calls only the latest reaches the disk.
        // Write and Remove each cancel the other's pending request.
        pending_ = std::move(copy);
        removePending_ = false;
    }
    wake_.notify_all();
}

void RecoveryKeeper::Remove() {
    std::optional<CellTable> spare;  // not needed while the table is saved
    {
        std::lock_guard lock(mutex_);
        // Swapped out so that the rows are freed after the mutex is released.
        spare.swap(spare_);
        pending_.reset();
        removePending_ = true;
        error_.reset();
    }
    wake_.notify_all();
}

// Blocks until writes, removals and wanted spare rows are done, then returns the error of the last
// write, if any.
std::optional<QString> RecoveryKeeper::Wait() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !busy_ && !pending_ && !removePending_ && spareWanted_ == 0; });
    return error_;
}

std::optional<QString> RecoveryKeeper::WriteNow(const RecoveryCopy& copy, const CellTable& table) {
    // The keeper's thread must be done with the same file first; holding the mutex afterwards
    // keeps it from starting another write.
    Wait();
    std::lock_guard lock(mutex_);
    try {
        DoWrite(copy, &table);
        error_.reset();
    } catch (const Exception& e) {
        error_ = QString::fromStdString(e.Message());
    }
    return error_;
}

bool RecoveryKeeper::Collect() {
    // Declared before the lock, so it is destroyed after it: the written tables are freed without
    // holding up the keeper's thread.
    std::vector<RecoveryCopy> written;
    std::lock_guard lock(mutex_);
    written.swap(written_);
    return !busy_ && !pending_;
}

void RecoveryKeeper::PrepareRows(int colCount, int rows) {
    {
        std::lock_guard lock(mutex_);
        if ((spare_ && spareRows_ >= rows && spareCols_ == colCount) || spareWanted_ >= rows) return;
        spareWanted_ = rows;
        spareCols_ = colCount;
    }
    wake_.notify_all();
}

// Does not wait for rows still being made: without a spare of this width the caller gets a table
// of no rows.
CellTable RecoveryKeeper::TakeRows(int colCount) {
    std::optional<CellTable> spare;
    {
        std::lock_guard lock(mutex_);
        if (spare_ && spareCols_ == colCount) spare.swap(spare_);
        spare_.reset();
    }
    return spare ? std::move(*spare) : CellTable(colCount, 0);
}

void RecoveryKeeper::Release() {
    Wait();
    std::lock_guard lock(mutex_);
    if (lockFd_ < 0) return;
    // Removed while still locked, as in ~OrphanCopy. The copy itself is not touched; Remove is
    // what deletes it.
    unlink(Bytes(lockPath_).constData());
    close(lockFd_);
    lockFd_ = -1;
}

bool RecoveryKeeper::Adopt(OrphanCopy& orphan) {
    Wait();
    std::lock_guard lock(mutex_);
    // Our own lock has to be held before the copy takes our name, or another start could take it
    // for abandoned. The rename then replaces the empty copy made by Prepare.
    if (Prepare()) return false;
    return rename(Bytes(orphan.Path()).constData(), Bytes(copyPath_).constData()) == 0;
}
