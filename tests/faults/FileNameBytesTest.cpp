// File names are bytes: a name that is not valid UTF-8 reaches open() with
// every byte it had, so Save writes and Open reads the file it names, and a
// message shows the bytes that are not UTF-8 as \xFF.
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "DataFile.h"
#include "Faults.h"
#include "FileNames.h"

namespace {

struct NameCase {
    const char* bytes;  // the name within the folder
    const char* shown;  // as a message shows it, UTF-8
};

const NameCase kNames[] = {
    {"\xff\xfe-bad.dat", "\\xFF\\xFE-bad.dat"},
    {"\xd0\xb4\xd0-cut.dat", "д\\xD0-cut.dat"},                      // a letter, then one cut short
    {"\xed\xa0\x80-surrogate.dat", "\\xED\\xA0\\x80-surrogate.dat"},  // UTF-8 may not encode a surrogate
    {"\xc0\xaf-overlong.dat", "\\xC0\\xAF-overlong.dat"},
    {"\xf4\x90\x80\x80-beyond.dat", "\\xF4\\x90\\x80\\x80-beyond.dat"},  // past U+10FFFF
    {"список-\xf0\x9f\x98\x80.dat", "список-😀.dat"},
    // Characters U+1F480..U+1F4FF end in a low surrogate DC80..DCFF, as an
    // escaped byte does; after its high surrogate it is the character.
    {"\xf0\x9f\x92\xbe\xff.dat", "💾\\xFF.dat"},            // U+1F4BE, then a byte that is not UTF-8
    {"\xfe\xf0\x9f\x93\x81-папка.dat", "\\xFE📁-папка.dat"},  // U+1F4C1 after an escaped byte
    {"\xf0\x9f\x92\x80\xf0\x9f\x93\xbf.dat", "💀📿.dat"},    // U+1F480 and U+1F4FF: DC80 and DCFF
};

}  // namespace

TEST(FileNameBytes, SaveAndOpenTheFileTheBytesNameAndMessagesShowThem) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    SetDecimalSeparator(',');
    CellTable table(9, 1);
    FillValidRows(table, 3);
    for (const NameCase& c : kNames) {
        SCOPED_TRACE(c.shown);
        const QByteArray path = temp.path().toUtf8() + '/' + c.bytes;
        const QString name = FileNameFromBytes(path);
        EXPECT_EQ(FileNameBytes(name), path);

        SaveTable(table, name);
        struct stat st {};
        ASSERT_EQ(stat(path.constData(), &st), 0) << "Save wrote another name";
        EXPECT_EQ(st.st_size, 3 * 80);
        CellTable back(9, 1);
        EXPECT_EQ(OpenTable(back, name), 3);
        EXPECT_EQ(RowsOf(back), RowsOf(table));

        ASSERT_EQ(unlink(path.constData()), 0);
        try {
            OpenTable(back, name);
            ADD_FAILURE() << "a missing file opened";
        } catch (const EInOutError& e) {
            const std::string shown = "«" + temp.path().toStdString() + "/" + c.shown + "»";
            EXPECT_NE(e.Message().find(shown), std::string::npos) << e.Message();
        }
    }
}
