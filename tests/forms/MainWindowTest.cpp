/*
 * Drives the real main window the way a user does, through menu items, cells and fields, and
 * compares the grids, labels and recorded dialogs with expected values. Most tests start with a
 * MainWindow, which creates the application and both forms, so Form1 and Form2 may be used only
 * after it and while it lives. Errors never open a box here: the dialog seam collects them in
 * w.messages, and nextFile answers the file dialog. Other tests call RunCommand or StartUp
 * directly with a function that throws, to check how a failure is reported.
 */
#include <QAbstractItemView>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <new>

#include <cstring>
#include <stdexcept>

#include "Commands.h"
#include "MainWindow.h"

namespace {

// A separator has no caption of its own, so it is turned into "-" and its position in the menu is
// compared along with the texts.
QStringList Captions(const QList<QAction*>& actions) {
    QStringList captions;
    for (QAction* a : actions) captions << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return captions;
}

TEST(MainWindowStartup, TablesFieldsAndLabelAsCreated) {
    MainWindow w;
    const char* headers[9] = {"   № п/п", "ФИО", "Адрес", "Математика", "Физика", "Язык", "Аттестат", "Средн. экз.",
                              "Общ. средн."};
    // Both tables start alike: two rows, the headings and one data row that is blank except for
    // its number. Headings go through Cell because they are code page text, while "1" and "" are
    // the same bytes in either encoding.
    for (TStringGrid* grid : {Form1->StringGrid1, Form1->StringGrid2}) {
        EXPECT_EQ(grid->ColCount(), 9);
        EXPECT_EQ(grid->RowCount(), 2);
        for (int c = 0; c < 9; ++c) EXPECT_EQ(MainWindow::Cell(grid, c, 0), headers[c]) << c;
        EXPECT_EQ(grid->Cells(0, 1), "1");
        for (int c = 1; c < 9; ++c) EXPECT_EQ(grid->Cells(c, 1), "") << c;
    }
    // Row 0 and column 0 are what the headers show.
    Form1->StringGrid1->Refresh();
    // The model leaves out the heading row and the number column, so a 9 by 2 grid gives 8 columns
    // and 1 row. Model index (0, 0) is therefore grid column 1, row 1; the tests below rely on
    // this shift whenever they pick a cell by index.
    QAbstractItemModel* model = Form1->StringGrid1->model();
    EXPECT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->columnCount(), 8);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("ФИО"));
    EXPECT_EQ(model->headerData(0, Qt::Vertical).toString(), QStringLiteral("1"));

    EXPECT_EQ(Form1->Edit1->text(), QStringLiteral("Лида"));
    EXPECT_EQ(Form1->Edit2->text(), QStringLiteral("7,0"));
    EXPECT_EQ(Form1->Label4->text(), QStringLiteral("..."));
    EXPECT_EQ(Form1->windowTitle(), QStringLiteral("Пример к ЛР№6. Структуры и файлы. Кворлин."));
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_EQ(Form1->OpenDialog1->Filter, QStringLiteral("Файлы данных|*.dat|Все файлы|*.*"));
    EXPECT_EQ(Form1->SaveDialog1->Filter, Form1->OpenDialog1->Filter);
}

TEST(MainWindowStartup, MenuCaptionsInOrder) {
    MainWindow w;
    QMenuBar* bar = Form1->MainMenu1->Bar();
    EXPECT_EQ(Captions(bar->actions()), (QStringList{"Файл", "Обработка", "Таблица", "Справка"}));
    EXPECT_EQ(Captions(Form1->N1->Action()->menu()->actions()), (QStringList{"Создать", "Открыть", "Сохранить", "-", "Выход"}));
    EXPECT_EQ(Captions(Form1->N3->Action()->menu()->actions()),
              (QStringList{"Вычислить", "Поиск по городу", "Поиск по ср. баллу за экз.", "Сортировка по общему ср. баллу"}));
    EXPECT_EQ(Captions(Form1->N7->Action()->menu()->actions()), (QStringList{"Добавить строку", "Удалить строку"}));
    // "Справка" has no list: it is a command on the bar itself.
    EXPECT_EQ(Form1->N12->Action()->menu(), nullptr);
    // No item, on the bar or in a list, has a shortcut or an underlined letter.
    QList<QAction*> items;
    for (QAction* top : bar->actions()) {
        items << top;
        if (top->menu())
            for (QAction* a : top->menu()->actions())
                if (!a->isSeparator()) items << a;
    }
    // The lists hold 4, 4 and 2 commands once the separator is skipped. The count keeps the loop
    // below from passing merely because few or no items were gathered.
    EXPECT_EQ(items.size(), 14);  // the four on the bar and the ten in their lists
    for (QAction* a : items) {
        EXPECT_TRUE(a->shortcut().isEmpty()) << a->text().toStdString();
        EXPECT_TRUE(QKeySequence::mnemonic(a->text()).isEmpty()) << a->text().toStdString();
    }
}

TEST(MainWindowStartup, ControlsAtTheirPlaces) {
    MainWindow w;
    struct Place {
        QWidget* control;
        int left, top, width, height;
    };
    const Place places[] = {
        {Form1->StringGrid1, 8, 8, 833, 281}, {Form1->StringGrid2, 8, 328, 833, 153},
        {Form1->Edit1, 209, 300, 120, 21},    {Form1->Edit2, 651, 299, 84, 21},
    };
    for (const Place& p : places) EXPECT_EQ(p.control->geometry(), QRect(p.left, p.top, p.width, p.height)) << p.control;
    const std::pair<TLabel*, QPoint> labels[] = {{Form1->Label1, {13, 305}}, {Form1->Label3, {160, 304}},
                                                 {Form1->Label6, {564, 304}}, {Form1->Label2, {8, 488}},
                                                 {Form1->Label4, {192, 488}}};
    for (const auto& [label, at] : labels) EXPECT_EQ(label->pos(), at) << label->text().toStdString();
    // The count label's caption starts right of its heading's, as the layout intends.
    EXPECT_LE(Form1->Label2->geometry().right(), Form1->Label4->x());
    // QRect::right() is the last column inside the rectangle, left + width - 1. With Label6 at 564
    // and Edit2 at 651, the caption may be at most 88 pixels wide: 564 + 88 - 1 = 651.
    EXPECT_LE(Form1->Label6->geometry().right(), Form1->Edit2->x());

    // Indexed by grid column, so entry 0 is the number column. The two tables differ in columns 1,
    // 2 and 8.
    const int widths1[9] = {80, 119, 120, 80, 80, 80, 80, 80, 80};
    const int widths2[9] = {80, 118, 122, 80, 80, 80, 80, 80, 78};
    for (int c = 0; c < 9; ++c) {
        EXPECT_EQ(Form1->StringGrid1->ColWidths(c), widths1[c]) << c;
        EXPECT_EQ(Form1->StringGrid2->ColWidths(c), widths2[c]) << c;
    }
    EXPECT_TRUE(Form1->StringGrid1->Options() & goEditing);
    EXPECT_TRUE(Form1->StringGrid1->Options() & goColSizing);
    // The mask covers both flags, so the check fails if even one of them is set on the selection
    // table.
    EXPECT_FALSE(Form1->StringGrid2->Options() & (goEditing | goColSizing));
    // Header section 0 belongs to grid column 1. These two checks show that the sizing option
    // reaches the Qt header and is not merely stored.
    EXPECT_EQ(Form1->StringGrid1->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
    EXPECT_EQ(Form1->StringGrid2->horizontalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    EXPECT_EQ(Form1->StringGrid1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    // Resizing the window moves nothing.
    Form1->show();
    Form1->resize(1200, 900);
    EXPECT_EQ(Form1->StringGrid1->geometry(), QRect(8, 8, 833, 281));
    EXPECT_EQ(Form1->Label4->pos(), QPoint(192, 488));
}

TEST(MainWindowCommands, FailingCommandIsReportedAndTheWindowGoesOn) {
    MainWindow w;
    // Row 1 is complete; row 2 has a word where a number belongs. Rows are computed from the top,
    // so the failure comes after row 1 has its result: exams (8 + 7 + 9) / 3 = 8, then (7,5 + 8) /
    // 2 = 7,75.
    MainWindow::Fill({{"1", "Иванов", "Лида", "8", "7", "9", "7,5", "", ""},
                      {"2", "Петров", "Минск", "5", "пять", "4", "6", "", ""}});
    MainWindow::Choose(Form1->N8);
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0].kind, TMessageKind::Error);
    EXPECT_TRUE(w.messages[0].text.contains(QStringLiteral("«пять»"))) << w.messages[0].text.toStdString();
    // What the command wrote before it failed stays.
    EXPECT_EQ(MainWindow::Cell(Form1->StringGrid1, 8, 1), "7,75");
    EXPECT_EQ(Form1->StringGrid1->Cells(8, 2), "");
    // And the next command runs as usual.
    MainWindow::Choose(Form1->N13);
    // Fill made three rows, the headings and two applicants, and the added row is the fourth. The
    // message count staying at 1 shows that the earlier failure leaves nothing behind.
    EXPECT_EQ(Form1->StringGrid1->RowCount(), 4);
    EXPECT_EQ(w.messages.size(), 1u);
}

TEST(MainWindowCommands, RunningOutOfMemoryIsReportedInRussian) {
    MainWindow w;
    // The exception's own what() text is not meant for the user, so this type gets a fixed Russian
    // message, unlike the exceptions in ReportsWhatEscapesACommandWithItsOwnText. Only its
    // beginning is checked.
    RunCommand([] { throw std::bad_alloc(); });
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0].kind, TMessageKind::Error);
    EXPECT_TRUE(w.messages[0].text.startsWith(QStringLiteral("Недостаточно памяти"))) << w.messages[0].text.toStdString();
}

TEST(MainWindowCommands, ComputeSeesTextStillInTheCellEditor) {
    MainWindow w;
    MainWindow::Fill({{"1", "Иванов", "Лида", "8", "7", "9", "", "", ""}});
    TStringGrid* grid = Form1->StringGrid1;
    Form1->show();
    // Keyboard focus goes to a widget of the active window only, so the form is activated before
    // the grid asks for focus.
    QApplication::setActiveWindow(Form1);
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(0, 5));  // column 6, the certificate
    QTest::keyClicks(grid, "7");  // typing into the current cell opens its editor
    auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(grid->currentIndex()));
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, ",5");
    ASSERT_EQ(editor->text(), QStringLiteral("7,5"));
    // Makes sure the typed text is still only in the editor. Were it already in the cell, the test
    // would prove nothing about committing it.
    ASSERT_EQ(grid->Cells(6, 1), "");
    // Triggering the action directly moves no focus, so the editor is not closed by a click
    // elsewhere; its text has to be committed on the way into the command. Without that the
    // certificate would be read as empty and the conversion would fail.
    MainWindow::Choose(Form1->N8);
    EXPECT_TRUE(w.messages.empty());
    EXPECT_EQ(MainWindow::Cell(grid, 6, 1), "7,5");
    EXPECT_EQ(MainWindow::Cell(grid, 7, 1), "8,00");
    EXPECT_EQ(MainWindow::Cell(grid, 8, 1), "7,75");
    EXPECT_EQ(grid->model()->data(grid->model()->index(0, 7)).toString(), QStringLiteral("7,75"));
}

// Compute writes averages of the same length over the old texts in place;
// the grid must be told about every cell whose text changed, or it keeps
// painting the old one.
TEST(MainWindowCommands, ComputeTellsTheGridOfEveryAverageItChanges) {
    MainWindow w;
    MainWindow::Fill({{"1", "Иванов", "Лида", "8", "7", "9", "7,5", "1,00", "1,00"},     // same lengths
                      {"2", "Петров", "Минск", "5", "6", "4", "6", "5,00", "5,50"},       // already right
                      {"3", "Сидоров", "Гродно", "9", "9", "9", "9,5", "", "10,00"},      // other lengths
                      {"4", "Козлов", "Брест", "10", "10", "10", "10", "9,00", "9,00"}});  // same lengths
    TStringGrid* grid = Form1->StringGrid1;
    QAbstractItemModel* model = grid->model();
    Form1->show();
    // Delivers what showing the window has queued before the listeners are connected, so that only
    // notifications from the command itself are counted.
    QCoreApplication::processEvents();
    const auto shown = [model] {
        std::vector<QString> texts;
        for (int row = 0; row < model->rowCount(); ++row)
            for (int col = 0; col < model->columnCount(); ++col) texts.push_back(model->index(row, col).data().toString());
        return texts;
    };
    // A flat copy, row after row: 4 rows of 8 model columns give 32 texts, and cell (row, col) is
    // at row * 8 + col. The flags in told use the same numbering, which holds because the command
    // changes neither count.
    const std::vector<QString> before = shown();
    std::vector<bool> told(before.size(), false);
    bool reset = false;
    // A model reset makes the view read everything again, so it counts as telling about every
    // cell.
    QObject::connect(model, &QAbstractItemModel::modelReset, [&reset] { reset = true; });
    // Both corners belong to the changed range, hence the <= in the loops. One signal may cover
    // many cells.
    QObject::connect(model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& from, const QModelIndex& to) {
        for (int row = from.row(); row <= to.row(); ++row)
            for (int col = from.column(); col <= to.column(); ++col) told[size_t(row * model->columnCount() + col)] = true;
    });

    MainWindow::Choose(Form1->N8);
    // Lets notifications that were put off to the event loop arrive before the flags are examined.
    QCoreApplication::processEvents();
    ASSERT_TRUE(w.messages.empty());
    const std::vector<QString> after = shown();
    const size_t cols = size_t(model->columnCount());  // the grid's columns after the number column
    const char* overall[] = {"7,75", "5,50", "9,25", "10,00"};
    // The last model column is the overall average. Row 3, for example, has exams of 9 and a
    // certificate of 9,5, giving 9,25.
    for (size_t row = 0; row < 4; ++row) EXPECT_EQ(after[row * cols + cols - 1], QString::fromUtf8(overall[row])) << row;
    for (size_t cell = 0; cell < after.size(); ++cell) {
        // A cell with the same text as before needs no notice, which is the case for both averages
        // of row 2. The texts come straight from the model and would be right even if the view had
        // never been told, so the flags are checked separately.
        if (after[cell] == before[cell]) continue;
        EXPECT_TRUE(reset || told[cell]) << "row " << cell / cols + 1 << ", model column " << cell % cols << " became "
                                         << after[cell].toStdString() << " untold";
    }
}

TEST(MainWindowCommands, AveragesJustBelowAHalfHundredthAreRoundedDown) {
    // (certificate + exam average) / 2 in 32-bit floats lies just below the
    // half-hundredth for these rows, and the texts round it once.
    MainWindow w;
    // In row 1 the exact result is (7,33 + 7) / 2 = 7,165, but the nearest float is about
    // 7,16499996, which gives 7,16. Rounding first to three places and then to two would give
    // 7,17.
    MainWindow::Fill({{"1", "А", "", "7", "7", "7", "7,33", "", ""},
                      {"2", "Б", "", "7", "7", "7", "7,29", "", ""},
                      {"3", "В", "", "9", "9", "9", "9,33", "", ""}});
    MainWindow::Choose(Form1->N8);
    ASSERT_TRUE(w.messages.empty());
    const char* overall[] = {"7,16", "7,14", "9,16"};
    for (int row = 1; row <= 3; ++row) EXPECT_EQ(MainWindow::Cell(Form1->StringGrid1, 8, row), overall[row - 1]) << row;

    // The same floats read from a data file.
    const float values[] = {7.16499996185302734375f, 7.144999980926513671875f, 9.16499996185302734375f};
    QByteArray bytes;
    // Each record is 80 bytes with the float in its last four, 76 to 79, copied in the machine's
    // own byte order. Three records make a file of 240 bytes.
    for (float v : values) {
        QByteArray record(80, '\0');
        std::memcpy(record.data() + 76, &v, sizeof v);  // overallAverage
        bytes += record;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("averages.dat");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // Closing writes out the buffered bytes; the command opens the file by its path and must find
    // all of them there.
    file.close();
    // Without this the seam would answer the dialog as cancelled and the old rows would stay.
    w.nextFile = path;
    MainWindow::Choose(Form1->N4);
    // Three records and the heading row. This is asserted first because the cells of rows 1 to 3
    // are read next.
    ASSERT_EQ(Form1->StringGrid1->RowCount(), 4);
    for (int row = 1; row <= 3; ++row) EXPECT_EQ(MainWindow::Cell(Form1->StringGrid1, 8, row), overall[row - 1]) << row;
}

TEST(MainWindowCommands, RowCommandsFromTheirMenuItems) {
    MainWindow w;
    MainWindow::Fill({{"1", "А", "", "", "", "", "", "", ""},
                      {"2", "Б", "", "", "", "", "", "", ""},
                      {"3", "В", "", "", "", "", "", "", ""}});
    TStringGrid* grid = Form1->StringGrid1;
    grid->Refresh();
    MainWindow::Choose(Form1->N13);  // Добавить строку
    EXPECT_EQ(grid->RowCount(), 5);
    EXPECT_EQ(grid->Cells(0, 4), "4");

    // Deletion applies to the current row, so one is chosen first; model row 0 is grid row 1.
    grid->setCurrentIndex(grid->model()->index(0, 0));  // row 1
    MainWindow::Choose(Form1->N14);  // Удалить строку
    EXPECT_EQ(grid->RowCount(), 4);
    // The rows below move up and are numbered again: "Б" was number 2 and is now number 1.
    EXPECT_EQ(MainWindow::Cell(grid, 1, 1), "Б");
    EXPECT_EQ(grid->Cells(0, 1), "1");
    EXPECT_EQ(grid->model()->rowCount(), 3);

    MainWindow::Choose(Form1->N6);  // Создать
    // A cleared table keeps the headings and one blank row, never the headings alone; the model
    // then has one row.
    EXPECT_EQ(grid->RowCount(), 2);
    EXPECT_EQ(Form1->StringGrid2->RowCount(), 2);
    EXPECT_EQ(grid->Cells(1, 1), "");
    EXPECT_EQ(grid->model()->rowCount(), 1);
    EXPECT_TRUE(w.messages.empty());
}

TEST(MainWindowCommands, ExitClosesTheMainWindow) {
    MainWindow w;
    // The window is shown first, since a form that was never shown would pass the final check
    // without being closed.
    Form1->show();
    ASSERT_TRUE(Form1->isVisible());
    MainWindow::Choose(Form1->N10);
    EXPECT_FALSE(Form1->isVisible());
    EXPECT_TRUE(w.messages.empty());
}

TEST(MainWindowCommands, QueriesSetTheFieldsAndTheCount) {
    MainWindow w;
    MainWindow::Fill({{"1", "Борисов", "г. Лида", "9", "9", "9", "9", "9,00", "9,00"},
                      {"2", "Абрамов", "Минск", "8", "8", "8", "8", "8,00", "8,00"},
                      {"3", "Иванов", "Лидаково", "6", "6", "6", "6", "6,00", "6,00"}});
    TStringGrid* selection = Form1->StringGrid2;

    // The city field still holds its starting text. The match is on part of the text, so both "г.
    // Лида" and "Лидаково" are found.
    MainWindow::Choose(Form1->N16);  // Поиск по городу, "Лида"
    // A successful query empties the field of the other query, so the window shows only the
    // condition that was used.
    EXPECT_EQ(Form1->Edit2->text(), QString());
    EXPECT_EQ(Form1->Label4->text(), QStringLiteral("2"));
    EXPECT_EQ(selection->RowCount(), 3);
    // The number column of the selection carries the row numbers of the applicant table, 1 and 3,
    // rather than counting the selection.
    EXPECT_EQ(selection->Cells(0, 1), "1");
    EXPECT_EQ(selection->Cells(0, 2), "3");
    EXPECT_EQ(selection->model()->rowCount(), 2);

    // The threshold field is empty now: the search reports it and changes nothing.
    MainWindow::Choose(Form1->N11);
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0].kind, TMessageKind::Error);
    // The failed query stops before it touches the other field, the count or the selection, so the
    // results of the city search remain.
    EXPECT_EQ(Form1->Edit1->text(), QStringLiteral("Лида"));
    EXPECT_EQ(Form1->Label4->text(), QStringLiteral("2"));
    EXPECT_EQ(selection->RowCount(), 3);

    Form1->Edit2->setText(QStringLiteral("7,0"));
    MainWindow::Choose(Form1->N11);  // Поиск по ср. баллу за экз.
    EXPECT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(Form1->Edit1->text(), QString());
    EXPECT_EQ(Form1->Label4->text(), QStringLiteral("2"));
    // Applicants 1 and 2 reach 7,0 and the third, with 6,00, does not. The selection has its own
    // order: number 2 comes before number 1.
    EXPECT_EQ(MainWindow::Cell(selection, 1, 1), "Абрамов");
    EXPECT_EQ(selection->Cells(0, 1), "2");
    EXPECT_EQ(MainWindow::Cell(selection, 1, 2), "Борисов");

    // A column-7 text that does not convert: the count keeps its last value.
    Form1->StringGrid1->SetCells(7, 3, "");
    MainWindow::Choose(Form1->N11);
    EXPECT_EQ(w.messages.size(), 2u);
    EXPECT_EQ(Form1->Label4->text(), QStringLiteral("2"));

    // An empty city selects nobody.
    MainWindow::Choose(Form1->N16);
    // The city field has been empty since the successful threshold search cleared it. An empty
    // result still leaves one blank data row, hence a row count of 2.
    EXPECT_EQ(Form1->Label4->text(), QStringLiteral("0"));
    EXPECT_EQ(selection->RowCount(), 2);
    EXPECT_EQ(selection->Cells(0, 1), "");

    Form1->StringGrid1->SetCells(8, 3, "");
    MainWindow::Choose(Form1->N2);  // Сортировка по общему ср. баллу, with an empty key in row 3
    EXPECT_EQ(w.messages.size(), 3u);
    // "10,00" tells numeric order from text order: compared as text it would come below "8,00".
    // Sorted downwards by number, the keys 10, 9 and 8 bring up applicants 3, 1 and 2, each
    // keeping its number. Cell (7, 3) is still empty, so the sort does not depend on that column.
    Form1->StringGrid1->SetCells(8, 3, Ansi("10,00"));
    MainWindow::Choose(Form1->N2);
    EXPECT_EQ(w.messages.size(), 3u);
    EXPECT_EQ(Form1->StringGrid1->Cells(0, 1), "3");
    EXPECT_EQ(Form1->StringGrid1->Cells(0, 2), "1");
    EXPECT_EQ(Form1->StringGrid1->Cells(0, 3), "2");
    EXPECT_EQ(Form1->StringGrid1->model()->headerData(0, Qt::Vertical).toString(), QStringLiteral("3"));
}

TEST(MainWindowCommands, CountLabelShowsAnEmptySelectionAndOutlivesNew) {
    MainWindow w;
    MainWindow::Fill({{"1", "Борисов", "г. Лида", "9", "9", "9", "9", "9,00", "9,00"},
                      {"2", "Абрамов", "Минск", "8", "8", "8", "8", "8,00", "8,00"}});
    Form1->Edit2->setText(QStringLiteral("9,5"));
    MainWindow::Choose(Form1->N11);  // nobody reaches 9,5
    EXPECT_EQ(Form1->Label4->text(), QStringLiteral("0"));
    EXPECT_EQ(Form1->StringGrid2->RowCount(), 2);
    Form1->Edit2->setText(QStringLiteral("7,0"));
    MainWindow::Choose(Form1->N11);
    // Sets up a count other than 0 and asserts it, so that the check after the next command can
    // tell a kept value from a cleared one.
    ASSERT_EQ(Form1->Label4->text(), QStringLiteral("2"));
    MainWindow::Choose(Form1->N6);  // Создать
    EXPECT_EQ(Form1->StringGrid2->RowCount(), 2);
    EXPECT_EQ(Form1->Label4->text(), QStringLiteral("2")) << "New keeps the count of the last query";
    EXPECT_TRUE(w.messages.empty());
}

TEST(MainWindowCommands, ClosingTheWindowWithACellEditorOpenEndsCleanly) {
    // Closed by Выход, the open editor's text is committed first; when the
    // program ends otherwise (the session ends), the editor is still open as
    // the windows are destroyed, which must neither crash nor write into a
    // table being torn down.
    for (bool byExit : {true, false}) {
        // Declared inside the loop so that each round has its own windows and destroys them at the
        // end of the round. For the second round that destruction is the very thing tested.
        MainWindow w;
        TStringGrid* grid = Form1->StringGrid1;
        Form1->show();
        QApplication::setActiveWindow(Form1);
        grid->setFocus();
        grid->setCurrentIndex(grid->model()->index(0, 0));
        grid->edit(grid->currentIndex());
        auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(grid->currentIndex()));
        ASSERT_NE(editor, nullptr);
        editor->setFocus();
        ASSERT_TRUE(editor->hasFocus());  // so that its destruction is a focus change the delegate hears
        // Changes only the editor; the cell gets the text when the editor is committed.
        editor->setText(QStringLiteral("Иванов"));
        if (byExit) {
            MainWindow::Choose(Form1->N10);
            EXPECT_EQ(MainWindow::Cell(grid, 1, 1), "Иванов");
            EXPECT_FALSE(Form1->isVisible());
        } else {
            ASSERT_NE(grid->indexWidget(grid->currentIndex()), nullptr) << "the editor should still be open";
        }
    }  // the windows, the grids and any open editor are destroyed with w
}

TEST(RunCommand, ReportsWhatEscapesACommandWithItsOwnText) {
    MainWindow w;
    RunCommand([] { throw EConvertError("Текст «x» не является числом."); });
    RunCommand([] { throw std::runtime_error("Отказ устройства"); });
    // A standard exception passes on its what() text unchanged, even when the text is a technical
    // one from the library.
    RunCommand([] { throw std::out_of_range("vector::_M_range_check"); });
    ASSERT_EQ(w.messages.size(), 3u);
    EXPECT_EQ(w.messages[0].text, QStringLiteral("Текст «x» не является числом."));
    EXPECT_EQ(w.messages[1].text, QStringLiteral("Отказ устройства"));
    EXPECT_EQ(w.messages[2].text, QStringLiteral("vector::_M_range_check"));
    for (const ShownMessage& m : w.messages) EXPECT_EQ(m.kind, TMessageKind::Error);
}

TEST(MainWindowCommands, QueryFieldsHoldOnlyCodePageText) {
    MainWindow w;
    for (TEdit* field : {Form1->Edit1, Form1->Edit2}) {
        const QString before = field->text();
        // This digit has no place in the code page, so the field refuses the new text and keeps
        // the old one rather than showing a replacement character.
        field->setText(QString::fromUtf8("\u0664"));  // "٤", as an on-screen keyboard may set it
        EXPECT_EQ(field->text(), before);
        // The text handed to the program, converted back, must equal what is on the screen;
        // otherwise a query would search for something the user does not see.
        EXPECT_EQ(ToQString(field->Text()), field->text());
    }
}

TEST(RunCommand, BusyCursorWhileACommandRunsAndNotAfter) {
    MainWindow w;
    for (bool fails : {false, true}) {
        std::optional<Qt::CursorShape> during;
        std::optional<Qt::CursorShape> inDialog;
        // Replaces only the file dialog's answer. The message handler set up by w stays in place
        // and records the failing round.
        DialogSeam().chooseFile = [&](const TOpenDialog&) -> std::optional<QString> {
            inDialog = QGuiApplication::overrideCursor()->shape();
            return std::nullopt;
        };
        RunCommand([&] {
            // The pointer is null when no override cursor is set. Storing nothing in that case
            // makes the comparison below fail instead of crashing the test.
            during = QGuiApplication::overrideCursor() ? std::optional(QGuiApplication::overrideCursor()->shape())
                                                       : std::nullopt;
            // The dialog opens in the middle of the command and has to show the arrow, because the
            // user is expected to act in it.
            Form1->OpenDialog1->Execute();
            if (fails) throw EConvertError("x");
        });
        EXPECT_EQ(during, Qt::WaitCursor) << fails;
        EXPECT_EQ(inDialog, Qt::ArrowCursor) << fails;
        // Null means that every cursor set during the command was removed again, also when it
        // ended by an exception.
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << fails;
    }
    // Only the second round throws; cancelling the dialog reports nothing.
    EXPECT_EQ(w.messages.size(), 1u);
}

TEST(StartUp, EveryEndingReturnsZero) {
    struct Case {
        const char* name;
        std::function<void()> createForms;
        std::optional<QString> message;  // nothing: no report
    };
    const Case cases[] = {
        {"Exception from a window's creation", [] { throw EConvertError("Текст «x» не является числом."); },
         QStringLiteral("Текст «x» не является числом.")},
        {"not an Exception", [] { throw 42; }, QString()},
        {"std::exception is not an Exception either", [] { throw std::runtime_error("lost"); }, QString()},
    };
    for (const Case& c : cases) {
        // MainWindow is not used here because it creates the forms itself, and that is the step
        // which must fail inside StartUp.
        TApplication application;
        std::vector<QString> shown;
        DialogSeam().message = [&](TMessageKind, const QString& text) { shown.push_back(text); };
        // The result is 0 although creating the windows threw. Only the first case keeps its text;
        // the other two give one report with an empty text, so std::runtime_error loses "lost"
        // here while RunCommand would show it.
        EXPECT_EQ(StartUp(c.createForms), 0) << c.name;
        ASSERT_EQ(shown.size(), 1u) << c.name;
        EXPECT_EQ(shown[0], *c.message) << c.name;
        // The handler refers to shown, which ends with this round, so it is removed before it
        // could be called again.
        DialogSeam() = {};
    }
}

}  // namespace
