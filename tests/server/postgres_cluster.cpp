/*
 * Runs a throwaway PostgreSQL server for tests and hands out new databases on it. Construction
 * goes step by step through a temporary folder, initdb and pg_ctl, and a failing step leaves its
 * message in m_error and ends the setup. Calls to database() need the server that this starts, and
 * destruction stops it again. The server tools go through run(), which gives up root rights where
 * necessary.
 */
#include "tests/server/postgres_cluster.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>

#include <pwd.h>
#include <unistd.h>

namespace korvelin::server {

namespace {

const QString kBin = QStringLiteral("/usr/lib/postgresql/15/bin/");
const QString kUser = QStringLiteral("korvelin");

// Port 0 lets the system pick an unused port; the probe releases it on return, so that the server
// can bind it.
int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

bool testsUsePostgres()
{
    return qgetenv("KORVELIN_TEST_DATABASE") == "postgresql";
}

PostgresCluster::PostgresCluster()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    // PostgreSQL refuses to run as root; the folder then belongs to nobody.
    if (::geteuid() == 0) {
        // run() starts the tools as nobody in this case, and they must be able to create the data
        // folder in here.
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody || ::chown(QFile::encodeName(m_dir.path()).constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
            m_error = QStringLiteral("cannot hand the folder to nobody");
            return;
        }
    }
    const QString data = QDir(m_dir.path()).filePath(QStringLiteral("data"));
    // Trust authentication lets clients connect without a password. On failure run() has already
    // set m_error.
    if (!run(kBin + QStringLiteral("initdb"),
             {QStringLiteral("-D"), data, QStringLiteral("-U"), kUser, QStringLiteral("--auth=trust"),
              QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--no-sync")}))
        return;
    m_port = freePort();
    // The socket goes into the temporary folder instead of the system's default place. The sync
    // settings give up crash durability for speed, which costs nothing for data that is thrown
    // away.
    const QString options = QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off "
                                           "-c synchronous_commit=off -c full_page_writes=off -c max_connections=200")
                                .arg(m_port)
                                .arg(m_dir.path());
    // With -w, pg_ctl returns only once the server is ready or the start has failed, so database()
    // can connect straight after construction.
    m_started =
        run(kBin + QStringLiteral("pg_ctl"),
            {QStringLiteral("-D"), data, QStringLiteral("-o"), options, QStringLiteral("-l"),
             QDir(m_dir.path()).filePath(QStringLiteral("log")), QStringLiteral("-w"), QStringLiteral("start")});
}

PostgresCluster::~PostgresCluster()
{
    // Immediate mode skips the orderly shutdown. Waiting matters because m_dir is destroyed after
    // this body, when the server should no longer use it.
    if (m_started)
        run(kBin + QStringLiteral("pg_ctl"),
            {QStringLiteral("-D"), QDir(m_dir.path()).filePath(QStringLiteral("data")), QStringLiteral("-m"),
             QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")});
}

bool PostgresCluster::run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    // Merging the channels puts the tool's error output into the text that m_error receives.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(m_dir.path());
    if (::geteuid() == 0)
        process.start(QStringLiteral("setpriv"),
                      QStringList {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                   QStringLiteral("--clear-groups"), program}
                          + arguments);
    else
        process.start(program, arguments);
    const bool finished = process.waitForFinished(120000);
    // All three are needed: a timeout or failed start, a crash, and a non-zero exit code each
    // count as failure.
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = program + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAll());
        return false;
    }
    return true;
}

QString PostgresCluster::database()
{
    // The counter goes up before use, so the names run korvelin_1, korvelin_2 and so on.
    const QString name = QStringLiteral("korvelin_%1").arg(++m_databases);
    QProcess psql;
    // CREATE DATABASE needs a connection to an existing database, hence the built-in "postgres".
    psql.start(QStringLiteral("/usr/bin/psql"),
               {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(m_port),
                QStringLiteral("-U"), kUser, QStringLiteral("-d"), QStringLiteral("postgres"), QStringLiteral("-q"),
                QStringLiteral("-c"), QStringLiteral("CREATE DATABASE %1").arg(name)});
    psql.waitForFinished(60000);
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(kUser).arg(m_port).arg(name);
}

PostgresCluster& PostgresCluster::shared()
{
    // The cluster is built on the first call and destroyed at normal program exit, which stops the
    // server.
    static PostgresCluster cluster;
    return cluster;
}

} // namespace korvelin::server
