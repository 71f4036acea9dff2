// Copy, paste, undo and redo on the keys of the main window's tables, and a
// file dropped onto the window.
#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QUrl>
#include <gtest/gtest.h>

#include <functional>

#include "MainWindow.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Nine cells in column order, index 0 being the row number and index 1 the name. The last two,
// columns 7 and 8, are the averages that Compute writes, and they start empty here. Marks with a
// fraction use a decimal comma.
const std::vector<const char*> kIvanov = {"1", "Иванов", "Лида", "8", "7", "9", "8,5", "", ""};
const std::vector<const char*> kPetrov = {"2", "Петров", "Минск", "5", "6", "7", "6,0", "", ""};
const std::vector<const char*> kSidorov = {"3", "Сидоров", "Гродно", "9", "9", "9", "9,9", "", ""};

// Row 0 of the result is the header, so `Texts(grid)[r][c]` has the same row and column numbers as
// the grid. Its size is `RowCount()`, one more than the `rowCount()` of the grid's model, which
// counts data rows alone.
Rows Texts(TStringGrid* grid) {
    Rows rows(grid->RowCount());
    for (int r = 0; r < grid->RowCount(); ++r)
        for (int c = 0; c < grid->ColCount(); ++c) rows[r].push_back(MainWindow::Cell(grid, c, r));
    return rows;
}

// Qt hands keyboard focus to a widget once its window is the active one, so showing and activating
// the window come before `setFocus`. With the order reversed, the key events that follow could
// find the grid without focus.
void Focus(TStringGrid* grid) {
    Form1->show();
    QApplication::setActiveWindow(Form1);
    grid->setFocus();
}

// Sends one key to the grid itself, with Ctrl held unless the caller says otherwise, then lets
// queued events run so that the caller's checks see the finished state. The key is an `int` so
// that it can come out of a list of key codes.
void Press(TStringGrid* grid, int key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier) {
    Focus(grid);
    QTest::keyClick(grid, static_cast<Qt::Key>(key), modifiers);
    QApplication::processEvents();
}

// Selects data cells col0..col1 of rows row0..row1, the current cell at their top left.
void Select(TStringGrid* grid, int col0, int row0, int col1, int row1) {
    grid->Refresh();
    QAbstractItemModel* m = grid->model();
    // Grid coordinates count the header row and the number column, the model's do not, hence the 1
    // taken off both: grid column 1, row 1 is model index (0, 0). Model indexes also take the row
    // first, grid calls the column first.
    grid->setCurrentIndex(m->index(row0 - 1, col0 - 1));
    // `setCurrentIndex` moves the current cell and its selection. Selecting through the selection
    // model afterwards replaces the selection with the whole block and leaves the current cell at
    // the top left; in the opposite order the block would be lost.
    grid->selectionModel()->select(QItemSelection(m->index(row0 - 1, col0 - 1), m->index(row1 - 1, col1 - 1)),
                                   QItemSelectionModel::ClearAndSelect);
}

void SetCurrent(TStringGrid* grid, int col, int row) {
    grid->Refresh();
    grid->setCurrentIndex(grid->model()->index(row - 1, col - 1));
}

// Drags `data` onto the main window and drops it there, as a file manager
// does: enter first, then the drop. Says whether the window took the drag.
bool DragAndDrop(QMimeData& data) {
    // `sendEvent` delivers synchronously and does not take ownership, so the events and `data` may
    // live on the caller's stack. The drop is sent whatever the enter answered, which lets a
    // refused case also check that the table stayed as it was. The result is the answer to the
    // enter, not to the drop.
    QDragEnterEvent enter(QPoint(400, 150), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(Form1, &enter);
    QDropEvent drop(QPointF(400, 150), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(Form1, &drop);
    QApplication::processEvents();
    return enter.isAccepted();
}

QString ClipboardText() { return QApplication::clipboard()->mimeData()->text(); }

// The first table of the clipboard's HTML as a rich-text reader takes it:
// its rows of cell texts, a line break as a newline.
std::vector<QStringList> HtmlTable() {
    QTextDocument document;
    document.setHtml(QApplication::clipboard()->mimeData()->html());
    std::vector<QStringList> rows;
    for (QTextFrame* frame : document.rootFrame()->childFrames()) {
        // Child frames of a document need not be tables, so other frames are skipped. HTML without
        // a table gives an empty vector, which fails a comparison instead of crashing.
        auto* table = qobject_cast<QTextTable*>(frame);
        if (!table) continue;
        for (int r = 0; r < table->rows(); ++r) {
            rows.emplace_back();
            for (int c = 0; c < table->columns(); ++c) {
                // The selection runs from the first to the last cursor position of one cell, so it
                // holds that cell's text alone. Qt represents a `<br>` as the character U+2028 in
                // `selectedText`, which is why it is turned into a newline before comparing.
                QTextCursor cursor = table->cellAt(r, c).firstCursorPosition();
                cursor.setPosition(table->cellAt(r, c).lastCursorPosition().position(), QTextCursor::KeepAnchor);
                rows.back() << cursor.selectedText().replace(QChar::LineSeparator, QLatin1Char('\n'));
            }
        }
        break;
    }
    return rows;
}

TEST(CopyKeys, PutTheSelectedBlockOnTheClipboardAsTextAndHtml) {
    MainWindow w;
    // Row 2 holds the three characters that need care in tab-separated text: a tab, a double quote
    // and a newline. A cell with one of them is expected in quotes with its inner quotes doubled,
    // so ул. "Мира" becomes "ул. ""Мира""".
    MainWindow::Fill({kIvanov, {"2", "Пе\tтров", "ул. \"Мира\"", "две\nстроки", "", "", "", "", ""}, kSidorov});
    TStringGrid* grid = Form1->StringGrid1;
    struct Case {
        const char* name;
        std::function<void()> select;
        QString text;
    };
    // The number column is not part of a copy: after Ctrl+A the first line starts with Иванов, not
    // with 1. Empty cells keep their place, so the two empty averages show as two tabs before the
    // newline, and the last row ends in a newline too.
    const Case cases[] = {
        {"the current cell alone", [&] { SetCurrent(grid, 2, 3); }, "Гродно\n"},
        {"a block of 2 rows by 3 columns", [&] { Select(grid, 1, 1, 3, 2); },
         "Иванов\tЛида\t8\n\"Пе\tтров\"\t\"ул. \"\"Мира\"\"\"\t\"две\nстроки\"\n"},
        {"every data row after Ctrl+A", [&] { Press(grid, Qt::Key_A); },
         "Иванов\tЛида\t8\t7\t9\t8,5\t\t\n"
         "\"Пе\tтров\"\t\"ул. \"\"Мира\"\"\"\t\"две\nстроки\"\t\t\t\t\t\n"
         "Сидоров\tГродно\t9\t9\t9\t9,9\t\t\n"},
    };
    for (const Case& c : cases) {
        // Without this, a Ctrl+C that copied nothing could pass on text left from the case before.
        QApplication::clipboard()->clear();
        c.select();
        Press(grid, Qt::Key_C);
        EXPECT_EQ(ClipboardText(), c.text) << c.name;
        EXPECT_TRUE(w.messages.empty()) << c.name;
    }
    Select(grid, 2, 2, 3, 2);
    Press(grid, Qt::Key_C);
    // The markup is compared exactly, with quotes escaped and the newline as `<br>`, and then
    // parsed again by `HtmlTable`, so both the bytes and what a reader makes of them are checked.
    EXPECT_EQ(QApplication::clipboard()->mimeData()->html(),
              "<meta charset=\"utf-8\"><table><tr><td>ул. &quot;Мира&quot;<td>две<br>строки</table>\n");
    EXPECT_EQ(HtmlTable(), std::vector<QStringList>({{"ул. \"Мира\"", "две\nстроки"}}));
    // The block is the table as it was copied, whatever changes after.
    grid->SetCells(2, 2, "x");
    EXPECT_EQ(ClipboardText(), "\"ул. \"\"Мира\"\"\"\t\"две\nстроки\"\n");
    // Without their end tags, rows still end where they did and empty cells stay cells.
    Select(grid, 5, 1, 8, 3);
    Press(grid, Qt::Key_C);
    EXPECT_EQ(HtmlTable(), std::vector<QStringList>({{"9", "8,5", "", ""}, {"", "", "", ""}, {"9", "9,9", "", ""}}));

    // The selection table copies too.
    Form1->StringGrid2->SetRowCount(2);
    Form1->StringGrid2->SetCells(1, 1, Ansi("Выбран"));
    SetCurrent(Form1->StringGrid2, 1, 1);
    Press(Form1->StringGrid2, Qt::Key_C);
    EXPECT_EQ(ClipboardText(), "Выбран\n");
}

TEST(PasteKey, WritesTheBlockFromTheCurrentCellOrRefusesItWhole) {
    struct Case {
        const char* name;
        QString clipboard;
        int col, row;  // the current cell
        Rows expected; // rows 1.. of the applicant table afterwards, or empty: unchanged
        QString message;
    };
    // The same texts as `kIvanov` and `kPetrov`, which fill the table below; the two must stay in
    // step, because cases that expect no change are compared with this.
    const Rows before = {{"1", "Иванов", "Лида", "8", "7", "9", "8,5", "", ""},
                         {"2", "Петров", "Минск", "5", "6", "7", "6,0", "", ""}};
    // A block at column 6 has columns 6, 7 and 8 to go into. In the "wider" case the first line of
    // three cells would fit, but the second has four, so the message names row 2, column 4 and the
    // first line is not written either. In the case with three names pasted at row 2, the first
    // overwrites a name and keeps the rest of that row, while rows 3 and 4 are created with their
    // numbers.
    const Case cases[] = {
        {"one cell", "Брест", 2, 2, {before[0], {"2", "Петров", "Брест", "5", "6", "7", "6,0", "", ""}}, {}},
        {"2 rows by 3 columns", "a\tb\tc\nd\te\tf\n", 3, 1,
         {{"1", "Иванов", "Лида", "a", "b", "c", "8,5", "", ""}, {"2", "Петров", "Минск", "d", "e", "f", "6,0", "", ""}},
         {}},
        {"tabs, newlines and quotes in cells", "\"x\ty\"\t\"1\n2\"\t\"say \"\"hi\"\"\"\r\n", 1, 1,
         {{"1", "x\ty", "1\n2", "say \"hi\"", "7", "9", "8,5", "", ""}, before[1]}, {}},
        {"rows added at the end and numbered", "Новиков\nОрлов\nЗайцев\n", 1, 2,
         {before[0], {"2", "Новиков", "Минск", "5", "6", "7", "6,0", "", ""}, {"3", "Орлов", "", "", "", "", "", "", ""},
          {"4", "Зайцев", "", "", "", "", "", "", ""}},
         {}},
        {"wider than the columns to the right", "1\t2\t3\n4\t5\t6\t7\n", 6, 1, {},
         "Вставка не выполнена: блок шире, чем столбцы справа от текущей ячейки (строка 2, столбец 4 вставляемого "
         "блока)."},
        {"a letter outside Windows-1251", "Лида\tМинск\nЛи\u4e2dда\n", 1, 1, {},
         "Вставка не выполнена: в ячейке есть знак, которого нет в кодировке Windows-1251 (строка 2, столбец 1 "
         "вставляемого блока)."},
    };
    for (const Case& c : cases) {
        MainWindow w;
        MainWindow::Fill({kIvanov, kPetrov});
        TStringGrid* grid = Form1->StringGrid1;
        QApplication::clipboard()->setText(c.clipboard);
        SetCurrent(grid, c.col, c.row);
        Press(grid, Qt::Key_V);
        Rows expected = c.expected.empty() ? before : c.expected;
        // The header is taken from the grid after the paste, so the comparison is about the data
        // rows. It also makes `expected` one longer than the model's row count, hence the 1 taken
        // off below.
        expected.insert(expected.begin(), Texts(grid)[0]);
        EXPECT_EQ(Texts(grid), expected) << c.name;
        EXPECT_EQ(grid->model()->rowCount(), static_cast<int>(expected.size()) - 1) << c.name;
        if (c.message.isEmpty()) {
            EXPECT_TRUE(w.messages.empty()) << c.name;
        } else {
            // An `ASSERT` and not an `EXPECT`, since the next lines index `messages[0]` and must
            // not run on an empty list.
            ASSERT_EQ(w.messages.size(), 1u) << c.name;
            EXPECT_EQ(w.messages[0].kind, TMessageKind::Error) << c.name;
            EXPECT_EQ(w.messages[0].text, c.message) << c.name;
        }
    }
}

TEST(PasteKey, ChangesNothingInTheSelectionTable) {
    MainWindow w;
    Form1->StringGrid2->SetCells(1, 1, Ansi("Выбран"));
    // Comparing the whole table catches added rows as well as changed cells. The block has three
    // lines of uneven width, so a paste that went through would show.
    const Rows before = Texts(Form1->StringGrid2);
    QApplication::clipboard()->setText("a\tb\nc\td\ne\n");
    SetCurrent(Form1->StringGrid2, 1, 1);
    Press(Form1->StringGrid2, Qt::Key_V);
    EXPECT_EQ(Texts(Form1->StringGrid2), before);
    Press(Form1->StringGrid2, Qt::Key_Z);
    EXPECT_EQ(Texts(Form1->StringGrid2), before);
}

TEST(PasteKey, ANameTooLongForItsFieldIsPastedAndRefusedAtSaveAsTypedOnesAre) {
    QTemporaryDir dir;
    MainWindow w;
    MainWindow::Fill({kIvanov});
    const QString name = QStringLiteral("Константинопольский");  // 19 letters: the field's limit
    // One more letter makes the name 20 long, one over the limit. The other pasted cells are
    // valid, which leaves the name as the reason for the refusal; the paste itself must take it
    // without cutting it.
    QApplication::clipboard()->setText(name + QStringLiteral("й\tЛида\t5\t5\t5\t5\n"));
    SetCurrent(Form1->StringGrid1, 1, 1);
    Press(Form1->StringGrid1, Qt::Key_V);
    ASSERT_EQ(MainWindow::Cell(Form1->StringGrid1, 1, 1), (name + QStringLiteral("й")).toStdString());
    // The answer the file dialog will give, so it has to be set before the menu item is chosen.
    w.nextFile = dir.filePath("a.dat");
    MainWindow::Choose(Form1->N5);
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0].text, "Некорректные данные!");
    EXPECT_FALSE(QFile::exists(dir.filePath("a.dat")));
}

TEST(PasteKey, ACopiedBlockPastesBackAsItWas) {
    MainWindow w;
    MainWindow::Fill({kIvanov, {"2", "Пе\tтров", "ул. \"Мира\"", "две\nстроки", "", "", "", "", ""}});
    TStringGrid* grid = Form1->StringGrid1;
    // Columns 1 to 8 of both rows, leaving out the number column. Pasted at row 2, the copy of row
    // 1 overwrites row 2 and the old row 2 lands in a new row 3, which makes four rows with the
    // header.
    Select(grid, 1, 1, 8, 2);
    Press(grid, Qt::Key_C);
    SetCurrent(grid, 1, 2);
    Press(grid, Qt::Key_V);
    const Rows texts = Texts(grid);
    ASSERT_EQ(texts.size(), 4u);
    // Column 0 is skipped because the row numbers differ by design: 1 in the source row and 2 in
    // the pasted one.
    EXPECT_EQ(std::vector(texts[2].begin() + 1, texts[2].end()), std::vector(texts[1].begin() + 1, texts[1].end()));
    EXPECT_EQ(texts[3][2], "ул. \"Мира\"");
    EXPECT_EQ(texts[3][3], "две\nстроки");
}

// Types `text` into the current cell through its editor and ends with Return.
void Type(TStringGrid* grid, int col, int row, const QString& text) {
    SetCurrent(grid, col, row);
    Focus(grid);
    QTest::keyClick(grid, Qt::Key_F2);
    auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(grid->currentIndex()));
    ASSERT_NE(editor, nullptr);
    // With the old text selected, the first letter typed replaces it; otherwise the new text would
    // be added to it.
    editor->selectAll();
    // Cyrillic letters have no ASCII character for `keyClick` to send, so the events carry the
    // letter as their text with an unknown key code, and the line edit inserts that text.
    for (QChar ch : text) QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, QString(ch), {});
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
}

TEST(UndoKeys, EachKindOfChangeIsUndoneAndRedone) {
    QTemporaryDir dir;
    const QString file = dir.filePath("три.dat");
    {
        MainWindow w;
        // The rows are saved in a different order from the table used in the cases, so opening
        // this file is sure to change the table. The window is gone at the end of the block,
        // before the cases create theirs.
        MainWindow::Fill({kSidorov, kPetrov, kIvanov});
        w.nextFile = file;
        MainWindow::Choose(Form1->N5);
        ASSERT_EQ(w.messages.size(), 1u);
    }
    struct Case {
        const char* name;
        int col, row;  // the current cell before the change
        std::function<void(MainWindow&)> change;
    };
    // The cases are built before their windows exist. They capture this pointer by reference, and
    // the loop points it at the current window's grid before a change runs.
    TStringGrid* grid = nullptr;
    const Case cases[] = {
        {"a typed cell", 2, 2, [&](MainWindow&) { Type(grid, 2, 2, "Брест"); }},
        {"a paste that adds rows", 4, 2, [&](MainWindow&) {
             // Three lines pasted at row 2 of a table with three data rows reach row 4, so undo
             // has a row to remove as well as cells to restore.
             QApplication::clipboard()->setText("a\tb\nc\td\ne\tf\n");
             Press(grid, Qt::Key_V);
         }},
        {"Add row", 3, 3, [&](MainWindow&) { MainWindow::Choose(Form1->N13); }},
        {"Delete row", 3, 1, [&](MainWindow&) { MainWindow::Choose(Form1->N14); }},
        {"Compute", 1, 2, [&](MainWindow&) { MainWindow::Choose(Form1->N8); }},
        {"Ranking", 5, 2, [&](MainWindow&) { MainWindow::Choose(Form1->N2); }},
        {"New", 8, 3, [&](MainWindow&) { MainWindow::Choose(Form1->N6); }},
        {"Open", 2, 3, [&](MainWindow& w) {
             w.nextFile = file;
             MainWindow::Choose(Form1->N4);
         }},
        {"Open of a file dropped onto the window", 2, 3, [&](MainWindow&) {
             QMimeData data;
             data.setUrls({QUrl::fromLocalFile(file)});
             DragAndDrop(data);
         }},
    };
    for (const Case& c : cases) {
        MainWindow w;
        grid = Form1->StringGrid1;
        // Overall averages in rising order, so that Ranking reorders the rows.
        MainWindow::Fill({{"1", "Иванов", "Лида", "8", "7", "9", "8,5", "8,00", "6,00"},
                          {"2", "Петров", "Минск", "5", "6", "7", "6,0", "6,00", "7,00"},
                          {"7", "Козлов", "Лида", "4", "4", "4", "4,0", "4,00", "9,00"}});
        SetCurrent(grid, c.col, c.row);
        const Rows before = Texts(grid);
        c.change(w);
        const Rows after = Texts(grid);
        // Undo must bring back the cell that was current before the change, redo the one that was
        // current after it. Both are therefore kept, as a change may move the current cell.
        const int afterCol = grid->Col(), afterRow = grid->Row();
        ASSERT_NE(after, before) << c.name;
        // Undo: Ctrl+Z; redo: Ctrl+Y, then Ctrl+Shift+Z.
        for (const int redoKey : {int(Qt::Key_Y), int(Qt::Key_Z)}) {
            Press(grid, Qt::Key_Z);
            EXPECT_EQ(Texts(grid), before) << c.name;
            EXPECT_EQ(grid->model()->rowCount(), static_cast<int>(before.size()) - 1) << c.name;
            EXPECT_EQ(grid->Col(), c.col) << c.name;
            EXPECT_EQ(grid->Row(), c.row) << c.name;
            Press(grid, redoKey, redoKey == Qt::Key_Z ? Qt::ControlModifier | Qt::ShiftModifier : Qt::ControlModifier);
            EXPECT_EQ(Texts(grid), after) << c.name;
            EXPECT_EQ(grid->Col(), afterCol) << c.name;
            EXPECT_EQ(grid->Row(), afterRow) << c.name;
        }
        // Changes such as Open leave messages of their own, so the count is compared before and
        // after instead of expecting an empty list.
        const size_t messages = w.messages.size();
        Press(grid, Qt::Key_Y);  // nothing more to redo
        EXPECT_EQ(Texts(grid), after) << c.name;
        EXPECT_EQ(w.messages.size(), messages) << c.name;
    }
}

TEST(UndoKeys, StepBackOneAtATimeThroughSaveLeavingTheSearchResults) {
    QTemporaryDir dir;
    MainWindow w;
    TStringGrid* grid = Form1->StringGrid1;
    MainWindow::Fill({kIvanov, kPetrov});
    const Rows start = Texts(grid);
    // Moves Иванов from Лида to Минск, where Петров already is. That is why the later search for
    // Минск counts 2.
    Type(grid, 2, 1, "Минск");
    const Rows typed = Texts(grid);
    MainWindow::Choose(Form1->N13);
    const Rows added = Texts(grid);
    w.nextFile = dir.filePath("s.dat");
    MainWindow::Choose(Form1->N5);  // computes, then saves
    const Rows saved = Texts(grid);
    Form1->Edit1->SetText(Ansi("Минск"));
    MainWindow::Choose(Form1->N16);
    const Rows selection = Texts(Form1->StringGrid2);
    const QString count = Form1->Label4->text();
    ASSERT_EQ(count, "2");

    // If Save's Compute had changed no text, the first Ctrl+Z would have nothing of its own to
    // show and the sequence below would be off by one step.
    ASSERT_NE(saved, added);
    // Compute (of Save), Add row, the typed cell.
    for (const Rows* expected : {&added, &typed, &start}) {
        Press(grid, Qt::Key_Z);
        EXPECT_EQ(Texts(grid), *expected);
    }
    EXPECT_EQ(Texts(Form1->StringGrid2), selection);
    EXPECT_EQ(Form1->Label4->text(), count);
}

// Undo and redo of Compute write the averages back, most of them in place
// (an average of as many letters as the one it replaces): the view is told
// of every row they change, and shows the texts written.
TEST(UndoKeys, UndoAndRedoOfComputeShowTheAveragesTheyWrite) {
    MainWindow w;
    TStringGrid* grid = Form1->StringGrid1;
    MainWindow::Fill({{"1", "Иванов", "Лида", "8", "7", "9", "8,5", "0,00", "0,00"},
                      {"2", "Петров", "Минск", "5", "6", "7", "6,0", "", ""},
                      {"3", "Сидоров", "Гродно", "9", "9", "9", "9,9", "1,00", "1,00"}});
    Focus(grid);
    QApplication::processEvents();
    QAbstractItemModel* model = grid->model();
    // The averages of rows 1 to 3 as the view's model gives them.
    const auto shown = [&] {
        Rows rows;
        for (int r = 0; r < 3; ++r)
            rows.push_back({model->index(r, 6).data().toString().toStdString(),
                            model->index(r, 7).data().toString().toStdString()});
        return rows;
    };
    const Rows before = shown();
    MainWindow::Choose(Form1->N8);
    QApplication::processEvents();
    const Rows computed = shown();
    // Rows 1 and 3 change texts of the same lengths, row 2 empty ones.
    for (int r : {0, 2})
        for (int c : {0, 1}) {
            // These are preconditions: a new text of the same length is what makes the in-place
            // case, and a text that did not change would prove nothing about the signals.
            ASSERT_NE(computed[r][c], before[r][c]) << r;
            ASSERT_EQ(computed[r][c].size(), before[r][c].size()) << r;
        }
    ASSERT_NE(computed[1], before[1]);

    // Created after Compute, so it records the signals of undo and redo and not those of the
    // change itself.
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    // Whether the view has been told of both averages of every data row.
    const auto told = [&] {
        std::vector<bool> rows(3, false);
        for (const QList<QVariant>& signal : changed) {
            const auto first = signal[0].toModelIndex(), last = signal[1].toModelIndex();
            if (first.column() > 6 || last.column() < 7) continue;
            for (int r = std::max(first.row(), 0); r <= std::min(last.row(), 2); ++r) rows[r] = true;
        }
        return rows;
    };
    // Undo has to come first, since redo has something to do only after it. The spy is cleared
    // before each key, so signals of the undo cannot count for the redo.
    for (const auto& [key, expected] : {std::pair{int(Qt::Key_Z), &before}, {int(Qt::Key_Y), &computed}}) {
        changed.clear();
        Press(grid, key);
        EXPECT_EQ(told(), std::vector<bool>(3, true)) << (key == Qt::Key_Z ? "undo" : "redo");
        EXPECT_EQ(shown(), *expected) << (key == Qt::Key_Z ? "undo" : "redo");
    }
}

// A city search shares the rows it shows with the applicant table; an Open
// after it keeps that table as its step. Once a thousand newer steps push
// that step out of the history, the search results still show every text.
TEST(UndoKeys, DroppingTheOldestStepsLeavesTheSearchResultsWhole) {
    QTemporaryDir dir;
    // Two files of 300 applicants, with no row alike.
    for (const std::string file : {"a", "b"}) {
        MainWindow w;
        std::vector<std::string> names;
        // The names are completed before pointers into them are taken: a growing vector may move
        // its strings and leave earlier `c_str()` results dangling.
        for (int r = 1; r <= 300; ++r) names.push_back("Абитуриент " + file + " " + std::to_string(r));
        std::vector<std::vector<const char*>> rows;
        // Rows whose number divides by 3 get Минск, 100 of the 300, and the other 200 get an
        // address beginning with Лида. This is where the search count of 200 comes from.
        for (int r = 1; r <= 300; ++r)
            rows.push_back({"1", names[r - 1].c_str(), r % 3 ? "Лида, ул. Советская" : "Минск", "8", "7", "9", "8,5"});
        MainWindow::Fill(rows);
        w.nextFile = dir.filePath(QString::fromStdString(file) + ".dat");
        MainWindow::Choose(Form1->N5);
        ASSERT_EQ(w.messages.size(), 1u);
        ASSERT_EQ(w.messages[0].text, "Данные с таблицы успешно записаны в файл!");
    }
    MainWindow w;
    TStringGrid* grid = Form1->StringGrid1;
    w.nextFile = dir.filePath("a.dat");
    MainWindow::Choose(Form1->N4);
    Form1->Edit1->SetText(Ansi("Лида"));
    MainWindow::Choose(Form1->N16);
    ASSERT_EQ(Form1->Label4->text(), "200");
    const Rows selection = Texts(Form1->StringGrid2);
    w.nextFile = dir.filePath("b.dat");
    MainWindow::Choose(Form1->N4);
    ASSERT_EQ(w.messages.size(), 2u);
    // Confirms that the second file has replaced the first in the table while the results still
    // hold rows of the first.
    ASSERT_NE(MainWindow::Cell(grid, 1, 1), selection[1][1]);

    // Cell edits as the editor makes them, each a step of its own.
    for (size_t i = 0; i < TableHistory::kMaxSteps; ++i)
        grid->model()->setData(grid->model()->index(static_cast<int>(i % 300), 0), QString::number(i), Qt::EditRole);
    QApplication::processEvents();
    EXPECT_EQ(Texts(Form1->StringGrid2), selection);
    // The Opens are gone from the history: undo stops at the file opened last.
    for (size_t i = 0; i < TableHistory::kMaxSteps; ++i) Press(grid, Qt::Key_Z);
    // Row 1 gets the edit with `i` = 0, the oldest of these steps, so its name from the second
    // file is back only when the last of the `kMaxSteps` presses has taken effect.
    EXPECT_EQ(MainWindow::Cell(grid, 1, 1), "Абитуриент b 1");
    EXPECT_EQ(Texts(Form1->StringGrid2), selection);
}

TEST(UndoKeys, InsideTheCellEditorTheyActOnItsText) {
    MainWindow w;
    TStringGrid* grid = Form1->StringGrid1;
    MainWindow::Fill({kIvanov});
    // Leaves one step in the table's history. If Ctrl+Z in the editor reached the table, this city
    // would turn back into Лида.
    Type(grid, 2, 1, "Минск");
    SetCurrent(grid, 1, 1);
    Focus(grid);
    QTest::keyClick(grid, Qt::Key_F2);
    auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(grid->currentIndex()));
    ASSERT_NE(editor, nullptr);
    editor->setFocus();
    // Puts the cursor at the end with nothing selected, so that the next letter is added to the
    // name instead of replacing it.
    editor->end(false);
    QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, QStringLiteral("ы"), {});
    ASSERT_EQ(editor->text(), "Ивановы");
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(editor->text(), "Иванов");
    EXPECT_EQ(MainWindow::Cell(grid, 2, 1), "Минск");  // the typed step is not undone
    QApplication::clipboard()->setText("вставка");
    QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(editor->text(), "Ивановвставка");
    // The editor has not been closed, so its text has not reached the table: the cell keeps the
    // old name, and the paste has added no row.
    EXPECT_EQ(MainWindow::Cell(grid, 1, 1), "Иванов");
    EXPECT_EQ(grid->RowCount(), 2);
}

TEST(FileDrop, OneFileIsOpenedAsOpenDoesAnythingElseRefused) {
    QTemporaryDir dir;
    const QString file = dir.filePath("один.dat");
    {
        MainWindow w;
        MainWindow::Fill({kIvanov, kPetrov});
        w.nextFile = file;
        MainWindow::Choose(Form1->N5);
    }
    struct Case {
        const char* name;
        std::function<void(QMimeData&)> fill;
        bool accepted;
    };
    // The folder exists, so it is refused for being a folder and not for being absent. The plain
    // text is the path of a good file, which shows that a path counts as a file only when it comes
    // as a URL.
    const Case cases[] = {
        {"one file", [&](QMimeData& d) { d.setUrls({QUrl::fromLocalFile(file)}); }, true},
        {"two files", [&](QMimeData& d) { d.setUrls({QUrl::fromLocalFile(file), QUrl::fromLocalFile(file)}); }, false},
        {"a folder", [&](QMimeData& d) { d.setUrls({QUrl::fromLocalFile(dir.path())}); }, false},
        {"a web address", [&](QMimeData& d) { d.setUrls({QUrl("https://example.org/a.dat")}); }, false},
        {"text", [&](QMimeData& d) { d.setText(file); }, false},
    };
    {
        // A drag over any control goes to the nearest one that takes drops: the window.
        MainWindow w;
        for (QWidget* child : Form1->findChildren<QWidget*>())
            EXPECT_FALSE(child->acceptDrops()) << child->metaObject()->className();
    }
    for (const Case& c : cases) {
        MainWindow w;
        // One applicant who is not in the file: Петров in row 2 can come only from the drop, and a
        // refused drop must leave two rows, header included, with Сидоров in place.
        MainWindow::Fill({kSidorov});
        QMimeData data;
        c.fill(data);
        EXPECT_EQ(DragAndDrop(data), c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(MainWindow::Cell(Form1->StringGrid1, 1, 2), "Петров") << c.name;
            ASSERT_EQ(w.messages.size(), 1u) << c.name;
            EXPECT_EQ(w.messages[0].text, "Данные успешно прочитаны из файла!") << c.name;
            // The path comes from the drop, so the file dialog must not have been shown.
            EXPECT_TRUE(w.dialogsShown.empty()) << c.name;
        } else {
            EXPECT_EQ(Form1->StringGrid1->RowCount(), 2) << c.name;
            EXPECT_EQ(MainWindow::Cell(Form1->StringGrid1, 1, 1), "Сидоров") << c.name;
            EXPECT_TRUE(w.messages.empty()) << c.name;
        }
    }
    // A dropped file that cannot be read is reported as Open reports it.
    MainWindow w;
    QMimeData data;
    // A path that does not exist still passes the drag, unlike the refused cases above; the
    // failure shows up on reading, as one error message that names the file.
    data.setUrls({QUrl::fromLocalFile(dir.filePath("нет.dat"))});
    EXPECT_TRUE(DragAndDrop(data));
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0].kind, TMessageKind::Error);
    EXPECT_TRUE(w.messages[0].text.contains(dir.filePath("нет.dat"))) << w.messages[0].text.toStdString();
}

}  // namespace
