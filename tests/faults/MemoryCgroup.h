#pragma once
// A memory cgroup of its own for a helper process, made by a test running
// as root, and whether the build is one whose memory the program does not
// decide (a sanitizer's).

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <sys/mount.h>
#include <unistd.h>

#include "Faults.h"

#include "Sanitized.h"

namespace memory_cgroup {

inline QByteArray ReadText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
}

inline bool WriteText(const QString& path, const QByteArray& text) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size() && f.flush();
}

// A memory cgroup made under the one this process is in, for the helper
// alone; removed with the object.
class MemoryCgroup {
public:
    // The cgroup, or why none can be made here. Where no memory hierarchy
    // is mounted at the usual place, or when `elsewhere`, the test mounts
    // one in a folder of its own (in its own mount namespace); `elsewhere`
    // also hides /sys/fs/cgroup under an empty file system, so that the
    // program must find the hierarchy where it is mounted.
    static std::variant<std::unique_ptr<MemoryCgroup>, std::string> Make(bool elsewhere) {
        if (geteuid() != 0) return std::string("not root: cannot make a memory cgroup");
        QByteArray v1, v2;
        for (const QByteArray& line : ReadText("/proc/self/cgroup").split('\n')) {
            const QList<QByteArray> f = line.split(':');
            if (f.size() < 3) continue;
            if (f[1].split(',').contains("memory")) v1 = f[2];
            if (f[0] == "0" && f[1].isEmpty()) v2 = f[2];
        }
        const bool isV1 = !v1.isEmpty() || v2.isEmpty();
        auto cgroup = std::unique_ptr<MemoryCgroup>(new MemoryCgroup);
        cgroup->limit_ = isV1 ? "memory.limit_in_bytes" : "memory.max";
        cgroup->usage_ = isV1 ? "memory.usage_in_bytes" : "memory.current";
        QString base = isV1 ? "/sys/fs/cgroup/memory" : "/sys/fs/cgroup";
        if (elsewhere || !QFile::exists(base + (isV1 ? "/memory.limit_in_bytes" : "/cgroup.controllers"))) {
            if (const auto why = WhyNoMounts()) return "cannot mount a memory cgroup hierarchy: " + *why;
            if (elsewhere && !cgroup->Mount("/sys/fs/cgroup", "tmpfs", "size=4k"))
                return std::string("cannot hide /sys/fs/cgroup: ") + std::strerror(errno);
            base = cgroup->folder_.path();
            if (!cgroup->Mount(base, isV1 ? "cgroup" : "cgroup2", isV1 ? "memory" : nullptr))
                return "cannot mount a memory cgroup hierarchy on " + base.toStdString() + ": " + std::strerror(errno);
        }
        const QString parent = base + QString::fromUtf8((isV1 ? v1 : v2) == "/" ? QByteArray() : (isV1 ? v1 : v2));
        if (!isV1 && !ReadText(parent + "/cgroup.subtree_control").split(' ').contains("memory") &&
            !WriteText(parent + "/cgroup.subtree_control", "+memory"))
            return "cgroup v2 does not give the memory controller to the children of " + parent.toStdString();
        cgroup->dir_ = QString("%1/kvorlin-memory-%2").arg(parent).arg(getpid());
        if (!QDir().mkdir(cgroup->dir_)) return "cannot make " + cgroup->dir_.toStdString() + ": " + std::strerror(errno);
        cgroup->made_ = true;
        if (!QFile::exists(cgroup->LimitFile())) return cgroup->dir_.toStdString() + " has no " + cgroup->limit_.toStdString();
        return cgroup;
    }
    ~MemoryCgroup() {
        if (made_) rmdir(QFile::encodeName(dir_).constData());
        for (auto at = mounts_.rbegin(); at != mounts_.rend(); ++at) umount2(at->constData(), MNT_DETACH);
    }
    MemoryCgroup(const MemoryCgroup&) = delete;
    MemoryCgroup& operator=(const MemoryCgroup&) = delete;

    const QString& Dir() const { return dir_; }
    qint64 Usage() const { return ReadText(dir_ + "/" + usage_).toLongLong(); }
    bool Limit(qint64 bytes) const {
        // No swap either, where the controller counts it: the limit is what it says.
        const QString swap = dir_ + (usage_ == "memory.current" ? "/memory.swap.max" : "/memory.memsw.limit_in_bytes");
        const bool limited = WriteText(LimitFile(), QByteArray::number(bytes));
        if (QFile::exists(swap)) WriteText(swap, usage_ == "memory.current" ? "0" : QByteArray::number(bytes));
        return limited;
    }

private:
    MemoryCgroup() = default;
    QString LimitFile() const { return dir_ + "/" + limit_; }
    bool Mount(const QString& at, const char* type, const char* options) {
        const QByteArray path = QFile::encodeName(at);
        if (mount("kvorlin-faults", path.constData(), type, MS_NOSUID | MS_NODEV | MS_NOEXEC, options) != 0) return false;
        mounts_.push_back(path);
        return true;
    }
    QTemporaryDir folder_;
    std::vector<QByteArray> mounts_;
    QString dir_, limit_, usage_;
    bool made_ = false;
};

}  // namespace memory_cgroup

using memory_cgroup::MemoryCgroup;
