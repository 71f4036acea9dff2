/*
 * Sets up the file system conditions the fault tests need and builds the data they compare.
 * EnterOwnMountNamespace runs first and leaves its outcome in one file-level variable, which
 * WhyNoMounts hands to tests before they mount. The Mount factories throw on failure and otherwise
 * return an owner whose destructor detaches the mount. ChangeAtFirstRead answers the kernel's
 * permission events on a thread of its own, while the remaining functions write files, lay out
 * records and fill tables.
 */
#include "Faults.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "CodePage.h"

namespace {

// Holds a reason from the start, so mounting counts as impossible until EnterOwnMountNamespace has
// run to its end and cleared it.
std::optional<std::string> gWhyNoMounts = "the mount namespace was not set up";

// Reads errno, so it must come directly after the call that failed.
std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

void EnterOwnMountNamespace() {
    if (geteuid() != 0) {
        gWhyNoMounts = "not running as root, so the test cannot mount file systems";
        return;
    }
    if (unshare(CLONE_NEWNS) != 0) {
        gWhyNoMounts = Errno("unshare(CLONE_NEWNS)");
        return;
    }
    // Mounts made from here on stay in this process's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        // Taken before Errno builds its strings, which may overwrite errno.
        const bool noMountPoint = errno == EINVAL;
        gWhyNoMounts = Errno("making / private");
        if (noMountPoint) *gWhyNoMounts += " (/ is no mount point, as in a plain chroot)";
        return;
    }
    gWhyNoMounts.reset();
}

std::optional<std::string> WhyNoMounts() { return gWhyNoMounts; }

std::unique_ptr<Mount> Mount::Tmpfs(const QString& at, const std::string& options) {
    if (mount("kvorlin-faults", QFile::encodeName(at).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        throw std::runtime_error(Errno("mounting a tmpfs"));
    return std::unique_ptr<Mount>(new Mount(at));
}

std::unique_ptr<Mount> Mount::ReadOnlyView(const QString& folder, const QString& at) {
    const QByteArray to = QFile::encodeName(at);
    if (mount(QFile::encodeName(folder).constData(), to.constData(), nullptr, MS_BIND, nullptr) != 0)
        throw std::runtime_error(Errno("bind mount"));
    // Owned before the remount, so that a throw below still detaches the bind mount.
    auto m = std::unique_ptr<Mount>(new Mount(at));
    // A first bind mount ignores MS_RDONLY, so it takes a second call. MS_BIND confines the flag
    // to this mount, and `folder` itself stays writable.
    if (mount(nullptr, to.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        throw std::runtime_error(Errno("remounting read-only"));
    return m;
}

std::unique_ptr<Mount> Mount::Bindfs(const QString& folder, const QString& at) {
    if (access("/dev/fuse", R_OK | W_OK) != 0) throw std::runtime_error(Errno("/dev/fuse"));
    if (std::system("command -v bindfs >/dev/null") != 0) throw std::runtime_error("no bindfs (the bindfs package)");
    const std::string command = "bindfs -o allow_other,hard_remove --create-as-user '" + folder.toStdString() + "' '" +
                                at.toStdString() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("bindfs could not mount " + folder.toStdString());
    return std::unique_ptr<Mount>(new Mount(at));
}

// MNT_DETACH takes the mount out of the tree even while files on it are open, where a plain
// unmount would fail with EBUSY.
Mount::~Mount() { umount2(QFile::encodeName(at_).constData(), MNT_DETACH); }

std::optional<std::string> ChangeAtFirstRead::WhyNot() {
    // Permission events need FAN_CLASS_CONTENT, so the probe asks for the same class as the
    // constructor.
    const int fd = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
    if (fd < 0) return Errno("fanotify_init (needs root and a kernel with fanotify permission events)");
    close(fd);
    return std::nullopt;
}

ChangeAtFirstRead::ChangeAtFirstRead(const QString& path, std::function<void(int)> change)
    : change_(std::move(change)) {
    const QByteArray name = QFile::encodeName(path);
    writable_ = open(name.constData(), O_WRONLY | O_CLOEXEC);
    fanotify_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
    stop_ = eventfd(0, EFD_CLOEXEC);
    if (writable_ < 0 || fanotify_ < 0 || stop_ < 0 ||
        fanotify_mark(fanotify_, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, name.constData()) != 0)
        throw std::runtime_error(Errno("setting up fanotify"));
    // Started last, because Serve uses all three descriptors and the mark.
    thread_ = std::thread([this] { Serve(); });
}

// The eventfd wakes poll, and the join comes before the closes so that Serve never works on a
// closed descriptor.
ChangeAtFirstRead::~ChangeAtFirstRead() {
    const uint64_t one = 1;
    (void)!write(stop_, &one, sizeof one);
    thread_.join();
    close(fanotify_);  // any read still held is let through
    close(stop_);
    close(writable_);
}

void ChangeAtFirstRead::Serve() {
    alignas(fanotify_event_metadata) char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{fanotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Stop wins over waiting events; closing the fanotify descriptor releases their readers.
        if (fds[1].revents) return;
        const ssize_t n = read(fanotify_, buffer, sizeof buffer);
        if (n <= 0) continue;
        auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
        for (ssize_t left = n; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
            // The change runs while the reader is still held, and changed_ is set before the
            // answer, so a finished read implies Changed(). The callback must not read the file
            // itself: its own read would wait for this very thread.
            if ((event->mask & FAN_ACCESS_PERM) && !changed_) {
                change_(writable_);
                changed_ = true;
            }
            // Later reads are allowed too, since an unanswered event would block its reader. Each
            // event also brings an open descriptor, closed below.
            const fanotify_response allow{event->fd, FAN_ALLOW};
            (void)!write(fanotify_, &allow, sizeof allow);
            if (event->fd >= 0) close(event->fd);
        }
    }
}

void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // QFile buffers writes, so a full disk may show only at flush.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.flush())
        throw std::runtime_error("cannot write " + path.toStdString());
}

std::vector<std::vector<std::string>> RowsOf(const CellTable& table) {
    std::vector<std::vector<std::string>> rows(table.RowCount());
    for (int row = 0; row < table.RowCount(); ++row)
        for (int col = 0; col < table.ColCount(); ++col) rows[row].emplace_back(table.CellView(col, row));
    return rows;
}

uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Gives 4 + 20 + 32 + 6 * 4 = 80 bytes, numbers low byte first: 41 becomes 29 00 00 00. Text is
// cut at the field's width, so a name of 20 bytes or more has no terminator, while "N" is followed
// by 19 zero bytes.
QByteArray RecordBytes::Bytes() const {
    QByteArray r;
    const auto put32 = [&r](uint32_t v) {
        for (int k = 0; k < 4; ++k) r += char(v >> (8 * k));
    };
    const auto text = [&r](const QByteArray& t, int width) {
        QByteArray field = t.left(width);
        if (field.size() < width) field += '\0';
        field.append(width - field.size(), '\0');
        r += field;
    };
    put32(uint32_t(number));
    text(name, 20);
    text(address, 32);
    put32(uint32_t(math));
    put32(uint32_t(physics));
    put32(uint32_t(language));
    put32(certificate);
    put32(examAverage);
    put32(overallAverage);
    return r;
}

// Row 0 is left for the header. Marks run from 1 to 10: row 1 gets 2, row 9 gets 10, row 10 gets
// 1. For row 1 the certificate is 2,50, the exam average 2,00 and the overall average (2,00 +
// 2,50) / 2 = 2,25.
void FillValidRows(CellTable& table, int rows) {
    table.SetRowCount(rows + 1);
    const AnsiString name = Ansi("Иванов "), address = Ansi("г. Минск, д. ");
    for (int row = 1; row <= rows; ++row) {
        const std::string mark = std::to_string(row % 10 + 1);
        // Equal marks and a certificate of mark + 0,5 make both averages exact.
        const AnsiString cells[9] = {std::to_string(row), name + std::to_string(row), address + std::to_string(row % 1000),
                                     mark, mark, mark, mark + ",50", mark + ",00", mark + ",25"};
        for (int col = 0; col < 9; ++col) table.SetCells(col, row, cells[col]);
    }
}
