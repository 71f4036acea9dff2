/*
 * Shows modal file dialogs, message boxes and a progress box. The file dialog and the message box
 * first ask the shared seam, and build a Qt dialog only when no function is set there for them.
 * The progress box lives as long as its object and is driven by calls that report how far the work
 * has come.
 */
#include "Dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressDialog>

#include "Cursors.h"

namespace {

// "Файлы данных|*.dat|Все файлы|*.*" as Qt's name filters. "*.*" means every
// file, as it does for the program's users, not only names with a dot.
QStringList NameFilters(const QString& filter) {
    const QStringList parts = filter.split(u'|');
    QStringList filters;
    // Parts are taken in pairs, and a last one without a partner is dropped. "Data|*.dat;*.txt"
    // becomes "Data (*.dat *.txt)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(u';', u' ').replace(QStringLiteral("*.*"), QStringLiteral("*"));
        filters << parts[i] + QStringLiteral(" (") + patterns + u')';
    }
    return filters;
}

QWidget* DialogParent() {
    // A modal window comes first, so that a box opened from within a dialog belongs to that
    // dialog.
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    return QApplication::activeWindow();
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
    dialog.setNameFilters(NameFilters(Filter));
    // On Cancel the name chosen earlier stays as it was.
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
    QMessageBox box(kind == TMessageKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
                    QStringLiteral("Кворлин"), text, QMessageBox::Ok, DialogParent());
    box.exec();
}

void ShowMessage(const QString& text) { ShowMessageBox(TMessageKind::Information, text); }

TProgressBox::TProgressBox(const QString& text)
    : dialog_(std::make_unique<QProgressDialog>(text, QStringLiteral("Отмена"), 0, 1000, DialogParent())) {
    dialog_->setWindowTitle(QStringLiteral("Кворлин"));
    dialog_->setWindowModality(Qt::ApplicationModal);
    // Otherwise Qt would reset and hide the dialog on reaching the maximum; it is to stay until
    // the destructor.
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    dialog_->setMinimumDuration(DialogSeam().progressDelay);
    dialog_->setValue(0);
}

TProgressBox::~TProgressBox() {
    normal_.reset();
    dialog_.reset();
}

// Returns false once the user has cancelled, and the caller must then stop. A total of zero counts
// as no progress, which avoids dividing by it. As the dialog is modal, setValue also processes
// events, so other handlers may run during this call.
bool TProgressBox::operator()(qint64 done, qint64 total) {
    // In thousandths, since the dialog counts in int.
    dialog_->setValue(total > 0 ? int(done * 1000 / total) : 0);
    if (dialog_->isVisible() && !normal_) {
        normal_ = std::make_unique<NormalCursor>();
        if (DialogSeam().progressShown) DialogSeam().progressShown(*dialog_);
    }
    return !dialog_->wasCanceled();
}
