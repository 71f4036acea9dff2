// The query fields (TEdit) and the cell editor hold only what Windows-1251
// can hold, whichever way a text arrives: typed, pasted, set by an
// accessibility client (on-screen keyboards and dictation use the editable
// text interface, a screen reader the value) or by code. What a field shows
// is then always what a command reads from it.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleEditableTextInterface>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>
#include <functional>
#include <memory>

#include "CodePage.h"
#include "Controls.h"
#include "Grids.h"
#include "QtText.h"

namespace {

const QString kHeld = QString::fromUtf8("Лида");
const QString kArabicFour = QString::fromUtf8("\u0664");  // "٤", no character of Windows-1251

struct Arrival {
    const char* name;
    std::function<void(QLineEdit&, const QString&)> bring;  // puts a text into the field
    bool byCharacter = false;  // each character is taken or refused on its own
};

// What a field holding kHeld holds once `foreign` arrived.
QString Expected(const Arrival& a, const QString& foreign) {
    if (!a.byCharacter) return kHeld;
    QString kept = kHeld;
    for (QChar ch : foreign)
        if (ToAnsi(QString(ch))) kept += ch;
    return kept;
}

QAccessibleEditableTextInterface& EditableText(QLineEdit& edit) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&edit);
    EXPECT_NE(accessible, nullptr);
    EXPECT_NE(accessible->editableTextInterface(), nullptr);
    return *accessible->editableTextInterface();
}

const Arrival kArrivals[] = {
    {"typed", [](QLineEdit& e, const QString& text) {
         e.setFocus();
         e.end(false);
         for (QChar ch : text) QTest::sendKeyEvent(QTest::Click, &e, Qt::Key_unknown, QString(ch), {});
     }, true},
    {"pasted", [](QLineEdit& e, const QString& text) {
         QGuiApplication::clipboard()->setText(text);
         e.end(false);
         e.paste();
     }},
    {"inserted through accessibility", [](QLineEdit& e, const QString& text) {
         EditableText(e).insertText(int(e.text().size()), text);
     }},
    {"replaced through accessibility", [](QLineEdit& e, const QString& text) {
         EditableText(e).replaceText(0, int(e.text().size()), text);
     }},
    {"accessible value set", [](QLineEdit& e, const QString& text) {
         QAccessible::queryAccessibleInterface(&e)->setText(QAccessible::Value, text);
     }},
    {"setText from code", [](QLineEdit& e, const QString& text) { e.setText(text); }},
};

}  // namespace

TEST(QueryField, RefusesWhatTheCodePageLacksOnEveryPathAndShowsWhatItHolds) {
    TEdit edit(nullptr);
    edit.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
    QApplication::setActiveWindow(&edit);
    for (const Arrival& a : kArrivals) {
        for (const QString& foreign : {kArabicFour, QString::fromUtf8("Ли中да"), QString::fromUtf8("Müller")}) {
            edit.SetText(Ansi("Лида"));
            a.bring(edit, foreign);
            EXPECT_EQ(edit.text(), Expected(a, foreign)) << a.name << ": " << foreign.toStdString();
            EXPECT_EQ(ToQString(edit.Text()), edit.text()) << a.name;
        }
        // A text the code page holds arrives the same way.
        edit.SetText(Ansi("Лида"));
        a.bring(edit, QString::fromUtf8("Минск"));
        EXPECT_TRUE(edit.text().endsWith(QString::fromUtf8("Минск"))) << a.name << ": " << edit.text().toStdString();
        EXPECT_EQ(ToQString(edit.Text()), edit.text()) << a.name;
    }
}

TEST(CellEditor, RefusesWhatTheCodePageLacksOnEveryPathAndCommitsWhatItShows) {
    TStringGrid grid(nullptr);
    grid.SetColCount(9);
    grid.SetRowCount(3);
    grid.SetOptions(kDefaultGridOptions | goEditing);
    grid.resize(900, 300);
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    QApplication::setActiveWindow(&grid);
    for (const Arrival& a : kArrivals) {
        grid.SetCells(2, 1, Ansi("Лида"));
        grid.Refresh();
        grid.setCurrentIndex(grid.model()->index(0, 1));
        grid.edit(grid.currentIndex());
        auto* editor = qobject_cast<QLineEdit*>(grid.indexWidget(grid.currentIndex()));
        ASSERT_NE(editor, nullptr) << a.name;
        ASSERT_EQ(editor->text(), kHeld);
        a.bring(*editor, QString::fromUtf8("Ли中да"));
        const QString expected = Expected(a, QString::fromUtf8("Ли中да"));
        EXPECT_EQ(editor->text(), expected) << a.name;
        grid.CommitEdit();
        EXPECT_EQ(ToQString(grid.Cells(2, 1)), expected) << a.name;
    }
}
