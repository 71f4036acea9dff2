// A register through the real main window, with another clerk writing to
// it between the window's commands: the messages, what the window shows,
// the undo step of a Save's refresh, and a recovered table saved into it.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <fstream>

#include "Cluster.h"
#include "MainWindow.h"
#include "Recovery.h"
#include "RegisterTable.h"

namespace {

const QString kRead = QStringLiteral("Данные успешно прочитаны из реестра!");
const QString kSaved = QStringLiteral("Данные с таблицы успешно записаны в реестр!");

Cluster& Server() {
    static Cluster cluster;
    return cluster;
}

class RegisterWindow : public testing::Test {
protected:
    void SetUp() override {
        if (!Server().Skipped().empty()) GTEST_SKIP() << Server().Skipped();
        qputenv("XDG_STATE_HOME", QFile::encodeName(state_.path()));
        table_ = testing::UnitTest::GetInstance()->current_test_info()->name();
        path_ = dir_.filePath("приём.kvorlin-register");
        std::ofstream(path_.toStdString()) << "connection = " << Server().Connection() << "\ntable = " << table_ << "\n";
        // The register as another clerk's first Save left it.
        MainWindow w;
        MainWindow::Fill({{"1", "Иванов", "Минск", "8", "7", "9", "8,5"},
                          {"2", "Петрова", "Минск", "5", "6", "7", "6,0"},
                          {"3", "Сидоров", "Брест", "9", "9", "9", "9,0"}});
        w.nextFile = path_;
        MainWindow::Choose(Form1->N5);
        ASSERT_EQ(w.messages.size(), 1u);
        ASSERT_EQ(w.messages[0].text, kSaved);
    }
    std::string Sql(const std::string& sql) const { return Server().Sql(sql); }
    // Another clerk's write, which takes a value of the id sequence as every
    // Save of the program does.
    void OtherClerk(const std::string& sql) const {
        Sql(sql + "; SELECT nextval(pg_get_serial_sequence('\"" + table_ + "\"', 'id'))");
    }
    std::string Column(const std::string& column) const {
        return Sql("SELECT string_agg(" + column + ", ',' ORDER BY position, id) FROM \"" + table_ + "\"");
    }
    static std::string Shown(int col) {
        std::string texts;
        for (int r = 1; r < Form1->StringGrid1->RowCount(); ++r)
            texts += (r > 1 ? "," : "") + MainWindow::Cell(Form1->StringGrid1, col, r);
        return texts;
    }

    QTemporaryDir dir_, state_;
    QString path_;
    std::string table_;
};

TEST_F(RegisterWindow, ASaveMeetingAnotherClerksChangeNamesItAndTheRefreshIsOneStep) {
    MainWindow w;
    Form1->OpenFile(path_);
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0].text, kRead);
    EXPECT_EQ(Shown(1), "Иванов,Петрова,Сидоров");

    // Meanwhile another clerk moves Петрова and adds Орлов.
    OtherClerk("UPDATE \"" + table_ + "\" SET address = 'Витебск', version = version + 1 WHERE name = 'Петрова'");
    OtherClerk("INSERT INTO \"" + table_ + "\" (position, version, number, name, address, math, physics, language, "
        "certificate, exam_average, overall_average) VALUES (9, 1, 4, 'Орлов', 'Пинск', 7, 7, 7, 7, 7, 7)");

    Form1->StringGrid1->SetCells(2, 2, Ansi("Гродно"));
    Form1->StringGrid1->SetCells(2, 3, Ansi("Лида"));
    w.messages.clear();
    w.nextFile = path_;
    MainWindow::Choose(Form1->N5);
    ASSERT_EQ(w.messages.size(), 2u);
    EXPECT_EQ(w.messages[0].text, kSaved);
    EXPECT_EQ(w.messages[1].kind, TMessageKind::Warning);
    EXPECT_TRUE(w.messages[1].text.contains(QStringLiteral("Петрова (строка 2): здесь «Гродно», в реестре «Витебск»")))
        << w.messages[1].text.toStdString();
    EXPECT_EQ(Column("address"), "Минск,Витебск,Лида,Пинск");
    EXPECT_EQ(Shown(2), "Минск,Гродно,Лида,Пинск");  // the refused text kept, the other clerk's row shown

    // The refresh is one step: Undo gives back the table as it was before it.
    Form1->UndoClick();
    EXPECT_EQ(Shown(1), "Иванов,Петрова,Сидоров");
    Form1->RedoClick();
    EXPECT_EQ(Shown(1), "Иванов,Петрова,Сидоров,Орлов");

    // Saved again knowingly, the window's text is written.
    w.messages.clear();
    w.nextFile = path_;
    MainWindow::Choose(Form1->N5);
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0].text, kSaved);
    EXPECT_EQ(Column("address"), "Минск,Гродно,Лида,Пинск");
}

// A row added here and saved is the register's row from then on, also in
// the tables the history keeps: a Save after Undo of the refresh (which
// gives back the table from before the Save) does not add it twice, and
// the rows that table shows as they were before the refresh are not
// changes of this window.
TEST_F(RegisterWindow, ARowAddedAndSavedIsNotAddedAgainAfterUndo) {
    MainWindow w;
    Form1->OpenFile(path_);
    MainWindow::Choose(Form1->N13);  // Add row
    const std::vector<const char*> row = {"4", "Орлова", "Пинск", "7", "7", "7", "7,0"};
    for (int c = 0; c < 7; ++c) Form1->StringGrid1->SetCells(c, 4, Ansi(row[size_t(c)]));
    OtherClerk("UPDATE \"" + table_ + "\" SET address = 'Брест', version = version + 1 WHERE name = 'Иванов'");
    w.nextFile = path_;
    MainWindow::Choose(Form1->N5);
    EXPECT_EQ(Shown(2), "Брест,Минск,Брест,Пинск");
    Form1->UndoClick();
    EXPECT_EQ(Shown(2), "Минск,Минск,Брест,Пинск");
    w.messages.clear();
    w.nextFile = path_;
    MainWindow::Choose(Form1->N5);
    EXPECT_EQ(Column("name"), "Иванов,Петрова,Сидоров,Орлова");
    // Nor does it put back over the other clerk's change the text this
    // window had before it learned of it: that row was not changed here.
    EXPECT_EQ(Column("address"), "Брест,Минск,Брест,Пинск");
    EXPECT_EQ(Shown(2), "Брест,Минск,Брест,Пинск");
}

TEST_F(RegisterWindow, AServerThatRefusesLeavesTheWindowAsItWas) {
    MainWindow w;
    Form1->OpenFile(path_);
    Form1->StringGrid1->SetCells(2, 1, Ansi("Гомель"));
    QTemporaryDir elsewhere;
    const QString gone = elsewhere.filePath("нет.kvorlin-register");
    std::ofstream(gone.toStdString()) << "connection = host=" << elsewhere.path().toStdString() << " connect_timeout=2\ntable = t\n";
    for (TMenuItem* item : {Form1->N5, Form1->N4}) {
        w.messages.clear();
        w.nextFile = gone;
        MainWindow::Choose(item);
        ASSERT_EQ(w.messages.size(), 1u);
        EXPECT_EQ(w.messages[0].kind, TMessageKind::Error);
        EXPECT_TRUE(w.messages[0].text.startsWith(QStringLiteral("Не удалось подключиться к реестру: ")))
            << w.messages[0].text.toStdString();
        EXPECT_EQ(Shown(2), "Гомель,Минск,Брест");
    }
    EXPECT_EQ(Column("address"), "Минск,Минск,Брест");
}

// A window killed with unsaved changes: its copy, recovered in the next
// program, still knows the register's rows, so a Save writes the one row
// changed and deletes the one row deleted, not the whole table anew.
TEST_F(RegisterWindow, ARecoveredTableSavesAsTheLostWindowWould) {
    {
        MainWindow w;
        Form1->OpenFile(path_);
        Form1->StringGrid1->SetCells(2, 3, Ansi("Лида"));
        Form1->StringGrid1->SetCurrentCell(1, 1);
        MainWindow::Choose(Form1->N14);  // Delete row of Иванов
        Form1->KeepCopyAtEnd();
    }
    MainWindow w;
    DialogSeam().ask = [](const QString&, const QStringList&) { return 0; };  // Восстановить? Да
    Form1->OfferRecovery();
    EXPECT_EQ(Shown(1), "Петрова,Сидоров");
    w.nextFile = path_;
    MainWindow::Choose(Form1->N5);
    ASSERT_FALSE(w.messages.empty());
    EXPECT_EQ(w.messages.back().text, kSaved);
    EXPECT_EQ(Column("name"), "Петрова,Сидоров");
    EXPECT_EQ(Column("address"), "Минск,Лида");
    // Petrova's number moved up with Delete row: each row written once, no row added.
    EXPECT_EQ(Column("id::text"), Sql("SELECT string_agg(id::text, ',' ORDER BY id) FROM \"" + table_ + "\""));
    EXPECT_EQ(Column("version::text"), "2,2");
    EXPECT_EQ(Sql("SELECT max(id) FROM \"" + table_ + "\""), "3");
}

}  // namespace
