// The About window: its text, its layout, its picture, the application icon,
// and its modality over the real main window.

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QSvgRenderer>
#include <QTest>
#include <QTimer>
#include <QXmlStreamReader>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <utility>

#include "Startup.h"
#include "Unit1.h"
#include "Unit2.h"

namespace {

// The ":/" prefix makes Qt look these paths up in its resource system, so the tests do not depend
// on the folder they are run from.
const QString kIcon = QStringLiteral(":/kvorlin/icon.png");
const QString kPicture = QStringLiteral(":/kvorlin/about.svg");

// Blanks at the ends of lines belong to the text.
const QStringList kAboutText = {
    "Программа \"Кворлин\" - пример к ЛР№6 ",
    "и к курсовой работе по дисциплине \"Языки ",
    "программирования\".",
    "",
    "Автор: учебная группа КВ-01 кафедры ",
    "информатики и программирования.",
    "",
    "Программа предназначена для создания базы данных,",
    "содержащей следующие сведения об абитуриентах:",
    "Исходные данные:",
    "- ФИО.",
    "- Адрес.",
    "- Оценки по трем вступительным экзаменам ",
    "(математика, физика, язык).",
    "- Средний балл аттестата.",
    "Результаты вычислений:",
    "- Средний балл за 3 экзамена.",
    "- Общий средний балл.",
    "",
    "Осуществляется следующий поиск и выборка данных:",
    "- по указанному городу,",
    "- по указанному минимальному среднему баллу за ",
    "экзамены.",
    "",
    "Осуществляется сортировка данных в порядке убывания ",
    "общего среднего ",
    "бала.",
    "Программа позволяет:",
    "- ввести данные в таблицу,",
    "- сохранить содержиаое таблицы в файл,",
    "- открыть файл с данными и прочитать его в таблицу.",
    "",
    "Управление программой осуществляется через пункты",
    "главного меню.",
    "",
};

// The program as start-up leaves it: the application object with the main
// window shown and the About window created hidden.
class AboutWindow : public ::testing::Test {
protected:
    // Qt allows no widget before an application object exists, so the forms come after it. Form1
    // and Form2, which the tests use directly, are set up by this. A failed ASSERT here makes
    // gtest skip the test body, but TearDown still runs.
    void SetUp() override {
        application_ = std::make_unique<TApplication>();
        Application->Initialize();
        CreateProgramForms();
        Form1->show();
        // ClickOnMainMenu clicks on the native window, so the tests start only once the window
        // system has really shown it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form1));
    }
    void TearDown() override { application_.reset(); }

    // Clicks a menu bar item of the main window through the window system, so
    // that a window blocked by a modal one does not get the click.
    static void ClickOnMainMenu(TMenuItem* item) {
        QMenuBar* bar = Form1->MainMenu1->Bar();
        // The action's rectangle is in the menu bar's coordinates, while the click below goes to
        // the top-level window, so the point is first mapped to the main window.
        const QPoint at = bar->mapTo(Form1, bar->actionGeometry(item->Action()).center());
        QTest::mouseClick(Form1->windowHandle(), Qt::LeftButton, {}, at);
    }

    // Chooses "Справка" and runs `whileShown` inside the About window's modal
    // loop; then closes the window as its close box does.
    static void WhileAboutIsShown(const std::function<void()>& whileShown) {
        bool ran = false;
        // The click does not return before the modal loop ends, so the work must be queued
        // beforehand. The zero timer fires once an event loop runs, here the About window's own,
        // and closing Form2 from it ends that loop. Without the close, the click would never
        // return.
        QTimer inLoop;
        inLoop.setSingleShot(true);
        QObject::connect(&inLoop, &QTimer::timeout, [&] {
            ran = true;
            // A failed ASSERT inside whileShown returns only from that function, so the window is
            // still closed and the test goes on.
            whileShown();
            Form2->close();
        });
        inLoop.start(0);
        ClickOnMainMenu(Form1->N12);
        EXPECT_TRUE(ran) << "the About command returned without a modal loop";
        EXPECT_FALSE(Form2->isVisible());
    }

private:
    std::unique_ptr<TApplication> application_;
};

// The 35 lines include the empty last entry of kAboutText. The size check is fatal because the
// loop indexes both lists up to 34. Lines are compared as std::string, and a failure names the
// line counted from 1.
TEST_F(AboutWindow, MemoHoldsTheTextLineByLine) {
    const QStringList lines = Form2->Memo1->Lines();
    ASSERT_EQ(lines.size(), 35);
    for (int i = 0; i < 35; ++i) EXPECT_EQ(lines[i].toStdString(), kAboutText[i].toStdString()) << "line " << i + 1;
}

// Nothing has shown the window yet, so these are the values it was created with.
TEST_F(AboutWindow, CreatedHiddenAsDescribed) {
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_EQ(Form2->windowTitle().toStdString(), "О программе и авторе.");
    EXPECT_TRUE(Form2->findChildren<QMenuBar*>().isEmpty());
    // With no button of its own, the window is left through its frame, which is why
    // WhileAboutIsShown calls close().
    EXPECT_TRUE(Form2->findChildren<QAbstractButton*>().isEmpty());

    // A sizeable window with the platform's frame, system menu and boxes.
    EXPECT_EQ(Form2->windowType(), Qt::Window);
    // windowType() masks out the hint bits, so the comparison above says nothing of the boxes and
    // each hint is tested by itself.
    for (Qt::WindowType hint : {Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint,
                                Qt::WindowCloseButtonHint})
        EXPECT_TRUE(Form2->windowFlags().testFlag(hint)) << hint;
    // A window of fixed size has equal minimum and maximum sizes, so a difference between them
    // means that it can be resized.
    EXPECT_NE(Form2->minimumSize(), Form2->maximumSize());

    // Geometry is relative to the parent, so these rectangles hold only together with the parent
    // checks below. The picture spans x 8 to 216 and the memo starts at 232, which leaves 15
    // pixels between them.
    EXPECT_EQ(Form2->Image1->geometry(), QRect(8, 8, 209, 193));
    EXPECT_EQ(Form2->Memo1->geometry(), QRect(232, 8, 329, 193));
    EXPECT_EQ(Form2->Image1->parentWidget(), Form2->Client());
    EXPECT_EQ(Form2->Memo1->parentWidget(), Form2->Client());

    EXPECT_TRUE(Form2->Memo1->isReadOnly());
    EXPECT_EQ(Form2->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(Form2->Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // Lines wrap at the width of the box, so the horizontal bar that is switched off above is not
    // needed to read them.
    EXPECT_EQ(Form2->Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
}

TEST_F(AboutWindow, MemoIsTheOnlyControlThatTakesTheFocus) {
    // The search is recursive, so it also reaches the inner parts of controls, such as a scroll
    // bar. The class name in the message tells which one took the focus.
    for (QWidget* w : Form2->findChildren<QWidget*>()) {
        // Policies are bit sets: StrongFocus and WheelFocus contain the TabFocus bit too, so the
        // mask finds them where a comparison for equality would not.
        if (w->focusPolicy() & Qt::TabFocus) {
            EXPECT_EQ(w, Form2->Memo1) << w->metaObject()->className();
        }
    }
    // The loop would also pass if no control took the focus at all, so the memo is checked by
    // itself.
    EXPECT_EQ(Form2->Memo1->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    EXPECT_EQ(Form2->Image1->focusPolicy(), Qt::NoFocus);
}

TEST_F(AboutWindow, ShownCentredAtItsOuterSizeWithTheTextAtItsTop) {
    WhileAboutIsShown([] {
        // focusWidget() below has an answer only once the window is active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form2));
        // 589 by 269 is the size with the frame, so frameGeometry() is compared and not
        // geometry(), which leaves the frame out.
        const QRect outer = Form2->frameGeometry();
        EXPECT_EQ(outer.size(), QSize(589, 269));
        const QRect desktop = Form2->screen()->geometry();
        // Centres are whole pixels, so halving may round by one in each direction. The allowance
        // of 2 is the sum of both distances.
        EXPECT_LE((outer.center() - desktop.center()).manhattanLength(), 2) << outer.center().x() << ","
                                                                            << outer.center().y();
        EXPECT_EQ(QApplication::focusWidget(), Form2->Memo1);

        // The text is longer than the box and starts at its first line.
        QScrollBar* bar = Form2->Memo1->verticalScrollBar();
        // A bar with a maximum of 0 also stands at 0, so the next check means something only if
        // the text overflows the box.
        EXPECT_GT(bar->maximum(), 0);
        EXPECT_EQ(bar->value(), 0);
        EXPECT_EQ(Form2->Memo1->cursorForPosition(QPoint(1, 1)).blockNumber(), 0);
    });
}

TEST_F(AboutWindow, ResizingMovesAndResizesNothing) {
    WhileAboutIsShown([] {
        // One size is larger than the content needs and one, 200 by 120, is smaller than the
        // picture itself. A layout or an anchor would show in one of them.
        for (QSize size : {QSize(900, 600), QSize(200, 120), QSize(589, 269)}) {
            Form2->resize(size);
            // Layout work may wait in the event queue, and the geometry read before it is done
            // would prove nothing.
            QApplication::processEvents();
            EXPECT_EQ(Form2->Image1->geometry(), QRect(8, 8, 209, 193)) << size.width();
            EXPECT_EQ(Form2->Memo1->geometry(), QRect(232, 8, 329, 193)) << size.width();
        }
    });
}

TEST_F(AboutWindow, TypingIntoTheTextChangesNothing) {
    // With an empty clipboard, the Ctrl+V below would change nothing even in a memo that can be
    // edited.
    QApplication::clipboard()->setText(QStringLiteral("вставка"));
    WhileAboutIsShown([] {
        TMemo* memo = Form2->Memo1;
        memo->setFocus();
        memo->moveCursor(QTextCursor::End);
        // Each character is sent as the text of an unknown key, so Cyrillic letters need no key
        // code and the tab is not taken for the Tab key, which could move the focus.
        for (QChar ch : QStringLiteral("Новый текст, new text\t"))
            QTest::sendKeyEvent(QTest::Click, memo, Qt::Key_unknown, QString(ch), {});
        // Home comes between the two deleting keys so that Delete has text after the cursor. At
        // the very end of the text it would have nothing to remove.
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Backspace, Qt::Key_Home, Qt::Key_Delete})
            QTest::keyClick(memo, key);
        QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(memo, Qt::Key_X, Qt::ControlModifier);
        QTest::keyClick(memo, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(memo->Lines().join('\n').toStdString(), kAboutText.join('\n').toStdString());

        // The text can still be selected.
        memo->selectAll();
        // Read-only must not mean dead: selecting, and so copying, has to keep working.
        EXPECT_TRUE(memo->textCursor().hasSelection());
    });
}

TEST_F(AboutWindow, MainWindowTakesNoInputWhileShown) {
    int runs = 0;
    // The real command is swapped for a counter to prove first that such a click arrives when
    // nothing blocks it. Otherwise the count that stays the same below could just mean a click
    // that missed.
    const TNotifyEvent about = std::exchange(Form1->N12->OnClick, [&runs](TObject*) { ++runs; });
    ClickOnMainMenu(Form1->N12);
    ASSERT_EQ(runs, 1) << "a click on the menu bar does not reach the command";
    ClickOnMainMenu(Form1->N7);
    ASSERT_NE(QApplication::activePopupWidget(), nullptr) << "a click on the menu bar opens no list";
    // An open list would take the next mouse click, so it is closed before going on.
    QApplication::activePopupWidget()->close();
    // WhileAboutIsShown opens the window through this very command, so the real handler must be
    // back before the call.
    Form1->N12->OnClick = about;

    WhileAboutIsShown([&] {
        EXPECT_EQ(QApplication::activeModalWidget(), Form2);
        EXPECT_EQ(QGuiApplication::modalWindow(), Form2->windowHandle());
        // The counter goes in again only while the window is shown. A click that got through would
        // make runs 2 and not start a second About window; a blocked one leaves it at 1.
        Form1->N12->OnClick = [&runs](TObject*) { ++runs; };
        ClickOnMainMenu(Form1->N12);
        Form1->N12->OnClick = about;
        EXPECT_EQ(runs, 1);
        ClickOnMainMenu(Form1->N7);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        // After a failed check above, the list would still be open, so it is closed to let the
        // rest of the test run.
        if (QApplication::activePopupWidget()) QApplication::activePopupWidget()->close();
    });
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(AboutWindow, ShownAgainTheSameWindowWithTheSameText) {
    // A QPointer turns null when its object is deleted, so it notices a window destroyed on
    // closing, which a plain pointer could not.
    const QPointer<TForm2> first = Form2;
    WhileAboutIsShown([] {});
    WhileAboutIsShown([&] {
        EXPECT_EQ(Form2, first.data());
        EXPECT_EQ(QApplication::activeModalWidget(), first.data());
        EXPECT_EQ(Form2->Memo1->Lines().join('\n').toStdString(), kAboutText.join('\n').toStdString());
    });
    EXPECT_FALSE(first.isNull());
}

TEST_F(AboutWindow, IconOfTheApplicationAndBothWindows) {
    ASSERT_TRUE(QFile::exists(kIcon));
    const QImage icon = QImage(kIcon).convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(icon.size(), QSize(32, 32));
    QSet<QRgb> colours;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x) colours.insert(icon.pixel(x, y));
    // The set holds distinct pixel values, alpha included: at most 16 for the whole icon, and at
    // least 3 so that a blank or two-coloured image fails.
    EXPECT_LE(colours.size(), 16);
    EXPECT_GE(colours.size(), 3) << "hardly a picture";

    // Both sides go through the same premultiplied format. In it, fully transparent pixels are
    // equal whatever colour they carried.
    const QImage drawn = icon.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (QIcon shown : {QApplication::windowIcon(), Form1->windowIcon(), Form2->windowIcon()})
        EXPECT_TRUE(shown.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied) == drawn);
}

TEST(AboutPicture, VectorDrawingOfFilledShapesInAFrameOf1507By1332) {
    ASSERT_TRUE(QFile::exists(kPicture));
    QSvgRenderer picture(kPicture);
    ASSERT_TRUE(picture.isValid());
    EXPECT_EQ(picture.viewBoxF(), QRectF(0, 0, 1507, 1332));

    QFile file(kPicture);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader svg(&file);
    int shapes = 0;
    const QStringList kinds = {"rect", "circle", "ellipse", "polygon", "path"};
    while (!svg.atEnd()) {
        // atEnd() is also true after a parse error, so broken XML ends the loop and is reported by
        // hasError() below.
        if (svg.readNext() != QXmlStreamReader::StartElement) continue;
        const QString name = svg.name().toString();
        // Text would depend on the fonts installed, and an embedded image would not be a vector
        // drawing.
        EXPECT_FALSE(name == "text" || name == "tspan" || name == "image" || name == "foreignObject") << name.toStdString();
        if (kinds.contains(name)) {
            ++shapes;
            // A shape without the attribute gives an empty value and passes, since SVG fills
            // shapes unless told otherwise.
            EXPECT_NE(svg.attributes().value("fill"), QStringLiteral("none"));
        }
    }
    EXPECT_FALSE(svg.hasError()) << svg.errorString().toStdString();
    EXPECT_GE(shapes, 10);
}

TEST_F(AboutWindow, PictureIsStretchedOverTheWholeBox) {
    // The drawing scaled to 209 by 193 regardless of its own proportions.
    QImage expected(209, 193, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it is cleared before the drawing is rendered over it.
    expected.fill(Qt::transparent);
    QPainter painter(&expected);
    // The scales differ, 209/1507 (about 0.139) across and 193/1332 (about 0.145) down, so a
    // picture that kept its proportions would not match.
    QSvgRenderer(kPicture).render(&painter, QRectF(0, 0, 209, 193));
    painter.end();

    const QImage shown = Form2->Image1->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Equal sizes keep the pixel reads below inside both images.
    ASSERT_EQ(shown.size(), expected.size());
    int differing = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb a = shown.pixel(x, y), b = expected.pixel(x, y);
            // A channel may be off by 16, which allows for differences in smoothing at edges: 100
            // against 116 passes, 100 against 117 counts. One such pixel fails the test.
            if (qAbs(qRed(a) - qRed(b)) > 16 || qAbs(qGreen(a) - qGreen(b)) > 16 || qAbs(qBlue(a) - qBlue(b)) > 16)
                ++differing;
        }
    EXPECT_EQ(differing, 0);
}

}  // namespace
