#include "Dialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

#include "Cursors.h"

namespace {

// "Файлы данных|*.dat|Все файлы|*.*" as Qt's name filters. "*.*" means every
// file, as it does for the program's users, not only names with a dot.
QStringList NameFilters(const QString& filter) {
    const QStringList parts = filter.split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(u';', u' ').replace(QStringLiteral("*.*"), QStringLiteral("*"));
        filters << parts[i] + QStringLiteral(" (") + patterns + u')';
    }
    return filters;
}

QWidget* DialogParent() {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    return QApplication::activeWindow();
}

// A message box wraps its text at blanks only, so a long unbroken run (a cell
// text of thousands of digits quoted in a message, a 255-byte file name) would
// make it wider than the screen. Such a run gives up its middle to "…" at half
// the screen's width, and a text that would still be too tall for the screen
// gives up its middle too, so that the box always fits and keeps both ends.
QString FitForScreen(const QString& text, const QFontMetrics& metrics, const QRect& screen) {
    const int widest = std::max(screen.width() / 2 - 100, 100);
    QString fitted;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !text[i].isSpace()) continue;
        const QString run = text.mid(start, i - start);
        fitted += metrics.horizontalAdvance(run) > widest ? metrics.elidedText(run, Qt::ElideMiddle, widest) : run;
        if (i < text.size()) fitted += text[i];
        start = i + 1;
    }
    const qsizetype perLine = std::max(widest / std::max(metrics.averageCharWidth(), 1), 10);
    const qsizetype lines = std::max(screen.height() / 2 / std::max(metrics.lineSpacing(), 1), 3);
    const qsizetype most = perLine * lines;
    if (fitted.size() > most) fitted = fitted.left(most / 2) + QChar(0x2026) + fitted.right(most / 2);
    return fitted;
}

}  // namespace

TDialogSeam& DialogSeam() {
    static TDialogSeam seam;
    return seam;
}

bool TOpenDialog::Execute() {
    NormalCursor normal;
    if (DialogSeam().chooseFile) {
        const std::optional<QString> chosen = DialogSeam().chooseFile(*this);
        if (chosen) fileName_ = *chosen;
        return chosen.has_value();
    }
    QFileDialog dialog(owner_ ? owner_->window() : DialogParent());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setAcceptMode(save_ ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // A name may be typed whether or not such a file exists.
    dialog.setFileMode(QFileDialog::AnyFile);
    const QStringList filters = NameFilters(Filter);
    dialog.setNameFilters(filters);
    if (!fileName_.isEmpty()) {
        // At the file, under the first filter that shows it ("Все файлы" for a register).
        const QFileInfo file(fileName_);
        dialog.setDirectory(file.absolutePath());
        for (const QString& filter : filters) {
            const QString patterns = filter.section(QLatin1Char('('), 1).section(QLatin1Char(')'), 0, 0);
            if (QDir::match(patterns.split(QLatin1Char(' '), Qt::SkipEmptyParts), file.fileName())) {
                dialog.selectNameFilter(filter);
                break;
            }
        }
        dialog.selectFile(file.fileName());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    fileName_ = dialog.selectedFiles().constFirst();
    return true;
}

void ShowMessageBox(TMessageKind kind, const QString& text) {
    NormalCursor normal;
    if (DialogSeam().message) {
        DialogSeam().message(kind, text);
        return;
    }
    QMessageBox box(kind == TMessageKind::Error     ? QMessageBox::Critical
                    : kind == TMessageKind::Warning ? QMessageBox::Warning
                                                    : QMessageBox::NoIcon,
                    QStringLiteral("Кворлин"), QString(), QMessageBox::Ok, DialogParent());
    box.setTextFormat(Qt::PlainText);  // a quoted cell text such as "<b>5" is shown as typed
    const QScreen* screen = box.screen() ? box.screen() : QGuiApplication::primaryScreen();
    box.setText(screen ? FitForScreen(text, box.fontMetrics(), screen->availableGeometry()) : text);
    box.exec();
}

void ShowMessage(const QString& text) { ShowMessageBox(TMessageKind::Information, text); }

namespace {

bool AltIsDown() { return QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier; }

// The Alt+F4 that closes a progress dialog, held down a little longer,
// repeats after about half a second on the window that has the focus once
// the dialog is gone: the main window, whose close ends the program and
// loses the table. (xdotool leaves the keys down the same way when the
// window it sends them to closes before their release.) So once the window
// system has closed a progress dialog, it closes no other window until the
// keys that closed it are let go, and no longer. A release of Alt or F4, or
// a new press of Alt, that reaches the program shows it; but the window
// manager that grabbed Alt+F4 may take those events. Until one comes, a
// close counts as the key's repeat while closes keep coming less than a
// second apart (the server need not report Alt as held: that depends on its
// keyboard map), or while Alt is reported as held, though not 3 s after the
// last close.
class HeldCloseGuard : public QObject {
public:
    static void Arm() {
        static QPointer<HeldCloseGuard> guard;
        if (!guard) qApp->installEventFilter(guard = new HeldCloseGuard(qApp));
        guard->armed_ = true;
        guard->last_.start();
    }

private:
    using QObject::QObject;
    bool eventFilter(QObject* target, QEvent* event) override {
        if (!armed_ || !event->spontaneous()) return false;
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (!key->isAutoRepeat() &&
                (key->key() == Qt::Key_Alt || (key->key() == Qt::Key_F4 && event->type() == QEvent::KeyRelease)))
                armed_ = false;
            return false;
        }
        if (event->type() != QEvent::Close || !target->isWidgetType() || qobject_cast<QProgressDialog*>(target))
            return false;
        if (last_.elapsed() < 1000 || (AltIsDown() && last_.elapsed() < 3000)) {
            last_.start();
            event->ignore();
            return true;
        }
        armed_ = false;
        return false;
    }
    bool armed_ = false;
    QElapsedTimer last_;
};

// Closing it in any way (the window manager, Alt+F4, Escape) is Cancel.
class ProgressDialog : public QProgressDialog {
public:
    using QProgressDialog::QProgressDialog;
    using QProgressDialog::forceShow;
    void reject() override { cancel(); }  // Escape

protected:
    void closeEvent(QCloseEvent* event) override {
        if (event->spontaneous()) HeldCloseGuard::Arm();
        cancel();
        event->ignore();  // it goes once the command has stopped
    }
};

}  // namespace

TProgressBox::TProgressBox(const QString& text)
    : dialog_(std::make_unique<ProgressDialog>(text, QStringLiteral("Отмена"), 0, 1000, DialogParent())) {
    dialog_->setWindowTitle(QStringLiteral("Кворлин"));
    dialog_->setWindowModality(Qt::ApplicationModal);
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    dialog_->setMinimumDuration(DialogSeam().progressDelay);
    dialog_->setValue(0);
    shown_.start();
}

TProgressBox::~TProgressBox() {
    normal_.reset();
    dialog_.reset();
}

bool TProgressBox::operator()(qint64 done, qint64 total) {
    // In thousandths, since the dialog counts in int.
    const int value = total > 0 ? int(done * 1000 / total) : 0;
    if (value != dialog_->value())
        dialog_->setValue(value);  // which shows the dialog once it is due, and then lets its Cancel be pressed
    else if (dialog_->isVisible())
        QCoreApplication::processEvents();  // as setValue does while the value moves
    else if (shown_.elapsed() >= dialog_->minimumDuration())
        static_cast<ProgressDialog&>(*dialog_).forceShow();  // a command held up before its first step is shown all the same
    if (dialog_->isVisible() && !normal_) {
        normal_ = std::make_unique<NormalCursor>();
        if (DialogSeam().progressShown) DialogSeam().progressShown(*dialog_);
    }
    return !dialog_->wasCanceled();
}

int AskUser(const QString& text, const QStringList& buttons, int escape) {
    NormalCursor normal;
    if (DialogSeam().ask) return DialogSeam().ask(text, buttons);
    QMessageBox box(QMessageBox::Question, QStringLiteral("Кворлин"), text, QMessageBox::NoButton, DialogParent());
    box.setTextFormat(Qt::PlainText);
    std::vector<QPushButton*> added;
    for (const QString& caption : buttons) added.push_back(box.addButton(caption, QMessageBox::AcceptRole));
    box.setDefaultButton(added.front());
    box.setEscapeButton(added[size_t(escape)]);
    box.exec();
    const auto pressed = std::find(added.begin(), added.end(), box.clickedButton());
    return pressed == added.end() ? escape : int(pressed - added.begin());
}
