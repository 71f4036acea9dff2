#pragma once
// File dialogs and message boxes. All of them pass through one seam that a
// test can answer instead of a person.

#include <QElapsedTimer>
#include <QObject>
#include <QWidget>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QProgressDialog;
struct NormalCursor;


enum class TMessageKind { Information, Warning, Error };

class TOpenDialog : public QObject {
public:
    explicit TOpenDialog(QWidget* owner) : QObject(owner), owner_(owner) {}

    // Shows the dialog modally; true when the user has confirmed a file.
    bool Execute();
    // The file last confirmed; the dialog starts at it, in its folder.
    QString FileName() const { return fileName_; }
    void SetFileName(const QString& fileName) { fileName_ = fileName; }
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
// A modal question with a button of each caption, the first the default;
// the index of the one pressed, `escape` when the box is closed otherwise.
int AskUser(const QString& text, const QStringList& buttons, int escape);
// The modal box behind ShowMessage and the default exception report.
void ShowMessageBox(TMessageKind kind, const QString& text);

// The progress of a long command, in a modal dialog with a Cancel button
// that appears only once the command has run about half a second; closing
// the dialog in any way is Cancel. Called with how much of the work is done;
// false once the user has cancelled.
class TProgressBox {
public:
    explicit TProgressBox(const QString& text);
    ~TProgressBox();
    bool operator()(qint64 done, qint64 total);
    // Whether the dialog has appeared.
    bool Shown() const { return normal_ != nullptr; }

private:
    std::unique_ptr<QProgressDialog> dialog_;
    std::unique_ptr<NormalCursor> normal_;  // while the dialog is shown
    QElapsedTimer shown_;                   // since the command began
};

struct TDialogSeam {
    // Answers a file dialog: the chosen path, or nothing for Cancel.
    std::function<std::optional<QString>(const TOpenDialog& dialog)> chooseFile;
    // Takes a message box's text instead of showing it.
    std::function<void(TMessageKind kind, const QString& text)> message;
    // How long a command runs before its progress dialog appears, in ms.
    int progressDelay = 500;
    // Told once a progress dialog has appeared.
    std::function<void(QProgressDialog& dialog)> progressShown;
    // Answers AskUser: the index of the button pressed.
    std::function<int(const QString& text, const QStringList& buttons)> ask;
};
TDialogSeam& DialogSeam();
