// Two clerks' tables on one register, against a real server: what each
// Save writes, what it refuses and names, and what the table shows after.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numeric>

#include "ApplicantRecord.h"
#include "Cluster.h"
#include "CodePage.h"
#include "DataFile.h"
#include "Parallel.h"
#include "RegisterFile.h"
#include "RegisterTable.h"
#include "TableHistory.h"
#include "TableRows.h"

namespace {

using R = ApplicantRecord;

const char* const kNames[] = {"Иванов", "Петрова", "Сидоров", "Козлова", "Орлов"};

// A table as an Open of a file would show these applicants.
CellTable Applicants(int rows) {
    // Row 0 is left for the header, so applicant r sits in row r. Names repeat after five rows
    // (row 6 is «Иванов» again), and the math mark is 5 + r % 5: 6 in row 1, 9 in row 4, 5 in row
    // 5.
    CellTable t(9, rows + 1);
    for (int r = 1; r <= rows; ++r) {
        R record;
        record.SetInt(R::NumberOffset, r);
        EXPECT_TRUE(record.SetText(R::NameOffset, R::NameWidth, Ansi(kNames[(r - 1) % 5])));
        EXPECT_TRUE(record.SetText(R::AddressOffset, R::AddressWidth, Ansi("Минск")));
        record.SetInt(R::MathOffset, 5 + r % 5), record.SetInt(R::PhysicsOffset, 4), record.SetInt(R::LanguageOffset, 3);
        record.SetReal(R::CertificateOffset, 4.5f), record.SetReal(R::ExamAverageOffset, 4.0f);
        record.SetReal(R::OverallAverageOffset, 4.25f);
        std::string texts;
        size_t ends[9];
        AppendRecordTexts(record, texts, ends);
        // The nine texts lie end to end in `texts`, and ends[c] is where cell c stops, so a cell
        // runs from the previous end to its own. `begin = ends[c++]` reads the end of the cell
        // just written before it steps to the next column.
        for (size_t c = 0, begin = 0; c < 9; begin = ends[c++]) t.SetCells(int(c), r, texts.substr(begin, ends[c] - begin));
    }
    return t;
}

std::string Cell(const CellTable& t, int col, int row) { return AnsiToUtf8(t.CellView(col, row)); }
// Starts at row 1, so the header never appears in the expected lists.
std::vector<std::string> Column(const CellTable& t, int col) {
    std::vector<std::string> texts;
    for (int r = 1; r < t.RowCount(); ++r) texts.push_back(Cell(t, col, r));
    return texts;
}

// Fixture for tables saved to a live register. One cluster serves the whole suite, and the tests
// keep apart by naming their table and connection file after themselves. Clerk and Save stand for
// the Open and Save of a window; Sql, Addresses and Names look at the server directly, past the
// code under test.
class RegisterTableTest : public testing::Test {
protected:
    static void SetUpTestSuite() { cluster_ = new Cluster; }
    static void TearDownTestSuite() {
        delete cluster_;
        cluster_ = nullptr;
    }
    void SetUp() override {
        if (!cluster_->Skipped().empty()) GTEST_SKIP() << cluster_->Skipped();
        table_ = testing::UnitTest::GetInstance()->current_test_info()->name();
        // The name also becomes part of a file name, where a '/' would be taken for a folder.
        for (char& c : table_) if (c == '/') c = '_';
        path_ = std::filesystem::temp_directory_path() / ("kvorlin-" + table_ + ".kvorlin-register");
        std::ofstream(path_) << "connection = " << cluster_->Connection() << "\ntable = " << table_ << "\n";
    }
    void TearDown() override {
        // TearDown runs even after SetUp has skipped the test, and path_ is then still empty.
        if (!path_.empty()) std::filesystem::remove(path_);
    }
    QString File() const { return QString::fromStdString(path_.string()); }
    // A clerk's window: the table as Open leaves it.
    CellTable Clerk() const {
        // The table starts with a header row alone; the applicants come from OpenRegister.
        CellTable t(9, 1);
        OpenRegister(t, File());
        return t;
    }
    // Does what a window does after a Save: when the result carries a refreshed table, its rows
    // replace those from row 1 on. The rows are moved out of a copy, so the caller can still look
    // at the returned table. A test that skips this step keeps working on the rows as they were
    // before the Save.
    RegisterSaved Save(CellTable& t) const {
        RegisterSaved saved = SaveRegister(t, File());
        if (saved.refreshed) {
            CellTable copy = saved.table;
            t.ReplaceRowsFrom(1, std::move(copy));
        }
        return saved;
    }
    // The register's column, in its row order.
    std::string Sql(const std::string& sql) const { return cluster_->Sql(sql); }
    // The id settles the order of rows that share a position, so the joined text is the same on
    // each run.
    std::string Addresses() const {
        return Sql("SELECT string_agg(address, ',' ORDER BY position, id) FROM \"" + table_ + "\"");
    }
    std::string Names() const { return Sql("SELECT string_agg(name, ',' ORDER BY position, id) FROM \"" + table_ + "\""); }
    // The register made by a first Save of `rows` applicants.
    void Made(int rows) {
        // The ASSERT leaves only this helper, not the test that called it.
        CellTable t = Applicants(rows);
        ASSERT_TRUE(SaveRegister(t, File()).conflicts.empty());
    }

    static Cluster* cluster_;
    std::string table_;
    std::filesystem::path path_;
};
Cluster* RegisterTableTest::cluster_ = nullptr;

// Both windows read the register before either saves. Window a changes row 1 and window b row 3,
// so b's Save has no conflict although the register has moved on since b read it, and its
// refreshed table also shows a's «Гомель». Versions start at 1 and rise with each write, hence
// 2,1,2,1,1.
TEST_F(RegisterTableTest, EditsOfDifferentRowsBothLandAndEachWindowSeesTheOther) {
    Made(5);
    CellTable a = Clerk(), b = Clerk();
    ASSERT_EQ(Column(a, 1), std::vector<std::string>(std::begin(kNames), std::end(kNames)));
    a.SetCells(2, 1, Ansi("Гомель"));
    EXPECT_TRUE(Save(a).conflicts.empty());
    b.SetCells(2, 3, Ansi("Брест"));
    const RegisterSaved saved = Save(b);
    EXPECT_TRUE(saved.conflicts.empty());
    EXPECT_TRUE(saved.asInRegister);
    EXPECT_EQ(Addresses(), "Гомель,Минск,Брест,Минск,Минск");
    EXPECT_EQ(Column(b, 2), (std::vector<std::string>{"Гомель", "Минск", "Брест", "Минск", "Минск"}));
    // Each row written once: the rows nobody touched keep their first version.
    EXPECT_EQ(Sql("SELECT string_agg(version::text, ',' ORDER BY position) FROM \"" + table_ + "\""), "2,1,2,1,1");
}

// Both windows change row 2, and b changes row 3 as well. A conflict holds back its own row only:
// «Брест» is written, while «Гродно» stays in b's table and is reported beside the register's
// «Витебск».
TEST_F(RegisterTableTest, AnOverlappingEditIsNamedKeptAndWrittenBySavingAgain) {
    Made(3);
    CellTable a = Clerk(), b = Clerk();
    a.SetCells(2, 2, Ansi("Витебск"));
    ASSERT_TRUE(Save(a).conflicts.empty());
    b.SetCells(2, 2, Ansi("Гродно"));
    b.SetCells(2, 3, Ansi("Брест"));
    const RegisterSaved saved = Save(b);
    EXPECT_EQ(saved.conflicts, std::vector<std::string>{"Петрова (строка 2): здесь «Гродно», в реестре «Витебск»"});
    EXPECT_FALSE(saved.asInRegister);
    EXPECT_EQ(Addresses(), "Минск,Витебск,Брест");  // the rest of the Save went through
    EXPECT_EQ(Column(b, 2), (std::vector<std::string>{"Минск", "Гродно", "Брест"}));
    // Made knowingly, the second Save writes it.
    const RegisterSaved again = Save(b);
    // The first Save has shown b the register's newer row, so the same cell is now written over
    // it.
    EXPECT_TRUE(again.conflicts.empty());
    EXPECT_EQ(Addresses(), "Минск,Гродно,Брест");
    // And the first clerk's next Save is refused in turn, not silently undone.
    a.SetCells(2, 2, Ansi("Пинск"));
    // Window a still stands on the row as its own Save left it, and b has replaced that since, so
    // the refusal now falls on a.
    EXPECT_EQ(Save(a).conflicts, std::vector<std::string>{"Петрова (строка 2): здесь «Пинск», в реестре «Гродно»"});
}

// A new order from one window and a new row from the other must merge to the same result whichever
// Save comes first. Order {5, 4, 3, 2, 1} puts «Орлов» on top and «Иванов» last, and «Новикова»,
// unknown to the ranked window, follows them.
TEST_F(RegisterTableTest, ARankingAndRowsAddedMeanwhileKeepEveryRow) {
    for (const bool rankedFirst : {true, false}) {
        SCOPED_TRACE(rankedFirst ? "the ranked window saves first" : "the adding window saves first");
        // Both passes use the table named after the test, so the second has to drop what the first
        // left.
        Sql("DROP TABLE IF EXISTS \"" + table_ + "\"");
        Made(5);
        CellTable ranked = Clerk(), adding = Clerk();
        const std::vector<int> order = {5, 4, 3, 2, 1};
        ranked.PermuteRows(1, order);
        AddRow(adding);
        const int last = adding.RowCount() - 1;
        const CellTable model = Applicants(1);
        // The new row takes all nine cells from a sample applicant, because Save has to turn each
        // row into a full record; only the name is then changed to tell it apart.
        for (int c = 0; c < 9; ++c) adding.SetCells(c, last, model.CellView(c, 1));
        adding.SetCells(1, last, Ansi("Новикова"));
        if (rankedFirst) {
            EXPECT_TRUE(Save(ranked).conflicts.empty());
            EXPECT_TRUE(Save(adding).conflicts.empty());
        } else {
            EXPECT_TRUE(Save(adding).conflicts.empty());
            EXPECT_TRUE(Save(ranked).conflicts.empty());
        }
        // The ranked order, and the row added elsewhere after it.
        EXPECT_EQ(Names(), "Орлов,Козлова,Сидоров,Петрова,Иванов,Новикова");
    }
}

// A deletion and a change of the same row collide, in both orders of saving. Whichever comes
// second is refused once and goes through when saved again.
TEST_F(RegisterTableTest, ARowDeletedInOneWindowAndChangedInTheOther) {
    {
        SCOPED_TRACE("deleted first");
        Made(3);
        CellTable deleting = Clerk(), changing = Clerk();
        deleting.EraseRow(2);
        ASSERT_TRUE(Save(deleting).conflicts.empty());
        EXPECT_EQ(Names(), "Иванов,Сидоров");
        changing.SetCells(2, 2, Ansi("Гродно"));
        const RegisterSaved saved = Save(changing);
        EXPECT_EQ(saved.conflicts, std::vector<std::string>{"Петрова (строка 2): в реестре удалена"});
        // The refused row stays in its window at its old place between the other two, although the
        // register no longer has it.
        EXPECT_EQ(Column(changing, 1), (std::vector<std::string>{"Иванов", "Петрова", "Сидоров"}));
        EXPECT_EQ(Names(), "Иванов,Сидоров");
        // Saved again, it is added back where the window has it.
        EXPECT_TRUE(Save(changing).conflicts.empty());
        EXPECT_EQ(Names(), "Иванов,Петрова,Сидоров");
        EXPECT_EQ(Addresses(), "Минск,Гродно,Минск");
    }
    Sql("DROP TABLE \"" + table_ + "\"");
    {
        SCOPED_TRACE("changed first");
        Made(3);
        CellTable deleting = Clerk(), changing = Clerk();
        changing.SetCells(2, 2, Ansi("Гродно"));
        ASSERT_TRUE(Save(changing).conflicts.empty());
        deleting.EraseRow(2);
        const RegisterSaved saved = Save(deleting);
        // The window has no such row any more, so this message gives the name without a row
        // number.
        EXPECT_EQ(saved.conflicts, std::vector<std::string>{"Петрова: удалена здесь, в реестре изменена"});
        EXPECT_FALSE(saved.asInRegister);
        EXPECT_EQ(Names(), "Иванов,Петрова,Сидоров");
        // The window keeps its deletion; made knowingly, a second Save deletes it.
        EXPECT_EQ(Column(deleting, 1), (std::vector<std::string>{"Иванов", "Сидоров"}));
        EXPECT_TRUE(Save(deleting).conflicts.empty());
        EXPECT_EQ(Names(), "Иванов,Сидоров");
    }
}

// Delete row and its undo, a Ranking and its undo, and a Compute that finds
// every average right: the rows are the ones read, and a Save writes none.
TEST_F(RegisterTableTest, RowsTakenBackByUndoAreTheRegistersOwnAgain) {
    Made(4);
    CellTable t = Clerk();
    TableHistory history;
    // Each change is bracketed: Begin before the table is touched, End after it. For the reorder
    // the vector is handed over still empty and filled before End.
    history.BeginDeleteRow(t, {1, 1}, 1);
    DeleteRow(t, 1);
    history.End(t, {1, 1});
    std::vector<int> order;
    history.BeginReorder({1, 1}, 1, order);
    // Three entries, since the deletion has left three of the four rows.
    order = {3, 2, 1};
    t.PermuteRows(1, order);
    history.End(t, {1, 1});
    TableHistory::Cell at;
    // Undo runs backwards: the first call takes back the ranking, the second the deletion.
    ASSERT_TRUE(history.Undo(t, at));
    ASSERT_TRUE(history.Undo(t, at));
    const RegisterSaved saved = Save(t);
    EXPECT_TRUE(saved.conflicts.empty());
    // A highest version of 1 over four rows shows that no row was rewritten, and none was deleted
    // and added anew.
    EXPECT_EQ(Sql("SELECT max(version) || ',' || count(*) FROM \"" + table_ + "\""), "1,4");
    // Done again on the table the Save left, the deletion and the new numbers are written.
    DeleteRow(t, 1);
    Save(t);
    EXPECT_EQ(Names(), "Петрова,Сидоров,Козлова");
    // The three rows left held the numbers 2, 3 and 4; deleting the first row renumbers them, and
    // the Save writes that too.
    EXPECT_EQ(Sql("SELECT string_agg(number::text, ',' ORDER BY position) FROM \"" + table_ + "\""), "1,2,3");
}

// Rows are matched by where they were read, not by what they say. Applicants builds its table
// without the register, so all three rows are added after the two already there, even those with
// the same texts.
TEST_F(RegisterTableTest, ATableReadElsewhereAddsItsRows) {
    Made(2);
    CellTable fromFile = Applicants(3);
    EXPECT_TRUE(Save(fromFile).conflicts.empty());
    EXPECT_EQ(Names(), "Иванов,Петрова,Иванов,Петрова,Сидоров");
}

TEST_F(RegisterTableTest, AServerThatIsNotThereLeavesTheTableAsItWas) {
    // Overwrites the file SetUp wrote. The host is a socket folder that does not exist, so the
    // connection fails without a server being involved.
    std::ofstream(path_) << "connection = host=" << path_.parent_path().string() << "/no-server-here connect_timeout=2\ntable = t\n";
    CellTable t = Applicants(2);
    try {
        OpenRegister(t, File());
        FAIL() << "opened";
    } catch (const ERegisterError& e) {
        EXPECT_NE(e.Message().find("Не удалось подключиться к реестру: "), std::string::npos) << e.Message();
        // The message must go on after the fixed opening words, with the reason for the failure.
        EXPECT_GT(e.Message().size(), std::string("Не удалось подключиться к реестру: ").size());
    }
    EXPECT_EQ(Column(t, 1), (std::vector<std::string>{"Иванов", "Петрова"}));
    // Save meets the same missing server and must raise too, not return as if the rows were
    // stored.
    EXPECT_THROW(SaveRegister(t, File()), ERegisterError);
}

}  // namespace

namespace {

// Converted on several threads, the rows leave the current-record buffer
// byte for byte as one pass over them does, and a row that does not convert
// stops the Save with the error and the buffer that one pass gives.
TEST(RegisterTableConversion, LeavesTheBufferAsOnePassDoes) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "kvorlin-conversion.kvorlin-register";
    std::ofstream(path) << "connection = host=/nonexistent-kvorlin connect_timeout=1\ntable = t\n";
    const char* const names[] = {"Константинопольск", "Ян", "Абдурахманова", "", "Ли", "Петрова-Водкина", "Ёж"};
    const char* const cities[] = {"Минск", "Витебская обл., г. Орша", "Лида", "Брест", "г. Новополоцк, ул. Ленина", "", "Гродно"};
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "a row that does not convert" : "every row converts");
        CellTable t = Applicants(7);
        for (int r = 1; r <= 7; ++r) t.SetCells(1, r, Ansi(names[r - 1])), t.SetCells(2, r, Ansi(cities[r - 1]));
        // Column 4 holds a whole number, so row 6 fails to convert after five good rows and leaves
        // the buffer part way through a row.
        if (failing) t.SetCells(4, 6, "abc");
        R start;
        // A known fill shows which bytes no conversion has touched; they must match as well.
        start.bytes.fill(0xAB);
        CurrentRecord() = start;
        std::string error;
        try {
            // The plain loop gives the reference: the buffer after the last row, or after the
            // failing one, together with its error text.
            for (int r = 1; r <= 7; ++r) RowToRecord(t, r);
        } catch (const EConvertError& e) {
            error = e.Message();
        }
        const R onePass = CurrentRecord();
        // Seven rows as one part, as three that cannot be equal, and as one part for each row.
        for (const int parts : {1, 3, 7}) {
            CurrentRecord() = start;
            ForcePartCount(parts);
            try {
                // No server answers here, so this Save always ends in an exception. A bad row must
                // surface as the conversion error, and the connection error is right only when
                // every row converts.
                SaveRegister(t, QString::fromStdString(path.string()));
                ADD_FAILURE() << "saved";
            } catch (const EConvertError& e) {
                EXPECT_EQ(e.Message(), error) << parts << " parts";
            } catch (const ERegisterError&) {
                EXPECT_TRUE(error.empty()) << parts << " parts";
            }
            ForcePartCount(0);
            EXPECT_EQ(CurrentRecord().bytes, onePass.bytes) << parts << " parts";
        }
    }
    std::filesystem::remove(path);
}

}  // namespace
