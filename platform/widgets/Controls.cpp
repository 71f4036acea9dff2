/*
 * Widgets for captions, text entry and pictures. The label and the line edit convert between Qt's
 * text and Windows-1251 strings, and text that cannot be converted reads as empty. The label
 * shrinks its font to stay clear of siblings on its right, measuring again at each caption change
 * and whenever the program shows it. The picture is rendered from its SVG at each paint.
 */
#include "Controls.h"

#include <QPainter>
#include <QShowEvent>
#include <QSvgRenderer>
#include <QTextBlock>
#include <algorithm>
#include <limits>
#include <memory>

#include "QtText.h"

AnsiString TLabel::Caption() const { return ToAnsi(text()).value_or(AnsiString()); }

void TLabel::SetCaption(std::string_view caption) {
    setText(ToQString(caption));
    FitToPlace();
}

void TLabel::showEvent(QShowEvent* event) {
    QLabel::showEvent(event);
    // The controls to the right may have been placed after the caption was set.
    if (!event->spontaneous()) FitToPlace();
}

void TLabel::FitToPlace() {
    constexpr int kClearance = 2, kSmallestPixels = 8;
    // Measuring restarts from the unshrunk font, so a label shrunk for a long caption grows back
    // for a short one.
    if (unshrunk_) {
        setFont(*unshrunk_);
        unshrunk_.reset();
    }
    adjustSize();
    if (!parentWidget()) return;
    int room = std::numeric_limits<int>::max();
    // Hidden siblings count too. With this label at x 10 and a neighbour at 100, room is 100 - 2 -
    // 10 = 88.
    for (const QWidget* other : parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const QRect place = other->geometry();
        if (other != this && !other->isWindow() && place.left() >= x() && place.top() <= geometry().bottom() &&
            place.bottom() >= y())
            room = std::min(room, place.left() - kClearance - x());
    }
    if (width() <= room) return;
    // An empty font, when the label had none of its own, inherits the window's again.
    unshrunk_ = testAttribute(Qt::WA_SetFont) ? font() : QFont();
    QFont smaller = font();
    // Stops at 8 pixels even if the caption is still too wide.
    while (width() > room && smaller.pixelSize() > kSmallestPixels) {
        smaller.setPixelSize(smaller.pixelSize() - 1);
        setFont(smaller);
        adjustSize();
    }
}

void HoldOnlyCp1251(QLineEdit& edit) {
    edit.setValidator(new Cp1251Validator(&edit));
    // The last text that fitted, put back whenever a text that does not arrives.
    auto held = std::make_shared<QString>(edit.text());
    // A validator checks what the user enters but not setText, so this also catches text set by
    // code.
    QObject::connect(&edit, &QLineEdit::textChanged, &edit, [&edit, held](const QString& text) {
        if (ToAnsi(text)) *held = text;
        else edit.setText(*held);
    });
}

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) { HoldOnlyCp1251(*this); }

AnsiString TEdit::Text() const { return ToAnsi(text()).value_or(AnsiString()); }

void TEdit::SetText(std::string_view text) { setText(ToQString(text)); }

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void TMemo::SetLines(const QStringList& lines) {
    setPlainText(lines.join(u'\n'));
    moveCursor(QTextCursor::Start);
}

QStringList TMemo::Lines() const {
    QStringList lines;
    // An empty document still has one block, so an empty list given to SetLines reads back as one
    // empty line.
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) lines << block.text();
    return lines;
}

TImage::TImage(QWidget* parent) : QWidget(parent), picture_(new QSvgRenderer(this)) {}

void TImage::LoadPicture(const QString& resource) {
    picture_->load(resource);
    update();
}

void TImage::paintEvent(QPaintEvent*) {
    if (!picture_->isValid()) return;
    QPainter painter(this);
    QRectF target = rect();
    if (!stretch_) target = QRectF(QPointF(0, 0), QSizeF(picture_->defaultSize()));
    // A stretched picture fills the widget even where that distorts its proportions.
    picture_->setAspectRatioMode(Qt::IgnoreAspectRatio);
    picture_->render(&painter, target);
}
