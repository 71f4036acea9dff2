#include "AtomicFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "SysUtils.h"

namespace {

// A file-size limit must give EFBIG and a message, not end the program.
void IgnoreFileSizeSignal() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGXFSZ, SIG_IGN); });
}

// An unnamed file is linked through its /proc entry, which needs no
// privilege; without /proc the temporary file is named from the start.
bool CanLinkUnnamedFiles() {
    static const bool can = access("/proc/self/fd", X_OK) == 0;
    return can;
}

QString Folder(const QByteArray& folder) { return QFile::decodeName(folder); }

// The names of the extended attributes of `path` or `fd`, empty when it has
// none or the file system keeps none.
std::vector<std::string> AttributeNames(const char* path, int fd) {
    std::vector<char> list;
    for (;;) {
        const ssize_t size = path ? llistxattr(path, nullptr, 0) : flistxattr(fd, nullptr, 0);
        if (size <= 0) return {};
        list.resize(size_t(size));
        const ssize_t got = path ? llistxattr(path, list.data(), list.size()) : flistxattr(fd, list.data(), list.size());
        if (got >= 0) {
            list.resize(size_t(got));
            break;
        }
        if (errno != ERANGE) return {};
    }
    std::vector<std::string> names;
    for (size_t at = 0; at < list.size(); at += names.back().size() + 1) names.emplace_back(list.data() + at);
    return names;
}

}  // namespace

void FailOnFile(const char* what, const QString& fileName, const QString& reason) {
    throw EInOutError(QStringLiteral("Не удалось %1 файл «%2»: %3")
                          .arg(QString::fromUtf8(what), fileName, reason)
                          .toStdString());
}

QString ErrorText(int error) {
    // Qt gives Russian texts for a few errors only.
    switch (error) {
    case EPERM: return QStringLiteral("Операция не позволена");
    case EDQUOT: return QStringLiteral("Превышена дисковая квота");
    case EROFS: return QStringLiteral("Файловая система только для чтения");
    case EFBIG: return QStringLiteral("Файл превысил предельный размер");
    case ENAMETOOLONG: return QStringLiteral("Слишком длинное имя");
    case ELOOP: return QStringLiteral("Символьные ссылки образуют петлю");
    case EISDIR: return QStringLiteral("Это папка");
    case ENOTDIR: return QStringLiteral("Часть пути не является папкой");
    case EIO: return QStringLiteral("Ошибка ввода-вывода");
    case ENOMEM: return QStringLiteral("Недостаточно памяти");
    default: return qt_error_string(error);  // translated by Qt for the commonest errors
    }
}

QByteArray AtomicFile::TemporaryName(const QByteArray& targetName) {
    uint32_t hash = 2166136261u;  // FNV-1a
    for (const char c : targetName) hash = (hash ^ uint8_t(c)) * 16777619u;
    char name[32];
    std::snprintf(name, sizeof name, ".kvorlin-%08x.tmp", unsigned(hash));
    return name;
}

AtomicFile::AtomicFile(const QString& fileName) : fileName_(fileName) {
    IgnoreFileSizeSignal();
    // The file that a chain of symbolic links ends at is the one replaced.
    QByteArray path = QFile::encodeName(fileName);
    for (int hops = 0;; ++hops) {
        if (lstat(path.constData(), &old_) != 0) {
            if (errno != ENOENT) FailOnFile("записать", fileName_, ErrorText(errno));
            break;  // a new file; a missing folder is reported when the file is created
        }
        if (!S_ISLNK(old_.st_mode)) {
            exists_ = true;
            break;
        }
        if (hops == 40) FailOnFile("записать", fileName_, ErrorText(ELOOP));
        std::vector<char> target(size_t(old_.st_size > 0 ? old_.st_size : PATH_MAX) + 1);
        const ssize_t n = readlink(path.constData(), target.data(), target.size());
        if (n < 0) FailOnFile("записать", fileName_, ErrorText(errno));
        const QByteArray link(target.data(), qsizetype(n));
        const qsizetype slash = path.lastIndexOf('/');
        path = link.startsWith('/') || slash < 0 ? link : path.left(slash + 1) + link;
    }
    const qsizetype slash = path.lastIndexOf('/');
    folder_ = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    name_ = path.mid(slash + 1);
    temporary_ = TemporaryName(name_);

    if (exists_ || name_.isEmpty()) {
        if (name_.isEmpty() || S_ISDIR(old_.st_mode)) FailOnFile("записать", fileName_, QStringLiteral("это папка"));
        if (!S_ISREG(old_.st_mode)) FailOnFile("записать", fileName_, QStringLiteral("это не обычный файл"));
        if (faccessat(AT_FDCWD, path.constData(), W_OK, AT_EACCESS) != 0) {
            const int error = errno;
            if (error == EROFS) Fail("записать", error);
            FailOnFile("записать", fileName_, QStringLiteral("файл защищён от записи (%1)").arg(ErrorText(error)));
        }
    }

    folderFd_ = open(folder_.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0) Fail("создать", errno);
    try {
        Create();
    } catch (...) {
        close(folderFd_);  // the destructor does not run for a constructor that throws
        throw;
    }
}

void AtomicFile::Create() {
    // What an earlier Save of this file left when it was killed between
    // naming its new file and the rename.
    if (struct stat left; fstatat(folderFd_, temporary_.constData(), &left, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISREG(left.st_mode))
        unlinkat(folderFd_, temporary_.constData(), 0);

    if (CanLinkUnnamedFiles()) {
        fd_ = openat(folderFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            unnamed_ = true;
            return;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) Fail("создать", errno);
    }
    fd_ = openat(folderFd_, temporary_.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ < 0) Fail("создать", errno);
    named_ = true;
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) close(fd_);
    if (named_) unlinkat(folderFd_, temporary_.constData(), 0);
    if (folderFd_ >= 0) close(folderFd_);
}

void AtomicFile::Fail(const char* what, int error) const {
    // Refused by the folder: the folder is the cause, not the file.
    if (error == EACCES || error == EPERM || error == EROFS)
        FailOnFile(what, fileName_,
                   QStringLiteral("в папку «%1» нельзя записывать (%2)").arg(Folder(folder_), ErrorText(error)));
    FailOnFile(what, fileName_, ErrorText(error));
}

void AtomicFile::Write(const void* data, size_t size, off_t offset) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = pwrite(fd_, bytes, size, offset);
        if (n < 0 && errno == EINTR) continue;
        // A write cut short by a full disk sets no error; writing the rest gives the reason.
        if (n <= 0) FailOnFile("записать", fileName_, ErrorText(n < 0 ? errno : ENOSPC));
        bytes += n;
        size -= size_t(n);
        offset += n;
    }
}

void AtomicFile::StartWriteBack(off_t offset, off_t length) {
    sync_file_range(fd_, offset, length, SYNC_FILE_RANGE_WRITE);
}

void AtomicFile::CopyIdentity() {
    if (!exists_) return;
    const QByteArray target = folder_ + '/' + name_;
    struct stat now;
    if (fstat(fd_, &now) != 0) Fail("записать", errno);
    // Another owner can be given only by a privileged process; the group by
    // a member of it. What may not be carried over is left as created.
    if ((now.st_uid != old_.st_uid || now.st_gid != old_.st_gid) && fchown(fd_, old_.st_uid, old_.st_gid) != 0)
        (void)!fchown(fd_, uid_t(-1), old_.st_gid);
    // Extended attributes carry the ACLs too (system.posix_acl_access).
    const std::vector<std::string> names = AttributeNames(target.constData(), -1);
    for (const std::string& name : AttributeNames(nullptr, fd_))  // inherited from the folder's default ACL
        if (std::find(names.begin(), names.end(), name) == names.end()) fremovexattr(fd_, name.c_str());
    std::vector<char> value;
    for (const std::string& name : names) {
        const ssize_t size = lgetxattr(target.constData(), name.c_str(), nullptr, 0);
        if (size < 0) continue;
        value.resize(size_t(size));
        const ssize_t got = lgetxattr(target.constData(), name.c_str(), value.data(), value.size());
        if (got >= 0) fsetxattr(fd_, name.c_str(), value.data(), size_t(got), 0);
    }
    // After the owner, which clears the set-user-ID and set-group-ID bits.
    // A file system without modes (FAT) keeps what it can.
    if (fchmod(fd_, old_.st_mode & 07777) != 0 && errno != EPERM && errno != EOPNOTSUPP) Fail("записать", errno);
}

void AtomicFile::Commit() {
    CopyIdentity();
    if (fsync(fd_) != 0) FailOnFile("записать", fileName_, ErrorText(errno));
    if (unnamed_) {
        // The shortest named instant there is: linked, then renamed at once.
        const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
        if (linkat(AT_FDCWD, proc.c_str(), folderFd_, temporary_.constData(), AT_SYMLINK_FOLLOW) != 0)
            Fail("записать", errno);
        named_ = true;
    } else {
        const int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0) FailOnFile("записать", fileName_, ErrorText(errno));
    }
    if (renameat(folderFd_, temporary_.constData(), folderFd_, name_.constData()) != 0) Fail("записать", errno);
    named_ = false;
    if (fd_ >= 0) {
        const int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0) FailOnFile("записать", fileName_, ErrorText(errno));
    }
    // Without this a power cut can bring back the old file after success was shown.
    if (fsync(folderFd_) != 0 && errno != EINVAL) FailOnFile("записать", fileName_, ErrorText(errno));
}
