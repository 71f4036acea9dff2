#pragma once
// The simple controls of the program's windows.

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStringList>
#include <QWidget>
#include <optional>

#include "SysUtils.h"

class QSvgRenderer;

// A caption that sizes itself to its text. Where the font drawn is wider
// than the one the window was laid out for, the caption's font is made
// smaller until it stands clear of the control to its right, which keeps
// its place.
class TLabel : public QLabel {
public:
    explicit TLabel(QWidget* parent) : QLabel(parent) {}
    AnsiString Caption() const;
    void SetCaption(std::string_view caption);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FitToPlace();
    std::optional<QFont> unshrunk_;  // the label's own font before it was made smaller
};

// Makes a line edit hold only what Windows-1251 can hold, whatever path the
// text takes: typing and paste meet the validator; setText, which skips the
// validator (an accessibility client's text, code), is undone on the spot.
// So what the field shows is always what a command reads from it.
void HoldOnlyCp1251(QLineEdit& edit);

// A one-line field that takes only what Windows-1251 can hold.
class TEdit : public QLineEdit {
public:
    explicit TEdit(QWidget* parent);
    AnsiString Text() const;
    void SetText(std::string_view text);
};

// A multi-line text box; read-only when the description says so.
class TMemo : public QPlainTextEdit {
public:
    explicit TMemo(QWidget* parent);
    void SetLines(const QStringList& lines);
    QStringList Lines() const;
    // Read-only text can still be selected, with the mouse and the keyboard.
    void SetReadOnly(bool readOnly) {
        setReadOnly(readOnly);
        if (readOnly) setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
};

// A picture box holding one vector drawing, stretched to the box when
// Stretch is on.
class TImage : public QWidget {
public:
    explicit TImage(QWidget* parent);
    void LoadPicture(const QString& resource);
    void SetStretch(bool stretch) { stretch_ = stretch; update(); }
    bool Stretch() const { return stretch_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSvgRenderer* picture_;
    bool stretch_ = false;
};
