#pragma once
// Means of making file operations fail on purpose: small or read-only file
// systems mounted by the test, a file changed exactly between the moment
// Open takes its length and its first read, and what a test compares before
// and after.

#include <QByteArray>
#include <QString>

#include "TestFiles.h"  // ReadAll, Snapshot

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <atomic>
#include <thread>

#include "ApplicantRecord.h"
#include "CellTable.h"

// The test process runs in a mount namespace of its own when it may (root),
// so that whatever it mounts disappears with it, even after a crash.
// Nothing when mounting is possible, else why not.
std::optional<std::string> WhyNoMounts();
void EnterOwnMountNamespace();  // called once by main()

// A file system mounted over a folder for the life of the object.
class Mount {
public:
    // A tmpfs with mount options such as "size=64k" or "nr_inodes=3".
    static std::unique_ptr<Mount> Tmpfs(const QString& at, const std::string& options);
    // `folder` seen again, read-only, at `at`.
    static std::unique_ptr<Mount> ReadOnlyView(const QString& folder, const QString& at);
    // `folder` seen again at `at` through bindfs, a FUSE file system, open to
    // every user, a new file owned by the user who makes it; throws why not
    // when it cannot be made (no /dev/fuse, no bindfs).
    static std::unique_ptr<Mount> Bindfs(const QString& folder, const QString& at);
    ~Mount();
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

private:
    explicit Mount(QString at) : at_(std::move(at)) {}
    QString at_;
};

// Runs `change` on the file at `path` at the first read of it by anyone,
// before that read is served: the kernel holds the reader (fanotify
// permission events) until the change is done. So the change falls exactly
// between Open taking the file's length and reading its first record, every
// time, with no race to win.
class ChangeAtFirstRead {
public:
    // Nothing when it cannot be done here (no fanotify, not root): why not.
    static std::optional<std::string> WhyNot();
    ChangeAtFirstRead(const QString& path, std::function<void(int writableFd)> change);
    ~ChangeAtFirstRead();
    bool Changed() const { return changed_; }

private:
    void Serve();
    int fanotify_ = -1, stop_ = -1, writable_ = -1;
    std::function<void(int)> change_;
    std::atomic<bool> changed_ = false;
    std::thread thread_;
};

void WriteAll(const QString& path, const QByteArray& bytes);

// Every cell of every row.
std::vector<std::vector<std::string>> RowsOf(const CellTable& table);

// One record, built byte by byte as the file layout gives it.
// The members are in the order of the fields.
struct RecordBytes {
    int32_t number = 0;
    QByteArray name = {}, address = {};  // the field's bytes; shorter ones get a terminator
    int32_t math = 0, physics = 0, language = 0;
    uint32_t certificate = 0, examAverage = 0, overallAverage = 0;  // bit patterns
    QByteArray Bytes() const;
};
uint32_t FloatBits(float f);

// A table of `rows` valid data rows, each with its averages already computed
// (so that Save's Compute changes nothing), distinct from row to row.
void FillValidRows(CellTable& table, int rows);
