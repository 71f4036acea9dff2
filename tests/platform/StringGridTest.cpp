// TStringGrid on real widgets (offscreen): the cells, the fixed header row and
// number column, the current row, in-place editing and the model's signals.

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <string>

#include "Grids.h"
#include "QtText.h"

namespace {

// The two sets differ only in goColSizing and goEditing, so a test that runs both shows what these
// bits switch on. The tests expect the bare defaults to allow neither.
constexpr TGridOptions kApplicantOptions = kDefaultGridOptions | goColSizing | goEditing;
constexpr TGridOptions kSelectionOptions = kDefaultGridOptions;

const char* const kIvan = "\xC8\xE2\xE0\xED";  // "Иван" in Windows-1251

// Gives each test a shown grid of 9 columns and 5 rows, counting the fixed ones. Two numberings
// meet here: the helpers take table coordinates (col, row), where row 0 and column 0 are fixed,
// while the model holds data cells only and takes (row, column) from zero. Table cell (8, 4) is
// therefore model index (3, 7).
class StringGridTest : public ::testing::Test {
protected:
    void SetUp() override { Make(kApplicantOptions); }

    // A test may call this again to start over with other options; the old grid is destroyed then,
    // so references and pointers taken from it must not be kept. The wait for exposure comes
    // before anything asks for cell rectangles or header positions, and the final Refresh and
    // event pass let queued notifications run out before the test starts counting or checking.
    void Make(TGridOptions options) {
        grid_ = std::make_unique<TStringGrid>(nullptr);
        grid_->SetColCount(9);
        grid_->SetRowCount(5);
        grid_->SetOptions(options);
        grid_->resize(900, 400);
        grid_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(grid_.get()));
        grid_->Refresh();
        QCoreApplication::processEvents();
    }

    TStringGrid& Grid() { return *grid_; }
    QAbstractItemModel& Model() { return *grid_->model(); }

    // What the view shows for table cell (col, row) of a data row and column.
    QString Shown(int col, int row) {
        return Model().data(Model().index(row - 1, col - 1), Qt::DisplayRole).toString();
    }

    void MakeCurrent(int col, int row) { Grid().setCurrentIndex(Model().index(row - 1, col - 1)); }

    // Null when no editor is open on the current cell. An editor left open on another cell would
    // not be found, so the current cell must not move between typing and this call.
    QWidget* Editor() { return Grid().indexWidget(Grid().currentIndex()); }

    // One key event per character: QTest::keyClicks gives up on Cyrillic.
    static void Type(QWidget* target, const QString& text) {
        for (QChar ch : text) QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(ch), {});
    }

    // Types into the current cell as a user would: the first key opens the
    // editor, the rest go to it.
    void TypeIntoCurrentCell(const QString& text) {
        Type(&Grid(), text.left(1));
        // The editor is looked up only after the first key has been sent. If that key opened none,
        // the rest of the text is dropped, which is what happens in a grid without editing.
        if (QWidget* editor = Editor()) Type(editor, text.mid(1));
    }

    // The point is in viewport coordinates, so mouse events that use it go to viewport() and not
    // to the grid itself.
    QPoint CellCentre(int col, int row) {
        return Grid().visualRect(Model().index(row - 1, col - 1)).center();
    }

    // Created without a parent, so this pointer is its only owner.
    std::unique_ptr<TStringGrid> grid_;
};

}  // namespace

// No Refresh is needed to read a cell back: Cells sees a write at once, whatever the view has been
// told. The writes include the fixed corner (0, 0) and the last cell (8, 4) of the 9 by 5 table,
// and a cell nobody wrote reads as empty.
TEST_F(StringGridTest, CellsReadBackWhatWasWritten) {
    Grid().SetCells(0, 0, "   \xB9 \xEF/\xEF");  // "   № п/п"
    Grid().SetCells(1, 0, "\xD4\xC8\xCE");        // "ФИО"
    Grid().SetCells(0, 1, "1");
    Grid().SetCells(1, 1, kIvan);
    Grid().SetCells(8, 4, "7,50");
    EXPECT_EQ(Grid().Cells(0, 0), "   \xB9 \xEF/\xEF");
    EXPECT_EQ(Grid().Cells(1, 0), "\xD4\xC8\xCE");
    EXPECT_EQ(Grid().Cells(0, 1), "1");
    EXPECT_EQ(Grid().Cells(1, 1), kIvan);
    EXPECT_EQ(Grid().Cells(8, 4), "7,50");
    EXPECT_EQ(Grid().Cells(2, 1), "");
    EXPECT_EQ(Grid().ColCount(), 9);
    EXPECT_EQ(Grid().RowCount(), 5);
}

TEST_F(StringGridTest, ViewShowsDataRowsAndHeadersFromTheFixedCells) {
    // The counts shrink and grow in turn on the same grid. With 1 only the header row is left, so
    // the model must report no rows while its column headers still come from row 0.
    for (int rows : {5, 2, 12, 1, 3}) {
        SCOPED_TRACE(rows);
        Grid().SetRowCount(rows);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < 9; ++c) Grid().SetCells(c, r, "r" + std::to_string(r) + "c" + std::to_string(c));
        // Brings the model up to date synchronously; the checks below run without an event pass.
        Grid().Refresh();
        ASSERT_EQ(Model().rowCount(), rows - 1);
        ASSERT_EQ(Model().columnCount(), 8);
        for (int c = 1; c < 9; ++c)
            EXPECT_EQ(Model().headerData(c - 1, Qt::Horizontal, Qt::DisplayRole).toString(),
                      ToQString(Grid().Cells(c, 0)));
        for (int r = 1; r < rows; ++r) {
            EXPECT_EQ(Model().headerData(r - 1, Qt::Vertical, Qt::DisplayRole).toString(),
                      ToQString(Grid().Cells(0, r)));
            for (int c = 1; c < 9; ++c) EXPECT_EQ(Shown(c, r), ToQString(Grid().Cells(c, r)));
        }
    }
}

// Relies on the update that the writes queue for themselves, so the event loop has to run before
// the model is asked for anything.
TEST_F(StringGridTest, WrittenCellsShowWithoutAnExplicitRefresh) {
    // Attached before the first write, or an early notification would go unrecorded.
    QSignalSpy headers(&Model(), &QAbstractItemModel::headerDataChanged);
    Grid().SetCells(3, 0, "\xCC\xE0\xF2\xE5\xEC\xE0\xF2\xE8\xEA\xE0");  // "Математика"
    Grid().SetCells(2, 3, kIvan);
    Grid().SetRowCount(7);
    Grid().SetCells(0, 6, "6");
    QCoreApplication::processEvents();
    EXPECT_EQ(Model().rowCount(), 6);
    EXPECT_EQ(Shown(2, 3), QString::fromUtf8("Иван"));
    EXPECT_EQ(Model().headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QString::fromUtf8("Математика"));
    EXPECT_EQ(Model().headerData(5, Qt::Vertical, Qt::DisplayRole).toString(), "6");
    // The headers were told to repaint, both of them.
    bool horizontal = false, vertical = false;
    // The signal carries the orientation, the first section and the last one. A notification may
    // cover more than the section written, so the test asks whether the range contains it: section
    // 2 for table column 3, section 5 for table row 6.
    for (const QList<QVariant>& args : headers) {
        const auto o = args.at(0).value<Qt::Orientation>();
        horizontal |= o == Qt::Horizontal && args.at(1).toInt() <= 2 && args.at(2).toInt() >= 2;
        vertical |= o == Qt::Vertical && args.at(1).toInt() <= 5 && args.at(2).toInt() >= 5;
    }
    EXPECT_TRUE(horizontal);
    EXPECT_TRUE(vertical);
}

// Sets a current row, changes the row count and checks Row() after the refresh. A current row that
// still exists must be kept; one that was cut off must be replaced by some data row, never by
// header row 0 or a row past the end.
TEST_F(StringGridTest, RowStaysInsideTheTableWhenTheCountShrinks) {
    const struct {
        const char* name;
        int rows, current, newCount;
        int expectRow;  // 0: any data row will do
    } cases[] = {
        {"last row, cut off", 10, 9, 4, 0},
        {"middle row, cut off", 10, 6, 3, 0},
        {"down to one data row", 10, 9, 2, 1},
        {"current row kept", 10, 2, 6, 2},
        {"same count", 10, 9, 10, 9},
        {"growing", 4, 3, 9, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The grid is shared by the cases, so each one first sets its own starting count.
        Grid().SetRowCount(c.rows);
        Grid().Refresh();
        MakeCurrent(4, c.current);
        ASSERT_EQ(Grid().Row(), c.current);
        Grid().SetRowCount(c.newCount);
        Grid().Refresh();
        if (c.expectRow) {
            EXPECT_EQ(Grid().Row(), c.expectRow);
        } else {
            // Row 0 is the header, so a count of 4 leaves rows 1 to 3 as valid answers.
            EXPECT_GE(Grid().Row(), 1);
            EXPECT_LE(Grid().Row(), c.newCount - 1);
        }
    }
}

// With one row the model is empty and no cell can be current. Once data rows return, the grid has
// to choose a current cell by itself, as nothing here sets one.
TEST_F(StringGridTest, RowIsADataRowAgainAfterTheHeaderRowWasAlone) {
    MakeCurrent(2, 4);
    Grid().SetRowCount(1);
    Grid().Refresh();
    EXPECT_EQ(Model().rowCount(), 0);
    Grid().SetRowCount(6);
    Grid().Refresh();
    EXPECT_GE(Grid().Row(), 1);
    EXPECT_LE(Grid().Row(), 5);
    EXPECT_TRUE(Grid().currentIndex().isValid());
}

TEST_F(StringGridTest, RowFollowsClicksAndCursorKeysButNeverEntersTheFixedCells) {
    QTest::mouseClick(Grid().viewport(), Qt::LeftButton, {}, CellCentre(3, 2));
    ASSERT_EQ(Grid().Row(), 2);
    // A model column: table column 3 is column 2 here, while Row() counts in table rows.
    ASSERT_EQ(Grid().currentIndex().column(), 2);
    QTest::keyClick(&Grid(), Qt::Key_Down);
    EXPECT_EQ(Grid().Row(), 3);

    // Clicks on the header row and on the number column leave the current
    // cell and the selection as they were.
    const QModelIndex before = Grid().currentIndex();
    const QModelIndexList selectedBefore = Grid().selectionModel()->selectedIndexes();
    QHeaderView* top = Grid().horizontalHeader();
    QHeaderView* left = Grid().verticalHeader();
    // Aims at the middle of the section, away from its borders, where a press would start a column
    // resize instead of a plain header click.
    QTest::mouseClick(top->viewport(), Qt::LeftButton, {},
                      QPoint(top->sectionViewportPosition(4) + top->sectionSize(4) / 2, top->height() / 2));
    QTest::mouseClick(left->viewport(), Qt::LeftButton, {},
                      QPoint(left->width() / 2, left->sectionViewportPosition(1) + left->sectionSize(1) / 2));
    EXPECT_EQ(Grid().currentIndex(), before);
    EXPECT_EQ(Grid().selectionModel()->selectedIndexes(), selectedBefore);
    EXPECT_EQ(Grid().Row(), 3);

    // From the first data cell the cursor keys cannot step onto them either.
    MakeCurrent(1, 1);
    // The current cell is already at model index (0, 0), so each of the three keys would have to
    // leave the data area to move at all.
    QTest::keyClick(&Grid(), Qt::Key_Up);
    QTest::keyClick(&Grid(), Qt::Key_Left);
    QTest::keyClick(&Grid(), Qt::Key_Home);
    EXPECT_EQ(Grid().Row(), 1);
    EXPECT_EQ(Grid().currentIndex().column(), 0);
}

// Goes through the flags of each data cell. goEditing alone decides whether a cell is editable,
// even without the default options, and cells stay selectable in all three cases.
TEST_F(StringGridTest, DataCellsAreEditableOnlyWithEditingOption) {
    const struct {
        const char* name;
        TGridOptions options;
        bool editable;
    } cases[] = {
        {"applicant table", kApplicantOptions, true},
        {"selection table", kSelectionOptions, false},
        {"editing alone", goEditing, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Options are changed on the live grid, so the model's flags must follow without it being
        // built anew.
        Grid().SetOptions(c.options);
        for (int r = 0; r < Model().rowCount(); ++r)
            for (int col = 0; col < Model().columnCount(); ++col) {
                const Qt::ItemFlags f = Model().flags(Model().index(r, col));
                EXPECT_EQ(f.testFlag(Qt::ItemIsEditable), c.editable);
                EXPECT_TRUE(f.testFlag(Qt::ItemIsSelectable));
            }
    }
}

TEST_F(StringGridTest, RootIndexCarriesNoItemFlags) {
    // The invalid index stands for the table itself, not a cell; Qt's model
    // tester allows it no flag but drop-enabled, whatever the options.
    for (TGridOptions options : {kApplicantOptions, kSelectionOptions}) {
        Grid().SetOptions(options);
        const Qt::ItemFlags root = Model().flags(QModelIndex());
        EXPECT_TRUE(root == Qt::NoItemFlags || root == Qt::ItemIsDropEnabled)
            << "options " << options << ", flags 0x" << std::hex << root.toInt();
    }
}

TEST_F(StringGridTest, TypingStartsEditingAndEnterCommits) {
    // Text is already in the cell so that the test can tell replacing from appending: the first
    // key typed must discard "old".
    Grid().SetCells(1, 2, "old");
    Grid().Refresh();
    MakeCurrent(1, 2);
    TypeIntoCurrentCell(QString::fromUtf8("Иван"));
    // A fatal check, because the key click below needs a real widget.
    ASSERT_NE(Editor(), nullptr) << "typing did not open an editor";
    QTest::keyClick(Editor(), Qt::Key_Return);
    QCoreApplication::processEvents();  // the delegate commits through a queued call
    EXPECT_EQ(Editor(), nullptr);
    // The table holds the Windows-1251 bytes and the view shows the same name as Unicode, so both
    // ends of the conversion are checked.
    EXPECT_EQ(Grid().Cells(1, 2), kIvan);
    EXPECT_EQ(Shown(1, 2), QString::fromUtf8("Иван"));
    EXPECT_EQ(Grid().Cells(2, 2), "");
}

TEST_F(StringGridTest, EscapeLeavesTheCellAsItWas) {
    Grid().SetCells(5, 3, "4");
    Grid().Refresh();
    MakeCurrent(5, 3);
    // Differs from the stored "4", so an edit committed by mistake would show in both checks at
    // the end.
    TypeIntoCurrentCell("5");
    ASSERT_NE(Editor(), nullptr);
    QTest::keyClick(Editor(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_EQ(Editor(), nullptr);
    EXPECT_EQ(Grid().Cells(5, 3), "4");
    EXPECT_EQ(Shown(5, 3), "4");
}

TEST_F(StringGridTest, EditorTakesCyrillicButRefusesWhatTheCodePageLacks) {
    MakeCurrent(2, 1);
    // Each character arrives as its own key event, so the two that the code page lacks are refused
    // one by one and the typing around them goes on: six characters are sent and four remain.
    TypeIntoCurrentCell(QString::fromUtf8("Ив中анü"));
    auto* line = qobject_cast<QLineEdit*>(Editor());
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), QString::fromUtf8("Иван"));
    QTest::keyClick(line, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(Grid().Cells(2, 1), kIvan);
}

TEST_F(StringGridTest, CommitEditHandsTheOpenEditorsTextToTheTable) {
    Grid().SetCells(7, 2, "1,00");
    Grid().Refresh();
    Grid().CommitEdit();  // nothing open: nothing happens
    EXPECT_EQ(Grid().Cells(7, 2), "1,00");

    MakeCurrent(7, 2);
    TypeIntoCurrentCell("8,5");
    ASSERT_NE(Editor(), nullptr);
    EXPECT_EQ(Grid().Cells(7, 2), "1,00");  // typing alone has not reached the table
    // Takes effect before it returns, unlike the Return key, whose commit waits for the event
    // loop. The caller can read the table on the next line.
    Grid().CommitEdit();
    EXPECT_EQ(Grid().Cells(7, 2), "8,5");
    EXPECT_EQ(Editor(), nullptr);
    // Runs whatever closing the editor has queued; the value must survive that as well.
    QCoreApplication::processEvents();
    EXPECT_EQ(Grid().Cells(7, 2), "8,5");
}

TEST_F(StringGridTest, WithoutEditingTypingChangesNothing) {
    // Replaces the grid from SetUp, which was made with editing on.
    Make(kSelectionOptions);
    Grid().SetCells(1, 1, kIvan);
    Grid().Refresh();
    MakeCurrent(1, 1);
    TypeIntoCurrentCell("x");
    // Typing, Return and a double-click are tried in turn, as each could be a separate way into an
    // editor.
    QTest::keyClick(&Grid(), Qt::Key_Return);
    QTest::mouseDClick(Grid().viewport(), Qt::LeftButton, {}, CellCentre(1, 1));
    QCoreApplication::processEvents();
    EXPECT_EQ(Editor(), nullptr);
    EXPECT_EQ(Grid().Cells(1, 1), kIvan);
}

TEST_F(StringGridTest, ColumnBordersDragOnlyWithColSizing) {
    const struct {
        const char* name;
        TGridOptions options;
        bool resizes;
    } cases[] = {
        {"applicant table", kApplicantOptions, true},
        {"selection table", kSelectionOptions, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new grid for each case, so a width dragged in the first one cannot carry over into the
        // second.
        Make(c.options);
        QHeaderView* top = Grid().horizontalHeader();
        const int before = Grid().ColWidths(2);
        // The right border of table column 2, which is the view's column 1.
        const int x = top->sectionViewportPosition(1) + top->sectionSize(1) - 1;
        const int y = top->height() / 2;
        QTest::mousePress(top->viewport(), Qt::LeftButton, {}, QPoint(x, y));
        QTest::mouseMove(top->viewport(), QPoint(x + 40, y));
        QTest::mouseRelease(top->viewport(), Qt::LeftButton, {}, QPoint(x + 40, y));
        // The mouse moves 40 pixels but the check asks for more than 20, so the exact width after
        // the drag does not matter.
        if (c.resizes) EXPECT_GT(Grid().ColWidths(2), before + 20);
        else EXPECT_EQ(Grid().ColWidths(2), before);
    }
}

TEST_F(StringGridTest, OneRefreshAfterManyWritesSendsOneDataChanged) {
    Grid().SetRowCount(1001);
    Grid().Refresh();
    // Drains earlier notifications before the counter is connected, so that only the writes below
    // are counted.
    QCoreApplication::processEvents();

    int dataChanged = 0;
    QModelIndex topLeft, bottomRight;
    QObject::connect(&Model(), &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& tl, const QModelIndex& br) {
                         ++dataChanged;
                         topLeft = tl;
                         bottomRight = br;
                     });
    // Columns 1 to 8 cycle fastest and the row advances every 8 writes, wrapping after row 1000.
    // One pass is 8000 writes, so 100000 make twelve and a half passes and most cells are
    // overwritten many times; the last half pass ends at row 500.
    for (int i = 0; i < 100000; ++i) Grid().SetCells(1 + i % 8, 1 + (i / 8) % 1000, std::to_string(i));
    EXPECT_EQ(dataChanged, 0);
    Grid().Refresh();
    EXPECT_EQ(dataChanged, 1);
    // The single signal spans the bounding rectangle of the writes: 1001 table rows give model
    // rows 0 to 999, and 9 columns give 0 to 7.
    EXPECT_EQ(topLeft, Model().index(0, 0));
    EXPECT_EQ(bottomRight, Model().index(999, 7));
    // The refresh that the writes queued finds nothing left to announce.
    QCoreApplication::processEvents();
    EXPECT_EQ(dataChanged, 1);
    EXPECT_EQ(Shown(8, 1000), "95999");  // i = 11999 * 8 + 7, the last write there
}

namespace {

// Global because a Qt message handler is a plain function pointer and cannot carry state of its
// own.
QStringList gModelWarnings;

// Keeps only warnings and worse from the category the model tester logs to. Other messages are
// dropped while this handler is installed. The category pointer is tested first because it may be
// null.
void CollectModelWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg && context.category && QByteArray(context.category) == "qt.modeltest")
        gModelWarnings << message;
}

}  // namespace

TEST_F(StringGridTest, ModelStaysConsistentThroughEveryKindOfChange) {
    // The row bookkeeping is the same with or without editing; without it the
    // tester's basic checks are not cut short by the root's flags (see above).
    Make(kSelectionOptions);
    // The list outlives a single run of the test, so leftovers must go first.
    gModelWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(CollectModelWarnings);
    {
        // Warning mode makes the tester log a broken rule, which the handler collects, instead of
        // ending the process. The tester listens to the model's signals, and the block destroys it
        // before the old handler is restored.
        QAbstractItemModelTester tester(&Model(), QAbstractItemModelTester::FailureReportingMode::Warning);
        // Run after each change so that the tester sees the changes one at a time; several left
        // together would reach the model as one combined update.
        const auto step = [&] {
            Grid().Refresh();
            QCoreApplication::processEvents();
        };
        Grid().SetRowCount(20);
        for (int r = 0; r < 20; ++r) Grid().SetCells(1, r, std::to_string(r));
        step();
        // From here some changes go straight to the table behind the grid, so the model learns of
        // them only through the refresh in step.
        Grid().Table().SwapRows(2, 15);
        step();
        Grid().Table().EraseRow(3);
        step();
        const int order[] = {6, 5, 4};
        Grid().Table().PermuteRows(4, order);
        step();
        Grid().Table().ReplaceRowsFrom(1, CellTable(9, 40));
        step();
        // Removes every data row at once; the next step has to insert rows into an empty model.
        Grid().SetRowCount(1);
        step();
        Grid().SetRowCount(3);
        Grid().SetCells(0, 0, "hdr");
        step();
        // Two count changes before one refresh: the model must arrive at 8 rows without having
        // announced the 2 in between.
        Grid().SetRowCount(2);
        Grid().SetRowCount(8);
        step();
    }
    // Restored before the checks, so that their own output goes the usual way.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(gModelWarnings.isEmpty()) << gModelWarnings.join('\n').toStdString();
    // The last count was 8, less the header row.
    EXPECT_EQ(Model().rowCount(), 7);
}

TEST(StringGridTeardown, DestroyedWithItsEditorOpenAndFocused) {
    // The editor is a child of the view's viewport, destroyed after the
    // grid's own members: losing the focus then, it would hand its text to a
    // table that is already gone.
    for (bool typed : {false, true}) {
        QWidget window;
        // Owned by the window, yet deleted by hand below: the window has to stay alive so that
        // focus can move while the grid is being destroyed.
        auto* grid = new TStringGrid(&window);
        grid->SetColCount(9);
        grid->SetRowCount(3);
        grid->SetOptions(kApplicantOptions);
        grid->resize(600, 200);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // A widget has keyboard focus only in the active window; without this the hasFocus check
        // below would fail and the case would not be reached.
        QApplication::setActiveWindow(&window);
        grid->setCurrentIndex(grid->model()->index(0, 0));
        grid->edit(grid->currentIndex());
        auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(grid->currentIndex()));
        ASSERT_NE(editor, nullptr);
        editor->setFocus();
        ASSERT_TRUE(editor->hasFocus());
        // Covers an editor whose text differs from the cell as well as an untouched one, since
        // either may try to commit when it loses focus.
        if (typed) editor->setText(QStringLiteral("Иван"));
        delete grid;  // while the window stays up
        EXPECT_TRUE(window.findChildren<QLineEdit*>().isEmpty());
    }
}

// A long text must not widen its editor over the next cell: a double-click on
// that cell, arriving before the Return that ends the edit is handled, would
// land in the editor and the letters typed next would replace the long text.
TEST_F(StringGridTest, DoubleClickBesideALongTextEditsTheCellUnderThePointer) {
    const QString name = QString::fromUtf8("Абвгдеёжзийклмнопрс");
    MakeCurrent(1, 1);
    TypeIntoCurrentCell(name);
    QWidget* editor = Editor();
    ASSERT_NE(editor, nullptr);
    // The editor is a child of the viewport, so its geometry and visualRect use the same
    // coordinates.
    EXPECT_TRUE(Grid().visualRect(Grid().currentIndex()).contains(editor->geometry()))
        << "the editor grew beyond its cell";

    QTest::keyClick(editor, Qt::Key_Return);  // ends the edit through a queued call
    const QPoint address = CellCentre(2, 1);
    // Finds the widget that really lies under the pointer, as the window system would. Sending the
    // click straight to the viewport would hide an editor that had spread over the neighbouring
    // cell. The point is then mapped into that widget's own coordinates.
    QWidget* child = Grid().viewport()->childAt(address);
    QWidget* target = child ? child : Grid().viewport();
    const QPoint at = target->mapFrom(Grid().viewport(), address);
    QTest::mouseClick(target, Qt::LeftButton, {}, at);
    QTest::mouseDClick(target, Qt::LeftButton, {}, at);
    QCoreApplication::processEvents();
    // The double-click may have opened an editor already; if not, typing opens one. Both ways must
    // end with the name in cell (2, 1).
    if (QWidget* open = Editor()) Type(open, QString::fromUtf8("Лида"));
    else TypeIntoCurrentCell(QString::fromUtf8("Лида"));
    QTest::keyClick(Editor() ? Editor() : static_cast<QWidget*>(&Grid()), Qt::Key_Return);
    QCoreApplication::processEvents();

    EXPECT_EQ(Shown(1, 1), name);
    EXPECT_EQ(Shown(2, 1), QString::fromUtf8("Лида"));
}
