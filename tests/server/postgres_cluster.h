#pragma once
// A throw-away PostgreSQL cluster for tests: Debian's postgresql-15 initdb into
// a temporary folder and pg_ctl on a free port of 127.0.0.1, run as the
// unprivileged user "nobody" when the tests run as root; stopped and removed
// afterwards. Each database() is a fresh, empty database in it.

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace korvelin::server {

class PostgresCluster {
public:
    // Starts the cluster; check started() and error().
    PostgresCluster();
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    bool started() const { return m_started; }
    QString error() const { return m_error; }
    int port() const { return m_port; }

    // A new empty database; its URL for --database.
    QString database();

    // The cluster of this test process, started on first use.
    static PostgresCluster& shared();

private:
    bool run(const QString& program, const QStringList& arguments);

    QTemporaryDir m_dir;
    int m_port = 0;
    int m_databases = 0;
    bool m_started = false;
    QString m_error;
};

// Whether the service tests run on PostgreSQL (KORVELIN_TEST_DATABASE=postgresql)
// instead of SQLite.
bool testsUsePostgres();

} // namespace korvelin::server
