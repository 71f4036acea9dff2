// The About window as it is laid out: places and sizes in pixels at 96 dpi,
// measured from the top-left corner of the client area.

#include "Unit2.h"

// Null at start, and the menu handler that shows this window calls through it without a test, so
// it must be set before that command can run.
TForm2* Form2 = nullptr;

namespace {

// Blanks at the ends of lines belong to the text.
const QStringList kAboutText = {
    QStringLiteral("Программа \"Кворлин\" - пример к ЛР№6 "),
    QStringLiteral("и к курсовой работе по дисциплине \"Языки "),
    QStringLiteral("программирования\"."),
    QStringLiteral(""),
    QStringLiteral("Автор: учебная группа КВ-01 кафедры "),
    QStringLiteral("информатики и программирования."),
    QStringLiteral(""),
    QStringLiteral("Программа предназначена для создания базы данных,"),
    QStringLiteral("содержащей следующие сведения об абитуриентах:"),
    QStringLiteral("Исходные данные:"),
    QStringLiteral("- ФИО."),
    QStringLiteral("- Адрес."),
    QStringLiteral("- Оценки по трем вступительным экзаменам "),
    QStringLiteral("(математика, физика, язык)."),
    QStringLiteral("- Средний балл аттестата."),
    QStringLiteral("Результаты вычислений:"),
    QStringLiteral("- Средний балл за 3 экзамена."),
    QStringLiteral("- Общий средний балл."),
    QStringLiteral(""),
    QStringLiteral("Осуществляется следующий поиск и выборка данных:"),
    QStringLiteral("- по указанному городу,"),
    QStringLiteral("- по указанному минимальному среднему баллу за "),
    QStringLiteral("экзамены."),
    QStringLiteral(""),
    QStringLiteral("Осуществляется сортировка данных в порядке убывания "),
    QStringLiteral("общего среднего "),
    QStringLiteral("бала."),
    QStringLiteral("Программа позволяет:"),
    QStringLiteral("- ввести данные в таблицу,"),
    QStringLiteral("- сохранить содержиаое таблицы в файл,"),
    QStringLiteral("- открыть файл с данными и прочитать его в таблицу."),
    QStringLiteral(""),
    QStringLiteral("Управление программой осуществляется через пункты"),
    QStringLiteral("главного меню."),
    QStringLiteral(""),
};

}  // namespace

// Lays the picture and the text side by side: the picture spans 8 to 217 across, the text 232 to
// 561, and both share top 8 and height 193. Change one of these and the other has to follow to
// stay aligned.
void LoadWindowDescription(TForm2& f) {
    f.SetCaption(QStringLiteral("О программе и авторе."));
    // This is the outer size, frame included, while the places below count inside the client area;
    // the difference must leave room for the text's right edge at 561.
    f.SetOuterSize(589, 269);
    f.SetPosition(poDesktopCenter);

    f.Image1 = new TImage(f.Client());
    f.Image1->setGeometry(8, 8, 209, 193);
    // The leading ":/" names a Qt resource built into the program, so no picture file is looked
    // for on disk.
    f.Image1->LoadPicture(QStringLiteral(":/kvorlin/about.svg"));
    f.Image1->SetStretch(true);

    f.Memo1 = new TMemo(f.Client());
    f.Memo1->setGeometry(232, 8, 329, 193);
    f.Memo1->SetReadOnly(true);
    // One list entry per line, the empty ones giving the blank lines between paragraphs.
    f.Memo1->SetLines(kAboutText);
}
