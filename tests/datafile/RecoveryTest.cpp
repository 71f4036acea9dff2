// The recovery copy's file, and the folder of copies: whose copy may be
// offered, declined, set aside or taken.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

#include "Recovery.h"
#include "RegisterBase.h"
#include "TestFiles.h"
#include "Utf8Tables.h"

namespace {

RecoveryCopy SampleCopy() {
    RecoveryCopy copy;
    // A mark "abc", a 25-byte name, a cell of 300 bytes (a length of two
    // bytes), a zero byte, empty cells: what a data file cannot hold.
    copy.table = MakeTable({{"1", "Абдурахмановаэльвирагулия", "г. Минск", "abc", "5", "", "7,5", "", ""},
                            {"2", std::string(300, 'x'), "", "", "", "", "", "", "9,99"}});
    copy.table.SetCells(2, 2, std::string_view("a\0\xFF", 3));  // any byte, as the table holds it
    copy.col = 3;
    copy.row = 2;
    copy.fileName = QByteArray("/home/u/\xFF\xFEсписок.dat");
    copy.timeMs = 1798931400000;
    copy.version = QStringLiteral("1.2.3");
    return copy;
}

void ExpectSame(const RecoveryCopy& a, const RecoveryCopy& b) {
    EXPECT_EQ(RowsOf(a.table), RowsOf(b.table));
    EXPECT_EQ(a.col, b.col);
    EXPECT_EQ(a.row, b.row);
    EXPECT_EQ(a.fileName, b.fileName);
    EXPECT_EQ(a.timeMs, b.timeMs);
    EXPECT_EQ(a.version, b.version);
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

TEST(RecoveryFile, KeepsEveryByteOfTheTableAndWhatSurroundsIt) {
    QTemporaryDir dir;
    const QString path = dir.filePath("a.copy");
    const RecoveryCopy copy = SampleCopy();
    WriteRecoveryCopy(path, copy);
    ExpectSame(ReadRecoveryCopy(path), copy);

    // Rows shared with another table are written as they stand at the share.
    CellTable window = MakeTable({{"1", "Иванов"}});
    RecoveryCopy shared;
    shared.table = CellTable(9, 0);
    shared.table.ShareAllRowsFrom(window);
    window.SetCells(1, 1, Ansi("Петров"));
    WriteRecoveryCopy(path, shared);
    EXPECT_EQ(AnsiToUtf8(ReadRecoveryCopy(path).table.CellView(1, 1)), "Иванов");
}

// The window goes on changing its table, rows shared with the copy among
// them, while the copy is written on its own thread.
TEST(RecoveryFile, WrittenAsTheTableWasWhenTheCopyStarted) {
    QTemporaryDir dir;
    constexpr int kRows = 20000;
    CellTable window(9, kRows + 1);
    for (int r = 1; r <= kRows; ++r) window.SetCells(1, r, "old " + std::to_string(r));
    RecoveryKeeper keeper(dir.path());
    keeper.PrepareRows(9, kRows + 1);
    RecoveryCopy copy;
    copy.table = keeper.TakeRows(9);
    copy.table.ShareAllRowsFrom(window);
    keeper.Write(std::move(copy));
    for (int r = 1; r <= kRows; ++r) window.SetCells(1, r, "new " + std::to_string(r));
    window.SetRowCount(kRows / 2);
    ASSERT_EQ(keeper.Wait(), std::nullopt);
    keeper.Collect();
    const RecoveryCopy written = ReadRecoveryCopy(keeper.CopyPath());
    ASSERT_EQ(written.table.RowCount(), kRows + 1);
    for (int r = 1; r <= kRows; ++r) ASSERT_EQ(written.table.CellView(1, r), "old " + std::to_string(r));
    EXPECT_EQ(window.CellView(1, 7), "new 7");
}

// A table read from a register keeps which register row each row was read
// as, and what was read of them: a recovered table saves into the register
// as the lost window would have. A table never read from one is written as
// before, in the first version of the format.
TEST(RecoveryFile, KeepsWhichRegisterRowEachRowWasReadAs) {
    QTemporaryDir dir;
    const QString path = dir.filePath("a.copy");
    RecoveryCopy copy = SampleCopy();
    WriteRecoveryCopy(path, copy);
    EXPECT_EQ(ReadAll(path).at(16), '\x01');

    auto base = std::make_shared<RegisterBase>();
    base->session = std::make_shared<RegisterSession>("service=kvorlin\nапликанты", 3);
    base->rows = {{7, 3, 0x1122334455667788u, 0}, {9, 1, 42, 1}};
    base->session->SetAdded(3, {11, 1, 5, 2});  // added by a Save of this window
    // Row 1 is register row 9, row 2 the one the Save added.
    copy.table.SetKeys({0, 2, 3}, base);
    WriteRecoveryCopy(path, copy);
    const RecoveryCopy read = ReadRecoveryCopy(path);
    ExpectSame(read, copy);
    ASSERT_TRUE(read.table.KeyOwner());
    const auto& got = *std::static_pointer_cast<const RegisterBase>(read.table.KeyOwner());
    EXPECT_EQ(got.session->Source(), "service=kvorlin\nапликанты");
    EXPECT_EQ(got.session->KeyCount(), 3u);
    for (uint32_t key = 1; key <= 3; ++key) {
        EXPECT_EQ(got.Of(key).id, base->Of(key).id);
        EXPECT_EQ(got.Of(key).version, base->Of(key).version);
        EXPECT_EQ(got.Of(key).fields, base->Of(key).fields);
        EXPECT_EQ(got.Of(key).order, base->Of(key).order);
    }
    EXPECT_EQ((std::vector<uint32_t>{read.table.Key(0), read.table.Key(1), read.table.Key(2)}),
              (std::vector<uint32_t>{0, 2, 3}));
}

TEST(RecoveryFile, ATornOrDamagedCopyIsRefused) {
    QTemporaryDir dir;
    const QString path = dir.filePath("a.copy");
    WriteRecoveryCopy(path, SampleCopy());
    const QByteArray whole = ReadAll(path);
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    std::vector<Case> cases = {{"empty", {}},
                               {"header only", whole.left(40)},
                               {"cut in the rows", whole.left(whole.size() / 2)},
                               {"last byte gone", whole.left(whole.size() - 1)},
                               {"a byte more", whole + 'x'}};
    for (qsizetype at : {qsizetype(0), qsizetype(17), qsizetype(30), whole.size() / 2, whole.size() - 1}) {
        QByteArray flipped = whole;
        flipped[at] = char(flipped[at] ^ 0x01);
        cases.push_back({"one bit flipped", flipped});
    }
    for (const Case& c : cases) {
        WriteBytes(path, c.bytes);
        EXPECT_THROW(ReadRecoveryCopy(path), EInOutError) << c.what << ", " << c.bytes.size() << " bytes";
    }
}

TEST(RecoveryFolder, FromTheEnvironment) {
    const QByteArray state = qgetenv("XDG_STATE_HOME"), home = qgetenv("HOME");
    qputenv("XDG_STATE_HOME", "/s");
    EXPECT_EQ(RecoveryFolder(), "/s/kvorlin/recovery");
    qputenv("XDG_STATE_HOME", "relative");  // not absolute: ignored, as XDG says
    qputenv("HOME", "/h");
    EXPECT_EQ(RecoveryFolder(), "/h/.local/state/kvorlin/recovery");
    qputenv("XDG_STATE_HOME", state);
    qputenv("HOME", home);
}

TEST(RecoveryFolder, OnlyTheCopiesOfProgramsThatAreGoneAreOffered) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("state/kvorlin/recovery");
    auto running = std::make_unique<RecoveryKeeper>(folder);
    running->Write(SampleCopy());
    ASSERT_EQ(running->Wait(), std::nullopt);
    struct stat st;
    ASSERT_EQ(stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(QFile::encodeName(running->CopyPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Its owner runs: another program neither offers nor removes it.
    EXPECT_TRUE(FindOrphanCopies(folder).empty());
    RecoveryKeeper other(folder);
    other.Remove();
    other.Wait();
    other.Release();
    ASSERT_TRUE(QFile::exists(running->CopyPath()));

    // Gone (its lock let go, as at a close or a kill): offered, once at a time.
    const QString path = running->CopyPath();
    running->Release();
    running.reset();
    std::vector<OrphanCopy> found = FindOrphanCopies(folder);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Path(), path);
    EXPECT_TRUE(FindOrphanCopies(folder).empty()) << "held by the start that offers it";
    ExpectSame(ReadRecoveryCopy(found[0].Path()), SampleCopy());

    // Нет twice: kept for one more start, then gone.
    found[0].Decline();
    found.clear();
    found = FindOrphanCopies(folder);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].Declined());
    found[0].Decline();
    found.clear();
    EXPECT_TRUE(FindOrphanCopies(folder).empty());
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList());
}

TEST(RecoveryFolder, NewestFirstAndTakenOverOrSetAside) {
    QTemporaryDir dir;
    const QString folder = dir.path();
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        RecoveryKeeper gone(folder);
        RecoveryCopy copy = SampleCopy();
        copy.timeMs = i;
        gone.Write(std::move(copy));
        ASSERT_EQ(gone.Wait(), std::nullopt);
        gone.Release();
        paths << gone.CopyPath();
        const timespec times[2] = {{0, UTIME_OMIT}, {1000 + i, 0}};
        utimensat(AT_FDCWD, QFile::encodeName(gone.CopyPath()).constData(), times, 0);
    }
    std::vector<OrphanCopy> found = FindOrphanCopies(folder);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].Path(), paths[2]);
    EXPECT_EQ(found[2].Path(), paths[0]);

    // Taken: this program's copy from now on, which its next write replaces.
    RecoveryKeeper taker(folder);
    ASSERT_TRUE(taker.Adopt(found[0]));
    EXPECT_FALSE(QFile::exists(paths[2]));
    EXPECT_EQ(ReadRecoveryCopy(taker.CopyPath()).timeMs, 2);
    // Damaged: set aside, never offered again.
    const QString aside = found[1].SetAsideDamaged();
    EXPECT_TRUE(aside.endsWith(".damaged")) << aside.toStdString();
    EXPECT_TRUE(QFile::exists(aside));
    found.clear();
    ASSERT_EQ(FindOrphanCopies(folder).size(), 1u);
    EXPECT_EQ(FindOrphanCopies(folder).size(), 1u);
}

TEST(RecoveryFolder, AFailedCopyIsReportedAndTheNextOneTriedAgain) {
    QTemporaryDir dir;
    WriteBytes(dir.filePath("state"), "a file where the folder should be");
    RecoveryKeeper keeper(dir.filePath("state/recovery"));
    keeper.Write(SampleCopy());
    const std::optional<QString> error = keeper.Wait();
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->contains(dir.filePath("state/recovery"))) << error->toStdString();

    ASSERT_TRUE(QFile::remove(dir.filePath("state")));
    keeper.Write(SampleCopy());
    EXPECT_EQ(keeper.Wait(), std::nullopt);
    ExpectSame(ReadRecoveryCopy(keeper.CopyPath()), SampleCopy());
}

}  // namespace
