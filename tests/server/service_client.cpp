#include "tests/server/service_client.h"

#include <QDateTime>
#include <QFile>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslCertificate>

namespace korvelin::server {

QString Answer::error() const
{
    if (body.is_object() && body.contains("error") && body["error"].is_string())
        return QString::fromStdString(body["error"].get<std::string>());
    return {};
}

ServiceClient::ServiceClient(quint16 port, const QString& certificatePath)
    : ssl_(QSslConfiguration::defaultConfiguration())
{
    QFile file(certificatePath);
    if (file.open(QIODevice::ReadOnly))
        ssl_.setCaCertificates(ssl_.caCertificates() << QSslCertificate(file.readAll(), QSsl::Pem));
    origin_.setScheme(QStringLiteral("https"));
    origin_.setHost(QStringLiteral("127.0.0.1"));
    origin_.setPort(port);
}

Answer ServiceClient::call(const QByteArray& method, const QString& path, const Json& body, const QByteArray& token)
{
    return send(method, path, QByteArray::fromStdString(encodeJson(body)), token);
}

Answer ServiceClient::call(const QByteArray& method, const QString& path, const QByteArray& token)
{
    return send(method, path, std::nullopt, token);
}

QNetworkReply* ServiceClient::start(const QByteArray& method, const QString& path,
                                    const std::optional<QByteArray>& body, const QByteArray& token)
{
    QNetworkRequest request(origin_.resolved(QUrl(path)));
    request.setSslConfiguration(ssl_);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token);
    if (body)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return network_.sendCustomRequest(request, method, body.value_or(QByteArray()));
}

Answer ServiceClient::send(const QByteArray& method, const QString& path, const std::optional<QByteArray>& body,
                           const QByteArray& token)
{
    QNetworkReply* reply = start(method, path, body, token);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    Answer answer;
    if (reply->isFinished() || finished.wait(20000)) {
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.raw = reply->readAll();
        answer.headers = reply->rawHeaderPairs();
        try {
            answer.body = parseJson(answer.raw.toStdString());
        } catch (const JsonError&) {
            answer.body = Json();
        }
    }
    reply->deleteLater();
    return answer;
}

QString jsonText(const Json& value)
{
    return QString::fromStdString(encodeJson(value));
}

ServiceOptions testOptions(const QString& dataDir, bool testGrants, qint64* now)
{
    ServiceOptions options;
    options.dataDir = dataDir;
    options.testGrants = testGrants;
    options.passwordCost = PasswordCost {8, 1, 1};
    options.clock = [now] { return *now; };
    return options;
}

LocalService::LocalService(const std::function<void(ServiceOptions&)>& adjust)
    : now_(QDateTime::currentSecsSinceEpoch())
{
    ServiceOptions options = testOptions(dir_.path(), true, &now_);
    if (adjust)
        adjust(options);
    service_ = std::make_unique<Service>(options);
    service_->start(QHostAddress::LocalHost, 0);
    client_ = std::make_unique<ServiceClient>(service_->port(), service_->certificatePath());
}

} // namespace korvelin::server
