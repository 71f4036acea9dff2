#pragma once
// File dialogs and message boxes. All of them pass through one seam that a
// test can answer instead of a person.

#include <QObject>
#include <QWidget>
#include <QString>
#include <functional>
#include <optional>


enum class TMessageKind { Information, Error };

class TOpenDialog : public QObject {
public:
    explicit TOpenDialog(QWidget* owner) : QObject(owner), owner_(owner) {}

    // Shows the dialog modally; true when the user has confirmed a file.
    bool Execute();
    QString FileName() const { return fileName_; }
    // "Description|pattern|Description|pattern..."
    QString Filter;
    bool IsSave() const { return save_; }

protected:
    bool save_ = false;

private:
    QWidget* owner_;
    QString fileName_;
};

// Asks nothing before replacing a file and adds no extension to a name.
class TSaveDialog : public TOpenDialog {
public:
    explicit TSaveDialog(QWidget* owner) : TOpenDialog(owner) { save_ = true; }
};

void ShowMessage(const QString& text);
// The modal box behind ShowMessage and the default exception report.
void ShowMessageBox(TMessageKind kind, const QString& text);

struct TDialogSeam {
    // Answers a file dialog: the chosen path, or nothing for Cancel.
    std::function<std::optional<QString>(const TOpenDialog& dialog)> chooseFile;
    // Takes a message box's text instead of showing it.
    std::function<void(TMessageKind kind, const QString& text)> message;
};
TDialogSeam& DialogSeam();
