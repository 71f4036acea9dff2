// The main window as drawn with one font at a time: ctest runs this with a
// fontconfig that knows only that font's folder (KVORLIN_TEST_FONT names the
// family expected), as on a machine where it is the only sans font.
#include <QAbstractScrollArea>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <gtest/gtest.h>

#include "MainWindow.h"

namespace {

struct Control {
    QString name;
    QRect place;
    bool label;
};

std::vector<Control> Controls() {
    std::vector<Control> controls;
    for (QWidget* w : Form1->Client()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const bool label = qobject_cast<QLabel*>(w) != nullptr;
        if (label || qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractScrollArea*>(w))
            controls.push_back({label ? static_cast<QLabel*>(w)->text() : w->metaObject()->className(), w->geometry(),
                                label});
    }
    return controls;
}

// The larger of the horizontal and the vertical gap; negative when they overlap.
int Separation(const QRect& a, const QRect& b) {
    const int x = std::max(b.left() - a.left() - a.width(), a.left() - b.left() - b.width());
    const int y = std::max(b.top() - a.top() - a.height(), a.top() - b.top() - b.height());
    return std::max(x, y);
}

void ExpectClear(const std::vector<Control>& controls) {
    for (size_t i = 0; i < controls.size(); ++i)
        for (size_t j = i + 1; j < controls.size(); ++j) {
            const Control &a = controls[i], &b = controls[j];
            EXPECT_GE(Separation(a.place, b.place), a.label || b.label ? 2 : 0)
                << a.name.toStdString() << " " << a.place.x() << "," << a.place.y() << " " << a.place.width() << "x"
                << a.place.height() << " and " << b.name.toStdString() << " " << b.place.x() << "," << b.place.y()
                << " " << b.place.width() << "x" << b.place.height();
        }
}

TEST(MainWindowLayout, CaptionsStandClearOfTheirFieldsInTheirPlaces) {
    MainWindow w;
    Form1->show();
    const QString expected = qEnvironmentVariable("KVORLIN_TEST_FONT");
    if (!expected.isEmpty()) {
        ASSERT_EQ(QFontInfo(Form1->Label2->font()).family().toStdString(), expected.toStdString())
            << "the font the test is run with";
    }
    ExpectClear(Controls());

    // The captions keep the places the window description gives them.
    const struct {
        TLabel* label;
        QPoint place;
    } places[] = {{Form1->Label1, {13, 305}},
                  {Form1->Label3, {160, 304}},
                  {Form1->Label6, {564, 304}},
                  {Form1->Label2, {8, 488}},
                  {Form1->Label4, {192, 488}}};
    for (const auto& p : places) EXPECT_EQ(p.label->pos(), p.place) << p.label->text().toStdString();

    // A caption set anew on the shown window fits as well.
    Form1->Label3->SetCaption(Form1->Label3->Caption());
    Form1->Label2->SetCaption(Form1->Label2->Caption());
    ExpectClear(Controls());
}

}  // namespace
