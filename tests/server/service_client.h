#pragma once
// Test helpers: a service running in this process on a free port of 127.0.0.1,
// and an HTTPS client that trusts the service's own certificate.

#include "core/sorell_json/sorell_json.h"
#include "server/service.h"
#include "server/store.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <optional>

namespace korvelin::server {

struct Answer {
    int status = 0; // 0: no answer (transport failure or time-out)
    Json body;      // null when the body is not JSON
    QByteArray raw;
    QList<QNetworkReply::RawHeaderPair> headers;

    // The "error" code of a refusal, empty otherwise.
    QString error() const;
};

// The password every test account registers with.
inline const QString kPassword = QStringLiteral("correct horse battery");

// The session token of a sign-in or registration answer; empty without one.
inline QByteArray tokenOf(const Answer& answer)
{
    return QByteArray::fromStdString(answer.body.value("token", std::string()));
}

class ServiceClient {
public:
    ServiceClient(quint16 port, const QString& certificatePath);

    Answer call(const QByteArray& method, const QString& path, const Json& body, const QByteArray& token = {});
    Answer call(const QByteArray& method, const QString& path, const QByteArray& token = {});
    Answer send(const QByteArray& method, const QString& path, const std::optional<QByteArray>& body,
                const QByteArray& token);
    // Starts a request without waiting for it; the caller owns the reply.
    QNetworkReply* start(const QByteArray& method, const QString& path, const std::optional<QByteArray>& body,
                         const QByteArray& token = {});

    QSslConfiguration sslConfiguration() const { return m_ssl; }

private:
    QNetworkAccessManager m_network;
    QSslConfiguration m_ssl;
    QUrl m_origin;
};

// Compact JSON text, for comparing JSON values in tests.
QString jsonText(const Json& value);

// The options tests run with: a cheap Argon2id cost and a hand-set clock.
ServiceOptions testOptions(const QString& dataDir, bool testGrants, const qint64* now);

// A service in this process with its own data folder, and a client for it.
// It runs with testOptions(), test grants on, after `adjust` changed them.
class LocalService {
public:
    explicit LocalService(const std::function<void(ServiceOptions&)>& adjust = {});

    Service& service() { return *m_service; }
    ServiceClient& client() { return *m_client; }
    quint16 port() const { return m_service->port(); }
    // The service's clock, in Unix seconds, and moving it.
    qint64 now() const { return m_now; }
    void advance(qint64 seconds) { m_now += seconds; }
    // The monotonic clock of the connection time limits, in milliseconds,
    // moved by hand; advancing it closes what ran out of time.
    void advanceConnections(qint64 milliseconds);
    QString dataDir() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    qint64 m_now;
    qint64 m_monotonicMs = 0;
    std::unique_ptr<Service> m_service;
    std::unique_ptr<ServiceClient> m_client;
};

// Reaches into a running service for tests.
class ServiceTestAccess {
public:
    static HttpServer& http(Service& service) { return *service.m_http; }
    static Store& store(Service& service) { return *service.m_store; }
    static void purge(Service& service) { service.purge(); }
    // The number of rows `sql` (a SELECT COUNT) counts.
    static qint64 count(Service& service, const QString& sql, const QVariantList& values = {});
};

// One answer read off a raw connection.
struct RawAnswer {
    int status = 0;
    QByteArray head;
    QByteArray body;

    QByteArray header(const QByteArray& name) const;
};

// A connection that writes bytes as they are given and reads answers as they
// come, for what a well-behaved client never sends.
class RawConnection {
public:
    // Connects, with TLS unless `tls` is false; check connected().
    RawConnection(quint16 port, const QSslConfiguration& ssl, bool tls = true);

    bool connected() const { return m_connected; }
    void send(const QByteArray& bytes);
    // The next complete answer; none when none came in `timeoutMs`. An answer
    // to HEAD has no body whatever its Content-Length says.
    std::optional<RawAnswer> next(bool headOnly = false, int timeoutMs = 20000);
    // Whether the service closed the connection within `timeoutMs`.
    bool waitClosed(int timeoutMs = 20000);
    bool isOpen() const;
    QByteArray pending() const { return m_received; }
    QSslSocket* socket() { return &m_socket; }

private:
    QSslSocket m_socket;
    QByteArray m_received;
    bool m_connected = false;
};

// korvelin-service as a program on a free port of 127.0.0.1.
class ServiceProcess {
public:
    // `maxDescriptors` > 0 runs it with that descriptor limit (soft and hard).
    explicit ServiceProcess(const QString& dataDir, const QStringList& extra = {}, quint64 maxDescriptors = 0);
    ~ServiceProcess();

    quint16 port() const { return m_port; }
    qint64 pid() const { return m_process.processId(); }
    QString certificatePath() const;
    // The resident memory of the program, from /proc.
    qint64 residentBytes() const;
    void kill();
    void stop();

private:
    QProcess m_process;
    QString m_dataDir;
    quint16 m_port = 0;
};

// A fresh database for one service: empty (SQLite in its data folder), or a
// new PostgreSQL database when the tests run on PostgreSQL.
QString testDatabase();

// Raises this process's soft descriptor limit to its hard limit; returns it.
quint64 raiseOwnDescriptorLimit();

} // namespace korvelin::server
