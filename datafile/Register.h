#pragma once
// A register: the applicant table kept in one table of a PostgreSQL
// database, which several clerks' windows open and save. Each row there has
// a server-assigned id, a position (the row order) and a version that every
// write of the row raises, so that a Save never overwrites a row another
// clerk wrote since this window read it. Everything here is in records; the
// window maps them to its rows.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <mutex>
#include <set>
#include <span>
#include <vector>

#include "ApplicantRecord.h"
#include "RegisterFile.h"

typedef struct pg_conn PGconn;
typedef struct pg_cancel PGcancel;

struct RegisterRow {
    int64_t id = 0;  // 0: added in this window, not in the register yet
    int64_t version = 0;
    ApplicantRecord record;
    bool changed = false;  // for Save: changed in this window since it was read
};

// A row this window changed or deleted that another clerk changed or deleted
// since it was read; Save did not write it.
struct RegisterConflict {
    int64_t id = 0;
    int windowRow = -1;  // index in the rows given to Save; -1 for a row deleted here
    bool goneFromRegister = false;
    int64_t version = 0;  // the register's, unless gone
    ApplicantRecord record;  // the register's, unless gone
};

struct RegisterSaveResult {
    std::vector<RegisterConflict> conflicts;
    std::vector<RegisterRow> state;  // the whole register after the Save, in position order
    std::vector<int64_t> ids;  // each row given to Save: its id now (a row added, the id it was given)
};

// Told how many of `total` rows are done now and then (total 0 when not
// known); false cancels.
using RegisterProgress = std::function<bool(int64_t done, int64_t total)>;

struct RegisterLimits {
    int connectSeconds = 10;  // added when the connection string sets no connect_timeout
    int lockMilliseconds = 10'000;  // a row or the table held by another clerk
    int statementMilliseconds = 600'000;
};

class Register {
public:
    // Connects with libpq: the file's connection string, and for what it
    // leaves out, libpq's own sources (pg_service.conf, the PG* variables,
    // ~/.pgpass or PGPASSFILE). ERegisterError carries libpq's text.
    explicit Register(const RegisterFile& file, const RegisterLimits& limits = {});
    ~Register();
    Register(const Register&) = delete;
    Register& operator=(const Register&) = delete;

    // Whether the table exists; when it does, its columns are checked first
    // (ERegisterError naming the difference).
    bool Exists();
    // The rows the register holds now and the memory a Load of them takes
    // (the rows, and what this connection keeps of each).
    struct Estimate {
        int64_t rows = 0;
        int64_t bytes = 0;
    };
    Estimate LoadEstimate();

    // Every row, in position order, with its id and version. An absent table
    // is an empty register. ECancelled when Cancel or `progress` stopped it.
    std::vector<RegisterRow> Load(const RegisterProgress& progress = {});

    // Writes this window's rows (in window order) and the rows it deleted
    // (id and the version read) in one transaction: new rows are inserted,
    // changed rows and deleted rows are written only where the register
    // still has the version read, and the positions follow the window's
    // order, with the rows only others have after them. Creates the table
    // on the first Save into an empty register. Any failure rolls the whole
    // Save back: ERegisterError with libpq's text, or ECancelled.
    // `reordered` false: the window keeps the rows it read in the order it
    // read them, so that the rows stay where the register has them (another
    // clerk may have ranked them meanwhile) and its new rows go after all.
    RegisterSaveResult Save(std::span<const RegisterRow> rows, const std::vector<RegisterRow>& deleted,
                            const RegisterProgress& progress = {}, bool reordered = true);

    // From any thread: stops the Load or Save under way (ECancelled there).
    void Cancel();
    // For a connection kept between commands: makes sure it still reaches
    // the server, connecting again if not (ERegisterError when it cannot).
    void KeepAlive();

private:
    void Exec(const std::string& sql);
    void CheckColumns();
    // A row as this connection last read or wrote it.
    struct Known {
        int64_t id, version, position;
    };
    std::vector<RegisterRow> CopyOut(const RegisterProgress& progress, int64_t total, std::vector<Known>& known);
    int64_t SaveMark(const char* function);
    [[noreturn]] void Fail(const std::string& what, const char* libpqText);
    void Rollback();
    void Reconnect();

    PGconn* conn_ = nullptr;
    PGcancel* cancel_ = nullptr;
    std::mutex cancelMutex_;
    std::atomic<bool> cancelled_{false};
    std::string table_;  // quoted
    std::string tableName_;  // as in the file, for messages
    // What this connection last read or wrote, sorted by id, and the
    // identity sequence's value then: every Save moves it, so while it
    // stays, nobody else has saved since, and a Save need not read the
    // register back.
    std::vector<Known> known_;
    int64_t mark_ = -1;
    std::string settings_;
    std::set<std::string> prepared_;  // statements of this session  // the session's bounded waits, set again after a reconnect
};
