// Save and Open through the real main window: what the user sees, which
// dialogs come up, and that no file or table is harmed when something fails.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>
#include <QTimer>
#include <gtest/gtest.h>

#include "DataFile.h"
#include "MainWindow.h"
#include "Parallel.h"
#include "TestFiles.h"

namespace {

const QString kSaved = QStringLiteral("Данные с таблицы успешно записаны в файл!");
const QString kRead = QStringLiteral("Данные успешно прочитаны из файла!");
const QString kBadData = QStringLiteral("Некорректные данные!");

void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

const std::vector<const char*> kRow1 = {"1", "Абв", "Лида", "5", "4", "3", "4,5", "", ""};
const std::vector<const char*> kRow2 = {"2", "Петров", "г. Минск", "9", "9", "10", "8,45", "", ""};

TEST(SaveCommand, OutcomesAsTheUserSeesThem) {
    QTemporaryDir dir;
    const QString existing = dir.filePath("old.dat");
    const QByteArray oldBytes(160, 'x');
    struct Case {
        const char* name;
        std::vector<std::vector<const char*>> rows;
        std::optional<QString> file;      // what the dialog answers
        std::vector<std::string> dialogs;  // dialogs that came up
        QString message;                  // empty: none
        bool fileKeepsOldBytes;
    };
    const Case cases[] = {
        {"the row left after start-up: an empty mark", {{"1", "", "", "", "", "", "", "", ""}}, existing, {}, kBadData, true},
        {"cancel in the dialog", {kRow1, kRow2}, std::nullopt, {"save"}, QString(), true},
        {"an empty number cell in row 2 of 2", {kRow1, {"", "Петров", "Минск", "9", "9", "10", "8,45", "", ""}},
         existing, {"save"}, kBadData, true},
        {"a name over 19 bytes", {kRow1, {"2", "Константинопольский Ян", "Минск", "9", "9", "9", "9", "", ""}},
         existing, {"save"}, kBadData, true},
        {"two good rows", {kRow1, kRow2}, existing, {"save"}, kSaved, false},
    };
    for (const Case& c : cases) {
        WriteAll(existing, oldBytes);
        MainWindow w;
        MainWindow::Fill(c.rows);
        w.nextFile = c.file;
        MainWindow::Choose(Form1->N5);
        EXPECT_EQ(w.dialogsShown, c.dialogs) << c.name;
        if (c.message.isEmpty()) {
            EXPECT_TRUE(w.messages.empty()) << c.name;
        } else {
            ASSERT_EQ(w.messages.size(), 1u) << c.name;
            EXPECT_EQ(w.messages[0].text, c.message) << c.name;
        }
        if (c.fileKeepsOldBytes) EXPECT_EQ(ReadAll(existing), oldBytes) << c.name;
        else EXPECT_EQ(ReadAll(existing).size(), 160) << c.name;
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"old.dat"}) << c.name << ": no stray file";
    }
}

TEST(SaveCommand, ComputesFirstEvenWhenCancelled) {
    MainWindow w;
    MainWindow::Fill({kRow1});
    w.nextFile = std::nullopt;
    MainWindow::Choose(Form1->N5);
    EXPECT_EQ(MainWindow::Cell(Form1->StringGrid1, 7, 1), "4,00");
    EXPECT_EQ(MainWindow::Cell(Form1->StringGrid1, 8, 1), "4,25");
    EXPECT_TRUE(w.messages.empty());
}

TEST(SaveCommand, AFileThatCannotBeWrittenIsNamedWithTheReason) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("папка.dat");
    ASSERT_TRUE(QDir().mkdir(folder));
    MainWindow w;
    MainWindow::Fill({kRow1});
    w.nextFile = folder;
    MainWindow::Choose(Form1->N5);
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0].kind, TMessageKind::Error);
    EXPECT_TRUE(w.messages[0].text.contains(folder)) << w.messages[0].text.toStdString();
    EXPECT_NE(w.messages[0].text, kBadData);
    EXPECT_EQ(CurrentFileName(), folder);
}

TEST(OpenCommand, ReplacesTheRowsOrChangesNothing) {
    QTemporaryDir dir;
    const QString saved = dir.filePath("два.dat");
    {
        MainWindow w;
        MainWindow::Fill({kRow1, kRow2});
        w.nextFile = saved;
        MainWindow::Choose(Form1->N5);
        ASSERT_EQ(w.messages.back().text, kSaved);
    }
    struct Case {
        const char* name;
        std::optional<QString> file;
        int rowCount;  // of the applicant table afterwards
        QString message;
    };
    const Case cases[] = {
        {"two records", saved, 3, kRead},
        {"cancel", std::nullopt, 6, QString()},
        {"a file that does not exist", dir.filePath("нет.dat"), 6, dir.filePath("нет.dat")},
        {"a folder", dir.path(), 6, dir.path()},
    };
    for (const Case& c : cases) {
        MainWindow w;
        MainWindow::Fill({kRow2, kRow2, kRow2, kRow2, kRow2});
        Form1->StringGrid2->SetCells(1, 1, Ansi("Выборка"));
        w.nextFile = c.file;
        MainWindow::Choose(Form1->N4);
        EXPECT_EQ(w.dialogsShown, std::vector<std::string>{"open"}) << c.name;
        EXPECT_EQ(Form1->StringGrid1->RowCount(), c.rowCount) << c.name;
        EXPECT_EQ(Form1->StringGrid1->model()->rowCount(), c.rowCount - 1) << c.name;
        if (c.message.isEmpty()) {
            EXPECT_TRUE(w.messages.empty()) << c.name;
        } else {
            ASSERT_EQ(w.messages.size(), 1u) << c.name;
            EXPECT_TRUE(w.messages[0].text.contains(c.message)) << c.name << ": " << w.messages[0].text.toStdString();
        }
        // The header row, the selection table and the fields stay as they were.
        EXPECT_EQ(MainWindow::Cell(Form1->StringGrid1, 1, 0), "ФИО") << c.name;
        EXPECT_EQ(MainWindow::Cell(Form1->StringGrid2, 1, 1), "Выборка") << c.name;
        EXPECT_EQ(Form1->Edit1->text(), QStringLiteral("Лида")) << c.name;
    }
    MainWindow w;
    w.nextFile = saved;
    MainWindow::Choose(Form1->N4);
    EXPECT_EQ(MainWindow::Cell(Form1->StringGrid1, 1, 2), "Петров");
    EXPECT_EQ(MainWindow::Cell(Form1->StringGrid1, 8, 2), "8,73");
    EXPECT_EQ(MainWindow::Cell(Form1->StringGrid1, 6, 1), "4,50");
}

// Answers the next modal widgets the way a person would: types a path into
// the file dialog and presses Return, then presses Return on the message box.
class Answerer : public QObject {
public:
    explicit Answerer(QString path) : path_(std::move(path)) {
        timer_.callOnTimeout([this] { Poll(); });
        timer_.start(10);
    }
    QString boxText;
    bool sawFileDialog = false;

private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            sawFileDialog = true;
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!name) return;
            name->setText(path_);
            QTest::keyClick(name, Qt::Key_Return);
        } else if (auto* progress = qobject_cast<QProgressDialog*>(modal); progress && boxShown_.isValid()) {
            progressOverBox = true;
            progress->hide();  // so that the box can be answered and the test go on
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            // Left open a while as a person would read it: nothing may appear over it.
            if (!boxShown_.isValid()) boxShown_.start();
            for (QWidget* top : QApplication::topLevelWidgets())
                if (qobject_cast<QProgressDialog*>(top) && top->isVisible()) progressOverBox = true;
            if (boxShown_.elapsed() < 700) return;
            boxText = box->text();
            box->button(QMessageBox::Ok)->click();
            timer_.stop();
        }
    }
    QString path_;
    QTimer timer_;
    QElapsedTimer boxShown_;

public:
    bool progressOverBox = false;
};

TEST(SaveCommand, ThroughTheRealDialogAndMessageBox) {
    QTemporaryDir dir;
    const QString path = dir.filePath("настоящий");
    MainWindow w;
    DialogSeam() = {};  // the real Qt dialog and box this time
    MainWindow::Fill({kRow1});
    Form1->show();
    Answerer answer(path);
    MainWindow::Choose(Form1->N5);
    EXPECT_TRUE(answer.sawFileDialog);
    EXPECT_EQ(answer.boxText, kSaved);
    EXPECT_FALSE(answer.progressOverBox);
    // No extension is added to a typed name.
    EXPECT_EQ(ReadAll(path).size(), 80);
    EXPECT_EQ(CurrentFileName(), path);

    // And back through the open dialog.
    MainWindow::Choose(Form1->N6);
    Answerer openAnswer(path);
    MainWindow::Choose(Form1->N4);
    EXPECT_TRUE(openAnswer.sawFileDialog);
    EXPECT_EQ(openAnswer.boxText, kRead);
    EXPECT_FALSE(openAnswer.progressOverBox);
    EXPECT_EQ(MainWindow::Cell(Form1->StringGrid1, 1, 1), "Абв");
}

// `rows` applicants after the header row, enough for a Save or Open that
// shows its progress.
void FillWithApplicants(CellTable& table, int rows) {
    table.SetRowCount(rows + 1);
    for (int row = 1; row <= rows; ++row) {
        const std::string number = std::to_string(row);
        const std::string_view cells[9] = {number, "Петров", "Минск", "9", "9", "9", "8,50", "9,00", "8,75"};
        table.SetRow(row, cells);
    }
}

std::vector<std::string> AllCells(const CellTable& table) {
    std::vector<std::string> cells;
    for (int row = 0; row < table.RowCount(); ++row)
        for (int col = 0; col < table.ColCount(); ++col) cells.emplace_back(table.CellView(col, row));
    return cells;
}

// Rows enough that Save or Open on one thread is still going when its
// progress shows (at the second of its ticks 20 ms apart): Save writes a row
// much faster than Open reads one.
int SlowRows(TMenuItem* TForm1::*item) { return item == &TForm1::N5 ? 1'000'000 : 300'000; }

// A long Save or Open shows its progress (here at once rather than after
// half a second) and its Cancel button stops it: the file keeps its bytes,
// the folder holds nothing new, the table keeps its rows, nothing is shown.
TEST(ProgressDialog, CancelStopsSaveAndOpenLosingNothing) {
    QTemporaryDir dir;
    const QString path = dir.filePath("old.dat");
    QByteArray oldBytes;
    for (int k = 0; k < 300000; ++k) oldBytes += QByteArray(80, char('a' + k % 26));
    struct Case {
        const char* name;
        TMenuItem* TForm1::*item;
    };
    for (const Case& c : {Case{"Save", &TForm1::N5}, Case{"Open", &TForm1::N4}}) {
        SCOPED_TRACE(c.name);
        WriteAll(path, oldBytes);
        MainWindow w;
        CellTable& table = Form1->StringGrid1->Table();
        FillWithApplicants(table, SlowRows(c.item));
        const auto rowsOf = [&table] { return AllCells(table); };
        const auto rowsBefore = rowsOf();
        ForcePartCount(1);  // slow enough that Cancel comes first
        DialogSeam().progressDelay = 0;
        QString label, button;
        DialogSeam().progressShown = [&](QProgressDialog& dialog) {
            label = dialog.labelText();
            auto* cancel = dialog.findChild<QPushButton*>();
            ASSERT_NE(cancel, nullptr);
            button = cancel->text();
            QTest::mouseClick(cancel, Qt::LeftButton);
        };
        w.nextFile = path;
        MainWindow::Choose(Form1->*c.item);
        ForcePartCount(0);
        EXPECT_EQ(button, QStringLiteral("Отмена"));
        EXPECT_FALSE(label.isEmpty());
        EXPECT_TRUE(w.messages.empty());
        EXPECT_TRUE(ReadAll(path) == oldBytes) << "the file changed";
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"old.dat"});
        EXPECT_TRUE(rowsOf() == rowsBefore) << "the table changed";
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the progress dialog stayed";
    }
}

// Closing the progress dialog in any way is Cancel, in Save and in Open:
// closed from code, Escape, or closed by the window manager with Alt held
// (Alt+F4), with Alt reported as held or not. The file keeps its bytes, the
// table its rows, nothing is shown, and the main window stays. The Alt+F4
// held down repeats on the main window once the dialog is gone: that close
// is refused, and once the keys are let go (a second later, when Alt is not
// reported) a close closes the window as ever.
TEST(ProgressDialog, ClosingItIsCancel) {
    QTemporaryDir dir;
    const QString path = dir.filePath("old.dat");
    QByteArray oldBytes;
    for (int k = 0; k < 300000; ++k) oldBytes += QByteArray(80, char('a' + k % 26));
    // As the window system delivers it, not as a call from the program;
    // whether the window took it (and would close).
    const auto systemClose = [](QWidget* window) {
        QCloseEvent close;
        QSpontaneKeyEvent::setSpontaneous(&close);
        QApplication::instance()->notify(window, &close);
        return close.isAccepted();
    };
    struct Way {
        const char* name;
        std::function<void(QProgressDialog&)> close;
        bool bySystem = false;
        bool altHeld = false;
    };
    const Way ways[] = {
        {"close()", [](QProgressDialog& d) { d.close(); }},
        {"Escape", [](QProgressDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"Alt+F4 through the window manager",
         [&](QProgressDialog& d) {
             QTest::keyPress(&d, Qt::Key_Alt, Qt::AltModifier);
             systemClose(&d);
         },
         true, true},
        // Whether the X server reports Alt as held depends on its keyboard map.
        {"Alt+F4 through the window manager, Alt not reported", [&](QProgressDialog& d) { systemClose(&d); }, true},
    };
    for (TMenuItem* TForm1::*item : {&TForm1::N5, &TForm1::N4}) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(item == &TForm1::N5 ? "Save, " : "Open, ") + way.name);
            WriteAll(path, oldBytes);
            MainWindow w;
            Form1->show();
            CellTable& table = Form1->StringGrid1->Table();
            FillWithApplicants(table, SlowRows(item));  // on one thread, the close comes first
            const auto rowsOf = [&table] { return AllCells(table); };
            const auto rowsBefore = rowsOf();
            ForcePartCount(1);
            DialogSeam().progressDelay = 0;
            DialogSeam().progressShown = [&](QProgressDialog& dialog) { way.close(dialog); };
            w.nextFile = path;
            MainWindow::Choose(Form1->*item);
            ForcePartCount(0);
            EXPECT_TRUE(w.messages.empty());
            EXPECT_TRUE(ReadAll(path) == oldBytes) << "the file changed";
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"old.dat"});
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the progress dialog stayed";
            if (way.bySystem) {
                EXPECT_FALSE(systemClose(Form1)) << "the held Alt+F4 closed the main window";
                if (way.altHeld)
                    QTest::keyRelease(Form1, Qt::Key_Alt);
                else
                    QTest::qWait(1100);
                EXPECT_TRUE(systemClose(Form1)) << "a close once the keys were let go was refused";
            }
            EXPECT_TRUE(rowsOf() == rowsBefore) << "the table changed";
        }
    }
}

}  // namespace

namespace {

// Save's dialog starts at the file last opened or saved, so that Return
// keeps it; Open's at the file it last opened.
TEST(SaveCommand, TheDialogStartsAtTheCurrentFile) {
    QTemporaryDir dir;
    const QString first = dir.filePath("первый.dat"), second = dir.filePath("второй.dat");
    MainWindow w;
    MainWindow::Fill({kRow1, kRow2});
    std::vector<QString> offered;
    DialogSeam().chooseFile = [&](const TOpenDialog& dialog) -> std::optional<QString> {
        offered.push_back(dialog.FileName());
        return w.nextFile;
    };
    w.nextFile = first;
    MainWindow::Choose(Form1->N5);
    w.nextFile = second;
    MainWindow::Choose(Form1->N5);  // saved under another name
    w.nextFile = first;
    MainWindow::Choose(Form1->N4);  // the first opened again
    w.nextFile = std::nullopt;
    MainWindow::Choose(Form1->N5);
    EXPECT_EQ(offered, (std::vector<QString>{QString(), first, QString(), first}));
    ASSERT_EQ(CurrentFileName(), first);
    // The real dialog, shown: its name field holds the file, in its folder.
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(300, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_TRUE(dialog);
            EXPECT_EQ(dialog->directory().absolutePath(), QDir(dir.path()).absolutePath());
            const QList<QLineEdit*> edits = dialog->findChildren<QLineEdit*>();
            EXPECT_TRUE(std::any_of(edits.begin(), edits.end(), [](QLineEdit* e) { return e->text() == QStringLiteral("первый.dat"); }));
            dialog->reject();
        });
    });
    DialogSeam().chooseFile = nullptr;
    EXPECT_FALSE(Form1->SaveDialog1->Execute());
}

}  // namespace
