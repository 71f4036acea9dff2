// Save over a file that is more than its bytes: its name at the length
// limit, its ACL and extended attributes, its owner and mode, the link that
// leads to it, another name of it. The new bytes arrive, what the file was
// stays, and nothing else is left in the folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "DataFile.h"
#include "Faults.h"

namespace {

// Runs SaveTable in this process over a file prepared in some special way, then looks at the file
// and its folder through system calls and the ACL and attribute tools. For each entry of kCases
// the parameterized test writes old bytes, lets the case prepare them, takes a stat, saves, and
// hands that stat to the case's check. A case that cannot be prepared gives its reason and is
// skipped. The separate tests at the end cover a name of full length, a symlink, and the mode of a
// file that did not exist before.
QByteArray Attribute(const QString& path, const char* name) {
    const QByteArray p = QFile::encodeName(path);
    char value[4096];
    const ssize_t n = getxattr(p.constData(), name, value, sizeof value);
    // A failure becomes text, so a missing attribute differs from one that is present but empty,
    // and a failed comparison prints the reason.
    return n < 0 ? QByteArray("<none: ") + std::strerror(errno) + ">" : QByteArray(value, int(n));
}

// Follows symlinks, as stat does. On an error the test is marked failed but goes on with a zeroed
// struct.
struct stat Stat(const QString& path) {
    struct stat st {};
    EXPECT_EQ(stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

// True only for exit status 0. For a command with a pipe that is the status of its last part, so
// the checks below get grep's answer.
bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Single quotes keep spaces and other shell characters literal; the path itself must hold no
// single quote.
std::string Quoted(const QString& path) { return "'" + path.toStdString() + "'"; }

struct IdentityCase {
    const char* name;
    // Makes `target` (an existing file holding the old bytes) what the case
    // needs; nothing when it could, else why not.
    std::function<std::optional<std::string>(const QString& target)> prepare;
    // What must hold once the Save is done; `before` is the target's stat
    // before the Save.
    std::function<void(const QString& target, const struct stat& before)> check;
    // The entries the folder holds afterwards besides the target's name.
    QStringList others = {};
};

void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }

// A reason for prepare to pass on, which turns the case into a skip rather than a failure when the
// tests run as an ordinary user.
std::optional<std::string> NeedsRoot() {
    if (geteuid() != 0) return "only root may give a file to another owner or write a read-only file";
    return std::nullopt;
}

const IdentityCase kCases[] = {
    {"AclKept",
     [](const QString& t) -> std::optional<std::string> {
         if (!Run("setfacl -m u:65534:rw,g:65534:r " + Quoted(t)))
             return "setfacl failed (the acl package missing, or a file system without ACLs)";
         return std::nullopt;
     },
     [](const QString& t, const struct stat&) {
         // -x wants the whole line to match. getfacl adds an "#effective" note to an entry that
         // the mask cuts down, so this also fails if the entry survives but its mask no longer
         // lets rw through.
         EXPECT_TRUE(Run("getfacl -n " + Quoted(t) + " | grep -qx 'user:65534:rw-'"));
         EXPECT_TRUE(Run("getfacl -n " + Quoted(t) + " | grep -qx 'group:65534:r--'"));
     }},
    {"ExtendedAttributesKept",
     [](const QString& t) -> std::optional<std::string> {
         if (!Run("setfattr -n user.kvorlin.origin -v 'перепись 2024' " + Quoted(t)) ||
             !Run("setfattr -n user.kvorlin.empty " + Quoted(t)))
             return "setfattr failed (the attr package missing, or a file system without user attributes)";
         return std::nullopt;
     },
     [](const QString& t, const struct stat&) {
         EXPECT_EQ(Attribute(t, "user.kvorlin.origin"), QByteArray("перепись 2024"));
         EXPECT_EQ(Attribute(t, "user.kvorlin.empty"), QByteArray());
     }},
    {"OwnerAndGroupKeptWhenSavedAsRoot",
     [](const QString& t) -> std::optional<std::string> {
         if (auto why = NeedsRoot()) return why;
         if (chown(QFile::encodeName(t).constData(), 65534, 65534) != 0) return std::strerror(errno);
         return std::nullopt;
     },
     [](const QString& t, const struct stat&) {
         EXPECT_EQ(Stat(t).st_uid, 65534u);
         EXPECT_EQ(Stat(t).st_gid, 65534u);
     }},
    {"ReadOnlyStaysReadOnlyWhenSavedAsRoot",
     [](const QString& t) -> std::optional<std::string> {
         if (auto why = NeedsRoot()) return why;
         chmod(QFile::encodeName(t).constData(), 0444);
         return std::nullopt;
     },
     [](const QString& t, const struct stat&) { EXPECT_EQ(Stat(t).st_mode & 07777, 0444u); }},
    {"ModeZeroKeptWhenSavedAsRoot",
     [](const QString& t) -> std::optional<std::string> {
         if (auto why = NeedsRoot()) return why;
         // Root reads and writes the file despite mode 0, so the test can still compare its bytes
         // afterwards.
         chmod(QFile::encodeName(t).constData(), 0);
         return std::nullopt;
     },
     [](const QString& t, const struct stat&) { EXPECT_EQ(Stat(t).st_mode & 07777, 0u); }},
    {"SetIdBitsKeptWhenSavedAsRoot",
     [](const QString& t) -> std::optional<std::string> {
         if (auto why = NeedsRoot()) return why;
         // 06000 is set-user-ID and set-group-ID, over 0644. The check masks with 07777, not 0777,
         // so that losing either bit shows.
         chmod(QFile::encodeName(t).constData(), 06644);
         return std::nullopt;
     },
     [](const QString& t, const struct stat&) { EXPECT_EQ(Stat(t).st_mode & 07777, 06644u); }},
    {"NoAclFromTheFoldersDefaultWhenTheFileHadNone",
     [](const QString& t) -> std::optional<std::string> {
         // The target exists already, so this default ACL does not touch it; a new file created in
         // the folder to replace it would inherit the entries.
         if (!Run("setfacl -d -m u:65534:rwx,g:65534:rwx " + Quoted(QFileInfo(t).path())))
             return "setfacl failed (the acl package missing, or a file system without ACLs)";
         return std::nullopt;
     },
     [](const QString& t, const struct stat& before) {
         EXPECT_FALSE(Run("getfacl -n " + Quoted(t) + " | grep -q 65534")) << "the folder's default ACL reached the file";
         EXPECT_EQ(Attribute(t, "system.posix_acl_access").left(7), QByteArray("<none: "));
         EXPECT_EQ(Stat(t).st_mode & 07777, before.st_mode & 07777);
     }},
    {"GroupWritableModeKept",
     [](const QString& t) -> std::optional<std::string> {
         // A usual umask of 022 would turn 0620 into 0600, so a mode that was merely requested at
         // creation would lose the group's write bit.
         chmod(QFile::encodeName(t).constData(), 0620);
         return std::nullopt;
     },
     [](const QString& t, const struct stat&) { EXPECT_EQ(Stat(t).st_mode & 07777, 0620u); }},
    {"HardLinkBrokenTheOtherNameKeepsTheOldBytes",
     [](const QString& t) -> std::optional<std::string> {
         const QString other = QFileInfo(t).dir().filePath("другое-имя.dat");
         if (link(QFile::encodeName(t).constData(), QFile::encodeName(other).constData()) != 0)
             return std::string("link: ") + std::strerror(errno);
         return std::nullopt;
     },
     [](const QString& t, const struct stat& before) {
         const QString other = QFileInfo(t).dir().filePath("другое-имя.dat");
         // The stat was taken after prepare made the link, when both names led to one inode with a
         // link count of 2. The Save must move only the target's name to a new inode, which leaves
         // the old one with a count of 1.
         EXPECT_EQ(Stat(other).st_ino, before.st_ino) << "the other name is still the old file";
         EXPECT_EQ(Stat(other).st_nlink, 1u);
         EXPECT_NE(Stat(t).st_ino, before.st_ino);
         EXPECT_EQ(ReadAll(other).size(), 3 * 80) << "the other name keeps the old bytes";
     },
     {"другое-имя.dat"}},
};

class SaveKeepsTheFile : public testing::TestWithParam<IdentityCase> {};

// The reference for the comparison: the same table saved under a name that does not exist yet, so
// nothing of an old file can play a part.
QByteArray SavedBytes(const CellTable& table, const QString& path) {
    SaveTable(table, path);
    return ReadAll(path);
}

}  // namespace

TEST_P(SaveKeepsTheFile, NewBytesSameFile) {
    const IdentityCase& c = GetParam();
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString target = temp.filePath("список.dat");
    // Three records of old bytes against two new ones: 240 bytes shrink to 160, so a tail left
    // from the old file would show.
    WriteAll(target, QByteArray(3 * 80, 'o'));
    if (const auto why = c.prepare(target)) GTEST_SKIP() << c.name << ": " << *why;
    // Taken after prepare, so that it holds the mode, owner and inode the case has set up.
    const struct stat before = Stat(target);

    SetDecimalSeparator(',');
    CellTable table(9, 1);
    FillValidRows(table, 2);
    const QByteArray expected = SavedBytes(table, temp.filePath("reference.dat"));
    // Removed before the folder is listed, where it would count as a leftover.
    QFile::remove(temp.filePath("reference.dat"));
    ASSERT_EQ(expected.size(), 2 * 80);

    SaveTable(table, target);
    EXPECT_EQ(ReadAll(target), expected);
    c.check(target, before);
    QStringList wanted = c.others;
    wanted << "список.dat";
    // entryList returns sorted names, so the expected ones are sorted as well.
    wanted.sort();
    EXPECT_EQ(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System), wanted);
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveKeepsTheFile, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<IdentityCase>& info) { return std::string(info.param.name); });

// A name of 255 bytes is the longest that common Linux file systems take, so a temporary name made
// by adding anything to it would be refused.
TEST(SaveKeepsTheFile, ANameOfTheFullLengthCanBeSavedOverAgain) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    // 125 Cyrillic letters are 250 bytes; with ".dat" and one more, 255.
    QString name;
    for (int i = 0; i < 125; ++i) name += QChar(u'а' + i % 32);
    name += QStringLiteral("x.dat");
    ASSERT_EQ(QFile::encodeName(name).size(), 255);
    const QString target = temp.filePath(name);
    SetDecimalSeparator(',');
    CellTable table(9, 1);
    for (const int rows : {2, 5}) {  // the second Save replaces the file the first one made
        FillValidRows(table, rows);
        SaveTable(table, target);
        // 160 bytes after the first Save and 400 after the second, which also shows that
        // FillValidRows replaces the table's rows and does not add to them.
        EXPECT_EQ(ReadAll(target).size(), rows * 80);
    }
    EXPECT_EQ(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{name});
}

TEST(SaveKeepsTheFile, ASymlinkStaysALinkAndItsTargetGetsTheBytes) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    QDir(temp.path()).mkdir("данные");
    const QString real = temp.filePath("данные/список.dat"), link = temp.filePath("ссылка.dat");
    WriteAll(real, QByteArray(80, 'o'));
    // The link's text is relative and is resolved from the folder holding the link, not from the
    // current directory of the process.
    ASSERT_EQ(symlink("данные/список.dat", QFile::encodeName(link).constData()), 0);
    SetDecimalSeparator(',');
    CellTable table(9, 1);
    FillValidRows(table, 4);
    SaveTable(table, link);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(ReadAll(real).size(), 4 * 80);
    // The listing is of the real file's folder, so a temporary file left beside the link's target
    // would be found.
    EXPECT_EQ(QDir(temp.filePath("данные")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"список.dat"});
}

// A new file gets the mode and ACL that creating it with 0666 would give:
// 0666 less the umask, or what the folder's default ACL says, which the
// umask does not touch; it is not left as the 0600 it is written with.
TEST(SaveKeepsTheFile, ANewFileGetsTheModeItWouldBeCreatedWith) {
    struct Case {
        const char* name;
        mode_t umask;
        const char* defaultAcl;  // setfacl -d -m, or none
    };
    // The first three give 0644, 0600 and 0664. The default ACLs give 0664, where the group bits
    // show the mask, and 0660, whatever the umask. A skip ends the whole test, so the cases that
    // need setfacl come last.
    for (const Case& c : {Case{"umask 022", 022, nullptr}, Case{"umask 077", 077, nullptr}, Case{"umask 002", 002, nullptr},
                          Case{"a default ACL, umask 077", 077, "u::rw,u:65534:rw,g::r,m::rw,o::r"},
                          Case{"a default ACL without a mask, umask 022", 022, "u::rw,g::rw,o::-"}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir temp;
        ASSERT_TRUE(temp.isValid());
        // The leading :: is needed because testing::Test has a member named Run, which would be
        // found first inside a test body.
        if (c.defaultAcl && !::Run(std::string("setfacl -d -m ") + c.defaultAcl + " " + Quoted(temp.path())))
            GTEST_SKIP() << "setfacl failed (the acl package missing, or a file system without ACLs)";
        const QString target = temp.filePath("список.dat"), reference = temp.filePath("reference");
        SetDecimalSeparator(',');
        CellTable table(9, 1);
        FillValidRows(table, 2);
        const mode_t before = umask(c.umask);
        // The kernel itself sets the expected mode and ACL here, by creating a file with 0666 in
        // the same folder under the same umask as the Save.
        const int fd = open(QFile::encodeName(reference).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        SaveTable(table, target);
        // The umask belongs to the whole process, so it is put back before the first ASSERT that
        // could leave the test.
        umask(before);
        ASSERT_GE(fd, 0);
        close(fd);
        EXPECT_EQ(Stat(target).st_mode & 07777, Stat(reference).st_mode & 07777);
        EXPECT_EQ(Attribute(target, "system.posix_acl_access"), Attribute(reference, "system.posix_acl_access"));
    }
}
