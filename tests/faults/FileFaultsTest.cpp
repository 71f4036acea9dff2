// Save and Open through the real main window when the file system lets them
// down: the message names the file and the reason, the table keeps every
// row, the folder keeps every byte, and the rows can still be saved elsewhere.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include "DataFile.h"
#include "Faults.h"
#include "MainWindow.h"

namespace {

const QString kSaved = QStringLiteral("Данные с таблицы успешно записаны в файл!");
const QString kRead = QStringLiteral("Данные успешно прочитаны из файла!");


QByteArray Records(int count, int32_t firstNumber) {
    QByteArray bytes;
    for (int k = 0; k < count; ++k)
        bytes += RecordBytes{.number = firstNumber + k, .name = "N", .address = "A"}.Bytes();
    return bytes;
}

// What one case sets up: the name the dialog answers, what happens between
// the dialog and the command's first touch of the file, and the reason the
// message must give.
struct Place {
    QString target;
    QString watched;  // a folder whose entries must stay as they were; empty: none
    QString reason;
    std::function<void()> afterDialog;
    std::function<void()> afterCommand;  // before the checks
    std::function<void()> check;         // what else must hold afterwards
    std::vector<std::unique_ptr<Mount>> mounts;
    std::unique_ptr<ChangeAtFirstRead> change;
    std::shared_ptr<void> undo;  // runs when the case ends
};

struct FileFault {
    const char* name;
    bool save;  // else Open
    // Nothing when the place is ready, else why this case cannot run here.
    std::function<std::optional<std::string>(const QDir& dir, Place& place)> prepare;
};

void PrintTo(const FileFault& c, std::ostream* os) { *os << c.name; }

const QByteArray kOld = Records(2, 41);

std::optional<std::string> FullDisk(const QDir& dir, Place& p, const std::string& options) {
    if (auto why = WhyNoMounts()) return why;
    const QString disk = dir.filePath("диск");
    dir.mkdir("диск");
    p.mounts.push_back(Mount::Tmpfs(disk, options));
    WriteAll(disk + "/old.dat", kOld);
    p.target = disk + "/old.dat";
    p.watched = disk;
    p.reason = qt_error_string(ENOSPC);
    return std::nullopt;
}

// A target that is not a regular file: the Save is refused and the node stays.
std::optional<std::string> SpecialTarget(const QDir& dir, Place& p, mode_t type) {
    p.target = dir.filePath("особый.dat");
    const QByteArray name = QFile::encodeName(p.target);
    if (type == S_IFSOCK) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (size_t(name.size()) >= sizeof address.sun_path) return "the temporary folder's path is too long for a socket";
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return std::string("bind: ") + std::strerror(errno);
        p.undo = std::shared_ptr<void>(nullptr, [fd](void*) { close(fd); });
    } else if (mknod(name.constData(), type | 0666, type == S_IFCHR ? makedev(1, 3) : 0) != 0) {
        return std::string("mknod: ") + std::strerror(errno) + (type == S_IFCHR ? " (a device node needs root)" : "");
    }
    p.reason = QStringLiteral("это не обычный файл");
    p.check = [name, type] {
        struct stat st {};
        EXPECT_EQ(lstat(name.constData(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, type) << "the node was replaced";
    };
    return std::nullopt;
}

// A limit on the process's resource for the duration of the command.
void LimitDuringCommand(Place& p, int resource, rlim_t value) {
    auto saved = std::make_shared<rlimit>();
    p.afterDialog = [resource, value, saved, then = p.afterDialog] {
        if (then) then();
        getrlimit(resource, saved.get());
        const rlimit limit{value, saved->rlim_max};
        ASSERT_EQ(setrlimit(resource, &limit), 0);
    };
    p.afterCommand = [resource, saved] { setrlimit(resource, saved.get()); };
}

qint64 VmSize() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::stoll(line.substr(7)) * 1024;
    return -1;
}

const FileFault kFaults[] = {
    {"SaveOntoAFifo", true, [](const QDir& dir, Place& p) { return SpecialTarget(dir, p, S_IFIFO); }},
    {"SaveOntoADevice", true, [](const QDir& dir, Place& p) { return SpecialTarget(dir, p, S_IFCHR); }},
    {"SaveOntoASocket", true, [](const QDir& dir, Place& p) { return SpecialTarget(dir, p, S_IFSOCK); }},
    {"SaveOntoASymlinkLoop", true,
     [](const QDir& dir, Place& p) -> std::optional<std::string> {
         p.target = dir.filePath("петля.dat");
         if (symlink("петля2.dat", QFile::encodeName(p.target).constData()) != 0 ||
             symlink("петля.dat", QFile::encodeName(dir.filePath("петля2.dat")).constData()) != 0)
             return std::string("symlink: ") + std::strerror(errno);
         p.watched = dir.path();  // Snapshot reads no link's target
         p.reason = QStringLiteral("Символьные ссылки образуют петлю");
         return std::nullopt;
     }},
    {"SaveOntoAnImmutableFile", true,
     [](const QDir& dir, Place& p) -> std::optional<std::string> {
         p.target = dir.filePath("old.dat");
         WriteAll(p.target, kOld);
         const QByteArray name = QFile::encodeName(p.target);
         const int fd = open(name.constData(), O_RDONLY);
         int flags = 0;
         if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 || (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags)) != 0) {
             const int error = errno;
             close(fd);
             return std::string("chattr +i: ") + std::strerror(error) + " (needs root and a file system with the flag)";
         }
         p.undo = std::shared_ptr<void>(nullptr, [fd](void*) {
             int f = 0;
             ioctl(fd, FS_IOC_GETFLAGS, &f);
             f &= ~FS_IMMUTABLE_FL;
             ioctl(fd, FS_IOC_SETFLAGS, &f);
             close(fd);
         });
         p.watched = dir.path();
         p.reason = QStringLiteral("файл защищён от записи (Операция не позволена)");
         return std::nullopt;
     }},
    {"SaveOntoAReadOnlyFile", true,
     [](const QDir& dir, Place& p) -> std::optional<std::string> {
         if (geteuid() == 0) return "root may write a file of mode 0444 (SaveKeepsTheFile checks that it stays 0444)";
         p.target = dir.filePath("old.dat");
         WriteAll(p.target, kOld);
         chmod(QFile::encodeName(p.target).constData(), 0444);
         p.watched = dir.path();
         p.reason = QStringLiteral("файл защищён от записи (%1)").arg(qt_error_string(EACCES));
         return std::nullopt;
     }},
    {"SaveUnderAFileSizeLimit", true,
     // 2000 rows are 160000 bytes; ulimit -f 64 allows 65536.
     [](const QDir& dir, Place& p) -> std::optional<std::string> {
         WriteAll(dir.filePath("old.dat"), kOld);
         p.target = dir.filePath("old.dat");
         p.watched = dir.path();
         LimitDuringCommand(p, RLIMIT_FSIZE, 64 * 1024);
         p.reason = QStringLiteral("Файл превысил предельный размер");
         return std::nullopt;
     }},
    {"OpenAFileTooBigForTheAddressSpaceLimit", false,
     // 2 GB of zero records (a sparse file) need far more than 256 MB.
     [](const QDir& dir, Place& p) -> std::optional<std::string> {
         p.target = dir.filePath("видео.dat");
         WriteAll(p.target, QByteArray());
         if (truncate(QFile::encodeName(p.target).constData(), 2'000'000'000) != 0)
             return std::string("a sparse 2 GB file: ") + std::strerror(errno);
         LimitDuringCommand(p, RLIMIT_AS, rlim_t(VmSize() + (256 << 20)));
         p.reason = QStringLiteral("в нём 25000000 записей, для них нужно около ");
         return std::nullopt;
     }},
    {"SaveOntoAFullDisk", true,
     // 2000 rows are 160000 bytes; the disk has room for 64 KiB.
     [](const QDir& dir, Place& p) { return FullDisk(dir, p, "size=64k"); }},
    {"SaveOntoADiskWithNoInodeLeft", true,
     // The root folder and old.dat take the two inodes there are.
     [](const QDir& dir, Place& p) { return FullDisk(dir, p, "size=1m,nr_inodes=2"); }},
    {"SaveIntoAReadOnlyFolder", true,
     [](const QDir& dir, Place& p) -> std::optional<std::string> {
         dir.mkdir("rw");
         WriteAll(dir.filePath("rw/old.dat"), kOld);
         p.watched = dir.filePath("rw");
         if (!WhyNoMounts()) {
             dir.mkdir("ro");
             p.mounts.push_back(Mount::ReadOnlyView(dir.filePath("rw"), dir.filePath("ro")));
             p.target = dir.filePath("ro/old.dat");
             p.reason = QStringLiteral("в папку «%1» нельзя записывать (Файловая система только для чтения)")
                            .arg(dir.filePath("ro"));
         } else {
             // Without a read-only mount only the permission bits are left,
             // and they hold only if creating a file in the folder fails.
             const QByteArray rw = QFile::encodeName(dir.filePath("rw"));
             chmod(rw.constData(), 0555);
             p.undo = std::shared_ptr<void>(nullptr, [rw](void*) { chmod(rw.constData(), 0755); });
             const QByteArray probe = rw + "/probe";
             if (const int fd = open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644); fd >= 0) {
                 close(fd);
                 unlink(probe.constData());
                 return "no read-only mount (" + *WhyNoMounts() +
                        "), and this user may write into a folder of mode 0555 (root ignores its bits)";
             }
             p.target = dir.filePath("rw/old.dat");
             p.reason = QStringLiteral("в папку «%1» нельзя записывать (%2)").arg(dir.filePath("rw"), qt_error_string(EACCES));
         }
         return std::nullopt;
     }},
    {"SaveUnderTheNameOfAFolder", true,
     [](const QDir& dir, Place& p) -> std::optional<std::string> {
         dir.mkpath("папка.dat");
         WriteAll(dir.filePath("папка.dat/inside.dat"), kOld);
         p.target = dir.filePath("папка.dat");
         p.watched = dir.path();
         p.reason = QStringLiteral("это папка");
         return std::nullopt;
     }},
    {"SaveIntoAFolderRemovedAfterTheDialog", true,
     [](const QDir& dir, Place& p) -> std::optional<std::string> {
         dir.mkdir("sub");
         p.target = dir.filePath("sub/new.dat");
         p.watched = dir.path();
         p.afterDialog = [d = dir.filePath("sub")] { QDir(d).removeRecursively(); };
         p.reason = qt_error_string(ENOENT);
         return std::nullopt;
     }},
    {"OpenAFileRemovedAfterTheDialog", false,
     [](const QDir& dir, Place& p) -> std::optional<std::string> {
         p.target = dir.filePath("данные.dat");
         WriteAll(p.target, Records(3, 1));
         p.afterDialog = [t = p.target] { QFile::remove(t); };
         p.reason = qt_error_string(ENOENT);
         return std::nullopt;
     }},
    {"OpenAFileThatShrinksAfterItsLengthIsTaken", false,
     [](const QDir& dir, Place& p) -> std::optional<std::string> {
         if (auto why = ChangeAtFirstRead::WhyNot()) return why;
         p.target = dir.filePath("тает.dat");
         WriteAll(p.target, Records(10, 1));
         p.change = std::make_unique<ChangeAtFirstRead>(p.target, [](int fd) { (void)!ftruncate(fd, 5 * 80); });
         p.reason = QStringLiteral("файл закончился раньше, чем указывает его длина");
         return std::nullopt;
     }},
};

class FileFaults : public testing::TestWithParam<FileFault> {};

}  // namespace

TEST_P(FileFaults, NamedWithTheReasonAndNothingLost) {
    const FileFault& c = GetParam();
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    MainWindow w;  // first: its start-up sets the language of Qt's reasons
    Place p;
    if (const auto why = c.prepare(QDir(temp.path()), p)) GTEST_SKIP() << c.name << " needs what is missing here: " << *why;

    CellTable& table = Form1->StringGrid1->Table();
    FillValidRows(table, c.save ? 2000 : 5);
    const auto rowsBefore = RowsOf(table);
    std::map<QString, QByteArray> filesBefore;
    DialogSeam().chooseFile = [&](const TOpenDialog&) {
        if (p.afterDialog) p.afterDialog();
        if (!p.watched.isEmpty()) filesBefore = Snapshot(p.watched);
        return std::optional<QString>(p.target);
    };

    MainWindow::Choose(c.save ? Form1->N5 : Form1->N4);
    if (p.afterCommand) p.afterCommand();
    if (p.check) p.check();

    if (p.change) {
        EXPECT_TRUE(p.change->Changed()) << "the file was never read, so it never changed";
    }
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0].kind, TMessageKind::Error);
    const QString named = QStringLiteral("«%1»: %2").arg(p.target, p.reason);
    EXPECT_TRUE(w.messages[0].text.contains(named))
        << "shown: " << w.messages[0].text.toStdString() << "\nwanted in it: " << named.toStdString();
    EXPECT_EQ(RowsOf(table), rowsBefore);
    if (!p.watched.isEmpty()) {
        EXPECT_EQ(Snapshot(p.watched), filesBefore) << "the folder changed";
    }

    if (c.save) {
        // The rows are all still there to be saved somewhere else.
        DialogSeam().chooseFile = [&](const TOpenDialog&) { return std::optional<QString>(temp.filePath("elsewhere.dat")); };
        MainWindow::Choose(Form1->N5);
        EXPECT_EQ(w.messages.back().text, kSaved);
        EXPECT_EQ(ReadAll(temp.filePath("elsewhere.dat")).size(), 2000 * 80);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FileFaults, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<FileFault>& info) { return std::string(info.param.name); });

TEST(FileThatGrows, OpenShowsTheRecordsItHadWhenItsLengthWasTaken) {
    if (const auto why = ChangeAtFirstRead::WhyNot()) GTEST_SKIP() << "needs fanotify: " << *why;
    QTemporaryDir temp;
    const QString path = temp.filePath("растёт.dat");
    const QByteArray before = Records(10, 1);
    WriteAll(path, before);
    MainWindow w;
    FillValidRows(Form1->StringGrid1->Table(), 3);
    w.nextFile = path;
    {
        ChangeAtFirstRead grow(path, [](int fd) {
            const QByteArray more = Records(7, 500);
            (void)!pwrite(fd, more.constData(), more.size(), 10 * 80);
        });
        MainWindow::Choose(Form1->N4);
        EXPECT_TRUE(grow.Changed());
    }
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0].text, kRead);
    ASSERT_EQ(Form1->StringGrid1->RowCount(), 11);
    for (int row = 1; row <= 10; ++row) EXPECT_EQ(Form1->StringGrid1->Cells(0, row), std::to_string(row));
    // The file keeps what was added to it.
    EXPECT_EQ(ReadAll(path), before + Records(7, 500));
}

namespace {

// The system call a thread is blocked in, or -1 when it runs or is not in one.
long BlockedIn(pid_t tid) {
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    std::ifstream stat(task + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'S') return -1;
    std::ifstream syscall(task + "/syscall");
    long nr = -1;
    syscall >> nr;
    return nr;
}

}  // namespace

TEST(FileThatIsAFifo, OpenRefusesItInsteadOfWaitingForAWriter) {
    // A FIFO has no length and no end until someone writes to it: opening one
    // for reading waits for a writer, and the window would hang until then.
    QTemporaryDir temp;
    const QString path = temp.filePath("поток.dat");
    ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    CellTable table(9, 1);
    FillValidRows(table, 4);
    const auto rowsBefore = RowsOf(table);

    std::atomic<pid_t> tid = 0;
    std::atomic<bool> done = false;
    std::string error;
    std::thread open([&] {
        tid = gettid();
        try {
            OpenTable(table, path);
        } catch (const EInOutError& e) {
            error = e.Message();
        }
        done = true;
    });
    // Either Open returns, or it waits in a call on the FIFO (open or read),
    // where it would stay for good: then a writer comes and lets it go.
    bool waited = false;
    while (!done) {
        const pid_t t = tid;
        const long nr = t ? BlockedIn(t) : -1;
        if (nr == SYS_openat || nr == SYS_open || nr == SYS_read || nr == SYS_pread64 || nr == SYS_readv) waited = true;
        if (waited) {
            const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
        }
        std::this_thread::yield();
    }
    open.join();
    EXPECT_FALSE(waited) << "Open waited for a writer on the FIFO";
    EXPECT_NE(error.find("«" + path.toStdString() + "»: "), std::string::npos) << "error: " << error;
    EXPECT_EQ(RowsOf(table), rowsBefore);
}
