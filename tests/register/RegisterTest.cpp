// The register against a real PostgreSQL server: the connection file, the
// table made on the first Save and checked at Open, the texts' bytes, and two
// clerks whose Saves meet, with every failure rolled back.

#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "Cluster.h"
#include "CodePage.h"
#include "DataFile.h"
#include "Register.h"

namespace {

using R = ApplicantRecord;
using namespace std::chrono_literals;

// A complete record with fixed marks and averages; the averages are not worked out again when a
// caller passes another `math`. Texts arrive as UTF-8 and are stored in the single-byte code page.
ApplicantRecord Record(int number, std::string_view name, std::string_view address = "Минск", int math = 5) {
    ApplicantRecord r;
    r.SetInt(R::NumberOffset, number);
    EXPECT_TRUE(r.SetText(R::NameOffset, R::NameWidth, Ansi(name)));
    EXPECT_TRUE(r.SetText(R::AddressOffset, R::AddressWidth, Ansi(address)));
    r.SetInt(R::MathOffset, math), r.SetInt(R::PhysicsOffset, 4), r.SetInt(R::LanguageOffset, 3);
    r.SetReal(R::CertificateOffset, 4.5f), r.SetReal(R::ExamAverageOffset, 4.0f), r.SetReal(R::OverallAverageOffset, 4.25f);
    return r;
}

std::string Name(const RegisterRow& row) { return AnsiToUtf8(row.record.Text(R::NameOffset, R::NameWidth)); }
std::string Address(const RegisterRow& row) { return AnsiToUtf8(row.record.Text(R::AddressOffset, R::AddressWidth)); }
std::vector<std::string> Names(const std::vector<RegisterRow>& rows) {
    std::vector<std::string> names;
    for (const auto& r : rows) names.push_back(Name(r));
    return names;
}
// Setting the text is not enough: Save goes by `changed` to tell which rows to write, so each edit
// must raise it.
void SetAddress(RegisterRow& row, std::string_view address) {
    ASSERT_TRUE(row.record.SetText(R::AddressOffset, R::AddressWidth, Ansi(address)));
    row.changed = true;
}

// The field's bytes, what a data file would hold in it.
std::string Bytes(const ApplicantRecord& r) {
    // The texts are taken as Text returns them, and everything from MathOffset to the end as raw
    // bytes. A real that came back rounded would therefore differ here even if it printed the
    // same.
    return std::string(r.Text(R::NameOffset, R::NameWidth)) + '|' + std::string(r.Text(R::AddressOffset, R::AddressWidth)) +
           '|' + std::string(reinterpret_cast<const char*>(&r.bytes[R::MathOffset]), R::Size - R::MathOffset);
}

// The same rows, ids, versions and bytes in the same order.
void ExpectSameRows(const std::vector<RegisterRow>& got, const std::vector<RegisterRow>& want) {
    // Equal name lists mean equal lengths, so the loop may index both vectors; the ASSERT leaves
    // before it otherwise.
    ASSERT_EQ(Names(got), Names(want));
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].id, want[i].id) << i;
        EXPECT_EQ(got[i].version, want[i].version) << i;
        EXPECT_EQ(Bytes(got[i].record), Bytes(want[i].record)) << i;
    }
}

// Fixture for the register without a table on top. The suite shares one cluster, and each test has
// its own register in it, named after the test. Each call of Clerk makes a separate Register,
// which is how a test plays several people at once, and Now reads through a fresh one so that
// nothing a clerk remembers can colour the result.
class RegisterTest : public testing::Test {
protected:
    static void SetUpTestSuite() { cluster_ = new Cluster; }
    static void TearDownTestSuite() {
        delete cluster_;
        cluster_ = nullptr;
    }
    void SetUp() override {
        if (!cluster_->Skipped().empty()) GTEST_SKIP() << cluster_->Skipped();
        table_ = testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : table_) if (c == '/') c = '_';
        // The table name holds Cyrillic letters and a space, so the statements the tests write
        // themselves must put it in double quotes.
        file_ = {cluster_->Connection(), "Реестр " + table_};
    }
    std::unique_ptr<Register> Clerk(RegisterLimits limits = {}) { return std::make_unique<Register>(file_, limits); }
    // The register's rows as a third clerk reads them now.
    std::vector<RegisterRow> Now() { return Clerk()->Load(); }
    // A register of `names`, saved by a first clerk.
    std::vector<RegisterRow> Seed(std::initializer_list<const char*> names) {
        // Id 0 and version 0 mark a row the register does not have yet. The state returned by Save
        // carries the ids and versions the rows were given.
        std::vector<RegisterRow> rows;
        int n = 0;
        for (const char* name : names) rows.push_back({0, 0, Record(++n, name), false});
        return Clerk()->Save(rows, {}).state;
    }

    static Cluster* cluster_;
    std::string table_;
    RegisterFile file_;
};
Cluster* RegisterTest::cluster_ = nullptr;

TEST(RegisterFileTest, TakesTheTwoLinesAndRefusesPasswordsAndOtherText) {
    struct Case {
        const char* text;
        const char* connection;  // nullptr: refused, with `message` in the message
        const char* message;
    };
    // The first three are taken and the rest refused. A password is refused in both forms libpq
    // reads, key=value and URI, the latter as the user part or as a query parameter. The unclosed
    // quote checks a string that cannot be parsed at all, and the last cases check missing,
    // repeated, unknown and empty settings along with the line number reported.
    const Case cases[] = {
        {"# реестр приёмной комиссии\n\nconnection = service=kvorlin\ntable = абитуриенты\n", "service=kvorlin", nullptr},
        {"table=t\r\nconnection=postgresql://clerk@db.example/admissions?sslmode=verify-full\r\n",
         "postgresql://clerk@db.example/admissions?sslmode=verify-full", nullptr},
        {"connection = host=db port=5433 user=clerk dbname=admissions\ntable = t\n",
         "host=db port=5433 user=clerk dbname=admissions", nullptr},
        {"connection = host=db user=clerk password=Секрет1\ntable = t\n", nullptr, "~/.pgpass"},
        {"connection = postgresql://clerk:Секрет1@db/admissions\ntable = t\n", nullptr, "PGPASSFILE"},
        {"connection = postgresql://db/admissions?password=Секрет1\ntable = t\n", nullptr, "pg_service.conf"},
        {"connection = host=db user='clerk password=Секрет1\ntable = t\n", nullptr, "не разбирается"},
        {"connection = service=kvorlin\n", nullptr, "table = ..."},
        {"table = t\n", nullptr, "connection = ..."},
        {"connection = service=a\nconnection = service=b\ntable = t\n", nullptr, "строка 2: «connection» уже задан"},
        {"connection = service=a\ntable = t\nuser = clerk\n", nullptr, "строка 3: ожидается"},
        {"connection = service=a\ntable =\n", nullptr, "строка 2: после «=» нет значения"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.connection) {
            const RegisterFile file = ParseRegisterFile(c.text);
            EXPECT_EQ(file.connection, c.connection);
            // Only the first case names its table «абитуриенты», so the expected name is read off
            // the case's own text.
            EXPECT_EQ(file.table, std::string_view(c.text).find("абитуриенты") != std::string_view::npos ? "абитуриенты" : "t");
            continue;
        }
        try {
            ParseRegisterFile(c.text);
            ADD_FAILURE() << "taken";
        } catch (const ERegisterError& e) {
            EXPECT_NE(e.Message().find(c.message), std::string::npos) << e.Message();
            // A refusal may explain where a password belongs but must not repeat it. This also
            // covers the case that fails to parse, where the raw text would be tempting to quote.
            EXPECT_EQ(e.Message().find("Секрет1"), std::string::npos) << e.Message();
        }
    }
}

TEST(RegisterFileTest, ReadsTheExampleFile) {
    // Ties the example file to the parser: a change to either of its values has to be made here
    // too.
    const RegisterFile file = ReadRegisterFile(KVORLIN_REGISTER_EXAMPLE);
    EXPECT_EQ(file.connection, "service=kvorlin");
    EXPECT_EQ(file.table, "applicants");
}

// Each way of naming the server that libpq knows, with the password where
// libpq looks for it: a service file, a URI, a password file.
TEST_F(RegisterTest, ConnectsThroughEveryLibpqSourceAndReportsARefusedLogin) {
    const std::string folder = cluster_->Folder();
    std::ofstream(folder + "/pg_service.conf") << "[kvorlin]\nhost=" << folder << "\nport=5432\ndbname=postgres\nuser=kvorlin\n";
    std::ofstream(folder + "/right.pgpass") << "*:*:*:refused:right\n";
    std::ofstream(folder + "/wrong.pgpass") << "*:*:*:refused:wrong\n";
    // libpq ignores a password file that group or others can read, and the login would then fail
    // for want of a password.
    for (const char* f : {"/right.pgpass", "/wrong.pgpass"}) std::filesystem::permissions(folder + f, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    setenv("PGSERVICEFILE", (folder + "/pg_service.conf").c_str(), 1);
    std::string encoded;
    // In a URI a slash would end the host, so the socket folder is written percent-encoded: /tmp/x
    // becomes %2Ftmp%2Fx.
    for (char c : folder) encoded += c == '/' ? std::string("%2F") : std::string(1, c);
    const std::string base = "host=" + folder + " port=5432 dbname=postgres user=refused";
    struct Case {
        std::string connection;
        const char* refusal;  // libpq's text, or nullptr when it connects
    };
    // The role `refused` must log in with a password, which separates three outcomes: the right
    // file connects, the wrong one fails authentication, and an absent one means no password was
    // supplied. The last case names a folder without a socket.
    const Case cases[] = {
        {"service=kvorlin", nullptr},
        {"service=kvorlin connect_timeout=5 keepalives_idle=20 tcp_user_timeout=1000", nullptr},
        {"postgresql://kvorlin@" + encoded + ":5432/postgres", nullptr},
        {base + " passfile=" + folder + "/right.pgpass", nullptr},
        {base + " passfile=" + folder + "/wrong.pgpass", "password authentication failed for user \"refused\""},
        {base + " passfile=" + folder + "/none", "no password supplied"},
        {"host=" + folder + "/no-server dbname=postgres user=kvorlin", "Is the server running"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connection);
        const RegisterFile file = ParseRegisterFile("connection = " + c.connection + "\ntable = " + table_ + "\n");
        try {
            Register reg(file);
            // Nobody saves in this test, so a connection that works still finds no table.
            EXPECT_FALSE(reg.Exists());
            EXPECT_EQ(c.refusal, nullptr);
        } catch (const ERegisterError& e) {
            // An error in a case meant to connect stops here and prints its text, before the null
            // refusal could be used in the search below.
            ASSERT_NE(c.refusal, nullptr) << e.Message();
            EXPECT_NE(e.Message().find("Не удалось подключиться к реестру"), std::string::npos) << e.Message();
            EXPECT_NE(e.Message().find(c.refusal), std::string::npos) << e.Message();
        }
    }
    // The variable belongs to the whole process and would otherwise reach the tests that follow.
    unsetenv("PGSERVICEFILE");
}

TEST_F(RegisterTest, FirstSaveCreatesTheTableAndLoadKeepsItsOrder) {
    auto clerk = Clerk();
    EXPECT_FALSE(clerk->Exists());
    EXPECT_TRUE(clerk->Load().empty());
    std::vector<RegisterRow> rows;
    // The names are not in alphabetical order and the numbers run 7, 8, 9, so a Load that sorted
    // by name or counted from 1 would show.
    for (const char* name : {"Яковлев", "Антонова", "Петрова"}) rows.push_back({0, 0, Record(int(rows.size()) + 7, name), false});
    const RegisterSaveResult saved = clerk->Save(rows, {});
    EXPECT_TRUE(saved.conflicts.empty());
    EXPECT_TRUE(clerk->Exists());
    const auto loaded = Clerk()->Load();
    EXPECT_EQ(Names(loaded), (std::vector<std::string>{"Яковлев", "Антонова", "Петрова"}));
    ASSERT_EQ(loaded.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Bytes(loaded[i].record), Bytes(rows[i].record));
        EXPECT_EQ(loaded[i].record.Int(R::NumberOffset), int(i) + 7);
        EXPECT_EQ(loaded[i].version, 1);
        // The ids in the state Save returned must be the ones a separate clerk reads, since later
        // Saves find their rows by them.
        EXPECT_EQ(loaded[i].id, saved.state[i].id);
    }
    EXPECT_NE(loaded[0].id, loaded[1].id);
    const auto estimate = clerk->LoadEstimate();
    EXPECT_EQ(estimate.rows, 3);
    EXPECT_GE(estimate.bytes, 3 * int64_t(R::Size));
}

// A table of the same name made by someone else: nothing is loaded and
// nothing is written into it.
TEST_F(RegisterTest, RefusesATableWhoseColumnsDiffer) {
    const std::string quoted = "\"Реестр " + table_ + "\"";
    // The first table lacks most of the columns. The second has them all and differs in one type,
    // varchar(19) where text is wanted, so comparing names alone would let it through.
    for (const char* columns : {"(id bigint, position bigint, version bigint, number integer, name text)",
                                "(id bigint NOT NULL, position bigint NOT NULL, version bigint NOT NULL, number integer NOT NULL, "
                                "name varchar(19) NOT NULL, address text NOT NULL, math integer NOT NULL, physics integer NOT NULL, "
                                "language integer NOT NULL, certificate real NOT NULL, exam_average real NOT NULL, overall_average real NOT NULL)"}) {
        SCOPED_TRACE(columns);
        // Puts one row into the foreign table. The short column list is 71 characters long, so the
        // test for more than 80 adds the seven further values for the full list only.
        cluster_->Sql("DROP TABLE IF EXISTS " + quoted + "; CREATE TABLE " + quoted + " " + columns +
                      "; INSERT INTO " + quoted + " SELECT 1, 1, 1, 1, 'x'" + (std::strlen(columns) > 80 ? ", 'y', 5, 4, 3, 4.5, 4, 4.25" : ""));
        // The first round loads and the second saves, so both ways in must make the check
        // themselves.
        for (int save = 0; save < 2; ++save) {
            try {
                if (save) Clerk()->Save(std::vector<RegisterRow>{{0, 0, Record(1, "Петрова"), false}}, {});
                else Clerk()->Load();
                ADD_FAILURE() << "taken";
            } catch (const ERegisterError& e) {
                EXPECT_NE(e.Message().find("устроена не так"), std::string::npos) << e.Message();
                EXPECT_NE(e.Message().find("name text"), std::string::npos) << e.Message();
            }
        }
        // Still the one row put in above: the refused Save has added nothing.
        EXPECT_EQ(cluster_->Sql("SELECT count(*) FROM " + quoted), "1");
    }
}

// Every byte a text field can hold, Cyrillic and 0x98 among them, comes
// back unchanged, and the server holds real text that others can query.
TEST_F(RegisterTest, TextsComeBackByteForByte) {
    std::vector<RegisterRow> rows;
    // Fourteen rows cover the bytes 1 to 255, 19 at a time; the last starts at 248 and holds
    // eight. The address gets 256 - b, so the first row pairs name byte 1 with address byte 255,
    // and each field meets every value but zero.
    for (int first = 1; first < 256; first += 19) {
        RegisterRow row;
        std::string name, address;
        for (int b = first; b < std::min(first + 19, 256); ++b) name += char(b), address += char(256 - b);
        // The raw bytes go in directly, without Ansi, since not all of them come from a text one
        // could write in UTF-8.
        ASSERT_TRUE(row.record.SetText(R::NameOffset, R::NameWidth, name));
        ASSERT_TRUE(row.record.SetText(R::AddressOffset, R::AddressWidth, address));
        rows.push_back(row);
    }
    rows.push_back({0, 0, Record(1, "Щукина-Ёлкина Юлия", "Гродно, ул. Советская, 12"), false});
    Clerk()->Save(rows, {});
    const auto loaded = Now();
    ASSERT_EQ(loaded.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(Bytes(loaded[i].record), Bytes(rows[i].record)) << i;
    // Asks in UTF-8 as any other client would. Storing the code page bytes unconverted might
    // survive the round trip above but would not be found here.
    EXPECT_EQ(cluster_->Sql("SELECT address FROM \"Реестр " + table_ + "\" WHERE name = 'Щукина-Ёлкина Юлия'"),
              "Гродно, ул. Советская, 12");
}

// Two clerks who read the same register; `rows` rows, of which each changes
// `changed`: the first few overlap. Enough changed rows take the temp table.
class TwoClerksTest : public RegisterTest, public testing::WithParamInterface<std::pair<int, int>> {};

// With 10 rows and 3 changes, A edits rows 0 to 2 and B edits rows 0, 1 and 3. Rows 0 and 1
// conflict, row 2 keeps A's text, row 3 gets B's, and rows 4 to 9 stay as they were. With 3000 and
// 1500, B's own rows are 1500 to 2997.
TEST_P(TwoClerksTest, OverlappingEditsAreNamedAndOthersGoThrough) {
    const auto [count, changed] = GetParam();
    std::vector<RegisterRow> rows;
    for (int i = 0; i < count; ++i) rows.push_back({0, 0, Record(i + 1, "Абитуриент " + std::to_string(i)), false});
    Clerk()->Save(rows, {});
    auto a = Clerk(), b = Clerk();
    auto rowsA = a->Load(), rowsB = b->Load();
    // A: rows 0 .. changed-1; B: the first two of those and the rows after.
    for (int i = 0; i < changed; ++i) SetAddress(rowsA[i], "Гродно");
    for (int i = 0; i < 2; ++i) SetAddress(rowsB[i], "Витебск");
    for (int i = changed; i < changed + changed - 2 && i < count; ++i) SetAddress(rowsB[i], "Лида");
    EXPECT_TRUE(a->Save(rowsA, {}).conflicts.empty());
    const RegisterSaveResult b1 = b->Save(rowsB, {});
    ASSERT_EQ(b1.conflicts.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(b1.conflicts[i].windowRow, i);
        EXPECT_FALSE(b1.conflicts[i].goneFromRegister);
        EXPECT_EQ(AnsiToUtf8(b1.conflicts[i].record.Text(R::AddressOffset, R::AddressWidth)), "Гродно");
        // The rows were stored as version 1 and A's Save made them 2. The conflict hands B that
        // number, which B needs to save over it.
        EXPECT_EQ(b1.conflicts[i].version, 2);
    }
    auto now = Now();
    ASSERT_EQ(now.size(), std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const char* want = i < changed ? "Гродно" : i < changed + changed - 2 ? "Лида" : "Минск";
        ASSERT_EQ(Address(now[i]), want) << i;
        // The state Save returns must show the register's text, not B's refused one, in the rows
        // that conflicted.
        ASSERT_EQ(Address(b1.state[i]), want) << i;
    }
    // B saves again, knowingly, on the register's newest version.
    for (int i = 0; i < 2; ++i) rowsB[i].version = b1.conflicts[i].version;
    // The other rows are done with. B's copy of row 2 still holds the old address, but unmarked it
    // is not written, so A's «Гродно» survives there, as checked below.
    for (int i = 2; i < count; ++i) rowsB[i].changed = false;
    EXPECT_TRUE(b->Save(rowsB, {}).conflicts.empty());
    now = Now();
    EXPECT_EQ(Address(now[0]), "Витебск");
    EXPECT_EQ(Address(now[2 < changed ? 2 : 0]), 2 < changed ? "Гродно" : "Витебск");
}

// The second pair must stay large enough for Save to take the temp table, or both runs would test
// the same way of writing.
INSTANTIATE_TEST_SUITE_P(PipelineAndTempTable, TwoClerksTest, testing::Values(std::pair{10, 3}, std::pair{3000, 1500}));

// Tries both orders of saving. The first Save goes through and the second reports one conflict:
// goneFromRegister when the row it changed has been deleted, and otherwise the changed row that it
// wanted to delete.
TEST_F(RegisterTest, ARowDeletedByOneAndChangedByTheOther) {
    for (bool deleteFirst : {true, false}) {
        SCOPED_TRACE(deleteFirst ? "deleted, then changed" : "changed, then deleted");
        cluster_->Sql("DROP TABLE IF EXISTS \"Реестр " + table_ + "\"");
        Seed({"Иванов", "Петрова", "Сидоров"});
        auto a = Clerk(), b = Clerk();
        auto rowsA = a->Load(), rowsB = b->Load();
        // Copied before the erase, because Save wants deleted rows as a list of their own, each
        // with the id and version the clerk last saw.
        const RegisterRow gone = rowsA[1];
        rowsA.erase(rowsA.begin() + 1);
        SetAddress(rowsB[1], "Витебск");
        const auto first = deleteFirst ? a->Save(rowsA, {gone}) : b->Save(rowsB, {});
        EXPECT_TRUE(first.conflicts.empty());
        const auto second = deleteFirst ? b->Save(rowsB, {}) : a->Save(rowsA, {gone});
        ASSERT_EQ(second.conflicts.size(), 1u);
        EXPECT_EQ(second.conflicts[0].id, gone.id);
        // Row 1 is where B's window has «Петрова»; -1 stands for a row that is no longer in the
        // window, as after A's deletion.
        EXPECT_EQ(second.conflicts[0].windowRow, deleteFirst ? 1 : -1);
        EXPECT_EQ(second.conflicts[0].goneFromRegister, deleteFirst);
        if (deleteFirst) {
            EXPECT_EQ(Names(Now()), (std::vector<std::string>{"Иванов", "Сидоров"}));
        } else {
            EXPECT_EQ(AnsiToUtf8(second.conflicts[0].record.Text(R::AddressOffset, R::AddressWidth)), "Витебск");
            // Kept, after the rows of the window that wanted it gone.
            EXPECT_EQ(Names(Now()), (std::vector<std::string>{"Иванов", "Сидоров", "Петрова"}));
        }
        // The state returned beside a conflict must also match what the register holds.
        ExpectSameRows(second.state, Now());
    }
}

// One clerk alone: each Save's new state is what the register then holds,
// whether the Save worked it out itself or read it back.
TEST_F(RegisterTest, ASavesNewStateIsWhatTheRegisterHolds) {
    std::vector<RegisterRow> rows;
    for (int i = 0; i < 30; ++i) rows.push_back({0, 0, Record(i + 1, "Р" + std::to_string(i)), false});
    auto clerk = Clerk();
    auto state = clerk->Save(rows, {}).state;
    ExpectSameRows(state, Now());
    struct Step {
        const char* what;
        std::function<void(std::vector<RegisterRow>&, std::vector<RegisterRow>&)> edit;
    };
    // Each step edits the state left by the Save before it, so a wrong id, version or order in one
    // state spoils the following steps too. The row count goes from 30 to 29, 31 and finally 32.
    // The rotate takes row 25 up to place 2 and moves rows 2 to 24 down by one.
    const Step steps[] = {
        {"change two", [](auto& r, auto&) { SetAddress(r[3], "Гродно"), SetAddress(r[20], "Лида"); }},
        {"delete in the middle", [](auto& r, auto& d) { d.push_back(r[10]), r.erase(r.begin() + 10); }},
        {"add in the middle and at the end", [](auto& r, auto&) {
             r.insert(r.begin() + 5, RegisterRow{0, 0, Record(100, "Новая"), false});
             r.push_back({0, 0, Record(101, "Последняя"), false});
         }},
        {"move one up", [](auto& r, auto&) { std::rotate(r.begin() + 2, r.begin() + 25, r.begin() + 26); }},
        {"rank them all", [](auto& r, auto&) { std::reverse(r.begin(), r.end()); }},
        {"add at the top and change", [](auto& r, auto&) {
             r.insert(r.begin(), RegisterRow{0, 0, Record(102, "Первая"), false});
             SetAddress(r[7], "Витебск");
         }},
        {"a Load between", [&](auto&, auto&) {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        std::vector<RegisterRow> deleted;
        // The Load happens before the empty edit, so this step saves an untouched list right after
        // the clerk has read the register anew.
        if (std::string_view(step.what) == "a Load between") state = clerk->Load();
        step.edit(state, deleted);
        // Taken before the Save: the order the clerk asked for must be the order that comes back.
        const auto wanted = Names(state);
        const auto saved = clerk->Save(state, deleted);
        EXPECT_TRUE(saved.conflicts.empty());
        EXPECT_EQ(Names(saved.state), wanted);
        ExpectSameRows(saved.state, Now());
        state = saved.state;
    }
}

// Save places the rows a window knows in the window's order and puts rows added by others behind
// them, in the order those had among themselves. A holds Р3, А1, Р2, Р1 and has not seen B's two,
// so Б1 and Б2 follow.
TEST_F(RegisterTest, RowsOthersAddedKeepTheirOrderAfterTheWindowsRows) {
    Seed({"Р1", "Р2", "Р3"});
    auto a = Clerk(), b = Clerk();
    auto rowsA = a->Load(), rowsB = b->Load();
    rowsB.push_back({0, 0, Record(10, "Б1"), false});
    rowsB.push_back({0, 0, Record(11, "Б2"), false});
    b->Save(rowsB, {});
    // A ranks its rows and adds one, not knowing B's.
    std::swap(rowsA[0], rowsA[2]);
    // After the swap the order is Р3, Р2, Р1; inserting at place 1 puts А1 between the first two.
    rowsA.insert(rowsA.begin() + 1, {0, 0, Record(12, "А1"), false});
    const auto saved = a->Save(rowsA, {});
    const std::vector<std::string> want{"Р3", "А1", "Р2", "Р1", "Б1", "Б2"};
    EXPECT_EQ(Names(saved.state), want);
    ExpectSameRows(saved.state, Now());
    // B's next Save of its own order puts A's new row after B's rows.
    auto b2 = b->Load();
    std::vector<RegisterRow> mine;
    // B has just read «А1» but leaves it out without listing it as deleted. Save must treat such a
    // row as someone else's and keep it at the end; only the second argument deletes.
    for (const auto& r : b2) if (Name(r) != "А1") mine.push_back(r);
    std::reverse(mine.begin(), mine.end());
    EXPECT_EQ(Names(b->Save(mine, {}).state), (std::vector<std::string>{"Б2", "Б1", "Р1", "Р2", "Р3", "А1"}));
}

// A Save stuck on a row another clerk holds, then stopped three ways: the
// lock's bounded wait runs out, the clerk cancels, the server stops. Each
// time the register keeps what it had, a deleted row and an added one too.
TEST_F(RegisterTest, AFailedSaveLeavesTheRegisterAsItWas) {
    enum How { LockTimeout, Cancel, ServerStopped };
    for (How how : {LockTimeout, Cancel, ServerStopped}) {
        SCOPED_TRACE(how);
        cluster_->Sql("DROP TABLE IF EXISTS \"Реестр " + table_ + "\"");
        Seed({"Иванов", "Петрова", "Сидоров"});
        const auto before = Now();
        RegisterLimits limits;
        // A short wait lets the lock timeout strike by itself. For the other two ways it is 20
        // seconds, so that the cancel or the stop comes first.
        limits.lockMilliseconds = how == LockTimeout ? 300 : 20'000;
        auto clerk = Clerk(limits);
        auto rows = clerk->Load();
        const RegisterRow gone = rows[0];
        rows.erase(rows.begin());
        // After the erase rows[0] is «Петрова», the row the other session locks below. The Save
        // thus carries a deletion, a change that gets stuck and an addition, and all three must be
        // undone together.
        SetAddress(rows[0], "Гродно");
        rows.push_back({0, 0, Record(4, "Новикова"), false});

        PGconn* holder = PQconnectdb(cluster_->Connection().c_str());
        // The transaction is left open on purpose: FOR UPDATE holds the row until this connection
        // is closed.
        PQclear(PQexec(holder, ("BEGIN; SELECT * FROM \"Реестр " + table_ + "\" WHERE id = " + std::to_string(rows[0].id) + " FOR UPDATE").c_str()));
        // The Save blocks, so it runs on a thread of its own while this one cancels it or stops
        // the server.
        auto save = std::async(std::launch::async, [&] { clerk->Save(rows, {gone}); });
        if (how != LockTimeout) {
            // Waits up to 200 times 50 ms, ten seconds, until exactly one session is waiting for a
            // lock. Without this the cancel or the stop could come before the Save has reached the
            // locked row.
            for (int i = 0; i < 200 && cluster_->Sql("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'") != "1"; ++i)
                std::this_thread::sleep_for(50ms);
            if (how == Cancel) clerk->Cancel();
            else cluster_->Stop();
        }
        std::string message;
        try {
            // get() raises again here whatever exception ended the Save on its thread.
            save.get();
            ADD_FAILURE() << "saved";
        } catch (const ECancelled&) {
            message = "cancelled";
        } catch (const ERegisterError& e) {
            message = e.Message();
        }
        // Closing the connection ends its transaction and frees the row; the Save repeated below
        // would otherwise meet the same lock.
        PQfinish(holder);
        if (how == ServerStopped) cluster_->Start();
        // Indexed by `how`, so the texts must keep the order of the enum.
        const char* want[] = {"canceling statement due to lock timeout", "cancelled", "terminating connection due to administrator command"};
        EXPECT_NE(message.find(want[how]), std::string::npos) << message;
        const auto after = Now();
        ASSERT_EQ(Names(after), Names(before));
        for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(Bytes(after[i].record), Bytes(before[i].record));
        // The same clerk saves once the way is clear.
        EXPECT_TRUE(clerk->Save(rows, {gone}).conflicts.empty());
        EXPECT_EQ(Names(Now()), (std::vector<std::string>{"Петрова", "Сидоров", "Новикова"}));
    }
}

// The server stops while rows stream to or from it: the COPY breaks off,
// libpq's text comes back, and once the server is up again the register
// holds what it had and the same clerk goes on.
// What libpq says of a server stopped under it, depending on what reaches
// the socket first.
constexpr const char* kServerGone[] = {
    "terminating connection due to administrator command",
    "server closed the connection unexpectedly",
    "could not receive data from server",
};

TEST_F(RegisterTest, TheServerStoppingMidCopy) {
    // Enough rows for several progress calls during one transfer, so that the server can be
    // stopped while rows are still on their way.
    std::vector<RegisterRow> rows(100'000, RegisterRow{0, 0, Record(1, "Петрова"), false});
    auto clerk = Clerk();
    clerk->Save(rows, {});
    auto loaded = clerk->Load();
    for (bool save : {false, true}) {
        SCOPED_TRACE(save ? "Save" : "Load");
        bool stopped = false;
        // Runs as the progress callback. The first call stops the server in the middle of the
        // transfer, and later calls leave it alone. Returning true lets the transfer go on, so the
        // error comes from the lost server and not from a cancel.
        const auto stop = [&](int64_t, int64_t) {
            if (!stopped) cluster_->Stop(), stopped = true;
            return true;
        };
        std::vector<RegisterRow> more = loaded;
        // The 100,000 loaded rows are unchanged, and the same number with id 0 come after them,
        // which gives the Save a long stream of new rows to send.
        more.insert(more.end(), rows.begin(), rows.end());
        try {
            if (save) clerk->Save(more, {}, stop);
            else clerk->Load(stop);
            ADD_FAILURE() << "went through";
        } catch (const ERegisterError& e) {
            // libpq's own text: the server's farewell, or, when the socket
            // closes before it is read, libpq's word for a vanished server.
            const std::string message = e.Message();
            const bool libpqs = std::any_of(
                std::begin(kServerGone), std::end(kServerGone),
                [&](const char* text) { return message.find(text) != std::string::npos; });
            EXPECT_TRUE(libpqs) << message;
        }
        // Without this, an error raised before the first progress call would look like the failure
        // meant here.
        EXPECT_TRUE(stopped);
        cluster_->Start();
        // Still the first 100,000: none of the rows sent by the broken Save stayed. The same clerk
        // reads them although its connection was lost.
        EXPECT_EQ(clerk->Load().size(), 100'000u);
    }
}

TEST_F(RegisterTest, ALoadStopsWhenItsProgressCancels) {
    std::vector<RegisterRow> rows(100'000, RegisterRow{0, 0, Record(1, "Петрова"), false});
    auto clerk = Clerk();
    clerk->Save(rows, {});
    int64_t seen = 0;
    // Returning false from the first call must end the Load with ECancelled. `seen` keeps the
    // count reported at that moment: above zero, since some rows had arrived, and below the full
    // number, since the Load stopped early.
    EXPECT_THROW(clerk->Load([&](int64_t done, int64_t) { seen = done; return false; }), ECancelled);
    EXPECT_GT(seen, 0);
    EXPECT_LT(seen, 100'000);
    // The session is usable after the cancelled COPY.
    EXPECT_EQ(clerk->Load().size(), 100'000u);
}

}  // namespace
