// The register against a server this benchmark starts (a throw-away
// cluster, as the register tests make it), at each row count given
// (default 10^5 and 10^6): the window's Open of it into a table, its first
// Save of a table and a Save of 1 % changed rows (each with the table the
// window takes after it), each beside its floor measured in the same run by
// a bare libpq client: binary COPY out, binary COPY in, and the pipelined
// update by id with the version check. Prints JSON: the medians of the
// rounds, seconds.
//
//   kvorlin_bench_register [ROWS...]

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "Cluster.h"
#include "CodePage.h"
#include "Register.h"
#include "RegisterTable.h"

#include <QString>
#include <fstream>
#include <unistd.h>

namespace {

using R = ApplicantRecord;
using Clock = std::chrono::steady_clock;
// Median indexes the middle of the timings, so this must be at least 1. With 3 it takes the second
// smallest, and one slow round does not move the figure.
constexpr int kRounds = 3;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }
// Sorts its own copy and takes the element at half the size: 0.9, 0.7, 0.8 gives 0.8. An even
// count would give the upper of the two middle values. The vector must not be empty.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Big-endian, as binary COPY and binary parameters want numbers: 0x01020304 goes out as the bytes
// 1, 2, 3, 4. The cast to char keeps the low eight bits of each shift.
void Put32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
}
void Put64(std::string& out, uint64_t v) { Put32(out, uint32_t(v >> 32)), Put32(out, uint32_t(v)); }
// Reads through unsigned char, because a plain char may be signed and a byte such as 0xFF would
// then spread ones over the higher bytes.
uint32_t Get32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | u[3];
}

// A row as a bare client keeps it: the texts already in UTF-8.
struct Plain {
    // CopyOut fills these two for PipelinedUpdate to match on. CopyIn reads neither: the server
    // generates the id, and the version goes in as 1.
    int64_t id = 0, version = 0;
    int32_t number = 0, marks[3] = {};
    float reals[3] = {};
    std::string name, address;
};

// The id is GENERATED ALWAYS, so CopyIn leaves it out of its column list. The length checks follow
// the record's fields of 20 and 32 bytes, each of which keeps one byte for a terminator.
const char* kSchema =
    " (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, position bigint NOT NULL, version bigint NOT NULL, "
    "number integer NOT NULL, name text NOT NULL CHECK (char_length(name) < 20), "
    "address text NOT NULL CHECK (char_length(address) < 32), math integer NOT NULL, physics integer NOT NULL, "
    "language integer NOT NULL, certificate real NOT NULL, exam_average real NOT NULL, overall_average real NOT NULL)";
// CopyIn writes and CopyOut reads the nine values by position in this order, with two more columns
// put before them. A change here needs the same change in both loops.
const char* kFields = "number, name, address, math, physics, language, certificate, exam_average, overall_average";

// One blocking libpq connection whose failures come out as std::runtime_error. Each method that
// returns normally has read all its results, since libpq takes no new command while results of the
// last one are pending.
class Bare {
public:
    explicit Bare(const std::string& connection) : conn_(PQconnectdb(connection.c_str())) {
        if (PQstatus(conn_) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn_));
        // The larger work_mem gives the sort in CopyOut room in memory. The message level silences
        // the notices that DROP TABLE IF EXISTS gives in the first round, when there is no table
        // yet.
        Exec("SET work_mem = '256MB'; SET client_min_messages = warning");
    }
    ~Bare() { PQfinish(conn_); }
    void Exec(const std::string& sql) {
        PGresult* r = PQexec(conn_, sql.c_str());
        const auto status = PQresultStatus(r);
        // The message belongs to the result and goes with PQclear, so it is copied first.
        const std::string error = PQresultErrorMessage(r);
        PQclear(r);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw std::runtime_error(sql + ": " + error);
    }
    // Finishes a COPY in either direction. The first result tells whether the command succeeded,
    // and the rest are read until null, so that the connection is idle before any error is thrown.
    void End() {
        PGresult* r = PQgetResult(conn_);
        const auto status = PQresultStatus(r);
        const std::string error = PQresultErrorMessage(r);
        PQclear(r);
        while (PGresult* more = PQgetResult(conn_)) PQclear(more);
        if (status != PGRES_COMMAND_OK) throw std::runtime_error(error);
    }

    void CopyIn(const std::string& table, const std::vector<Plain>& rows) {
        Exec("BEGIN");
        Exec("CREATE TABLE " + table + kSchema);
        // Goes past Exec, which would take the PGRES_COPY_IN status of a started COPY for an
        // error. If the COPY did not start, End reports it.
        PQclear(PQexec(conn_, ("COPY " + table + " (position, version, " + kFields + ") FROM STDIN (FORMAT binary)").c_str()));
        // The literal has ten characters, and the length of 11 takes in its terminating zero,
        // which is the last byte of the COPY signature.
        std::string buffer("PGCOPY\n\377\r\n", 11);
        // The flags and the length of the header extension, both zero. With the signature the
        // header takes 11 + 4 + 4 = 19 bytes, the number CopyOut skips.
        Put32(buffer, 0), Put32(buffer, 0);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Plain& p = rows[i];
            // Each row starts with its field count as a 16-bit big-endian number: position,
            // version and the nine of kFields make 11. Each field is then a 32-bit byte length and
            // its data.
            buffer += char(0), buffer += char(11);
            // The position counts from 1 in the order of the vector, which lets a read ordered by
            // position give the rows back in the same order.
            Put32(buffer, 8), Put64(buffer, i + 1);
            Put32(buffer, 8), Put64(buffer, 1);
            Put32(buffer, 4), Put32(buffer, uint32_t(p.number));
            Put32(buffer, uint32_t(p.name.size())), buffer += p.name;
            Put32(buffer, uint32_t(p.address.size())), buffer += p.address;
            for (int32_t m : p.marks) Put32(buffer, 4), Put32(buffer, uint32_t(m));
            for (float f : p.reals) {
                uint32_t bits;
                std::memcpy(&bits, &f, 4);
                Put32(buffer, 4), Put32(buffer, bits);
            }
            // Sends whenever 256 KiB have gathered, so the whole table is never held in the
            // buffer. The comma keeps the clear under the same condition as the send.
            if (buffer.size() >= (1 << 18)) PQputCopyData(conn_, buffer.data(), int(buffer.size())), buffer.clear();
        }
        // A field count of -1 is the trailer that ends the binary data.
        buffer += char(0xFF), buffer += char(0xFF);
        PQputCopyData(conn_, buffer.data(), int(buffer.size()));
        PQputCopyEnd(conn_, nullptr);
        End();
        Exec("COMMIT");
    }

    std::vector<Plain> CopyOut(const std::string& table) {
        PGresult* r = PQexec(conn_, ("COPY (SELECT id, version, " + std::string(kFields) + " FROM " + table +
                                     " ORDER BY position, id) TO STDOUT (FORMAT binary)")
                                        .c_str());
        // This result only says that the COPY has started. The rows come through PQgetCopyData and
        // the outcome through End.
        PQclear(r);
        std::vector<Plain> rows;
        bool header = false;
        char* buffer;
        int length;
        // Waits for one message at a time. A negative length means the end of the data or an
        // error, and End tells the two apart by the command's status.
        while ((length = PQgetCopyData(conn_, &buffer, 0)) >= 0) {
            const char* p = buffer;
            // The header is skipped once, in the first buffer. The extension length stands at byte
            // 11 + 4 = 15, so with no extension p moves on by 19. The bounds check below covers a
            // buffer that holds the header and nothing else.
            if (!header) p += 19 + Get32(p + 15), header = true;
            if (p + 2 <= buffer + length && p[0] == 0 && p[1] == 11) {  // not the trailer
                p += 2;
                Plain row;
                // Reads the length at p, returns the data behind it and moves p past both, so a
                // 4-byte integer moves p by 8. The calls must therefore follow the column order of
                // the SELECT.
                auto field = [&]() { const uint32_t n = Get32(p); const char* d = p + 4; p += 4 + n; return std::pair{d, n}; };
                auto int8 = [&] {
                    const char* d = field().first;
                    // The high half is widened before the shift, since shifting a 32-bit value by
                    // 32 is undefined.
                    return int64_t(uint64_t(Get32(d)) << 32 | Get32(d + 4));
                };
                row.id = int8();
                row.version = int8();
                row.number = int32_t(Get32(field().first));
                auto [name, nameLength] = field();
                row.name.assign(name, nameLength);
                auto [address, addressLength] = field();
                row.address.assign(address, addressLength);
                for (int32_t& m : row.marks) m = int32_t(Get32(field().first));
                for (float& f : row.reals) {
                    const uint32_t bits = Get32(field().first);
                    std::memcpy(&f, &bits, 4);
                }
                rows.push_back(std::move(row));
            }
            // libpq allocates each buffer and the caller frees it. The row has copied its texts
            // out by now.
            PQfreemem(buffer);
        }
        End();
        return rows;
    }

    // Updates `rows[i]` for every i in `which`, by id with the version check,
    // pipelined in batches as the register does it.
    void PipelinedUpdate(const std::string& table, const std::vector<Plain>& rows, const std::vector<std::size_t>& which) {
        Exec("BEGIN");
        // The casts give the server the parameter types, as PQprepare passes none. The version in
        // the WHERE clause lets an update touch a row only while it is still the one that was
        // read.
        const std::string sql = "UPDATE " + table +
                                " SET number = $3::int4, name = $4::text, address = $5::text, math = $6::int4, "
                                "physics = $7::int4, language = $8::int4, certificate = $9::float4, "
                                "exam_average = $10::float4, overall_average = $11::float4, version = version + 1 "
                                "WHERE id = $1::int8 AND version = $2::int8";
        // Prepared before pipeline mode is entered, because the synchronous PQprepare is not
        // allowed inside it.
        PGresult* prepared = PQprepare(conn_, "", sql.c_str(), 11, nullptr);
        PQclear(prepared);
        PQenterPipelineMode(conn_);
        // Sends up to 1000 updates and reads their results before the next batch, which bounds
        // what waits unread. For 2500 rows the batches are 1000, 1000 and 500.
        for (std::size_t first = 0; first < which.size(); first += 1000) {
            const std::size_t last = std::min(which.size(), first + 1000);
            for (std::size_t k = first; k < last; ++k) {
                const Plain& p = rows[which[k]];
                // Holds the fixed-size values one behind the other: id at 0, version at 8, number
                // at 16, marks at 20, 24 and 28, reals at 32, 36 and 40, which makes 44 bytes.
                std::string b;
                Put64(b, uint64_t(p.id)), Put64(b, uint64_t(p.version)), Put32(b, uint32_t(p.number));
                for (int32_t m : p.marks) Put32(b, uint32_t(m));
                for (float f : p.reals) {
                    uint32_t bits;
                    std::memcpy(&bits, &f, 4);
                    Put32(b, bits);
                }
                // The pointers into b are taken once it is complete, since an append may move its
                // memory. They follow $1 to $11, so the two texts stand between the number and the
                // marks. libpq copies the values while sending, so b may go at the end of the
                // pass.
                const char* values[11] = {b.data(), b.data() + 8, b.data() + 16, p.name.c_str(), p.address.c_str(),
                                          b.data() + 20, b.data() + 24, b.data() + 28, b.data() + 32, b.data() + 36, b.data() + 40};
                const int lengths[11] = {8, 8, 4, int(p.name.size()), int(p.address.size()), 4, 4, 4, 4, 4, 4};
                const int formats[11] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
                PQsendQueryPrepared(conn_, "", 11, values, lengths, formats, 0);
            }
            PQpipelineSync(conn_);
            for (std::size_t k = first; k < last; ++k) {
                // In pipeline mode each query gives its result and then a null that ends it, and
                // both must be taken before the next query's result appears.
                PGresult* r = PQgetResult(conn_);
                if (PQresultStatus(r) != PGRES_COMMAND_OK) throw std::runtime_error(PQresultErrorMessage(r));
                PQclear(r);
                PQclear(PQgetResult(conn_));
            }
            PQclear(PQgetResult(conn_));  // the sync
        }
        // Leaving pipeline mode succeeds only when every result, the sync included, has been read.
        // Exec needs it left, because PQexec does not work in a pipeline.
        PQexitPipelineMode(conn_);
        Exec("COMMIT");
    }

private:
    PGconn* conn_;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {100'000, 1'000'000};
    Cluster cluster;
    // A non-empty text is the reason why there is no server to measure, so it is printed and the
    // run ends before any JSON.
    if (!cluster.Skipped().empty()) {
        std::fprintf(stderr, "kvorlin_bench_register: %s\n", cluster.Skipped().c_str());
        return 77;
    }
    const RegisterFile file{cluster.Connection(), "register"};
    const std::string path = "/tmp/kvorlin-bench-" + std::to_string(getpid()) + ".kvorlin-register";
    // The file through which SaveRegister and OpenRegister are given the connection and table. The
    // stream is a temporary, so the file is written and closed by the end of this statement. The
    // process id in its name keeps parallel runs apart.
    std::ofstream(path) << "connection = " << file.connection << "\ntable = " << file.table << "\n";
    const QString fileName = QString::fromStdString(path);
    Bare bare(cluster.Connection());
    const char* names[] = {"Петрова Анна", "Иванов Сергей", "Щукина-Ёлкина Юлия", "Smith John"};
    const char* cities[] = {"Гродно", "Витебск, ул. Советская, 12", "Минск", "Лида"};
    std::printf("[\n");
    for (std::size_t c = 0; c < counts.size(); ++c) {
        const int n = counts[c];
        std::vector<RegisterRow> rows(static_cast<std::size_t>(n));
        std::vector<Plain> plain(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            R& r = rows[i].record;
            // The results are dropped on purpose: a text too long for its field leaves the field
            // empty, as the new record had it.
            const std::string name = Ansi(names[i % 4]) + std::to_string(i % 1000);
            (void)r.SetText(R::NameOffset, R::NameWidth, name);
            (void)r.SetText(R::AddressOffset, R::AddressWidth, Ansi(cities[i % 4 == 0 ? 0 : i % 3 + 1]));
            r.SetInt(R::NumberOffset, i + 1);
            r.SetInt(R::MathOffset, 2 + i % 4), r.SetInt(R::PhysicsOffset, 3 + i % 3), r.SetInt(R::LanguageOffset, 5);
            r.SetReal(R::CertificateOffset, 4.5f), r.SetReal(R::ExamAverageOffset, 4.0f), r.SetReal(R::OverallAverageOffset, 4.25f);
            Plain& p = plain[i];
            p.number = i + 1, p.marks[0] = 2 + i % 4, p.marks[1] = 3 + i % 3, p.marks[2] = 5;
            p.reals[0] = 4.5f, p.reals[1] = 4.0f, p.reals[2] = 4.25f;
            // The texts are taken back from the record, not from the arrays above, so both sides
            // of the comparison store the same data.
            p.name = AnsiToUtf8(r.Text(R::NameOffset, R::NameWidth));
            p.address = AnsiToUtf8(r.Text(R::AddressOffset, R::AddressWidth));
        }
        // The same rows as the window shows them.
        CellTable shown(9, n + 1);
        {
            // One string serves all rows. The views into it are made only after the last text is
            // appended, because an append may move the characters.
            std::string texts;
            std::size_t ends[9];
            std::vector<std::string_view> cells(9);
            for (int i = 0; i < n; ++i) {
                texts.clear();
                AppendRecordTexts(rows[i].record, texts, ends);
                // The step takes the end of cell k as the next begin and then raises k. With ends
                // 1, 6, ... the first cell is [0, 1) and the second [1, 6).
                for (std::size_t k = 0, begin = 0; k < 9; begin = ends[k++])
                    cells[k] = std::string_view(texts).substr(begin, ends[k] - begin);
                // Row 0 is kept for the heading, so record i goes to row i + 1 and the table has n
                // + 1 rows.
                shown.SetRow(i + 1, cells);
            }
        }
        std::vector<std::size_t> some, others;  // 1 % each, spread over the table
        // The two sets lie 50 rows apart: 0, 100, 200 and 50, 150, 250. Where i + 50 is past the
        // end, i itself is taken: with n = 120 the second set is 50 and 100.
        for (int i = 0; i < n; i += 100) some.push_back(std::size_t(i)), others.push_back(std::size_t(i + 50 < n ? i + 50 : i));
        std::vector<double> copyIn, firstSave, copyOut, load, update, save;
        std::size_t loaded = 0;
        for (int round = 0; round < kRounds; ++round) {
            // Each round starts with neither table, so that both CopyIn and the first Save create
            // theirs anew.
            bare.Exec("DROP TABLE IF EXISTS floor; DROP TABLE IF EXISTS register");
            auto t = Clock::now();
            bare.CopyIn("floor", plain);
            copyIn.push_back(Seconds(t));
            // A copy, because the Save, Open and edits below change the window's table and the
            // next round needs the original rows.
            CellTable window = shown;
            t = Clock::now();
            if (RegisterSaved first = SaveRegister(window, fileName); first.refreshed)
                window.ReplaceRowsFrom(1, std::move(first.table));
            firstSave.push_back(Seconds(t));
            // Gives the planner statistics for the new table and does the clean-up outside the
            // timed parts. VACUUM cannot run inside a transaction, so it has an Exec of its own.
            bare.Exec("VACUUM ANALYZE register");
            t = Clock::now();
            // Also supplies the ids and current versions the pipelined update needs. Its order by
            // position makes read[i] the row made from record i.
            std::vector<Plain> read = bare.CopyOut("register");
            copyOut.push_back(Seconds(t));
            t = Clock::now();
            OpenRegister(window, fileName);
            load.push_back(Seconds(t));
            loaded = std::size_t(window.RowCount() - 1);
            for (std::size_t i : some) read[i].address = "Барановичи";
            t = Clock::now();
            bare.PipelinedUpdate("register", read, some);
            update.push_back(Seconds(t));
            // The bare update has just raised versions behind the window's back, so the register
            // is opened again, untimed, before the Save to be measured.
            OpenRegister(window, fileName);
            for (std::size_t i : others) window.SetCells(2, int(i) + 1, Ansi("Пинск"));
            t = Clock::now();
            RegisterSaved result = SaveRegister(window, fileName);
            // Nobody else writes between the Open and this Save, so a conflict or a refreshed
            // table means the timing is not that of a plain Save. It is judged before the table is
            // moved out and thrown on after the clock is read.
            const bool clean = result.conflicts.empty() && !result.refreshed;
            if (result.refreshed) window.ReplaceRowsFrom(1, std::move(result.table));
            save.push_back(Seconds(t));
            if (!clean) throw std::runtime_error("a Save went wrong");
        }
        // Guards the load figure: a quick Open that read fewer rows must not be reported.
        if (loaded != std::size_t(n)) throw std::runtime_error("Load read another count");
        std::printf("  {\n    \"rows\": %d,\n    \"rounds\": %d,\n", n, kRounds);
        std::printf("    \"load_s\": %.3f,\n    \"copy_out_floor_s\": %.3f,\n    \"load_ratio\": %.2f,\n", Median(load),
                    Median(copyOut), Median(load) / Median(copyOut));
        std::printf("    \"first_save_s\": %.3f,\n    \"copy_in_floor_s\": %.3f,\n    \"first_save_ratio\": %.2f,\n",
                    Median(firstSave), Median(copyIn), Median(firstSave) / Median(copyIn));
        // Each ratio is the register's median over its floor's, so 1.00 means no cost above the
        // bare client. The comma goes behind every object but the last, to keep the array valid
        // JSON.
        std::printf("    \"save_1pct_s\": %.3f,\n    \"pipelined_update_floor_s\": %.3f,\n    \"save_1pct_ratio\": %.2f\n  }%s\n",
                    Median(save), Median(update), Median(save) / Median(update), c + 1 < counts.size() ? "," : "");
    }
    std::printf("]\n");
    std::remove(path.c_str());
}
