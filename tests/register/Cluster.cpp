/*
 * Runs a private PostgreSQL server as a child process and answers SQL statements through libpq.
 * The constructor finds the binaries, makes a scratch folder, runs initdb to its end, writes the
 * login rules and calls Start. Missing binaries, a failed initdb or a server that does not answer
 * leave a text in skipped_, which the fixtures turn into skipped tests. Start and Stop share
 * server_, the child's pid or -1, so a test can stop the server and start it again on the same
 * data. Sql connects anew on each call and so keeps no session across a restart.
 */
#include "Cluster.h"

#include <libpq-fe.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

// Runs `args` as `uid` (when root), output to `log`; returns the pid.
pid_t Spawn(const std::vector<std::string>& args, uid_t uid, const std::string& log) {
    // argv points into the strings of `args`, which the forked child holds as its own copy until
    // execv replaces it. The closing nullptr is how execv finds the end.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) dup2(out, 1), dup2(out, 2);
        // Groups go first, then the gid, then the uid: once the uid is given up, the process may
        // no longer change its groups.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0))
            _exit(127);
        // A test that crashes takes its server with it (set after the
        // change of user, which clears it).
        prctl(PR_SET_PDEATHSIG, SIGINT);
        // execv returns only on failure. _exit then ends the child without the parent's exit
        // handlers, and the constructor reads status 127 as a failed initdb.
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

}  // namespace

Cluster::Cluster() {
    namespace fs = std::filesystem;
    std::error_code absent;
    // With the error_code overload a missing folder gives an empty loop instead of an exception,
    // so bin_ stays empty and the tests are skipped.
    for (const auto& version : fs::directory_iterator("/usr/lib/postgresql", absent))
        if (fs::exists(version.path() / "bin/initdb")) bin_ = (version.path() / "bin").string();
    if (bin_.empty()) {
        skipped_ = "no PostgreSQL server binaries in /usr/lib/postgresql/*/bin (package postgresql)";
        return;
    }
    char scratch[] = "/tmp/kvorlin-register-XXXXXX";
    if (!mkdtemp(scratch)) throw std::runtime_error("mkdtemp");
    folder_ = scratch;
    uid_ = geteuid() == 0 ? kNobody : geteuid();
    // mkdtemp makes the folder for its owner alone, so nobody must own it before initdb can write
    // there.
    if (geteuid() == 0 && chown(scratch, kNobody, kNobody) != 0) throw std::runtime_error("chown");
    int status = 0;
    const pid_t init = Spawn({bin_ + "/initdb", "-D", folder_ + "/data", "-U", "kvorlin", "-E", "UTF8", "--locale=C",
                              "--auth=trust", "-N"},
                             uid_, folder_ + "/initdb.log");
    waitpid(init, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        skipped_ = "initdb failed here as uid " + std::to_string(uid_) + " (see " + folder_ + "/initdb.log)";
        return;
    }
    // One role that must give a password, for the refused logins.
    std::ofstream(folder_ + "/data/pg_hba.conf") << "local all refused scram-sha-256\nlocal all all trust\n";
    try {
        Start();
    } catch (const std::exception& e) {
        skipped_ = e.what();
        return;
    }
    Sql("CREATE ROLE refused LOGIN PASSWORD 'right'; GRANT ALL ON SCHEMA public TO refused");
}

Cluster::~Cluster() {
    Stop();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
}

std::string Cluster::Connection() const { return "host=" + folder_ + " port=5432 dbname=postgres user=kvorlin"; }

void Cluster::Start() {
    server_ = Spawn({bin_ + "/postgres", "-D", folder_ + "/data", "-k", folder_, "-p", "5432", "-c", "listen_addresses=",
                     "-c", "fsync=off"},
                    uid_, folder_ + "/server.log");
    const std::string connection = Connection();
    // At most 300 waits of 100 ms, about half a minute; a server that has already exited ends the
    // loop at once.
    for (int i = 0; i < 300; ++i) {
        if (PQping(connection.c_str()) == PQPING_OK) return;
        int status;
        if (waitpid(server_, &status, WNOHANG) == server_) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    server_ = -1;
    throw std::runtime_error("the test server did not start; see " + folder_ + "/server.log");
}

void Cluster::Stop() {
    if (server_ <= 0) return;
    kill(server_, SIGINT);
    // Waiting for the exit lets the destructor remove the folder, or Start reuse it, with no
    // server still writing there.
    waitpid(server_, nullptr, 0);
    server_ = -1;
}

std::string Cluster::Sql(const std::string& sql) const {
    PGconn* conn = PQconnectdb((Connection() + " options='-c client_min_messages=warning'").c_str());
    PGresult* r = PQexec(conn, sql.c_str());
    const auto status = PQresultStatus(r);
    // The value and the error text are copied out here because PQclear frees the memory they point
    // into.
    std::string value = status == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    const std::string error = PQresultErrorMessage(r);
    PQclear(r);
    PQfinish(conn);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw std::runtime_error(sql + ": " + error);
    return value;
}
