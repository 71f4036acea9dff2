#pragma once
// A file written beside the one it replaces and put in its place by one
// rename once it is complete, keeping that file's owner, group, mode, ACLs
// and extended attributes.
//
// The new file has no name while it is written (O_TMPFILE) where the file
// system allows it; it gets its temporary name only just before the rename,
// else at once. That name is ".kvorlin-TTTTTTTTTTTTTTTT-RRRRRRRRRRRRRRRR.tmp"
// (46 bytes): T, a hash of the target's name that tells whose it is; R,
// random, so that no other Save can take or predict it (it is made with
// O_EXCL). Each Save holds a lock on its new file until the rename, so a
// file of that name that nobody holds, a regular file of this user's, is a
// killed Save's leftover of the same target: the next Save of it removes it.
// A new name that some other process locks first is given up for a fresh
// one, never waited for, so nothing here waits on anyone. The new file is
// 0600 (0000 until it is locked) until Commit gives it the old file's mode
// (a new file's: 0666 less the umask, or what the folder's default ACL
// gives), so no other user can open it, nor a killed Save's leftover, before
// its contents have the target's name.

#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

class AtomicFile {
public:
    // Follows symbolic links to the file they name; refuses a target that is
    // not a regular file (a folder, a FIFO, a device, a socket, a link loop)
    // or that may not be written; removes a leftover temporary file of this
    // target. Throws EInOutError naming `fileName`.
    explicit AtomicFile(const QString& fileName);
    // Discards the new file unless Commit() succeeded.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Writes `size` bytes at `offset`; may be called from several threads
    // for parts that do not overlap.
    void Write(const void* data, size_t size, off_t offset);
    // Asks the system to start writing that range to disk now.
    void StartWriteBack(off_t offset, off_t length);
    // Gives the file the old file's identity (a new file the mode it would
    // have been made with), syncs it, renames it over the target and syncs
    // the folder.
    void Commit();

    // What every temporary name of Saves of `targetName` starts with: the
    // tag that tells whose it is, without the random part and ".tmp".
    static QByteArray TemporaryPrefix(const QByteArray& targetName);

private:
    [[noreturn]] void Fail(const char* what, int error) const;
    // Removes the leftovers of this target and opens the new file.
    void Create();
    void RemoveLeftovers();
    // A fresh random temporary name of this target.
    QByteArray NewTemporaryName() const;
    void CopyIdentity();

    QString fileName_;      // as the user gave it, for messages
    QByteArray folder_;     // the resolved target's folder
    QByteArray name_;       // the resolved target's name within it
    QByteArray prefix_;     // what this target's temporary names start with
    QByteArray temporary_;  // the temporary name within the folder, once chosen
    int folderFd_ = -1;
    int fd_ = -1;
    bool unnamed_ = false;  // O_TMPFILE: not linked yet
    bool named_ = false;    // the temporary name exists and is ours
    bool exists_ = false;   // a file of that name is being replaced
    struct stat old_ {};
};
