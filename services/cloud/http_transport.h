#pragma once
// The seam under the service client's request routine: one request goes out, the
// transport reports when the answer's head has arrived and when the answer is
// complete. The real transport sits on QNetworkAccessManager; tests answer in process.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace korvelin {

struct HttpRequest {
    QByteArray method;
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    std::optional<QByteArray> body;

    // The value of a header (names compare ignoring case), or none.
    std::optional<QByteArray> header(const QByteArray& name) const;
};

struct HttpAnswer {
    std::optional<int> status; // none: the request failed before an answer came
    QByteArray body;
};

// One request in flight. Destroying it aborts a request that has not finished;
// after abort() no event is reported any more.
class HttpExchange {
public:
    virtual ~HttpExchange();
    virtual void abort() = 0;
};

class HttpTransport {
public:
    struct Events {
        std::function<void()> head;               // the answer's head has arrived
        std::function<void(HttpAnswer)> finished; // the whole answer, or a failure
    };

    virtual ~HttpTransport();
    // Redirects are never followed. The events may come before send() returns.
    virtual std::unique_ptr<HttpExchange> send(const HttpRequest& request, Events events) = 0;
};

class NetworkHttpTransport final : public HttpTransport {
public:
    NetworkHttpTransport();
    ~NetworkHttpTransport() override;

    std::unique_ptr<HttpExchange> send(const HttpRequest& request, Events events) override;

private:
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

// Adds the CA certificates of a PEM file to the process-wide TLS configuration, so
// every later connection trusts them. False when the file holds none.
bool trustExtraCertificates(const QString& pemFile);
// The development switch: when the environment variable KORVELIN_EXTRA_CA names a PEM
// file, its certificates are trusted. Off (unset) by default.
void trustExtraCertificatesFromEnvironment();

} // namespace korvelin
