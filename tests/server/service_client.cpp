#include "tests/server/service_client.h"

#include "tests/server/postgres_cluster.h"

#include <QDateTime>
#include <QFile>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTest>

#include <sys/resource.h>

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
    options.monotonic = [this] { return monotonicMs_; };
    options.database = testDatabase();
    if (adjust)
        adjust(options);
    service_ = std::make_unique<Service>(options);
    service_->start(QHostAddress::LocalHost, 0);
    client_ = std::make_unique<ServiceClient>(service_->port(), service_->certificatePath());
}

QString testDatabase()
{
    if (!testsUsePostgres())
        return {};
    PostgresCluster& cluster = PostgresCluster::shared();
    if (!cluster.started())
        throw std::runtime_error("PostgreSQL: " + cluster.error().toStdString());
    return cluster.database();
}

qint64 ServiceTestAccess::count(Service& service, const QString& sql, const QVariantList& values)
{
    QSqlQuery query = store(service).exec(sql, values);
    return query.next() ? query.value(0).toLongLong() : -1;
}

void LocalService::advanceConnections(qint64 milliseconds)
{
    monotonicMs_ += milliseconds;
    ServiceTestAccess::http(*service_).sweep();
}

QByteArray RawAnswer::header(const QByteArray& name) const
{
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.first(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.sliced(colon + 1).trimmed();
    }
    return {};
}

RawConnection::RawConnection(quint16 port, const QSslConfiguration& ssl, bool tls)
{
    socket_.setSslConfiguration(ssl);
    QObject::connect(&socket_, &QIODevice::readyRead, [this] { received_ += socket_.readAll(); });
    if (tls) {
        QSignalSpy encrypted(&socket_, &QSslSocket::encrypted);
        socket_.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        connected_ = encrypted.wait(20000);
    } else {
        socket_.connectToHost(QHostAddress::LocalHost, port);
        connected_ = socket_.waitForConnected(20000);
    }
}

void RawConnection::send(const QByteArray& bytes)
{
    socket_.write(bytes);
}

std::optional<RawAnswer> RawConnection::next(bool headOnly, int timeoutMs)
{
    std::optional<RawAnswer> answer;
    const auto complete = [&] {
        const qsizetype end = received_.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        RawAnswer found;
        found.head = received_.first(end);
        found.status = found.head.mid(9, 3).toInt();
        const qsizetype length = headOnly ? 0 : found.header("Content-Length").toLongLong();
        if (received_.size() < end + 4 + length)
            return false;
        found.body = received_.mid(end + 4, length);
        received_.remove(0, end + 4 + length);
        answer = found;
        return true;
    };
    if (!complete())
        (void)QTest::qWaitFor(complete, timeoutMs);
    return answer;
}

bool RawConnection::isOpen() const
{
    return socket_.state() == QAbstractSocket::ConnectedState;
}

bool RawConnection::waitClosed(int timeoutMs)
{
    return QTest::qWaitFor([this] { return !isOpen(); }, timeoutMs);
}

ServiceProcess::ServiceProcess(const QString& dataDir, const QStringList& extra, quint64 maxDescriptors)
    : dataDir_(dataDir)
{
    if (maxDescriptors > 0)
        process_.setChildProcessModifier([maxDescriptors] {
            const rlimit limit {maxDescriptors, maxDescriptors};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        });
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--data"),
                           dataDir};
    if (!extra.contains(QStringLiteral("--database")) && testsUsePostgres())
        arguments << QStringLiteral("--database") << testDatabase();
    process_.start(QStringLiteral(KORVELIN_SERVICE_PROGRAM), arguments + extra);
    const QByteArray prefix = "korvelin-service: https://127.0.0.1:";
    while (port_ == 0 && (process_.waitForReadyRead(20000) || process_.canReadLine())) {
        while (process_.canReadLine()) {
            const QByteArray line = process_.readLine().trimmed();
            if (line.startsWith(prefix))
                port_ = static_cast<quint16>(line.sliced(prefix.size()).chopped(1).toUInt());
        }
    }
}

ServiceProcess::~ServiceProcess()
{
    stop();
}

QString ServiceProcess::certificatePath() const
{
    return dataDir_ + QStringLiteral("/tls-certificate.pem");
}

qint64 ServiceProcess::residentBytes() const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(process_.processId()));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.sliced(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

void ServiceProcess::kill()
{
    process_.kill();
    process_.waitForFinished(20000);
}

void ServiceProcess::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(20000))
        kill();
}

quint64 raiseOwnDescriptorLimit()
{
    rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

} // namespace korvelin::server
