#include "Unit1.h"

#include "Averages.h"

#include <functional>
#include <new>
#include "CodePage.h"
#include "DataFile.h"
#include "Ranking.h"
#include "Selections.h"
#include "TableRows.h"
#include "Unit2.h"

TForm1* Form1 = nullptr;

namespace {

const char* const kColumnHeaders[9] = {
    "   № п/п", "ФИО", "Адрес", "Математика", "Физика", "Язык", "Аттестат", "Средн. экз.", "Общ. средн.",
};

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
}

void TForm1::N10Click(TObject*) { Close(); }

void TForm1::N6Click(TObject*) { NewTables(StringGrid1->Table(), StringGrid2->Table()); }

void TForm1::N13Click(TObject*) { AddRow(StringGrid1->Table()); }

void TForm1::N14Click(TObject*) { DeleteRow(StringGrid1->Table(), StringGrid1->Row()); }

void TForm1::N8Click(TObject*) { ComputeAverages(StringGrid1->Table()); }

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

void TForm1::N2Click(TObject*) { RankByOverallAverage(StringGrid1->Table()); }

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
        OpenTable(StringGrid1->Table(), CurrentFileName(), std::ref(progress));
    } catch (const ECancelled&) {
        return;  // the table is as it was
    }
    ShowMessage(QStringLiteral("Данные успешно прочитаны из файла!"));
}

void TForm1::N12Click(TObject*) { Form2->ShowModal(); }
