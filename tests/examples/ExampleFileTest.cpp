// examples/applicants.dat: the program's own Save of a dozen applicants, and
// what the README's walk-through shows with it. With KVORLIN_UPDATE_EXAMPLES=1
// the first test writes the file afresh from the rows below.
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "Commands.h"
#include "MainWindow.h"
#include "TestFiles.h"

namespace {

const QString kExample = QStringLiteral(KVORLIN_EXAMPLE);

// Number, name, address, mathematics, physics, language, certificate; the
// two averages are left to Save, which computes them first.
const std::vector<std::vector<const char*>> kApplicants = {
    {"1", "Иванов Иван", "г. Минск, ул. Ленина, 5", "9", "8", "7", "8,5", "", ""},
    {"2", "Петрова Анна", "г. Брест, ул. Мира, 12", "6", "7", "5", "7,2", "", ""},
    {"3", "Сидоров Павел", "г. Минск, пр. Победителей, 3", "10", "9", "9", "9,1", "", ""},
    {"4", "Козлова Елена", "г. Гомель, ул. Советская, 8", "5", "6", "4", "6,4", "", ""},
    {"5", "Новиков Денис", "г. Гродно, ул. Ожешко, 2", "8", "8", "9", "8", "", ""},
    {"6", "Морозова Татьяна", "г. Минск, ул. Сурганова, 40", "7", "7", "8", "7,8", "", ""},
    {"7", "Волков Сергей", "г. Витебск, ул. Замковая, 1", "4", "5", "6", "5,9", "", ""},
    {"8", "Зайцева Ольга", "г. Могилёв, ул. Первомайская, 7", "9", "10", "8", "8,7", "", ""},
    {"9", "Лебедев Андрей", "г. Минск, ул. Кальварийская, 9", "6", "6", "7", "6,8", "", ""},
    {"10", "Соколова Мария", "г. Брест, ул. Гоголя, 15", "8", "7", "9", "9,4", "", ""},
    {"11", "Павлов Никита", "г. Лида, ул. Замковая, 4", "7", "8", "6", "7,5", "", ""},
    {"12", "Егорова Вера", "г. Минск, ул. Я. Коласа, 1", "10", "10", "9", "9,8", "", ""},
};

std::vector<std::string> Column(TStringGrid* grid, int col) {
    std::vector<std::string> cells;
    for (int r = 1; r < grid->RowCount(); ++r) cells.push_back(MainWindow::Cell(grid, col, r));
    return cells;
}

TEST(ExampleFile, IsTheProgramsOwnSaveOfTheSampleApplicants) {
    QTemporaryDir dir;
    const QString saved = dir.filePath("applicants.dat");
    MainWindow w;
    MainWindow::Fill(kApplicants);
    w.nextFile = saved;
    MainWindow::Choose(Form1->N5);
    ASSERT_EQ(w.messages.size(), 1u);
    ASSERT_EQ(w.messages[0].text, QStringLiteral("Данные с таблицы успешно записаны в файл!"));
    const QByteArray bytes = ReadAll(saved);
    ASSERT_EQ(bytes.size(), 12 * 80);
    if (qEnvironmentVariableIsSet("KVORLIN_UPDATE_EXAMPLES")) {
        QFile::remove(kExample);
        ASSERT_TRUE(QFile::copy(saved, kExample)) << kExample.toStdString();
    }
    EXPECT_EQ(ReadAll(kExample), bytes) << "examples/applicants.dat is not what Save makes of these rows; "
                                           "KVORLIN_UPDATE_EXAMPLES=1 writes it afresh";
}

// The walk-through of the README, step by step, with what it says the user sees.
TEST(ExampleFile, ShowsWhatTheReadmeWalkThroughSays) {
    MainWindow w;
    TStringGrid* table = Form1->StringGrid1;
    TStringGrid* selection = Form1->StringGrid2;

    // 1. Opened as `kvorlin examples/applicants.dat` opens it.
    RunCommand([] { Form1->OpenFile(kExample); });
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0].text, QStringLiteral("Данные успешно прочитаны из файла!"));
    ASSERT_EQ(table->RowCount(), 13);
    EXPECT_EQ(MainWindow::Cell(table, 1, 1), "Иванов Иван");
    EXPECT_EQ(MainWindow::Cell(table, 2, 12), "г. Минск, ул. Я. Коласа, 1");

    // 2. Compute: whole exam averages and the overall averages, two decimals.
    MainWindow::Choose(Form1->N8);
    EXPECT_EQ(Column(table, 7), (std::vector<std::string>{"8,00", "6,00", "9,00", "5,00", "8,00", "7,00", "5,00",
                                                          "9,00", "6,00", "8,00", "7,00", "9,00"}));
    EXPECT_EQ(MainWindow::Cell(table, 8, 1), "8,25");
    EXPECT_EQ(MainWindow::Cell(table, 8, 12), "9,40");

    // 3. City search for "Минск".
    Form1->Edit1->SetText(Ansi("Минск"));
    MainWindow::Choose(Form1->N16);
    EXPECT_EQ(AnsiToUtf8(Form1->Label4->Caption()), "5");
    EXPECT_EQ(Column(selection, 1), (std::vector<std::string>{"Иванов Иван", "Сидоров Павел", "Морозова Татьяна",
                                                              "Лебедев Андрей", "Егорова Вера"}));

    // 4. Exam-average search from "7,0": ordered by name.
    Form1->Edit2->SetText(Ansi("7,0"));
    MainWindow::Choose(Form1->N11);
    EXPECT_EQ(AnsiToUtf8(Form1->Label4->Caption()), "8");
    EXPECT_EQ(Column(selection, 1),
              (std::vector<std::string>{"Егорова Вера", "Зайцева Ольга", "Иванов Иван", "Морозова Татьяна",
                                        "Новиков Денис", "Павлов Никита", "Сидоров Павел", "Соколова Мария"}));

    // 5. Ranking: highest overall average first.
    MainWindow::Choose(Form1->N2);
    const std::vector<std::string> ranked = Column(table, 1);
    EXPECT_EQ(ranked.front(), "Егорова Вера");
    EXPECT_EQ(MainWindow::Cell(table, 8, 1), "9,40");
    EXPECT_EQ(ranked.back(), "Волков Сергей");
    EXPECT_EQ(MainWindow::Cell(table, 8, 12), "5,45");

    // 6. Save.
    QTemporaryDir dir;
    w.nextFile = dir.filePath("ranked.dat");
    MainWindow::Choose(Form1->N5);
    EXPECT_EQ(w.messages.back().text, QStringLiteral("Данные с таблицы успешно записаны в файл!"));
    EXPECT_EQ(ReadAll(*w.nextFile).size(), 12 * 80);
}

}  // namespace
