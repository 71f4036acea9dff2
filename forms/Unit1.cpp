#include "Unit1.h"

#include "Averages.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <functional>
#include <new>

#include <malloc.h>

#include "ClipboardText.h"
#include "CodePage.h"
#include "Commands.h"
#include "DataFile.h"
#include "FileNames.h"
#include "MemoryWatch.h"
#include "PasteBlock.h"
#include "Ranking.h"
#include "Recovery.h"
#include "RegisterFile.h"
#include "RegisterTable.h"
#include "Selections.h"
#include "TableRows.h"
#include "Unit2.h"

TForm1* Form1 = nullptr;

namespace {

// Indexed by column, so the order is that of the cells in a row. The texts are UTF-8 and go
// through Ansi before they reach a cell.
const char* const kColumnHeaders[9] = {
    "   № п/п", "ФИО", "Адрес", "Математика", "Физика", "Язык", "Аттестат", "Средн. экз.", "Общ. средн.",
};

// How long the user pauses before a copy of an unsaved table is taken, and
// how often at least while changes keep coming, in ms.
constexpr int kCopyPause = 2000;
constexpr int kCopyLimit = 30000;

// "1 строка", "2 строки", "5 строк", with the thousands apart: "1 000 000 строк".
QString RowsText(int n) {
    QString digits = QString::number(n);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, QLatin1Char(' '));
    const int tens = n % 100, ones = n % 10;
    const char* word = tens >= 11 && tens <= 14 ? "строк" : ones == 1 ? "строка" : ones >= 2 && ones <= 4 ? "строки" : "строк";
    return digits + QLatin1Char(' ') + QString::fromUtf8(word);
}

// Save and Open read the table on other threads while their progress
// dialog runs the event loop: no copy shares its rows meanwhile.
struct FileBusy {
    explicit FileBusy(bool& flag) : flag_(flag) { flag_ = true; }
    ~FileBusy() { flag_ = false; }
    bool& flag_;
};

// The one local file a drag carries, or nothing.
QString DraggedFile(const QMimeData* data) {
    // The order of the tests matters: urls()[0] is read only once the list is known to hold
    // exactly one entry.
    if (!data || !data->hasUrls() || data->urls().size() != 1 || !data->urls()[0].isLocalFile()) return {};
    const QString path = data->urls()[0].toLocalFile();
    // A folder gives the same empty string as no file, so callers need only test isEmpty().
    return QFileInfo(path).isDir() ? QString() : path;
}

}  // namespace

void TForm1::FormCreate(TObject*) {
    StringGrid1->SetCells(0, 0, Ansi(kColumnHeaders[0]));
    StringGrid2->SetCells(0, 0, Ansi(kColumnHeaders[0]));
    StringGrid1->SetCells(0, 1, "1");
    StringGrid2->SetCells(0, 1, "1");
    for (int c = 1; c <= 8; ++c) {
        StringGrid1->SetCells(c, 0, Ansi(kColumnHeaders[c]));
        StringGrid2->SetCells(c, 0, Ansi(kColumnHeaders[c]));
    }
    StringGrid1->OnCellEdit = [this](int, int row, const std::function<void()>& write) {
        AsStep([&](TableHistory& h, CellTable& t, TableHistory::Cell at) { h.BeginRows(t, at, row, 1, false); },
               write);
    };
    StringGrid1->OnPaste = [this] { RunCommand([this] { PasteClick(); }); };
    StringGrid1->OnUndo = [this] { RunCommand([this] { UndoClick(); }); };
    StringGrid1->OnRedo = [this] { RunCommand([this] { RedoClick(); }); };
}

TForm1::TForm1(TComponent* Owner) : TForm(Owner) {
    recovery_ = std::make_unique<RecoveryKeeper>(RecoveryFolder());
    // The copies written are freed here, on the window's thread, which thus
    // learns that its rows are no longer shared and writes them in place again.
    collect_.setInterval(50);
    QObject::connect(&collect_, &QTimer::timeout, this, [this] {
        if (recovery_->Collect()) collect_.stop();
    });
    pause_.setSingleShot(true);
    limit_.setSingleShot(true);
    QObject::connect(&pause_, &QTimer::timeout, this, [this] { StartCopy(); });
    QObject::connect(&limit_, &QTimer::timeout, this, [this] { StartCopy(); });
}

// history_ is destroyed right after this body, before the base class, so the hook that reaches it
// must be cut here. The grid is null if the window description was never loaded.
TForm1::~TForm1() {
    if (StringGrid1) StringGrid1->OnCellEdit = nullptr;
}

RecoveryCopy TForm1::TakeCopy(bool shareRows) const {
    RecoveryCopy copy;
    CellTable& table = StringGrid1->Table();
    copy.table = shareRows ? recovery_->TakeRows(table.ColCount()) : CellTable(table.ColCount(), 0);
    if (shareRows) copy.table.ShareAllRowsFrom(table);
    copy.col = StringGrid1->Col();
    copy.row = StringGrid1->Row();
    copy.fileName = FileNameBytes(CurrentFileName());
    copy.timeMs = QDateTime::currentMSecsSinceEpoch();
    copy.version = QCoreApplication::applicationVersion();
    return copy;
}

void TForm1::TableChanged() {
    if (history_.Saved()) {
        pause_.stop();
        limit_.stop();
        if (copyKept_) recovery_->Remove();
        copyKept_ = false;
        return;
    }
    pause_.start(kCopyPause);
    if (!limit_.isActive()) limit_.start(kCopyLimit);
    const CellTable& table = StringGrid1->Table();
    recovery_->PrepareRows(table.ColCount(), table.RowCount() + 1024);
}

void TForm1::StartCopy() {
    if (fileBusy_) {
        pause_.start(kCopyPause);
        return;
    }
    pause_.stop();
    limit_.stop();
    if (history_.Saved()) return;
    // A copy that fails is taken again at the next change; the user is not interrupted.
    recovery_->Write(TakeCopy(true));
    collect_.start();
    copyKept_ = true;
    // The next copy's row array, made while the user goes on.
    const CellTable& table = StringGrid1->Table();
    recovery_->PrepareRows(table.ColCount(), table.RowCount() + 1024);
}

void TForm1::closeEvent(QCloseEvent* event) {
    pause_.stop();
    limit_.stop();
    if (history_.Saved()) {
        recovery_->Remove();
    } else if (const std::optional<QString> error = recovery_->WriteNow(TakeCopy(false), StringGrid1->Table())) {
        const QString text = QStringLiteral("Не удалось сохранить копию несохранённой таблицы: %1\n"
                                            "Если закрыть программу сейчас, таблица будет потеряна.")
                                 .arg(*error);
        const int back = 0;
        if (AskUser(text, {QStringLiteral("Вернуться к таблице"), QStringLiteral("Закрыть программу")}, back) == back) {
            copyKept_ = true;
            TableChanged();
            event->ignore();
            return;
        }
    }
    recovery_->Release();
    TForm::closeEvent(event);
}

void TForm1::KeepCopyAtEnd() {
    if (history_.Saved())
        recovery_->Remove();
    else
        recovery_->WriteNow(TakeCopy(false), StringGrid1->Table());
    recovery_->Release();
}

void TForm1::OfferRecovery() {
    std::vector<OrphanCopy> copies = FindOrphanCopies(RecoveryFolder());
    for (OrphanCopy& found : copies) {
        if (QFileInfo(found.Path()).size() == 0) {
            found.RemoveEmpty();  // its program ended before its first copy was whole
            continue;
        }
        RecoveryCopy copy;
        try {
            copy = ReadRecoveryCopy(found.Path());
        } catch (const EInOutError& e) {
            const QString damaged = ShownFileName(found.Path());
            const QString aside = ShownFileName(found.SetAsideDamaged());
            ShowMessageBox(TMessageKind::Error,
                           QStringLiteral("Копия несохранённой таблицы «%1» повреждена (%2) и не загружена; "
                                          "она отложена как «%3».")
                               .arg(damaged, QString::fromStdString(e.Message()), aside));
            continue;
        }
        QString text = QStringLiteral("Найдена несохранённая таблица: %1, ").arg(RowsText(copy.table.RowCount() - 1));
        if (!copy.fileName.isEmpty())
            text += QStringLiteral("«%1», ").arg(ShownFileName(FileNameFromBytes(copy.fileName.mid(copy.fileName.lastIndexOf('/') + 1))));
        text += QDateTime::fromMSecsSinceEpoch(copy.timeMs).toString(QStringLiteral("dd.MM.yyyy HH:mm"));
        text += QStringLiteral(". Восстановить?");
        if (AskUser(text, {QStringLiteral("Да"), QStringLiteral("Нет")}, 1) != 0) {
            found.Decline();
            continue;
        }
        Restore(std::move(copy));
        // This program's copy from now on, so that it is never without one.
        copyKept_ = recovery_->Adopt(found);
        return;
    }
}

void TForm1::Restore(RecoveryCopy&& copy) {
    CurrentFileName() = FileNameFromBytes(copy.fileName);
    std::optional<CellTable> replaced;
    AsStep([&](TableHistory& h, CellTable& t, TableHistory::Cell at) { h.BeginReplace(t, at, replaced); },
           [&] {
               replaced.emplace(StringGrid1->Table().ReplaceRowsFrom(1, std::move(copy.table)));
               StringGrid1->SetCurrentCell(copy.col, copy.row);
           });
}

TableHistory::Cell TForm1::CurrentCell() const { return {StringGrid1->Col(), StringGrid1->Row()}; }

void TForm1::AsStep(const std::function<void(TableHistory&, CellTable&, TableHistory::Cell)>& begin,
                    const std::function<void()>& change) {
    begin(history_, StringGrid1->Table(), CurrentCell());
    const auto end = [this] {
        StringGrid1->Refresh();  // the current cell as the view has moved it
        history_.End(StringGrid1->Table(), CurrentCell());
    };
    try {
        change();
    } catch (...) {
        end();
        TableChanged();
        throw;
    }
    end();
    TableChanged();
}

void TForm1::PasteClick() {
    ClipboardBytes clipboard = ReadClipboardText();
    if (clipboard.status == ClipboardStatus::NoAnswer || clipboard.status == ClipboardStatus::Stalled)
        throw Exception(std::string("Не удалось получить данные из буфера обмена: программа, которая их предлагает, ") +
                        (clipboard.status == ClipboardStatus::NoAnswer ? "не ответила." : "перестала отвечать."));
    if (clipboard.status == ClipboardStatus::TooLarge)
        throw Exception("Вставка не выполнена: данные из буфера обмена не помещаются в доступную память.");
    if (clipboard.status != ClipboardStatus::Text) return;
    // Measured before anything big is built: the text is held already, the
    // table's new rows must fit beside it.
    const std::string_view text(clipboard.text.constData(), size_t(clipboard.text.size()));
    const TextRowSplit split = SplitTextRows(text);
    const int row = StringGrid1->Row();
    const qint64 room = MemoryWatch().Room();
    if (const qint64 need = PasteGrowthEstimate(StringGrid1->Table(), row, split, text.size()); room >= 0 && need > room)
        throw Exception("Вставка не выполнена: недостаточно памяти (в блоке " + std::to_string(split.rows) +
                        " строк, для них нужно около " + std::to_string((need >> 20) + 1) + " МБ, а доступно " +
                        std::to_string(room >> 20) + " МБ).");
    PastedRows block = ReadPasteBlock(text, split, StringGrid1->Table(), StringGrid1->Col(), row);
    // The text is read: its pages go back to the system now, not when the
    // next large block is freed.
    clipboard.text = QByteArray();
    malloc_trim(0);
    if (block.rows == 0) return;
    AsStep([&](TableHistory& h, CellTable& t, TableHistory::Cell at) {
        h.BeginRows(t, at, row, block.rows, row + block.rows > t.RowCount());
    }, [&] { PasteBlock(StringGrid1->Table(), row, block); });
}

void TForm1::UndoClick() {
    TableHistory::Cell at;
    if (history_.Undo(StringGrid1->Table(), at)) StringGrid1->SetCurrentCell(at.col, at.row);
    TableChanged();
}

void TForm1::RedoClick() {
    TableHistory::Cell at;
    if (history_.Redo(StringGrid1->Table(), at)) StringGrid1->SetCurrentCell(at.col, at.row);
    TableChanged();
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (!DraggedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
    if (!DraggedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

// The path is copied into the lambda because the event no longer exists when the timer fires. With
// `this` as context, Qt drops the call if the window is destroyed first.
void TForm1::dropEvent(QDropEvent* event) {
    const QString path = DraggedFile(event->mimeData());
    if (path.isEmpty()) return;
    event->acceptProposedAction();
    // Opened once the drop is over, so that the file manager is not kept
    // waiting through the progress and the message.
    QTimer::singleShot(0, this, [this, path] { RunCommand([this, path] { OpenFile(path); }); });
}

void TForm1::N10Click(TObject*) { Close(); }

void TForm1::N6Click(TObject*) {
    // New never fails: the older steps its step leaves no room for go first, all of them.
    AsStep([](TableHistory& h, CellTable& t, TableHistory::Cell at) { h.BeginWhole(t, at, true); },
           [this] {
               NewTables(StringGrid1->Table(), StringGrid2->Table());
               // A new table is nobody's rows: saved into a register, it adds to it.
               StringGrid1->Table().ClearKeys();
           });
}

void TForm1::N13Click(TObject*) {
    AsStep([](TableHistory& h, CellTable& t, TableHistory::Cell at) { h.BeginRows(t, at, t.RowCount(), 1, true); },
           [this] { AddRow(StringGrid1->Table()); });
}

void TForm1::N14Click(TObject*) {
    const int row = StringGrid1->Row();
    AsStep([row](TableHistory& h, CellTable& t, TableHistory::Cell at) { h.BeginDeleteRow(t, at, row); },
           [this, row] { DeleteRow(StringGrid1->Table(), row); });
}

void TForm1::N8Click(TObject*) {
    CellEdits oldTexts;
    AsStep([&](TableHistory& h, CellTable&, TableHistory::Cell at) { h.BeginCells(at, oldTexts); },
           [&] { ComputeAverages(StringGrid1->Table(), &oldTexts); });
}

void TForm1::N16Click(TObject*) {
    const AnsiString city = Edit1->Text();
    Edit2->SetText("");
    const int count = SelectByCity(StringGrid1->Table(), StringGrid2->Table(), city);
    Label4->SetCaption(IntToStr(count));
}

// The threshold is converted first: a text that is no number throws while the city field, the
// selection and the count are still untouched.
void TForm1::N11Click(TObject*) {
    const float threshold = StrToFloat(Edit2->Text());
    Edit1->SetText("");
    const int count = SelectByExamAverage(StringGrid1->Table(), StringGrid2->Table(), threshold);
    Label4->SetCaption(IntToStr(count));
}

void TForm1::N2Click(TObject*) {
    std::vector<int> order;
    AsStep([&order](TableHistory& h, CellTable&, TableHistory::Cell at) { h.BeginReorder(at, 1, order); },
           [&] { RankByOverallAverage(StringGrid1->Table(), &order); });
}

void TForm1::N5Click(TObject* Sender) {
    try {
        N8Click(Sender);
        // The dialog starts at the file or register last opened or saved.
        if (!CurrentFileName().isEmpty()) SaveDialog1->SetFileName(CurrentFileName());
        if (!SaveDialog1->Execute()) return;
        CurrentFileName() = SaveDialog1->FileName();
        if (IsRegisterFileName(CurrentFileName())) {
            SaveIntoRegister();
            return;
        }
        {
            // Gone before the message: a progress dialog left alive would appear over it.
            TProgressBox progress(QStringLiteral("Запись в файл…"));
            const FileBusy busy(fileBusy_);
            SaveTable(StringGrid1->Table(), CurrentFileName(), std::ref(progress));
        }
        history_.MarkSaved();
        TableChanged();
        ShowMessage(QStringLiteral("Данные с таблицы успешно записаны в файл!"));
    } catch (const ECancelled&) {
        // Cancelled in the progress dialog: the file is as it was.
    } catch (const EInOutError& e) {
        // The file could not be written; whatever stood under that name is intact.
        Application->ShowException(&e);
    } catch (const ERegisterError& e) {
        // Rolled back: the register is as it was, and so is the table.
        Application->ShowException(&e);
    } catch (const std::bad_alloc&) {
        throw;  // reported as any command's want of memory
    } catch (...) {
        ShowMessage(QStringLiteral("Некорректные данные!"));
    }
}

void TForm1::SaveIntoRegister() {
    RegisterSaved saved;
    {
        TProgressBox progress(QStringLiteral("Запись в реестр…"));
        const FileBusy busy(fileBusy_);
        saved = SaveRegister(StringGrid1->Table(), CurrentFileName(), std::ref(progress));
    }
    // The window takes what the register holds now, others' rows with it,
    // as one step that Undo takes back.
    if (saved.refreshed) {
        const int col = StringGrid1->Col(), row = StringGrid1->Row();
        std::optional<CellTable> replaced;
        AsStep([&](TableHistory& h, CellTable& t, TableHistory::Cell at) { h.BeginReplace(t, at, replaced); },
               [&] {
                   replaced.emplace(StringGrid1->Table().ReplaceRowsFrom(1, std::move(saved.table)));
                   StringGrid1->SetCurrentCell(col, std::max(1, std::min(row, StringGrid1->Table().RowCount() - 1)));
               });
    }
    if (saved.asInRegister) history_.MarkSaved();
    TableChanged();
    ShowMessage(QStringLiteral("Данные с таблицы успешно записаны в реестр!"));
    if (saved.conflicts.empty()) return;
    // A few hundred lines at most: the rest are counted.
    constexpr size_t kShown = 200;
    QString text = QStringLiteral("Эти строки после чтения изменил или удалил другой пользователь, и они не записаны:");
    for (size_t i = 0; i < std::min(kShown, saved.conflicts.size()); ++i)
        text += QLatin1Char('\n') + QString::fromStdString(saved.conflicts[i]);
    if (saved.conflicts.size() > kShown) text += QStringLiteral("\n… и ещё %1.").arg(RowsText(int(saved.conflicts.size() - kShown)));
    text += QStringLiteral("\nВ окне они остались такими, как здесь; если сохранить ещё раз, они будут записаны.");
    ShowMessageBox(TMessageKind::Warning, text);
}

void TForm1::N4Click(TObject*) {
    if (!OpenDialog1->Execute()) return;
    OpenFile(OpenDialog1->FileName());
}

void TForm1::OpenFile(const QString& fileName) {
    CurrentFileName() = fileName;
    const bool fromRegister = IsRegisterFileName(fileName);
    try {
        TProgressBox progress(fromRegister ? QStringLiteral("Чтение реестра…") : QStringLiteral("Чтение файла…"));
        std::optional<CellTable> replaced;
        const FileBusy busy(fileBusy_);
        AsStep([&](TableHistory& h, CellTable& t, TableHistory::Cell at) { h.BeginReplace(t, at, replaced); },
               [&] {
                   if (fromRegister)
                       OpenRegister(StringGrid1->Table(), CurrentFileName(), std::ref(progress), &replaced);
                   else
                       OpenTable(StringGrid1->Table(), CurrentFileName(), std::ref(progress), &replaced);
               });
    } catch (const ECancelled&) {
        return;  // the table is as it was
    }
    history_.MarkSaved();
    TableChanged();
    ShowMessage(fromRegister ? QStringLiteral("Данные успешно прочитаны из реестра!")
                             : QStringLiteral("Данные успешно прочитаны из файла!"));
}

void TForm1::N12Click(TObject*) { Form2->ShowModal(); }
