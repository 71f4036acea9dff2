#include "AtomicFile.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "FileErrors.h"
#include "FileNames.h"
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

QString Folder(const QByteArray& folder) { return ShownFileName(FileNameFromBytes(folder)); }

// umask() is read only by setting it, which would race the file creation of
// other threads; so it is taken once at start-up, before there are any, and
// from /proc/self/status (Linux 4.7 on) where that shows it.
const mode_t kUmaskAtStart = [] {
    const mode_t mask = umask(022);
    umask(mask);
    return mask;
}();

mode_t CurrentUmask() {
    char status[4096];
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd < 0 ? -1 : read(fd, status, sizeof status - 1);
    if (fd >= 0) close(fd);
    if (n <= 0) return kUmaskAtStart;
    status[n] = 0;
    const char* line = std::strstr(status, "\nUmask:");
    return line ? mode_t(std::strtoul(line + 8, nullptr, 8) & 0777) : kUmaskAtStart;
}

// The mode open(..., 0666) gives a new file in the folder: what the folder's
// default ACL says, where it has one, else 0666 less the umask. The new file
// is made 0600 and gets this mode at Commit. The ACL is read as the kernel
// keeps it (version 2, then 8-byte entries of tag, permissions and id, little
// endian), since libacl would be a dependency for these few lines.
mode_t NewFileMode(int folderFd) {
    unsigned char acl[4 + 8 * 256];
    const ssize_t size = fgetxattr(folderFd, "system.posix_acl_default", acl, sizeof acl);
    if (size < 4) return 0666 & ~CurrentUmask();
    mode_t owner = 0, group = 0, other = 0, mask = 0;
    bool masked = false;
    for (ssize_t at = 4; at + 8 <= size; at += 8) {
        const unsigned tag = acl[at] | acl[at + 1] << 8, perm = (acl[at + 2] | acl[at + 3] << 8) & 7;
        if (tag == 0x01) owner = perm;                 // ACL_USER_OBJ
        if (tag == 0x04) group = perm;                 // ACL_GROUP_OBJ
        if (tag == 0x10) mask = perm, masked = true;   // ACL_MASK
        if (tag == 0x20) other = perm;                 // ACL_OTHER
    }
    return (owner << 6 | (masked ? mask : group) << 3 | other) & 0666;
}

// A lock on the whole file, held by the open file (OFD lock): it goes with
// the last descriptor of it, so also when the process is killed.
bool Lock(int fd, short type, bool wait) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0;
}

// Whether `name` in the folder is still the file open as `fd`.
bool StillNamed(int folderFd, const char* name, int fd) {
    struct stat named, opened;
    return fstatat(folderFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &opened) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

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

QByteArray AtomicFile::TemporaryPrefix(const QByteArray& targetName) {
    // A cryptographic hash, so that no other name can be made to share the tag.
    return ".kvorlin-" + QCryptographicHash::hash(targetName, QCryptographicHash::Sha256).left(8).toHex() + '-';
}

QByteArray AtomicFile::NewTemporaryName() const {
    return prefix_ + QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0') + ".tmp";
}

AtomicFile::AtomicFile(const QString& fileName) : fileName_(fileName) {
    IgnoreFileSizeSignal();
    // The file that a chain of symbolic links ends at is the one replaced.
    QByteArray path = FileNameBytes(fileName);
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
    prefix_ = TemporaryPrefix(name_);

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
    RemoveLeftovers();
    // No other user may read the new contents before Commit gives the file
    // its mode. KVORLIN_NAMED_TEMPORARY set (by tests and fuzzers, no user
    // setting): named from the start, as where the system has no O_TMPFILE.
    if (CanLinkUnnamedFiles() && !std::getenv("KVORLIN_NAMED_TEMPORARY")) {
        fd_ = openat(folderFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            unnamed_ = true;
            Lock(fd_, F_WRLCK, false);  // nobody else can reach it yet
            return;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) Fail("создать", errno);
    }
    // mkstemp() takes a path, not a folder's descriptor; this is its loop.
    for (int attempt = 1;; ++attempt) {
        temporary_ = NewTemporaryName();
        // Made 0000 and so opened by nobody else (but root) before it is
        // locked; 0600 once locked, so that a killed Save's leftover can be
        // opened, locked and removed by the next Save of this user.
        fd_ = openat(folderFd_, temporary_.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0);
        if (fd_ < 0) {
            if (errno == EEXIST && attempt < 100) continue;
            Fail("создать", errno);
        }
        named_ = true;
        // In the instant before this lock another Save of the file (run by
        // root, or any on a file system without modes, to which 0000 is no
        // bar) may take the new file for a killed Save's leftover. It holds
        // a read lock from before it checks the name until it has removed the
        // file, so the file is ours only when the lock is granted and the
        // name is still the file's. A lock not granted at once is not waited
        // for: the holder is that Save or some other process and may hold on
        // for ever. The name is given up and removed unless that Save was
        // quicker; both removing it is harmless, since nobody else makes a
        // file of a random name made with O_EXCL. A file system that keeps no
        // locks shows nothing of that race, and the file is taken as it is.
        bool ours = true;
        if (Lock(fd_, F_WRLCK, false)) {
            ours = StillNamed(folderFd_, temporary_.constData(), fd_);
        } else if (errno == EAGAIN || errno == EACCES) {
            ours = false;
            if (StillNamed(folderFd_, temporary_.constData(), fd_)) unlinkat(folderFd_, temporary_.constData(), 0);
        }
        if (ours) {
            (void)!fchmod(fd_, 0600);  // else it stays 0000 until Commit
            return;
        }
        close(fd_);
        fd_ = -1;
        named_ = false;
        if (attempt == 100) Fail("создать", EAGAIN);
    }
}

void AtomicFile::RemoveLeftovers() {
    // What earlier Saves of this file left when they were killed: a regular
    // file of this user's under a temporary name of this target that no live
    // Save holds. Anything else under such a name is left alone.
    const int listFd = dup(folderFd_);
    DIR* folder = listFd < 0 ? nullptr : fdopendir(listFd);
    if (!folder) {
        if (listFd >= 0) close(listFd);
        return;  // a folder that may not be listed keeps what it holds
    }
    const size_t length = size_t(prefix_.size()) + 16 + 4;
    while (const dirent* entry = readdir(folder)) {
        const char* name = entry->d_name;
        if (std::strlen(name) != length || std::strncmp(name, prefix_.constData(), size_t(prefix_.size())) != 0 ||
            std::strcmp(name + length - 4, ".tmp") != 0)
            continue;
        struct stat left;
        if (fstatat(folderFd_, name, &left, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(left.st_mode) || left.st_uid != geteuid())
            continue;
        const int fd = openat(folderFd_, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened;
        if (fstat(fd, &opened) == 0 && opened.st_dev == left.st_dev && opened.st_ino == left.st_ino &&
            Lock(fd, F_RDLCK, false) && StillNamed(folderFd_, name, fd))
            unlinkat(folderFd_, name, 0);
        close(fd);
    }
    closedir(folder);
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
    if (!exists_) {
        if (fchmod(fd_, NewFileMode(folderFd_)) != 0 && errno != EPERM && errno != EOPNOTSUPP) Fail("записать", errno);
        return;
    }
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
    // What a network file system reports only when the file is closed, seen
    // before the rename; the lock stays with fd_, open until the rename is done.
    if (const int check = dup(fd_); check < 0 || close(check) != 0) FailOnFile("записать", fileName_, ErrorText(errno));
    if (unnamed_) {
        // The shortest named instant there is: linked, then renamed at once.
        const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
        for (int attempt = 1;; ++attempt) {
            temporary_ = NewTemporaryName();
            if (linkat(AT_FDCWD, proc.c_str(), folderFd_, temporary_.constData(), AT_SYMLINK_FOLLOW) == 0) break;
            if (errno != EEXIST || attempt == 100) Fail("записать", errno);
        }
        named_ = true;
    }
    if (renameat(folderFd_, temporary_.constData(), folderFd_, name_.constData()) != 0) Fail("записать", errno);
    named_ = false;
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) FailOnFile("записать", fileName_, ErrorText(errno));
    // Without this a power cut can bring back the old file after success was shown.
    if (fsync(folderFd_) != 0 && errno != EINVAL) FailOnFile("записать", fileName_, ErrorText(errno));
}
