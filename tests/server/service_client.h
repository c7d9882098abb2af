#pragma once
// Test helpers: a service running in this process on a free port of 127.0.0.1,
// and an HTTPS client that trusts the service's own certificate.

#include "core/sorell_json/sorell_json.h"
#include "server/service.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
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

    QSslConfiguration sslConfiguration() const { return ssl_; }

private:
    QNetworkAccessManager network_;
    QSslConfiguration ssl_;
    QUrl origin_;
};

// Compact JSON text, for comparing JSON values in tests.
QString jsonText(const Json& value);

// The options tests run with: a cheap Argon2id cost and a hand-set clock.
ServiceOptions testOptions(const QString& dataDir, bool testGrants, qint64* now);

// A service in this process with its own data folder, and a client for it.
// It runs with testOptions(), test grants on, after `adjust` changed them.
class LocalService {
public:
    explicit LocalService(const std::function<void(ServiceOptions&)>& adjust = {});

    Service& service() { return *service_; }
    ServiceClient& client() { return *client_; }
    quint16 port() const { return service_->port(); }
    // The service's clock, in Unix seconds, and moving it.
    qint64 now() const { return now_; }
    void advance(qint64 seconds) { now_ += seconds; }

private:
    QTemporaryDir dir_;
    qint64 now_;
    std::unique_ptr<Service> service_;
    std::unique_ptr<ServiceClient> client_;
};

} // namespace korvelin::server
