#include "Unit1.h"

#include "Averages.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <functional>
#include <new>
#include "ClipboardText.h"
#include "CodePage.h"
#include "DataFile.h"
#include "MemoryRoom.h"
#include "PasteBlock.h"
#include "Ranking.h"
#include "Selections.h"
#include "TableRows.h"
#include "Unit2.h"

TForm1* Form1 = nullptr;

namespace {

const char* const kColumnHeaders[9] = {
    "   № п/п", "ФИО", "Адрес", "Математика", "Физика", "Язык", "Аттестат", "Средн. экз.", "Общ. средн.",
};

// The one local file a drag carries, or nothing.
QString DraggedFile(const QMimeData* data) {
    if (!data || !data->hasUrls() || data->urls().size() != 1 || !data->urls()[0].isLocalFile()) return {};
    const QString path = data->urls()[0].toLocalFile();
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
        AsStep([&](TableHistory& h, const CellTable& t, TableHistory::Cell at) { h.BeginRows(t, at, row, 1, false); },
               write);
    };
    StringGrid1->OnPaste = [this] { RunCommand([this] { PasteClick(); }); };
    StringGrid1->OnUndo = [this] { RunCommand([this] { UndoClick(); }); };
    StringGrid1->OnRedo = [this] { RunCommand([this] { RedoClick(); }); };
}

TForm1::~TForm1() {
    if (StringGrid1) StringGrid1->OnCellEdit = nullptr;
}

TableHistory::Cell TForm1::CurrentCell() const { return {StringGrid1->Col(), StringGrid1->Row()}; }

void TForm1::AsStep(const std::function<void(TableHistory&, const CellTable&, TableHistory::Cell)>& begin,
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
        throw;
    }
    end();
}

void TForm1::PasteClick() {
    ClipboardBytes clipboard = ReadClipboardText();
    if (clipboard.status == ClipboardStatus::NoAnswer || clipboard.status == ClipboardStatus::Stalled)
        throw Exception(std::string("Не удалось получить данные из буфера обмена: программа, которая их предлагает, ") +
                        (clipboard.status == ClipboardStatus::NoAnswer ? "не ответила." : "перестала отвечать."));
    if (clipboard.status != ClipboardStatus::Text) return;
    // Measured before anything big is built: the text is held already, its
    // cells and the table's new rows must fit beside it.
    const std::string_view text(clipboard.text.constData(), size_t(clipboard.text.size()));
    const TextRowsSize size = MeasureTextRows(text);
    const qint64 room = MemoryWatch().Room();
    if (const qint64 need = PasteGrowthEstimate(size, text.size()); room >= 0 && need > room)
        throw Exception("Вставка не выполнена: недостаточно памяти (в блоке " + std::to_string(size.rows) +
                        " строк, для них нужно около " + std::to_string((need >> 20) + 1) + " МБ, а доступно " +
                        std::to_string(room >> 20) + " МБ).");
    TextRows block = TextToRows(text, &size);
    clipboard.text = QByteArray();
    if (block.Rows() == 0) return;
    const int row = StringGrid1->Row();
    const int rows = static_cast<int>(block.Rows());
    AsStep([&](TableHistory& h, const CellTable& t, TableHistory::Cell at) {
        h.BeginRows(t, at, row, rows, row + rows > t.RowCount());
    }, [&] { PasteBlock(StringGrid1->Table(), StringGrid1->Col(), row, block); });
}

void TForm1::UndoClick() {
    TableHistory::Cell at;
    if (history_.Undo(StringGrid1->Table(), at)) StringGrid1->SetCurrentCell(at.col, at.row);
}

void TForm1::RedoClick() {
    TableHistory::Cell at;
    if (history_.Redo(StringGrid1->Table(), at)) StringGrid1->SetCurrentCell(at.col, at.row);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (!DraggedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
    if (!DraggedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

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
    AsStep([](TableHistory& h, const CellTable& t, TableHistory::Cell at) { h.BeginWhole(t, at, true); },
           [this] { NewTables(StringGrid1->Table(), StringGrid2->Table()); });
}

void TForm1::N13Click(TObject*) {
    AsStep([](TableHistory& h, const CellTable& t, TableHistory::Cell at) { h.BeginRows(t, at, t.RowCount(), 1, true); },
           [this] { AddRow(StringGrid1->Table()); });
}

void TForm1::N14Click(TObject*) {
    const int row = StringGrid1->Row();
    AsStep([row](TableHistory& h, const CellTable& t, TableHistory::Cell at) { h.BeginDeleteRow(t, at, row); },
           [this, row] { DeleteRow(StringGrid1->Table(), row); });
}

void TForm1::N8Click(TObject*) {
    CellEdits oldTexts;
    AsStep([&](TableHistory& h, const CellTable&, TableHistory::Cell at) { h.BeginCells(at, oldTexts); },
           [&] { ComputeAverages(StringGrid1->Table(), &oldTexts); });
}

void TForm1::N16Click(TObject*) {
    const AnsiString city = Edit1->Text();
    Edit2->SetText("");
    const int count = SelectByCity(StringGrid1->Table(), StringGrid2->Table(), city);
    Label4->SetCaption(IntToStr(count));
}

void TForm1::N11Click(TObject*) {
    const float threshold = StrToFloat(Edit2->Text());
    Edit1->SetText("");
    const int count = SelectByExamAverage(StringGrid1->Table(), StringGrid2->Table(), threshold);
    Label4->SetCaption(IntToStr(count));
}

void TForm1::N2Click(TObject*) {
    std::vector<int> order;
    AsStep([&order](TableHistory& h, const CellTable&, TableHistory::Cell at) { h.BeginReorder(at, 1, order); },
           [&] { RankByOverallAverage(StringGrid1->Table(), &order); });
}

void TForm1::N5Click(TObject* Sender) {
    try {
        N8Click(Sender);
        if (!SaveDialog1->Execute()) return;
        CurrentFileName() = SaveDialog1->FileName();
        {
            // Gone before the message: a progress dialog left alive would appear over it.
            TProgressBox progress(QStringLiteral("Запись в файл…"));
            SaveTable(StringGrid1->Table(), CurrentFileName(), std::ref(progress));
        }
        ShowMessage(QStringLiteral("Данные с таблицы успешно записаны в файл!"));
    } catch (const ECancelled&) {
        // Cancelled in the progress dialog: the file is as it was.
    } catch (const EInOutError& e) {
        // The file could not be written; whatever stood under that name is intact.
        Application->ShowException(&e);
    } catch (const std::bad_alloc&) {
        throw;  // reported as any command's want of memory
    } catch (...) {
        ShowMessage(QStringLiteral("Некорректные данные!"));
    }
}

void TForm1::N4Click(TObject*) {
    if (!OpenDialog1->Execute()) return;
    OpenFile(OpenDialog1->FileName());
}

void TForm1::OpenFile(const QString& fileName) {
    CurrentFileName() = fileName;
    try {
        TProgressBox progress(QStringLiteral("Чтение файла…"));
        std::optional<CellTable> replaced;
        AsStep([&](TableHistory& h, const CellTable& t, TableHistory::Cell at) { h.BeginReplace(t, at, replaced); },
               [&] { OpenTable(StringGrid1->Table(), CurrentFileName(), std::ref(progress), &replaced); });
    } catch (const ECancelled&) {
        return;  // the table is as it was
    }
    ShowMessage(QStringLiteral("Данные успешно прочитаны из файла!"));
}

void TForm1::N12Click(TObject*) { Form2->ShowModal(); }
