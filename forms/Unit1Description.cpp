// The main window as it is laid out: places and sizes in pixels at 96 dpi,
// measured from the top-left corner of the client area.

#include "Unit1.h"

#include "CodePage.h"

namespace {

// Creates a control on the form's client area, so `left` and `top` count from there and not from
// the window frame.
template <class Control>
Control* Place(TForm1& form, int left, int top, int width, int height) {
    auto* control = new Control(form.Client());
    control->setGeometry(left, top, width, height);
    return control;
}

// Only the position is given; the size is passed as 0 by 0 and the text set afterwards.
TLabel* Caption(TForm1& form, int left, int top, const char* utf8) {
    auto* label = Place<TLabel>(form, left, top, 0, 0);
    label->SetCaption(Ansi(utf8));
    return label;
}

}  // namespace

// Fills the component pointers of the form, which are null until then. Each control must be
// created before a later line uses it, and the handlers rely on all of this having run.
void LoadWindowDescription(TForm1& f) {
    f.SetCaption(QStringLiteral("Пример к ЛР№6. Структуры и файлы. Кворлин."));
    f.SetOuterSize(862, 570);
    f.SetPosition(poDesktopCenter);

    // The numbers of the fields do not follow the order in the menu, but each item that runs a
    // command is bound to the handler of its own number, as N6 to N6Click.
    f.MainMenu1 = new TMainMenu(&f);
    f.N1 = f.MainMenu1->AddSubmenu(QStringLiteral("Файл"));
    f.N6 = f.N1->Add(QStringLiteral("Создать"), Handler(f, &TForm1::N6Click));
    f.N4 = f.N1->Add(QStringLiteral("Открыть"), Handler(f, &TForm1::N4Click));
    f.N5 = f.N1->Add(QStringLiteral("Сохранить"), Handler(f, &TForm1::N5Click));
    f.N9 = f.N1->Add(QStringLiteral("-"));
    f.N10 = f.N1->Add(QStringLiteral("Выход"), Handler(f, &TForm1::N10Click));
    f.N3 = f.MainMenu1->AddSubmenu(QStringLiteral("Обработка"));
    f.N8 = f.N3->Add(QStringLiteral("Вычислить"), Handler(f, &TForm1::N8Click));
    f.N16 = f.N3->Add(QStringLiteral("Поиск по городу"), Handler(f, &TForm1::N16Click));
    f.N11 = f.N3->Add(QStringLiteral("Поиск по ср. баллу за экз."), Handler(f, &TForm1::N11Click));
    f.N2 = f.N3->Add(QStringLiteral("Сортировка по общему ср. баллу"), Handler(f, &TForm1::N2Click));
    f.N7 = f.MainMenu1->AddSubmenu(QStringLiteral("Таблица"));
    f.N13 = f.N7->Add(QStringLiteral("Добавить строку"), Handler(f, &TForm1::N13Click));
    f.N14 = f.N7->Add(QStringLiteral("Удалить строку"), Handler(f, &TForm1::N14Click));
    f.N12 = f.MainMenu1->Add(QStringLiteral("Справка"), Handler(f, &TForm1::N12Click));

    f.Label1 = Caption(f, 13, 305, "Результат запроса:");
    f.Label3 = Caption(f, 160, 304, "Город =");
    f.Label6 = Caption(f, 564, 304, "Средн. экз. >=");
    f.Label2 = Caption(f, 8, 488, "Количество записей в выборке =");
    // A placeholder until the first search writes its count here.
    f.Label4 = Caption(f, 192, 488, "...");

    f.StringGrid1 = Place<TStringGrid>(f, 8, 8, 833, 281);
    // Nine columns match the nine headers that FormCreate writes; the two rows are the header and
    // the first data row.
    f.StringGrid1->SetColCount(9);
    f.StringGrid1->SetRowCount(2);
    f.StringGrid1->SetDefaultColWidth(80);
    // The widths add up to 799 of the grid's 833 pixels, which leaves 34 for the lines and the
    // vertical scroll bar. There is no horizontal one, so wider columns need a wider grid.
    f.StringGrid1->SetColWidths({80, 119, 120, 80, 80, 80, 80, 80, 80});
    f.StringGrid1->SetOptions(goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine | goRangeSelect |
                              goColSizing | goEditing);
    f.StringGrid1->SetScrollBars(ssVertical);

    // Below the query fields, with no SetOptions call: goEditing is requested for the applicant
    // grid alone, the only one whose edits are hooked to the history.
    f.StringGrid2 = Place<TStringGrid>(f, 8, 328, 833, 153);
    f.StringGrid2->SetColCount(9);
    f.StringGrid2->SetRowCount(2);
    f.StringGrid2->SetDefaultColWidth(80);
    f.StringGrid2->SetColWidths({80, 118, 122, 80, 80, 80, 80, 80, 78});
    f.StringGrid2->SetScrollBars(ssVertical);

    f.Edit1 = Place<TEdit>(f, 209, 300, 120, 21);
    f.Edit1->SetText(Ansi("Лида"));
    f.Edit2 = Place<TEdit>(f, 651, 299, 84, 21);
    // The default threshold is written with the locale's separator so that it
    // converts whatever the locale.
    f.Edit2->SetText(AnsiString("7") + DecimalSeparator() + "0");

    // A file dropped anywhere on the window, the fields too, is opened.
    f.setAcceptDrops(true);
    // A field that accepts drops would take the drag itself; with that off, Qt offers it to the
    // window, whose handlers open the file.
    f.Edit1->setAcceptDrops(false);
    f.Edit2->setAcceptDrops(false);

    // Each call starts from the widget that ended the one before, as Qt needs to build one chain:
    // applicant grid, selection grid, city, threshold.
    QWidget::setTabOrder(f.StringGrid1, f.StringGrid2);
    QWidget::setTabOrder(f.StringGrid2, f.Edit1);
    QWidget::setTabOrder(f.Edit1, f.Edit2);

    f.OpenDialog1 = new TOpenDialog(&f);
    f.OpenDialog1->Filter = QStringLiteral("Файлы данных|*.dat|Все файлы|*.*");
    f.SaveDialog1 = new TSaveDialog(&f);
    f.SaveDialog1->Filter = QStringLiteral("Файлы данных|*.dat|Все файлы|*.*");

    // FormCreate writes into both grids, so it can only run once they have been created above.
    f.OnCreate = Handler(f, &TForm1::FormCreate);
}
