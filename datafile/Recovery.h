#pragma once
// Recovery copies of an unsaved table, kept beside the user's files, never
// over them: $XDG_STATE_HOME/kvorlin/recovery/ (~/.local/state/kvorlin/recovery/),
// in the format of docs/recovery-file-format.md.
//
// Each running program has an id of its own and, in the folder, ID.lock,
// which it holds locked while it runs, and ID.copy, its copy. A copy whose
// lock nobody holds belongs to a program that is gone: the next start
// offers it. Declined once, it becomes ID.declined and is offered once more;
// a damaged one becomes ID.damaged and is never offered.

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "CellTable.h"

// What a copy holds.
struct RecoveryCopy {
    CellTable table{9, 0};
    int col = 1;
    int row = 1;
    QByteArray fileName;  // the bytes of the file name last opened or saved
    qint64 timeMs = 0;    // when it was taken, ms since 1970 UTC
    QString version;      // of the program that wrote it
};

// The folder, from the environment; empty when neither XDG_STATE_HOME nor HOME names one.
QString RecoveryFolder();

// Writes `copy` to `path` through AtomicFile: the file there is afterwards
// the old one or the whole new one. `table`, when given, is written instead
// of copy.table. Throws EInOutError.
void WriteRecoveryCopy(const QString& path, const RecoveryCopy& copy, const CellTable* table = nullptr);
// Reads a copy; throws EInOutError saying why it is not a whole copy.
RecoveryCopy ReadRecoveryCopy(const QString& path);

// A copy of a program that is gone, locked by this one while it is held.
class OrphanCopy {
public:
    OrphanCopy(QString path, int lockFd, QString lockPath) : path_(std::move(path)), lockFd_(lockFd), lockPath_(std::move(lockPath)) {}
    OrphanCopy(OrphanCopy&& other) noexcept;
    OrphanCopy& operator=(OrphanCopy&& other) noexcept;
    ~OrphanCopy();  // lets go of the lock, and removes the lock file

    const QString& Path() const { return path_; }
    bool Declined() const { return path_.endsWith(QLatin1String(".declined")); }
    // Нет: a copy is kept for one more start; one declined before goes.
    void Decline();
    // Kept aside, never offered again; returns its new name.
    QString SetAsideDamaged();
    // Removes an empty file: a program killed before its first copy was whole.
    void RemoveEmpty();

private:
    QString path_;
    int lockFd_;
    QString lockPath_;
};

// Copies in `folder` whose owners are gone, newest first; the ones whose
// owner is running, or that another starting program holds, are left out.
std::vector<OrphanCopy> FindOrphanCopies(const QString& folder);

// This program's own copy, written on a thread of its own. A newer copy
// asked for before the thread has started the older one takes its place.
class RecoveryKeeper {
public:
    explicit RecoveryKeeper(QString folder);
    ~RecoveryKeeper();  // waits for the write in progress
    RecoveryKeeper(const RecoveryKeeper&) = delete;
    RecoveryKeeper& operator=(const RecoveryKeeper&) = delete;

    const QString& CopyPath() const { return copyPath_; }
    // Starts writing `copy`, whose table may share rows with the window's:
    // the window may change its own meanwhile, the shared rows stay as they are.
    void Write(RecoveryCopy&& copy);
    // Removes the copy (once the write in progress, if any, is over), and
    // the row array made for the next one.
    void Remove();
    // Waits until nothing is pending; then the last write's error, if it failed.
    std::optional<QString> Wait();
    // Writes `table` with what `copy` says of it on the calling thread,
    // after waiting; the error, if it failed.
    std::optional<QString> WriteNow(const RecoveryCopy& copy, const CellTable& table);
    // Frees the copies written since, on the calling thread: see Unit1.
    // False while a copy is still to be written or being written.
    bool Collect();
    // A table to share the window's rows into for the next copy: its row
    // array already made, for `rows` rows, on the writing thread, so that
    // the window's thread does not wait for a million rows' pages to be
    // mapped. PrepareRows asks for one; TakeRows gives it, or an empty table.
    void PrepareRows(int colCount, int rows);
    CellTable TakeRows(int colCount);
    // At the end of the program: lets go of the lock and removes the lock file.
    void Release();
    // Takes `orphan` as this program's copy, so that it is not lost before
    // the next copy is written; false when it could not be moved.
    bool Adopt(OrphanCopy& orphan);

private:
    void Run();
    // Creates the folder, the lock and an empty copy file of mode 0600; the error, if any.
    std::optional<QString> Prepare();
    void DoWrite(const RecoveryCopy& copy, const CellTable* table = nullptr);
    void DoRemove();

    QString folder_;
    QString id_;
    QString copyPath_;
    QString lockPath_;
    int lockFd_ = -1;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::optional<RecoveryCopy> pending_;
    bool removePending_ = false;
    bool busy_ = false;
    bool stop_ = false;
    std::optional<QString> error_;
    std::vector<RecoveryCopy> written_;  // freed by Collect, on the window's thread
    std::optional<CellTable> spare_;
    int spareRows_ = 0;    // the rows spare_ has room for
    int spareWanted_ = 0;  // asked for and not yet made
    int spareCols_ = 0;
    std::thread thread_;
};
