#pragma once
// A throw-away PostgreSQL cluster for the register tests: initdb in a
// scratch folder, a server that listens only on a unix socket in that
// folder, removed at the end. As root the server runs as nobody, since
// PostgreSQL refuses to run as root.

#include <string>

#include <sys/types.h>

class Cluster {
public:
    // Empty when no server can be made here; Skipped() says why.
    Cluster();
    ~Cluster();
    const std::string& Skipped() const { return skipped_; }

    // The folder of the socket, and a connection string for the cluster's
    // superuser that a test may extend.
    const std::string& Folder() const { return folder_; }
    std::string Connection() const;

    void Start();
    // SIGINT: the server's fast shutdown, which ends every session.
    void Stop();
    // One statement as the superuser; its first value, if any.
    std::string Sql(const std::string& sql) const;

private:
    std::string skipped_, folder_, bin_;
    uid_t uid_ = 0;
    pid_t server_ = -1;
};
