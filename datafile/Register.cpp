/*
 * Loads a table of applicant records from PostgreSQL through libpq and saves a window's rows back
 * to it, each in one transaction on one connection. Rows travel as binary COPY data or pipelined
 * statements, with texts in UTF-8 on the wire and in the program's code page in memory. Load
 * leaves behind a list of ids, versions and positions and a mark taken from the id sequence; a
 * later Save compares that mark to learn whether others have saved since, and if not, writes
 * little more than the differences. Versions on the rows detect edits by others, which Save
 * reports as conflicts instead of overwriting. Failed server calls mostly end in Fail, which rolls
 * back before it throws, so the connection can serve the next call.
 */
#include "Register.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "CodePage.h"
#include "DataFile.h"

namespace {

using R = ApplicantRecord;

// The columns the program creates and expects, in their order.
constexpr const char* kColumns[][2] = {
    {"id", "bigint"},          {"position", "bigint"},        {"version", "bigint"},
    {"number", "integer"},     {"name", "text"},              {"address", "text"},
    {"math", "integer"},       {"physics", "integer"},        {"language", "integer"},
    {"certificate", "real"},   {"exam_average", "real"},      {"overall_average", "real"},
};
// The order here is the order in which PutRecord writes and CopyOut parses the fields. A change
// has to be made in all three places and in the temp tables of Save, because binary COPY matches
// fields by place alone.
constexpr const char* kFields = "number, name, address, math, physics, language, certificate, exam_average, overall_average";
constexpr int kBatch = 1000;  // statements sent in a pipeline before their results are read
// Changed rows from this share of the window on go through a temp table and
// one UPDATE ... FROM rather than one UPDATE each.
constexpr int64_t kBulkShare = 10;

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

// Most significant byte first, as PostgreSQL's binary formats want. Put16 of -1 gives FF FF, which
// is the end mark of a binary COPY; other values are the field count that opens a row.
void Put16(std::string& out, int16_t v) {
    const auto u = static_cast<uint16_t>(v);
    out += static_cast<char>(u >> 8);
    out += static_cast<char>(u);
}
void Put32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
}
// High half first, so 1 becomes 00 00 00 00 00 00 00 01.
void Put64(std::string& out, int64_t v) {
    Put32(out, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
    Put32(out, static_cast<uint32_t>(v));
}
// The bytes are read as unsigned: through a signed char a byte such as 0xFF would spread its sign
// over the higher bits of the result.
uint32_t Get32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | u[3];
}
int64_t Get64(const char* p) { return static_cast<int64_t>(uint64_t(Get32(p)) << 32 | Get32(p + 4)); }

// One field of a binary COPY row or a binary parameter.
void PutIntField(std::string& out, int32_t v) { Put32(out, 4), Put32(out, static_cast<uint32_t>(v)); }
// The float's bits are copied, not its value converted, so the number comes back exactly as it
// was. 4.5 has the bits 40900000 and goes out as the length 4 and then 40 90 00 00.
void PutRealField(std::string& out, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    Put32(out, 4), Put32(out, bits);
}
// The length written is that of the UTF-8 text, so the conversion has to come first: four Cyrillic
// letters are 4 bytes in the code page and 8 on the wire.
void PutTextField(std::string& out, std::string_view ansi) {
    const std::string utf8 = AnsiToUtf8(ansi);
    Put32(out, static_cast<uint32_t>(utf8.size()));
    out += utf8;
}
// The nine fields of `r` as COPY fields.
void PutRecord(std::string& out, const R& r) {
    // The caller has already written the row's field count and its leading fields: 11 with two
    // fields before these nine, 10 with one.
    PutIntField(out, r.Int(R::NumberOffset));
    PutTextField(out, r.Text(R::NameOffset, R::NameWidth));
    PutTextField(out, r.Text(R::AddressOffset, R::AddressWidth));
    PutIntField(out, r.Int(R::MathOffset));
    PutIntField(out, r.Int(R::PhysicsOffset));
    PutIntField(out, r.Int(R::LanguageOffset));
    PutRealField(out, r.Real(R::CertificateOffset));
    PutRealField(out, r.Real(R::ExamAverageOffset));
    PutRealField(out, r.Real(R::OverallAverageOffset));
}

constexpr char kCopySignature[] = "PGCOPY\n\377\r\n";  // and its zero byte: 11 bytes
// Signature, 4 bytes of flags and 4 bytes giving the length of a header extension: 19 bytes before
// the extension.
constexpr std::size_t kCopyHeader = 11 + 4 + 4;

std::string CopyHeader() {
    // The explicit length takes in the literal's closing zero, which is part of the signature;
    // built from the pointer alone, the string would stop at 10 bytes.
    std::string h(kCopySignature, 11);
    Put32(h, 0), Put32(h, 0);
    return h;
}

}  // namespace

// Takes the connection string apart and puts it together again with defaults of its own, connects,
// quotes the table's name and sets the session's limits. A constructor that throws gets no
// destructor call, so each way out after connecting closes the connection itself.
Register::Register(const RegisterFile& file, const RegisterLimits& limits) : tableName_(file.table) {
    char* error = nullptr;
    std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(
        PQconninfoParse(file.connection.c_str(), &error), PQconninfoFree);
    if (error) PQfreemem(error);
    if (!options) throw ERegisterError("Строка подключения к реестру не разбирается.");
    // These hold bare pointers into options, bounded and seconds, so all three have to live until
    // PQconnectdbParams has returned.
    std::vector<const char*> keys, values;
    // A server that vanishes from the network, as well as one that does not
    // answer, is given up after a bounded time, unless the string says
    // otherwise (these do nothing on a unix socket).
    const char* bounded[][2] = {{"keepalives_idle", "30"}, {"keepalives_interval", "10"}, {"keepalives_count", "3"},
                                {"tcp_user_timeout", "60000"}};
    bool timeout = false;
    for (const PQconninfoOption* o = options.get(); o->keyword; ++o) {
        // Options the string leaves unset are passed over, and its client_encoding is dropped in
        // favour of the UTF8 added below, on which the text conversions depend.
        if (!o->val || std::strcmp(o->keyword, "client_encoding") == 0) continue;
        timeout |= std::strcmp(o->keyword, "connect_timeout") == 0;
        // A setting the string gives itself strikes out the default of the same name, so that with
        // keepalives_idle=5 in the string 5 is used and not 30.
        for (auto& b : bounded)
            if (b[0] && std::strcmp(o->keyword, b[0]) == 0) b[0] = nullptr;
        keys.push_back(o->keyword), values.push_back(o->val);
    }
    for (const auto& b : bounded)
        if (b[0]) keys.push_back(b[0]), values.push_back(b[1]);
    // The texts travel as UTF-8 and are turned into the program's code page
    // here, so that every byte of a cell, 0x98 too, comes back as it went.
    const std::string seconds = std::to_string(limits.connectSeconds);
    keys.push_back("client_encoding"), values.push_back("UTF8");
    if (!timeout) keys.push_back("connect_timeout"), values.push_back(seconds.c_str());
    // A null keyword is how libpq finds the end of the arrays.
    keys.push_back(nullptr), values.push_back(nullptr);
    conn_ = PQconnectdbParams(keys.data(), values.data(), 0);
    if (PQstatus(conn_) != CONNECTION_OK) {
        // The message belongs to the connection and goes with PQfinish, so it is copied first.
        const std::string text = PQerrorMessage(conn_);
        PQfinish(conn_);
        conn_ = nullptr;
        throw ERegisterError("Не удалось подключиться к реестру: " + text);
    }
    // The quoted name is put into SQL text and is also given to to_regclass, which reads it by the
    // same rules. Quoting keeps capitals, and makes a dot part of the name: a.b becomes \"a.b\",
    // one table and not table b of schema a.
    char* quoted = PQescapeIdentifier(conn_, file.table.c_str(), file.table.size());
    if (!quoted) {
        const std::string text = PQerrorMessage(conn_);
        PQfinish(conn_);
        throw ERegisterError("Имя таблицы реестра не годится: " + text);
    }
    table_ = quoted;
    PQfreemem(quoted);
    cancel_ = PQgetCancel(conn_);
    try {
        // A sort of the whole register in memory; bounded waits for locks
        // and statements.
        settings_ = "SET lock_timeout = " + std::to_string(limits.lockMilliseconds) +
                    "; SET statement_timeout = " + std::to_string(limits.statementMilliseconds) + "; SET work_mem = '256MB'";
        // The text stays in settings_ because SET lasts as long as the session, and Reconnect has
        // to repeat it for a new one.
        Exec(settings_);
    } catch (...) {
        PQfreeCancel(cancel_);
        PQfinish(conn_);
        throw;
    }
}

Register::~Register() {
    PQfreeCancel(cancel_);
    PQfinish(conn_);
}

// Meant to be called while another thread is inside Load or Save, as well as by those two
// themselves. The flag is set before the request goes out, so that when the server's error arrives
// Fail already finds it and throws ECancelled. The lock keeps Reconnect from freeing cancel_ while
// PQcancel uses it.
void Register::Cancel() {
    cancelled_ = true;
    std::lock_guard lock(cancelMutex_);
    char error[256];
    PQcancel(cancel_, error, sizeof error);
}

// Brings the connection back to where a new transaction can begin: out of the pipeline, then out
// of the transaction, or, if either fails, onto a new session. On an idle connection it does
// nothing, so Save's catch may call it again after Fail has.
void Register::Rollback() {
    bool clean = PQstatus(conn_) == CONNECTION_OK;
    if (clean && PQpipelineStatus(conn_) != PQ_PIPELINE_OFF) {
        // The results up to the pipeline's sync, then out of the pipeline.
        for (int nulls = 0; nulls < 2 * kBatch + 4;) {
            // PQgetResult gives a null after each statement's results, so nulls are counted and
            // passed over, not taken for the end. When the sync was read before the failure, as
            // when advance stops between two batches, nothing but nulls comes, and the count, 2004
            // with batches of 1000, ends the loop.
            PGresult* r = PQgetResult(conn_);
            if (!r) {
                if (PQstatus(conn_) != CONNECTION_OK) break;
                ++nulls;
                continue;
            }
            const bool sync = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
            PQclear(r);
            if (sync) break;
        }
        clean = PQexitPipelineMode(conn_) == 1;
    }
    // Covers a transaction the server has marked as failed as well as one still in order; both
    // refuse a new BEGIN's work until ROLLBACK.
    if (clean && PQtransactionStatus(conn_) != PQTRANS_IDLE) {
        Result r(PQexec(conn_, "ROLLBACK"), PQclear);
        clean = PQresultStatus(r.get()) == PGRES_COMMAND_OK;
    }
    // A session left mid-COPY or broken is closed: the server rolls back
    // what it had begun.
    if (!clean) Reconnect();
}

// Opens a new session with the old parameters and restores what belonged to the old one. It
// reports nothing: callers look at PQstatus or let their next statement fail.
void Register::Reconnect() {
    PQreset(conn_);
    // Prepared statements die with their session; a name left here would make Save skip PQprepare
    // and run a statement the new session does not have.
    prepared_.clear();
    {
        std::lock_guard lock(cancelMutex_);
        PQfreeCancel(cancel_);
        // A cancel object names one server session, so the old one would no longer reach the
        // statements run here.
        cancel_ = PQgetCancel(conn_);
    }
    // PQexec and not Exec: a failure in Exec goes through Fail and Rollback and could come back
    // here.
    if (PQstatus(conn_) == CONNECTION_OK) PQclear(PQexec(conn_, settings_.c_str()));
}

// Makes a round trip, because PQstatus alone tells what libpq last noticed and not whether the
// server is still there. Tries one reconnection and throws when that fails too.
void Register::KeepAlive() {
    if (PQstatus(conn_) == CONNECTION_OK) {
        Result r(PQexec(conn_, "SELECT 1"), PQclear);
        if (PQresultStatus(r.get()) == PGRES_TUPLES_OK) return;
    }
    Reconnect();
    if (PQstatus(conn_) != CONNECTION_OK)
        throw ERegisterError(std::string("Не удалось подключиться к реестру: ") + PQerrorMessage(conn_));
}

// Does not return: it throws ECancelled if a cancel was asked for, whatever the server's message,
// and ERegisterError otherwise. A null or empty libpqText means the connection's own message is
// used.
void Register::Fail(const std::string& what, const char* libpqText) {
    // Copied before Rollback, whose libpq calls overwrite the connection's message.
    const std::string text = libpqText && *libpqText ? libpqText : PQerrorMessage(conn_);
    Rollback();
    if (cancelled_) throw ECancelled();
    throw ERegisterError(what + ": " + text);
}

// For statements whose rows nobody needs. COPY cannot go through here, since its opening status
// counts as a failure. Given several statements in one string, as settings_ is, PQexec stops at
// the first that fails and returns its error.
void Register::Exec(const std::string& sql) {
    Result r(PQexec(conn_, sql.c_str()), PQclear);
    const auto status = PQresultStatus(r.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail("Ошибка реестра", PQresultErrorMessage(r.get()));
}

// Compares names, types, order and NOT NULL with kColumns, and throws with both lists when they
// differ. The order matters as much as the names: dropped columns are left out, but a column added
// or moved is refused.
void Register::CheckColumns() {
    const char* params[] = {table_.c_str()};
    Result r(PQexecParams(conn_,
                          "SELECT a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull FROM pg_attribute a "
                          "WHERE a.attrelid = to_regclass($1::text) AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
                          1, nullptr, params, nullptr, nullptr, 0),
             PQclear);
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) Fail("Не удалось прочитать столбцы таблицы реестра", PQresultErrorMessage(r.get()));
    std::string expected, found;
    // The count is compared first, and the loop below reads kColumns[i] only while same holds, so
    // a table with more columns than expected does not run past the array's end.
    bool same = PQntuples(r.get()) == int(std::size(kColumns));
    for (std::size_t i = 0; i < std::size(kColumns); ++i)
        expected += (i ? ", " : "") + std::string(kColumns[i][0]) + " " + kColumns[i][1];
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        const std::string name = PQgetvalue(r.get(), i, 0), type = PQgetvalue(r.get(), i, 1);
        found += (i ? ", " : "") + name + " " + type;
        if (same && (name != kColumns[i][0] || type != kColumns[i][1] || *PQgetvalue(r.get(), i, 2) != 't')) same = false;
    }
    if (!same)
        throw ERegisterError("Таблица реестра «" + tableName_ + "» устроена не так, как её ведёт программа: ожидаются "
                             "столбцы (NOT NULL) " + expected + ", а в ней " + found + ". Реестр не открыт.");
}

// to_regclass gives NULL for a table that is not there, where naming it directly would be an error
// and would spoil the transaction Save has open. A table that is there but built differently
// throws, so true also means its columns have been checked.
bool Register::Exists() {
    const char* params[] = {table_.c_str()};
    Result r(PQexecParams(conn_, "SELECT to_regclass($1::text) IS NOT NULL", 1, nullptr, params, nullptr, nullptr, 0),
             PQclear);
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) Fail("Ошибка реестра", PQresultErrorMessage(r.get()));
    if (*PQgetvalue(r.get(), 0, 0) != 't') return false;
    CheckColumns();
    return true;
}

Register::Estimate Register::LoadEstimate() {
    if (!Exists()) return {};
    Result r(PQexec(conn_, ("SELECT count(*) FROM " + table_).c_str()), PQclear);
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) Fail("Ошибка реестра", PQresultErrorMessage(r.get()));
    // An exact count, which costs a scan. The memory is one RegisterRow and one Known per row, the
    // two arrays Load fills; texts in a record have fixed widths, so the estimate needs no look at
    // the contents.
    const int64_t rows = std::stoll(PQgetvalue(r.get(), 0, 0));
    return {rows, rows * int64_t(sizeof(RegisterRow) + sizeof(Known))};
}

// Asks the table's id sequence for a number that changes with each Save. pg_sequence_last_value
// only looks, nextval also moves the sequence on. `function` is pasted into the SQL, so it has to
// be a fixed name. A sequence not yet used gives NULL, returned as 0, which differs from the -1
// that stands for no mark.
int64_t Register::SaveMark(const char* function) {
    const char* params[] = {table_.c_str()};
    Result r(PQexecParams(conn_, (std::string("SELECT ") + function + "(pg_get_serial_sequence($1::text, 'id'))").c_str(), 1,
                          nullptr, params, nullptr, nullptr, 0),
             PQclear);
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) Fail("Ошибка реестра", PQresultErrorMessage(r.get()));
    return PQgetisnull(r.get(), 0, 0) ? 0 : std::stoll(PQgetvalue(r.get(), 0, 0));
}

namespace {

template <class Known>
void SortById(std::vector<Known>& known) {
    const auto byId = [](const auto& a, const auto& b) { return a.id < b.id; };
    // Rows read in position order are often in id order already, and then one pass replaces the
    // sort.
    if (!std::is_sorted(known.begin(), known.end(), byId)) std::sort(known.begin(), known.end(), byId);
}

}  // namespace

// Reads the whole table under a lock and remembers what it saw for the next Save. No table gives
// an empty result and no mark.
std::vector<RegisterRow> Register::Load(const RegisterProgress& progress) {
    cancelled_ = false;
    if (PQstatus(conn_) != CONNECTION_OK) Reconnect();
    // Cleared before anything can fail: after a Load that throws, mark_ stays -1 and Save does not
    // take its short way on outdated rows.
    known_.clear();
    mark_ = -1;
    if (!Exists()) return {};
    int64_t total = 0;
    {
        const char* params[] = {table_.c_str()};
        Result r(PQexecParams(conn_, "SELECT reltuples::int8 FROM pg_class WHERE oid = to_regclass($1::text)", 1, nullptr,
                              params, nullptr, nullptr, 0),
                 PQclear);
        // The planner's row count, used for the progress and for reserving memory. It may be off,
        // and is -1 for a table not yet analyzed, hence the floor of 0. A failure here is passed
        // over, since the total is no more than a hint.
        if (PQresultStatus(r.get()) == PGRES_TUPLES_OK && PQntuples(r.get()) == 1)
            total = std::max<int64_t>(0, std::stoll(PQgetvalue(r.get(), 0, 0)));
    }
    // No Save between the mark and the rows.
    Exec("BEGIN");
    // SHARE mode lets other Loads read alongside and holds off writers until the commit, so the
    // mark and the rows describe the same state.
    Exec("LOCK TABLE " + table_ + " IN SHARE MODE");
    const int64_t mark = SaveMark("pg_sequence_last_value");
    std::vector<Known> known;
    auto rows = CopyOut(progress, total, known);
    Exec("COMMIT");
    SortById(known);
    // Set after the commit, both together, because Save trusts known_ only as far as mark_ vouches
    // for it.
    known_ = std::move(known);
    mark_ = mark;
    return rows;
}

// Reads the table in window order, by position and by id where positions tie, and fills `known`
// alongside the rows, index for index. Load calls it, and Save when it cannot work out the new
// state itself. Once COPY has begun the stream has to be read to its end before anything is
// thrown, so a bad row or a stop sets a flag and the loop goes on without parsing.
std::vector<RegisterRow> Register::CopyOut(const RegisterProgress& progress, int64_t total, std::vector<Known>& known) {
    const std::string sql = "COPY (SELECT id, version, position, " + std::string(kFields) + " FROM " + table_ +
                            " ORDER BY position, id) TO STDOUT (FORMAT binary)";
    {
        Result r(PQexec(conn_, sql.c_str()), PQclear);
        if (PQresultStatus(r.get()) != PGRES_COPY_OUT) Fail("Не удалось прочитать реестр", PQresultErrorMessage(r.get()));
    }
    std::vector<RegisterRow> rows;
    rows.reserve(static_cast<std::size_t>(total));
    known.clear();
    known.reserve(static_cast<std::size_t>(total));
    bool header = false, stopped = false;
    std::string bad;
    for (;;) {
        char* buffer = nullptr;
        // Blocks until a whole row is there and gives one message at a time; the buffer is libpq's
        // and is freed by owner on each continue below.
        const int length = PQgetCopyData(conn_, &buffer, 0);
        if (length < 0) break;  // -1: done, -2: failed; the result below tells
        std::unique_ptr<char, decltype(&PQfreemem)> owner(buffer, PQfreemem);
        if (stopped || !bad.empty()) continue;  // the rest is drained after PQcancel
        const char* p = buffer;
        const char* end = buffer + length;
        if (!header) {
            if (length < int(kCopyHeader) || std::memcmp(p, kCopySignature, 11) != 0) {
                bad = "заголовок COPY";
                continue;
            }
            // The extension's length stands at byte 15, after the 11 of the signature and the 4 of
            // flags. With none, the first row begins at byte 19, possibly in the same message.
            p += kCopyHeader + Get32(p + 15);
            header = true;
            if (p >= end) continue;
        }
        if (end - p == 2 && p[0] == char(0xFF) && p[1] == char(0xFF)) continue;  // the trailer
        // id, version, then the nine fields, each with its length.
        auto field = [&](uint32_t want) -> const char* {
            if (end - p < 4) return nullptr;
            const uint32_t n = Get32(p);
            if (n == 0xFFFFFFFF || (want && n != want) || uint32_t(end - p - 4) < n) return nullptr;
            const char* data = p + 4;
            p += 4 + n;
            return data;
        };
        auto text = [&](std::size_t offset, std::size_t width, R& r) {
            // Taken before field moves p: afterwards p stands at the text's end, and p - start is
            // its length. A text that does not convert to the code page or does not fit the
            // record's field makes the row bad.
            const char* start = p + 4;
            if (!field(0)) return false;
            const auto ansi = Utf8ToAnsi(std::string_view(start, static_cast<std::size_t>(p - start)));
            return ansi && r.SetText(offset, width, *ansi);
        };
        RegisterRow row;
        R& r = row.record;
        const char* f;
        int64_t position = 0;
        // Twelve fields: id, version, position and the nine of the record, the count coming as 00
        // 0C.
        bool ok = end - p >= 2 && (uint32_t(uint8_t(p[0])) << 8 | uint8_t(p[1])) == 12;
        p += 2;
        // The comma expressions let an assignment stand inside the chain, and && stops at the
        // first bad field, so Get32 and Get64 are not given a null pointer.
        ok = ok && (f = field(8)) && (row.id = Get64(f), true) && (f = field(8)) && (row.version = Get64(f), true) &&
             (f = field(8)) && (position = Get64(f), true) &&
             (f = field(4)) && (r.SetInt(R::NumberOffset, int32_t(Get32(f))), true) &&
             text(R::NameOffset, R::NameWidth, r) && text(R::AddressOffset, R::AddressWidth, r);
        for (std::size_t offset : {R::MathOffset, R::PhysicsOffset, R::LanguageOffset})
            ok = ok && (f = field(4)) && (r.SetInt(offset, int32_t(Get32(f))), true);
        for (std::size_t offset : {R::CertificateOffset, R::ExamAverageOffset, R::OverallAverageOffset}) {
            ok = ok && (f = field(4));
            if (ok) {
                const uint32_t bits = Get32(f);
                float v;
                std::memcpy(&v, &bits, 4);
                r.SetReal(offset, v);
            }
        }
        if (!ok) {
            bad = "строка " + std::to_string(rows.size() + 1);
            // Asks the server to stop, so that the rest of a large table need not be sent; what is
            // already on its way is still drained.
            Cancel();
            continue;
        }
        rows.push_back(row);
        known.push_back({row.id, row.version, position});
        // Progress is told once in 65536 rows: a million rows make 15 calls, and the one after the
        // loop gives the final count. A Cancel from outside is noticed at the next row.
        if (cancelled_ || (progress && rows.size() % 65536 == 0 && !progress(int64_t(rows.size()), total))) {
            stopped = true;
            Cancel();
        }
    }
    // The COPY's own outcome. The results after it are read up to the null, without which libpq
    // would not take the next command.
    Result r(PQgetResult(conn_), PQclear);
    while (PGresult* more = PQgetResult(conn_)) PQclear(more);
    if (!bad.empty()) {
        // This cancel was the function's own, not the user's. Left set, the flag would make a
        // later failure, in LoadEstimate for one, come out as ECancelled.
        cancelled_ = false;
        Rollback();
        throw ERegisterError("В реестре есть строка, которая не помещается в запись программы (" + bad +
                             "): имя длиннее 19 знаков, адрес длиннее 31 или знак вне кодовой страницы Windows-1251. "
                             "Реестр не открыт.");
    }
    if (stopped) {
        Rollback();
        throw ECancelled();
    }
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) Fail("Не удалось прочитать реестр", PQresultErrorMessage(r.get()));
    // The total was an estimate, so the end is reported with the true count on both sides.
    if (progress) progress(int64_t(rows.size()), int64_t(rows.size()));
    return rows;
}

namespace {

// Binary parameters of one pipelined statement: id, version, then (for an
// update) the nine fields.
struct Params {
    // Values lie one after another in bytes, and starts holds offsets instead of pointers because
    // bytes may move as it grows. Finish turns them into pointers, so it comes after the last Add.
    // There is room for 11 parameters, what the update needs; Add does not check.
    std::string bytes;
    std::vector<std::size_t> starts;
    const char* values[11];
    int lengths[11];
    int formats[11];
    void Add(std::string_view data, bool binary) {
        const std::size_t i = starts.size();
        starts.push_back(bytes.size());
        bytes += data;
        lengths[i] = int(data.size());
        formats[i] = binary ? 1 : 0;
    }
    void Finish() {
        bytes += '\0';  // the text parameters are read up to a zero byte
        for (std::size_t i = 0; i < starts.size(); ++i) values[i] = bytes.data() + starts[i];
    }
};

std::string Be(int64_t v) {
    std::string s;
    Put64(s, v);
    return s;
}
// The argument's type chooses the width, 8 bytes or 4, which has to match the int8, int4 or float4
// cast in the SQL. That is why callers cast 32-bit values to uint32_t.
std::string Be(uint32_t v) {
    std::string s;
    Put32(s, v);
    return s;
}

}  // namespace

RegisterSaveResult Register::Save(std::span<const RegisterRow> rows, const std::vector<RegisterRow>& deleted,
                                  const RegisterProgress& progress, bool reordered) {
    // Writes the window's rows and deletions in one transaction, in this order: deletions, changed
    // rows, new rows, then places. A table that is not there is created and filled at once. Rows
    // whose version no longer matches are left as they are and come back as conflicts. `reordered`
    // says whether the window's order is to be imposed when others have saved meanwhile. The
    // members known_ and mark_ change only after the commit.
    cancelled_ = false;
    if (PQstatus(conn_) != CONNECTION_OK) Reconnect();
    const int64_t work = int64_t(rows.size() + deleted.size());
    int64_t done = 0;
    auto advance = [&](int64_t n) {
        // Some rows are counted more than once, for their contents and again for their place, so
        // done can pass work and is cut to it. With 100 rows, 10 changed and all placed anew, it
        // reaches 110 and 100 is reported.
        done += n;
        if (progress && !progress(std::min(done, work), work)) Cancel();
        // A cancel that reaches the server between two statements stops nothing there, so the flag
        // is looked at here too. The empty texts do not matter, as Fail throws ECancelled.
        if (cancelled_) Fail("", "");
    };
    // Sends `count` rows as one binary COPY; eachRow appends row i to the buffer, or nothing to
    // leave it out. With a count of 0 the header and the end mark still go out, which is a valid
    // empty COPY.
    auto copyIn = [&](const std::string& sql, auto&& eachRow, std::size_t count) {
        {
            Result r(PQexec(conn_, sql.c_str()), PQclear);
            if (PQresultStatus(r.get()) != PGRES_COPY_IN) Fail("Не удалось записать реестр", PQresultErrorMessage(r.get()));
        }
        std::string buffer = CopyHeader();
        bool sent = true;
        for (std::size_t i = 0; i < count && sent; ++i) {
            eachRow(buffer, i);
            // Sent in pieces of about 256 KB, so that memory does not grow with the table. The
            // last row empties the buffer whatever its size, and the header goes out with the
            // first piece.
            if (buffer.size() >= (1 << 18) || i + 1 == count) {
                sent = PQputCopyData(conn_, buffer.data(), int(buffer.size())) == 1;
                buffer.clear();
                if (sent && progress && !progress(std::min(done + int64_t(i), work), work)) Cancel();
                if (cancelled_) sent = false;
            }
        }
        Put16(buffer, -1);
        if (sent) sent = PQputCopyData(conn_, buffer.data(), int(buffer.size())) == 1;
        // An error text in place of null makes the server fail the COPY, so rows sent before a
        // cancel do not count; the result then leads to Fail.
        PQputCopyEnd(conn_, sent ? nullptr : "отменено");
        Result r(PQgetResult(conn_), PQclear);
        while (PGresult* more = PQgetResult(conn_)) PQclear(more);
        if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) Fail("Не удалось записать реестр", PQresultErrorMessage(r.get()));
        done += int64_t(count);
    };
    // One statement per item in a pipeline; `written` tells which of them
    // wrote a row. Each statement is prepared once for the session:
    // planning one statement per row would take longer than running it.
    auto pipeline = [&](const char* name, const std::string& sql, std::size_t count, auto&& paramsOf,
                        std::vector<bool>& written) {
        written.assign(count, false);
        if (count == 0) return;
        // Looked up by name alone, so one name has to stand for one SQL text during the object's
        // life. It does, since the table's name does not change.
        if (!prepared_.count(name)) {
            Result r(PQprepare(conn_, name, sql.c_str(), 0, nullptr), PQclear);
            if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) Fail("Ошибка реестра", PQresultErrorMessage(r.get()));
            prepared_.insert(name);
        }
        std::string failure;
        // The blocking calls, PQexec and PQprepare, are refused inside a pipeline, which is why
        // the statement is prepared before this.
        if (PQenterPipelineMode(conn_) != 1) Fail("Ошибка реестра", nullptr);
        for (std::size_t first = 0; first < count && failure.empty(); first += kBatch) {
            const std::size_t last = std::min(count, first + kBatch);
            // Results are read after each batch: with an unlimited number of statements sent
            // unread, client and server could each end up waiting for the other to read.
            for (std::size_t i = first; i < last; ++i) {
                Params p;
                paramsOf(p, i);
                p.Finish();
                if (PQsendQueryPrepared(conn_, name, int(p.starts.size()), p.values, p.lengths, p.formats, 0) != 1) {
                    failure = PQerrorMessage(conn_);
                    break;
                }
            }
            // The sync makes the server send what it has and marks where an error stops having
            // effect. It commits nothing here, because Save has opened the transaction with BEGIN.
            if (PQpipelineSync(conn_) != 1 && failure.empty()) failure = PQerrorMessage(conn_);
            for (std::size_t i = first; i < last && failure.empty(); ++i) {
                // Results come in the order of sending, so the i-th belongs to item i.
                Result r(PQgetResult(conn_), PQclear);
                if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
                    failure = r ? PQresultErrorMessage(r.get()) : PQerrorMessage(conn_);
                    break;
                }
                // The id is the primary key, so the count is 1 or 0; 0 means the row is gone or
                // its version has moved on.
                written[i] = std::strcmp(PQcmdTuples(r.get()), "1") == 0;
                PQclear(PQgetResult(conn_));  // the NULL after each statement's result
            }
            if (failure.empty()) {
                Result sync(PQgetResult(conn_), PQclear);
                if (PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC) failure = PQerrorMessage(conn_);
            }
            if (failure.empty()) advance(int64_t(last - first));
        }
        // Thrown while still in the pipeline; Rollback reads up to the sync and leaves it.
        if (!failure.empty()) Fail("Не удалось записать реестр", failure.c_str());
        PQexitPipelineMode(conn_);
    };

    RegisterSaveResult result;
    std::vector<RegisterConflict> conflicts;
    bool known = false;  // the new state without reading it back
    std::vector<Known> newKnown;
    int64_t newMark = -1;
    try {
    // READ COMMITTED gives each statement a fresh view. Under a stricter level the view would date
    // from the check for the table, before the lock was granted, and a Save that had just finished
    // would not be seen.
    Exec("BEGIN ISOLATION LEVEL READ COMMITTED");
    const bool existed = Exists();
    if (!existed) {
        // The two CHECKs are the record's limits, 19 characters of name and 31 of address, so that
        // CopyOut can read back what others insert.
        Exec("CREATE TABLE " + table_ +
             " (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, position bigint NOT NULL, version bigint NOT NULL, "
             "number integer NOT NULL, name text NOT NULL CHECK (char_length(name) < 20), "
             "address text NOT NULL CHECK (char_length(address) < 32), math integer NOT NULL, physics integer NOT NULL, "
             "language integer NOT NULL, certificate real NOT NULL, exam_average real NOT NULL, "
             "overall_average real NOT NULL)");
        // Nobody else sees the table before the commit: every row goes
        // straight in, in the window's order. Rows read from the register
        // that was here are gone from it.
        copyIn("COPY " + table_ + " (position, version, " + kFields + ") FROM STDIN (FORMAT binary)",
               [&](std::string& out, std::size_t i) {
                   // Position, version and the nine fields; the id is left to the identity column.
                   // Places run from 1 in the window's order, and a new row starts at version 1.
                   Put16(out, 11);
                   Put32(out, 8), Put64(out, int64_t(i) + 1);
                   Put32(out, 8), Put64(out, 1);
                   PutRecord(out, rows[i].record);
               },
               rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].id != 0 && rows[i].changed) conflicts.push_back({rows[i].id, int(i), true, 0, {}});
        for (const RegisterRow& d : deleted) conflicts.push_back({d.id, -1, true, 0, {}});
        // The table's own new sequence gave the ids in the order of the
        // rows; when they are one run, the new state is known without
        // reading it back.
        Result r(PQexec(conn_, ("SELECT min(id), max(id) FROM " + table_).c_str()), PQclear);
        if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) Fail("Не удалось записать реестр", PQresultErrorMessage(r.get()));
        // For 3 rows with ids 1 to 3, 3 - 1 + 1 is 3, so row i has id 1 + i. The test for no rows
        // comes first because min and max are then NULL, read as an empty text that stoll would
        // throw on.
        if (!rows.empty() && std::stoll(PQgetvalue(r.get(), 0, 1)) - std::stoll(PQgetvalue(r.get(), 0, 0)) + 1 == int64_t(rows.size())) {
            const int64_t first = std::stoll(PQgetvalue(r.get(), 0, 0));
            result.state.resize(rows.size());
            for (std::size_t i = 0; i < rows.size(); ++i) {
                result.state[i] = {first + int64_t(i), 1, rows[i].record, false};
                newKnown.push_back({first + int64_t(i), 1, int64_t(i) + 1});
            }
            known = true;
        }
    } else {
        // One Save at a time: others' Saves wait (within the lock's bounded
        // wait), their Loads do not.
        Exec("LOCK TABLE " + table_ + " IN SHARE ROW EXCLUSIVE MODE");
        // When nobody has saved since this connection's last Load or Save,
        // the window's rows are all the register holds, and only the rows
        // out of order need a new place: a place after the one before,
        // kept where the row's own already is.
        bool fast = mark_ >= 0 && SaveMark("pg_sequence_last_value") == mark_;
        // Filled on the short way only; elsewhere the places come from the window's index or from
        // the highest position in the table.
        std::vector<int64_t> place(rows.size());
        std::vector<std::size_t> moved;
        if (fast) {
            // The window's rows mostly come in the order of their ids: the
            // row after the last one found is tried before a search.
            std::size_t hint = 0;
            auto found = [&](const RegisterRow& row) -> const Known* {
                // known_ is sorted by id, which lower_bound relies on. A different version counts
                // as not found and ends the short way, even though the id is there.
                auto k = hint < known_.size() && known_[hint].id == row.id
                             ? known_.begin() + std::ptrdiff_t(hint)
                             : std::lower_bound(known_.begin(), known_.end(), row.id,
                                                [](const Known& a, int64_t id) { return a.id < id; });
                hint = std::size_t(k - known_.begin()) + 1;
                return k != known_.end() && k->id == row.id && k->version == row.version ? &*k : nullptr;
            };
            std::size_t seen = 0;
            // seen counts the known rows accounted for, whether deleted or still in the window.
            for (const RegisterRow& d : deleted) fast = fast && found(d) && ++seen;
            // Places must rise strictly. With rows at 1, 2, 3, 4 now shown as 1, 3, 2, 4, the
            // first two keep 1 and 3, the third gets 4 and the last 5, so two rows are moved. A
            // new row takes the next number, which may push the rows after it along.
            int64_t previous = 0;
            for (std::size_t i = 0; i < rows.size() && fast; ++i) {
                if (rows[i].id == 0) {
                    place[i] = ++previous;
                    continue;
                }
                const Known* k = found(rows[i]);
                fast = k != nullptr;
                if (!fast) break;
                ++seen;
                if (k->position > previous) place[i] = previous = k->position;
                else place[i] = ++previous, moved.push_back(i);
            }
            // Each known row must be in the window or deleted, or the places worked out would
            // overlook it. Past 1000 moved rows, or a tenth of the window if that is more, moving
            // them one by one is given up for the general way.
            fast = fast && seen == known_.size() && moved.size() <= std::max<std::size_t>(1000, rows.size() / kBulkShare);
        }
        std::vector<bool> written;
        // The version in the condition spares a row someone else has changed since it was read; it
        // becomes a conflict with no window row, index -1.
        pipeline("kvorlin_delete", "DELETE FROM " + table_ + " WHERE id = $1::int8 AND version = $2::int8", deleted.size(),
                 [&](Params& p, std::size_t i) { p.Add(Be(deleted[i].id), true), p.Add(Be(deleted[i].version), true); },
                 written);
        for (std::size_t i = 0; i < deleted.size(); ++i)
            if (!written[i]) conflicts.push_back({deleted[i].id, -1, false, 0, {}});

        std::vector<std::size_t> changed;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].id != 0 && rows[i].changed) changed.push_back(i);
        // In a window of 20000 rows, 2000 changed ones go through the temp table and 1999 go one
        // by one; below 1000 they go one by one whatever the window's size.
        if (changed.size() >= 1000 && int64_t(changed.size()) * kBulkShare >= int64_t(rows.size())) {
            // ON COMMIT DROP frees the name for the next Save in this session; a rollback removes
            // the table as well.
            Exec("CREATE TEMP TABLE kvorlin_changed (id bigint, version bigint, number integer, name text, address text, "
                 "math integer, physics integer, language integer, certificate real, exam_average real, "
                 "overall_average real) ON COMMIT DROP");
            copyIn("COPY kvorlin_changed FROM STDIN (FORMAT binary)",
                   [&](std::string& out, std::size_t k) {
                       const RegisterRow& row = rows[changed[k]];
                       Put16(out, 11);
                       Put32(out, 8), Put64(out, row.id);
                       Put32(out, 8), Put64(out, row.version);
                       PutRecord(out, row.record);
                   },
                   changed.size());
            Result r(PQexec(conn_, ("UPDATE " + table_ +
                                    " t SET number = c.number, name = c.name, address = c.address, math = c.math, "
                                    "physics = c.physics, language = c.language, certificate = c.certificate, "
                                    "exam_average = c.exam_average, overall_average = c.overall_average, "
                                    "version = t.version + 1 FROM kvorlin_changed c WHERE t.id = c.id AND t.version = "
                                    "c.version RETURNING t.id")
                                       .c_str()),
                     PQclear);
            if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) Fail("Не удалось записать реестр", PQresultErrorMessage(r.get()));
            // Holds the ids that were updated; a changed row not among them had another version or
            // was gone. Within this block the name hides the progress counter.
            std::unordered_map<int64_t, bool> done;
            done.reserve(std::size_t(PQntuples(r.get())));
            for (int k = 0; k < PQntuples(r.get()); ++k) done[std::stoll(PQgetvalue(r.get(), k, 0))] = true;
            written.assign(changed.size(), false);
            for (std::size_t k = 0; k < changed.size(); ++k) written[k] = done.count(rows[changed[k]].id) != 0;
        } else {
            pipeline("kvorlin_update", "UPDATE " + table_ +
                         " SET number = $3::int4, name = $4::text, address = $5::text, math = $6::int4, "
                         "physics = $7::int4, language = $8::int4, certificate = $9::float4, exam_average = $10::float4, "
                         "overall_average = $11::float4, version = version + 1 WHERE id = $1::int8 AND version = $2::int8",
                     changed.size(),
                     [&](Params& p, std::size_t k) {
                         const RegisterRow& row = rows[changed[k]];
                         const R& r = row.record;
                         // Added in the order of $1 to $11: the server knows the parameters by
                         // number alone.
                         p.Add(Be(row.id), true), p.Add(Be(row.version), true);
                         p.Add(Be(uint32_t(r.Int(R::NumberOffset))), true);
                         p.Add(AnsiToUtf8(r.Text(R::NameOffset, R::NameWidth)), true);
                         p.Add(AnsiToUtf8(r.Text(R::AddressOffset, R::AddressWidth)), true);
                         for (std::size_t offset : {R::MathOffset, R::PhysicsOffset, R::LanguageOffset})
                             p.Add(Be(uint32_t(r.Int(offset))), true);
                         for (std::size_t offset : {R::CertificateOffset, R::ExamAverageOffset, R::OverallAverageOffset}) {
                             uint32_t bits;
                             const float v = r.Real(offset);
                             std::memcpy(&bits, &v, 4);
                             p.Add(Be(bits), true);
                         }
                     },
                     written);
        }
        for (std::size_t k = 0; k < changed.size(); ++k)
            if (!written[k]) conflicts.push_back({rows[changed[k]].id, int(changed[k]), false, 0, {}});

        // A conflict means the register holds something the window does not, so neither the places
        // nor the versions worked out from the window can be relied on.
        fast = fast && conflicts.empty();
        if (fast)
            pipeline("kvorlin_place", "UPDATE " + table_ + " SET position = $2::int8 WHERE id = $1::int8", moved.size(),
                     [&](Params& p, std::size_t k) { p.Add(Be(rows[moved[k]].id), true), p.Add(Be(place[moved[k]]), true); },
                     written);
        // Otherwise the window's order: the rows it read and the rows it
        // adds, each with its place; then the rows only others have, after
        // them in the order they had.
        // A window that kept the order it read leaves every row where it is,
        // a Ranking saved by another clerk meanwhile too; its new rows go last.
        const bool placeAll = !fast && reordered;
        // Read after the deletions and under the lock, so nobody can take the places that follow
        // it before the commit.
        int64_t after = 0;
        if (!fast && !reordered) {
            Result r(PQexec(conn_, ("SELECT coalesce(max(position), 0) FROM " + table_).c_str()), PQclear);
            if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) Fail("Не удалось записать реестр", PQresultErrorMessage(r.get()));
            after = std::stoll(PQgetvalue(r.get(), 0, 0));
        }
        // Made before the new rows go in, because their INSERT also writes their ids and places
        // into it.
        if (placeAll) Exec("CREATE TEMP TABLE kvorlin_order (id bigint, ord bigint) ON COMMIT DROP");
        std::vector<std::size_t> added;
        std::unordered_map<int64_t, int64_t> addedIds;  // place -> id
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].id == 0) added.push_back(i);
        // The place the k-th added row is given.
        const auto ordOf = [&](std::size_t k) {
            // With the highest position 40 and no reordering, the third new row, k = 2, gets 43.
            // In each of the three cases the numbers differ from row to row, which lets addedIds
            // find a row by its place.
            return fast ? place[added[k]] : placeAll ? int64_t(added[k]) + 1 : after + int64_t(k) + 1;
        };
        if (!added.empty()) {
            Exec("CREATE TEMP TABLE kvorlin_added (ord bigint, number integer, name text, address text, math integer, "
                 "physics integer, language integer, certificate real, exam_average real, overall_average real) "
                 "ON COMMIT DROP");
            copyIn("COPY kvorlin_added FROM STDIN (FORMAT binary)",
                   [&](std::string& out, std::size_t k) {
                       Put16(out, 10);
                       Put32(out, 8), Put64(out, ordOf(k));
                       PutRecord(out, rows[added[k]].record);
                   },
                   added.size());
            // The ids are made by the INSERT, and the position returned with each tells which
            // window row it belongs to. ORDER BY hands the ids out in the order of the places.
            const std::string insert = "INSERT INTO " + table_ + " (position, version, " + kFields + ") SELECT ord, 1, " +
                                       kFields + " FROM kvorlin_added ORDER BY ord RETURNING position, id";
            Result r(PQexec(conn_, (placeAll ? "WITH added AS (" + insert +
                                                   "), placed AS (INSERT INTO kvorlin_order SELECT id, position FROM added) "
                                                   "SELECT position, id FROM added"
                                             : insert)
                                       .c_str()),
                     PQclear);
            if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) Fail("Не удалось записать реестр", PQresultErrorMessage(r.get()));
            addedIds.reserve(added.size());
            for (int k = 0; k < PQntuples(r.get()); ++k)
                addedIds[std::stoll(PQgetvalue(r.get(), k, 0))] = std::stoll(PQgetvalue(r.get(), k, 1));
        }
        result.ids.resize(rows.size());
        // k counts the new rows in the order `added` was filled. A place without an id makes at()
        // throw, and the catch below rolls everything back.
        for (std::size_t i = 0, k = 0; i < rows.size(); ++i)
            result.ids[i] = rows[i].id ? rows[i].id : addedIds.at(ordOf(k++));
        if (fast) {
            result.state.resize(rows.size());
            newKnown.reserve(rows.size());
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const RegisterRow& row = rows[i];
                const int64_t id = result.ids[i];
                // Repeats what the statements wrote, so nothing need be read back: a new row has
                // 1, a changed row at version 4 now has 5, an untouched one keeps its own.
                const int64_t version = row.id == 0 ? 1 : row.version + (row.changed ? 1 : 0);
                result.state[i] = {id, version, row.record, false};
                newKnown.push_back({id, version, place[i]});
            }
            known = true;
        } else if (placeAll) {
        copyIn("COPY kvorlin_order FROM STDIN (FORMAT binary)",
               [&](std::string& out, std::size_t i) {
                   // New rows are in the table already, from their INSERT, but still take up their
                   // number: for old, new, old this writes 1 and 3, and 2 is the new row's.
                   if (rows[i].id == 0) return;
                   Put16(out, 2);
                   Put32(out, 8), Put64(out, rows[i].id);
                   Put32(out, 8), Put64(out, int64_t(i) + 1);
               },
               rows.size());
        // Without statistics on the fresh temp table the planner would have to guess its size for
        // the joins below; autovacuum does not visit temp tables.
        Exec("ANALYZE kvorlin_order");
        const std::string count = std::to_string(rows.size());
        // Rows not in the window are numbered after its last: with 3 window rows and two others,
        // those get 4 and 5 in their former order. The last condition leaves rows already in place
        // unwritten.
        Exec("UPDATE " + table_ + " t SET position = w.ord FROM (SELECT id, ord FROM kvorlin_order UNION ALL SELECT id, " +
             count + " + row_number() OVER (ORDER BY position, id) FROM " + table_ +
             " r WHERE NOT EXISTS (SELECT FROM kvorlin_order o WHERE o.id = r.id)) w "
             "WHERE t.id = w.id AND t.position <> w.ord");
        }
    }

    // Moves the sequence on even if no row was added, so a Save that only changed or deleted rows
    // shows in other programs' marks too. Sequences do not roll back: should the commit fail, the
    // other programs' next Save merely takes the longer way.
    newMark = SaveMark("nextval");
    // Read inside the transaction and under its lock, so the state is what this Save leaves, with
    // the rows of others included.
    if (!known) result.state = CopyOut({}, int64_t(rows.size()), newKnown);
    // A new table holds the window's rows alone, in its order.
    if (!existed) {
        result.ids.resize(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) result.ids[i] = result.state[i].id;
    }
    Exec("COMMIT");
    } catch (...) {
        // Failures through Fail have rolled back already; this is for the other exceptions, such
        // as a wrong set of columns or a lack of memory.
        Rollback();
        throw;
    }
    // newKnown was filled in window order, while the search in the next Save needs it by id.
    SortById(newKnown);
    known_ = std::move(newKnown);
    mark_ = newMark;
    if (!conflicts.empty()) {
        std::unordered_map<int64_t, std::size_t> at;
        at.reserve(result.state.size());
        for (std::size_t i = 0; i < result.state.size(); ++i) at[result.state[i].id] = i;
        for (RegisterConflict& c : conflicts) {
            const auto found = at.find(c.id);
            c.goneFromRegister = found == at.end();
            if (!c.goneFromRegister) c.version = result.state[found->second].version, c.record = result.state[found->second].record;
        }
    }
    result.conflicts = std::move(conflicts);
    return result;
}
