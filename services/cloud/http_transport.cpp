/*
 * Sends single HTTP requests through Qt's network manager and reports them through two callbacks,
 * one for the head and one for the end. send() builds the Qt request and returns an exchange that
 * holds the reply, so the caller must keep the exchange for as long as it wants the answer. The
 * certificate functions change the process-wide TLS defaults and therefore have to run before the
 * connections that need them.
 */
#include "services/cloud/http_transport.h"

#include "platform/debug_log.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <utility>

namespace korvelin {

std::optional<QByteArray> HttpRequest::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

HttpExchange::~HttpExchange() = default;
HttpTransport::~HttpTransport() = default;

namespace {

class NetworkExchange final : public HttpExchange {
public:
    NetworkExchange(QNetworkReply* reply, const HttpTransport::Events& events)
        : m_reply(reply)
    {
        // The callbacks are copied into the lambdas, as the events parameter is gone once the
        // constructor returns. Qt may emit metaDataChanged more than once for a reply, so head can
        // be called repeatedly.
        m_head = QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [head = events.head] { head(); });
        m_finished = QObject::connect(reply, &QNetworkReply::finished, reply, [reply, finished = events.finished] {
            HttpAnswer answer;
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            // The attribute is invalid when no HTTP response came, which leaves the status empty.
            // A 404 is still an answer, with its status and body.
            if (status.isValid())
                answer.status = status.toInt();
            answer.body = reply->readAll();
            finished(std::move(answer));
        });
    }

    ~NetworkExchange() override
    {
        abort();
        // Deferred, because the exchange may be destroyed from a callback that one of the reply's
        // own signals is still running.
        if (m_reply)
            m_reply->deleteLater();
    }

    void abort() override
    {
        if (!m_reply || m_reply->isFinished())
            return;
        // Only our own connections: the reply's others carry the abort to the network.
        QObject::disconnect(m_head);
        QObject::disconnect(m_finished);
        // QNetworkReply::abort() emits finished() itself. Were the connections above still in
        // place, the caller would get an answer for a request it had given up.
        m_reply->abort();
    }

private:
    // Turns null if the network manager, the reply's parent, is destroyed first.
    QPointer<QNetworkReply> m_reply;
    QMetaObject::Connection m_head;
    QMetaObject::Connection m_finished;
};

} // namespace

NetworkHttpTransport::NetworkHttpTransport()
    : m_manager(std::make_unique<QNetworkAccessManager>())
{
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

NetworkHttpTransport::~NetworkHttpTransport() = default;

std::unique_ptr<HttpExchange> NetworkHttpTransport::send(const HttpRequest& request, Events events)
{
    QNetworkRequest networkRequest(request.url);
    // A 302 thus arrives as status 302 with its own body, not as the target's answer.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    // A body that is present but empty still takes the overload with data; a missing one sends
    // none.
    QNetworkReply* reply = request.body ? m_manager->sendCustomRequest(networkRequest, request.method, *request.body)
                                        : m_manager->sendCustomRequest(networkRequest, request.method);
    return std::make_unique<NetworkExchange>(reply, std::move(events));
}

bool trustExtraCertificates(const QString& pemFile)
{
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(pemFile);
    if (certificates.isEmpty())
        return false;
    // Starts from a copy of the current default, so the authorities already in it stay in force
    // beside the added ones.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return true;
}

void trustExtraCertificatesFromEnvironment()
{
    const QString path = qEnvironmentVariable("KORVELIN_EXTRA_CA");
    if (path.isEmpty())
        return;
    if (!trustExtraCertificates(path))
        qCDebug(lcCloud).noquote() << QStringLiteral("Keine Zertifikate in KORVELIN_EXTRA_CA: ") + path;
}

} // namespace korvelin
