/*
 * Drives the service over real sockets, in the test process or as a child program, and reads back
 * what it answers. LocalService starts a Service on a port the system picks and then builds a
 * ServiceClient for it; from there call() passes through send() to start(), and send() waits for
 * the reply. The in-process service reads its clocks from LocalService's members, so its time
 * moves when a test moves it. RawConnection works on the bytes below HTTP, while ServiceProcess
 * learns its port from the program's output.
 */
#include "tests/server/service_client.h"

#include "tests/server/postgres_cluster.h"
#include "tests/support/build_paths.h"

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
    // A null body, an array or an "error" that is not text all end in the empty string.
    if (body.is_object() && body.contains("error") && body["error"].is_string())
        return QString::fromStdString(body["error"].get<std::string>());
    return {};
}

ServiceClient::ServiceClient(quint16 port, const QString& certificatePath)
    : m_ssl(QSslConfiguration::defaultConfiguration())
{
    QFile file(certificatePath);
    // Adds to the default authorities instead of replacing them; an unreadable file leaves just
    // those.
    if (file.open(QIODevice::ReadOnly))
        m_ssl.setCaCertificates(m_ssl.caCertificates() << QSslCertificate(file.readAll(), QSsl::Pem));
    m_origin.setScheme(QStringLiteral("https"));
    m_origin.setHost(QStringLiteral("127.0.0.1"));
    m_origin.setPort(port);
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
    QNetworkRequest request(m_origin.resolved(QUrl(path)));
    request.setSslConfiguration(m_ssl);
    // A redirect reaches the test as its own 3xx status instead of being followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token);
    // An empty body still counts as a body here; only nullopt leaves the content type out.
    if (body)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return m_network.sendCustomRequest(request, method, body.value_or(QByteArray()));
}

Answer ServiceClient::send(const QByteArray& method, const QString& path, const std::optional<QByteArray>& body,
                           const QByteArray& token)
{
    QNetworkReply* reply = start(method, path, body, token);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    Answer answer;
    // A reply that finished before the spy was attached emits nothing more, so waiting for it
    // would use up the whole 20 seconds.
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
    // Runs on the time-out path too, where the answer keeps status 0.
    reply->deleteLater();
    return answer;
}

QString jsonText(const Json& value)
{
    return QString::fromStdString(encodeJson(value));
}

ServiceOptions testOptions(const QString& dataDir, bool testGrants, const qint64* now)
{
    ServiceOptions options;
    options.dataDir = dataDir;
    options.testGrants = testGrants;
    options.passwordCost = PasswordCost {8, 1, 1};
    // Reads through the pointer at each call, so `now` must outlive the service that gets these
    // options.
    options.clock = [now] { return *now; };
    return options;
}

LocalService::LocalService(const std::function<void(ServiceOptions&)>& adjust)
    : m_now(QDateTime::currentSecsSinceEpoch())
{
    ServiceOptions options = testOptions(m_dir.path(), true, &m_now);
    options.monotonic = [this] { return m_monotonicMs; };
    options.database = testDatabase();
    // Runs after the defaults are in place, so `adjust` can replace any of them, the database
    // included.
    if (adjust)
        adjust(options);
    m_service = std::make_unique<Service>(options);
    // Port 0 lets the system choose; port() is asked for the client only after this call.
    m_service->start(QHostAddress::LocalHost, 0);
    m_client = std::make_unique<ServiceClient>(m_service->port(), m_service->certificatePath());
}

QString testDatabase()
{
    if (!testsUsePostgres())
        return {};
    PostgresCluster& cluster = PostgresCluster::shared();
    // Stops the test rather than falling back to SQLite, which would hide that PostgreSQL was not
    // tested.
    if (!cluster.started())
        throw std::runtime_error("PostgreSQL: " + cluster.error().toStdString());
    return cluster.database();
}

qint64 ServiceTestAccess::count(Service& service, const QString& sql, const QVariantList& values)
{
    QSqlQuery query = store(service).exec(sql, values);
    // -1 marks a query without a row, which a real count of 0 cannot be mistaken for.
    return query.next() ? query.value(0).toLongLong() : -1;
}

void LocalService::advanceConnections(qint64 milliseconds)
{
    m_monotonicMs += milliseconds;
    // Sweeps at once, so the caller sees the closed connections without waiting for real time to
    // pass.
    ServiceTestAccess::http(*m_service).sweep();
}

QByteArray RawAnswer::header(const QByteArray& name) const
{
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        // The status line has no colon and is passed over; trimming removes the carriage return
        // that splitting at the line feed leaves behind.
        if (colon > 0 && line.first(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.sliced(colon + 1).trimmed();
    }
    return {};
}

RawConnection::RawConnection(quint16 port, const QSslConfiguration& ssl, bool tls)
{
    m_socket.setSslConfiguration(ssl);
    // Connected before the socket opens, so that early bytes are collected as well.
    QObject::connect(&m_socket, &QIODevice::readyRead, [this] { m_received += m_socket.readAll(); });
    if (tls) {
        QSignalSpy encrypted(&m_socket, &QSslSocket::encrypted);
        m_socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        m_connected = encrypted.wait(20000);
    } else {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_connected = m_socket.waitForConnected(20000);
    }
}

void RawConnection::send(const QByteArray& bytes)
{
    m_socket.write(bytes);
}

std::optional<RawAnswer> RawConnection::next(bool headOnly, int timeoutMs)
{
    std::optional<RawAnswer> answer;
    // Takes one whole answer off the front of m_received, or leaves the buffer untouched. With a
    // head of 60 bytes and a Content-Length of 5 it waits for 60 + 4 + 5 = 69 bytes; what follows
    // them stays for the next call.
    const auto complete = [&] {
        const qsizetype end = m_received.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        RawAnswer found;
        found.head = m_received.first(end);
        // In "HTTP/1.1 200 OK" the code starts at offset 9.
        found.status = found.head.mid(9, 3).toInt();
        const qsizetype length = headOnly ? 0 : found.header("Content-Length").toLongLong();
        if (m_received.size() < end + 4 + length)
            return false;
        found.body = m_received.mid(end + 4, length);
        m_received.remove(0, end + 4 + length);
        answer = found;
        return true;
    };
    if (!complete())
        (void)QTest::qWaitFor(complete, timeoutMs);
    return answer;
}

bool RawConnection::isOpen() const
{
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

bool RawConnection::waitClosed(int timeoutMs)
{
    return QTest::qWaitFor([this] { return !isOpen(); }, timeoutMs);
}

ServiceProcess::ServiceProcess(const QString& dataDir, const QStringList& extra, quint64 maxDescriptors)
    : m_dataDir(dataDir)
{
    if (maxDescriptors > 0)
        m_process.setChildProcessModifier([maxDescriptors] {
            // Runs in the child before the program starts, so the test process keeps its own
            // limit.
            const rlimit limit {maxDescriptors, maxDescriptors};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        });
    // Only the error output is passed on; the standard output stays readable for the port line
    // below.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--data"),
                           dataDir};
    if (!extra.contains(QStringLiteral("--database")) && testsUsePostgres())
        arguments << QStringLiteral("--database") << testDatabase();
    m_process.start(korvelin::testing::inBuildTree(KORVELIN_SERVICE_PROGRAM), arguments + extra);
    const QByteArray prefix = "korvelin-service: https://127.0.0.1:";
    // Reads lines until one names the port. The port is followed by one more character, which
    // chopped(1) drops. If the program ends or stays silent for 20 seconds, m_port remains 0.
    while (m_port == 0 && (m_process.waitForReadyRead(20000) || m_process.canReadLine())) {
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line.startsWith(prefix))
                m_port = static_cast<quint16>(line.sliced(prefix.size()).chopped(1).toUInt());
        }
    }
}

ServiceProcess::~ServiceProcess()
{
    stop();
}

QString ServiceProcess::certificatePath() const
{
    return m_dataDir + QStringLiteral("/tls-certificate.pem");
}

qint64 ServiceProcess::residentBytes() const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The kernel reports kibibytes: "VmRSS: 2048 kB" gives 2048 * 1024 = 2097152.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.sliced(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

void ServiceProcess::kill()
{
    m_process.kill();
    m_process.waitForFinished(20000);
}

void ServiceProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Asks the program to end first and kills it only after 20 seconds, so it can shut down in
    // order.
    m_process.terminate();
    if (!m_process.waitForFinished(20000))
        kill();
}

quint64 raiseOwnDescriptorLimit()
{
    rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    // A process may raise its soft limit up to the hard one without privileges.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

} // namespace korvelin::server
