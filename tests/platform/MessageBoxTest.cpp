// The real message box stays inside the screen and readable, however long an
// unbroken run its text quotes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <optional>

#include "Dialogs.h"

namespace {

// Checks a modal message box from inside its own event loop. A timer started before the blocking
// call finds the visible box, copies its frame, text and label format into this struct, and
// accepts the box so that the call returns. The tests then compare the copy with the screen size
// and the text passed in, since the box itself is no longer open.
struct SeenBox {
    QRect frame;
    QString text;
    Qt::TextFormat format;  // of the label that shows the text
};

// Shows `text` in the real box and closes it once it is up, giving what it showed.
std::optional<SeenBox> ShowAndRead(const QString& text) {
    DialogSeam() = {};
    std::optional<SeenBox> seen;
    QTimer poll;
    poll.setInterval(10);
    // The call below does not return while the box is open, so only a timer served by the box's
    // event loop can read it. Ticks that find no visible box do nothing; if none ever finds one,
    // the result stays empty.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        // A missing label is reported as AutoText, which fails the plain text check instead of
        // crashing.
        seen = SeenBox{box->frameGeometry(), box->text(), label ? label->textFormat() : Qt::AutoText};
        box->accept();
    });
    poll.start();
    ShowMessageBox(TMessageKind::Error, text);
    return seen;
}

}  // namespace

TEST(MessageBox, LongUnbrokenRunsAreShortenedSoThatTheBoxFitsTheScreen) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QString name255 = QString(123, QChar(0x0416)) + QStringLiteral("1.dat");  // 251 letters' bytes + ".dat"
    const struct {
        const char* name;
        QString text;
        QString start, end;  // what stays readable at both ends
    } cases[] = {
        {"32,767 digits quoted", QStringLiteral("Текст «") + QString(32767, u'7') + QStringLiteral("» не является целым числом."),
         QStringLiteral("Текст «777"), QStringLiteral("777» не является целым числом.")},
        {"a 255-byte file name", QStringLiteral("/tmp/") + name255 + QStringLiteral(": Доступ запрещён"),
         QStringLiteral("/tmp/ЖЖЖ"), QStringLiteral("Ж1.dat: Доступ запрещён")},
        {"thousands of short words", QString(20000, u'1').replace(QStringLiteral("11"), QStringLiteral("1 ")),
         QStringLiteral("1 1 1"), QStringLiteral("1 1 ")},
    };
    // The last case is 10000 pairs of "1 ", which can wrap at every blank, so there the height is
    // at stake rather than the width.
    for (const auto& c : cases) {
        const std::optional<SeenBox> seen = ShowAndRead(c.text);
        ASSERT_TRUE(seen) << c.name << ": no box came up";
        EXPECT_LE(seen->frame.width(), screen.width()) << c.name;
        EXPECT_LE(seen->frame.height(), screen.height()) << c.name;
        EXPECT_TRUE(seen->text.contains(QChar(0x2026))) << c.name;
        EXPECT_TRUE(seen->text.startsWith(c.start)) << c.name;
        EXPECT_TRUE(seen->text.endsWith(c.end)) << c.name;
    }
}

TEST(MessageBox, ShortTextsAreShownWholeAndAsPlainText) {
    for (const QString& text : {QStringLiteral("Данные успешно прочитаны из файла!"),
                                QStringLiteral("Текст «<b>5» не является целым числом.")}) {
        const std::optional<SeenBox> seen = ShowAndRead(text);
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->text, text);
        // The text comparison alone would not notice markup, because text() returns the source
        // string however the label renders it.
        EXPECT_EQ(seen->format, Qt::PlainText) << "a quoted \"<b>\" must not turn the text bold";
    }
}
