#pragma once
// A file written beside the one it replaces and put in its place by one
// rename once it is complete, keeping that file's owner, group, mode, ACLs
// and extended attributes.
//
// The new file has no name while it is written (O_TMPFILE) where the file
// system allows it; it gets its temporary name ".kvorlin-XXXXXXXX.tmp" (eight
// hex digits of a hash of the target's name, so always 21 bytes) only just
// before the rename. A Save killed in that instant leaves the complete file
// under that name, and the next Save of the same file removes it.

#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

// "Не удалось <what> файл «<fileName>»: <reason>", as every Save and Open
// failure reads.
[[noreturn]] void FailOnFile(const char* what, const QString& fileName, const QString& reason);
// The reason a system call gave, in Russian.
QString ErrorText(int error);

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
    // Syncs the file, gives it the old file's identity, renames it over the
    // target and syncs the folder.
    void Commit();

    // The temporary name used for `target`, a name within its folder.
    static QByteArray TemporaryName(const QByteArray& targetName);

private:
    [[noreturn]] void Fail(const char* what, int error) const;
    // Removes a leftover of this target and opens the new file.
    void Create();
    void CopyIdentity();

    QString fileName_;      // as the user gave it, for messages
    QByteArray folder_;     // the resolved target's folder
    QByteArray name_;       // the resolved target's name within it
    QByteArray temporary_;  // the temporary name within the folder
    int folderFd_ = -1;
    int fd_ = -1;
    bool unnamed_ = false;  // O_TMPFILE: not linked yet
    bool named_ = false;    // the temporary name exists and is ours
    bool exists_ = false;   // a file of that name is being replaced
    struct stat old_ {};
};
