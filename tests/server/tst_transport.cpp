// What every answer of the service shares: JSON bodies, refusals of bad input,
// unknown paths, provider flows without test grants, and the request size limit.

#include "tests/server/service_client.h"

#include <QSignalSpy>
#include <QSslSocket>
#include <QTest>

using namespace korvelin;
using namespace korvelin::server;

namespace {

// Small enough that requests beyond them take only a few kilobytes to build. The size rows below
// derive their lengths from this constant and move with it, except the chunked one, whose 6000
// bytes lie above both numbers.
const RequestLimits kSmallLimits {1024, 4096};

// Sends `request` over a raw TLS connection and returns what comes back until
// the answer's JSON body is complete or five seconds have passed.
QByteArray exchange(quint16 port, const QSslConfiguration& ssl, const QByteArray& request)
{
    QSslSocket socket;
    socket.setSslConfiguration(ssl);
    QByteArray received;
    // Connected before the connection starts, so no byte of an early answer is missed. The lambda
    // runs whenever one of the waits below turns the event loop.
    QObject::connect(&socket, &QIODevice::readyRead, [&] { received += socket.readAll(); });
    QSignalSpy encrypted(&socket, &QSslSocket::encrypted);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    // A failed handshake comes back as text. It does not start with "HTTP/1.1", so the caller's
    // status check fails and prints the reason.
    if (!encrypted.wait(5000))
        return "no TLS connection: " + socket.errorString().toUtf8();
    socket.write(request);
    // A closing brace marks the end, which works because the answers are JSON objects. Waiting for
    // the connection to close instead could take the full five seconds if the service keeps it
    // open. On a timeout the added note also breaks the caller's endsWith check for 413 answers.
    if (!QTest::qWaitFor([&] { return received.endsWith('}'); }, 5000))
        received += " (no complete answer)";
    return received;
}

// Each line in `extraHeaders` has to bring its own "\r\n", because only the blank line that ends
// the head is added here. Without it, that "\r\n" would merely finish the last header and the
// service would go on waiting for more.
QByteArray head(const QByteArray& extraHeaders)
{
    return "POST /v1/auth/password HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + extraHeaders
        + "\r\n";
}

// Encodes a body of spaces in HTTP chunks: 1000 bytes become "3e8", a line break, the bytes and
// another line break. `chunkBytes` has to be above zero, since a chunk of size 0 ends the body.
QByteArray chunked(int chunks, int chunkBytes)
{
    QByteArray body;
    for (int i = 0; i < chunks; ++i)
        body += QByteArray::number(chunkBytes, 16) + "\r\n" + QByteArray(chunkBytes, ' ') + "\r\n";
    return body + "0\r\n\r\n";
}

// Header names are case-insensitive in HTTP, hence the comparison. The first match wins, and a
// missing header gives an empty array, which is what the WWW-Authenticate check compares with.
QByteArray header(const Answer& answer, const QByteArray& name)
{
    for (const auto& [key, value] : answer.headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

} // namespace

class TransportTest : public QObject {
    Q_OBJECT

private slots:
    void answersAreJsonAndNeverCached()
    {
        LocalService local;
        const Answer refused = local.client().call("GET", QStringLiteral("v1/me/profile"));
        QCOMPARE(refused.status, 401);
        // Compares the raw bytes, so even a space added to the JSON would fail here.
        QCOMPARE(refused.raw, QByteArray(R"({"error":"session_expired"})"));
        QCOMPARE(header(refused, "Content-Type"), QByteArray("application/json"));
        QCOMPARE(header(refused, "Cache-Control"), QByteArray("no-store"));
        // A challenge header would make the client's HTTP stack try to log in by itself.
        QCOMPARE(header(refused, "WWW-Authenticate"), QByteArray());

        // A successful answer, to show that the content type is not special to refusals. It
        // depends on test grants being on: with them off this path answers 503, as
        // providerFlowsNeedTheTestSwitch expects.
        const Answer challenge = local.client().call("POST", QStringLiteral("v1/auth/challenge"));
        QCOMPARE(challenge.status, 200);
        QCOMPARE(header(challenge, "Content-Type"), QByteArray("application/json"));
        QVERIFY(challenge.body["nonce"].is_string());
    }

    void unknownPathsAreNotFound_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("unknown path") << QByteArray("GET") << "v1/nothing";
        // This row and the next surround the real route v1/auth/password, so matching only the
        // start of a path would fail one of them.
        QTest::newRow("path prefix of a route") << QByteArray("POST") << "v1/auth";
        QTest::newRow("route with a tail") << QByteArray("POST") << "v1/auth/password/x";
        // The path exists for POST. A wrong method counts as an unknown path and gives 404, not
        // 405.
        QTest::newRow("route under another method") << QByteArray("GET") << "v1/auth/password";
    }

    void unknownPathsAreNotFound()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        LocalService local;
        // Sent without a session or a body, so the route lookup has to refuse before either of
        // those is looked at.
        const Answer answer = local.client().call(method, path);
        QCOMPARE(answer.status, 404);
        QCOMPARE(answer.error(), QStringLiteral("not_found"));
    }

    void badBodiesAreInvalidRequests_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no body") << QByteArray("POST") << "v1/auth/register" << QByteArray();
        QTest::newRow("not JSON") << QByteArray("POST") << "v1/auth/register" << QByteArray("password=x");
        QTest::newRow("truncated JSON") << QByteArray("POST") << "v1/auth/password" << QByteArray(R"({"password":)");
        // The byte 0xff never occurs in UTF-8, while the rest is a well-formed object, so only the
        // encoding can be at fault. The escape ends at the backslash that follows; a hex digit
        // placed right after it would be read as part of it.
        QTest::newRow("invalid UTF-8") << QByteArray("POST") << "v1/auth/password"
                                       << QByteArray("{\"username\":\"\xff\",\"password\":\"x\"}");
        QTest::newRow("array") << QByteArray("POST") << "v1/auth/password" << QByteArray(R"(["password"])");
        QTest::newRow("number for a text")
            << QByteArray("POST") << "v1/auth/password" << QByteArray(R"({"username":"anna","password":123456789012})");
        QTest::newRow("object for a text")
            << QByteArray("PUT") << "v1/me/username" << QByteArray(R"({"username":{"name":"anna"}})");
        QTest::newRow("missing member") << QByteArray("POST") << "v1/me/app-device"
                                        << QByteArray(R"({"platform":"windows"})");
        // "test:a" is a test grant, so the token itself is not what gets refused; the absent nonce
        // is.
        QTest::newRow("apple grant without nonce")
            << QByteArray("POST") << "v1/auth/apple" << QByteArray(R"({"identityToken":"test:a"})");
        QTest::newRow("google finish without grant")
            << QByteArray("POST") << "v1/auth/google/browser/finish" << QByteArray(R"({"ticket":"t","verifier":"v"})");
    }

    void badBodiesAreInvalidRequests()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        LocalService local;
        // Every row gets its own service and account. The session is needed for the v1/me rows,
        // which should fail on their body and not with the 401 for a missing session.
        const Answer registered = local.client().call("POST", QStringLiteral("v1/auth/register"),
                                                      Json {{"username", "anna"},
                                                            {"password", "correct horse battery"},
                                                            {"firstName", "Anna"},
                                                            {"lastName", "Berg"}});
        const QByteArray token = QByteArray::fromStdString(registered.body["token"].get<std::string>());

        // `send` takes bytes where `call` takes Json, so bodies that are not valid JSON can go out
        // unchanged.
        const Answer answer = local.client().send(method, path, body, token);
        QCOMPARE(answer.status, 400);
        QCOMPARE(answer.error(), QStringLiteral("invalid_request"));
    }

    void providerFlowsNeedTheTestSwitch_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error");
        const QString apple = QStringLiteral("apple_unconfigured");
        const QString google = QStringLiteral("google_unconfigured");
        QTest::newRow("apple challenge") << "v1/auth/challenge" << apple;
        QTest::newRow("apple sign-in") << "v1/auth/apple" << apple;
        QTest::newRow("apple link challenge") << "v1/me/auth-methods/apple/challenge" << apple;
        QTest::newRow("apple link") << "v1/me/auth-methods/apple" << apple;
        QTest::newRow("google start") << "v1/auth/google/browser/start" << google;
        QTest::newRow("google finish") << "v1/auth/google/browser/finish" << google;
        QTest::newRow("google link start") << "v1/me/auth-methods/google/browser/start" << google;
        QTest::newRow("google link finish") << "v1/me/auth-methods/google/browser/finish" << google;
    }

    void providerFlowsNeedTheTestSwitch()
    {
        QFETCH(QString, path);
        QFETCH(QString, error);
        LocalService local([](ServiceOptions& options) { options.testGrants = false; });
        // Holds the members of all the flows at once, so that no row can end in the 400 for a
        // missing member.
        const Json testGrant {{"nonce", "n"},  {"identityToken", "test:a"}, {"code", "c"},
                              {"ticket", "t"}, {"verifier", "v"},           {"grant", "test:a"}};
        // No token is passed, not even for the v1/me paths, so the missing configuration has to be
        // reported ahead of the missing session.
        const Answer answer = local.client().call("POST", path, testGrant);
        QCOMPARE(answer.status, 503);
        QCOMPARE(answer.error(), error);
    }

    void slowSignInsDoNotHoldUpOtherRequests()
    {
        // A cost that makes each hash take a noticeable while.
        LocalService local([](ServiceOptions& options) { options.passwordCost = PasswordCost {64 * 1024, 3, 1}; });
        const Json credentials {{"username", "anna"}, {"password", "correct horse battery"}};
        Json registration = credentials;
        registration["firstName"] = "Anna";
        registration["lastName"] = "Berg";
        const Answer registered = local.client().call("POST", QStringLiteral("v1/auth/register"), registration);
        QCOMPARE(registered.status, 200);
        const QByteArray token = QByteArray::fromStdString(registered.body["token"].get<std::string>());

        QStringList finished;
        // Declared after `finished` and `local`, so the replies are destroyed first, while the
        // list their handlers write to and the client still exist.
        std::vector<std::unique_ptr<QNetworkReply>> replies;
        const auto start = [&](const QString& name, QNetworkReply* reply) {
            replies.emplace_back(reply);
            connect(reply, &QNetworkReply::finished, this, [&finished, name] { finished << name; });
        };
        // Four sign-ins and one read make five requests. Qt opens up to six HTTP/1.1 connections
        // to a host, so none has to queue in the client, which would blur the order measured here.
        for (int i = 0; i < 4; ++i)
            start(QStringLiteral("sign-in"),
                  local.client().start("POST", QStringLiteral("v1/auth/password"),
                                       QByteArray::fromStdString(encodeJson(credentials))));
        start(QStringLiteral("read"), local.client().start("GET", QStringLiteral("v1/me/auth-methods"), {}, token));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 5, 30000);
        // The read was started last and still has to finish first, which fails if hashing blocks
        // the handling of other requests.
        QCOMPARE(finished.first(), QStringLiteral("read"));
        // A read that was refused or broke off could also finish first, so the order only counts
        // if all five succeeded.
        for (const auto& reply : replies)
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    }

    // The service stops while a sign-in is still hashing; its answer comes
    // after the server is gone. Nothing may be left behind (the sanitized
    // run reports a leak otherwise) and nothing may crash.
    void stoppingWhileAnAnswerIsPendingLeavesNothing()
    {
        auto local = std::make_unique<LocalService>([](ServiceOptions& options) {
            options.passwordCost = PasswordCost {64 * 1024, 3, 1};
        });
        const Json credentials {{"username", "anna"}, {"password", "correct horse battery"}};
        // The client owns the reply and goes with the service.
        local->client().start("POST", QStringLiteral("v1/auth/password"),
                              QByteArray::fromStdString(encodeJson(credentials)));
        // This reference points into the service and must not be used after the reset below.
        HttpServer& http = ServiceTestAccess::http(local->service());
        // Starting a request only queues it. This wait runs the event loop until the server is
        // working on it; without it the service could be gone before the request arrived.
        QTRY_COMPARE(http.connectionCount(ConnectionPhase::serving), 1);
        local.reset();
    }

    void requestsBeyondTheLimitAreRefused_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("status");
        // Two bytes of JSON plus padding give exactly maxBodyBytes. Trailing spaces are valid
        // JSON, so the body is read as an empty object and refused with 400 for its missing
        // members, not with 413 for its size.
        const QByteArray fullBody = "{}" + QByteArray(kSmallLimits.maxBodyBytes - 2, ' ');
        QTest::newRow("body at the limit")
            << head("Content-Length: " + QByteArray::number(fullBody.size()) + "\r\n") + fullBody << QByteArray("400");
        // Only the head is sent, so the refusal has to come from the declared length, without
        // waiting for a body.
        QTest::newRow("declared body over the limit")
            << head("Content-Length: " + QByteArray::number(kSmallLimits.maxBodyBytes + 1) + "\r\n")
            << QByteArray("413");
        // More than a 64-bit integer can hold; the overflow still has to count as too large and
        // not as a malformed number.
        QTest::newRow("huge declared body") << head("Content-Length: 99999999999999999999999\r\n") << QByteArray("413");
        // No length is declared, so the excess shows only by adding up chunks: 6 times 1000 is
        // 6000 bytes.
        QTest::newRow("chunked body over the limit")
            << head("Transfer-Encoding: chunked\r\n") + chunked(6, 1000) << QByteArray("413");
        // The padding alone is as long as the limit, so the other lines push the head over it. The
        // two-byte body is well within bounds and cannot be the cause.
        QTest::newRow("head over the limit")
            << head("X-Padding: " + QByteArray(kSmallLimits.maxHeadBytes, 'x') + "\r\nContent-Length: 2\r\n") + "{}"
            << QByteArray("413");
    }

    void requestsBeyondTheLimitAreRefused()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, status);
        LocalService local([](ServiceOptions& options) { options.limits = kSmallLimits; });
        // Borrows the client's TLS settings, so the raw socket treats the service's certificate as
        // the client does.
        const QByteArray answer = exchange(local.port(), local.client().sslConfiguration(), request);
        QVERIFY2(answer.startsWith("HTTP/1.1 " + status + " "), answer.left(200).constData());
        if (status == "413")
            QVERIFY(answer.endsWith(R"({"error":"request_too_large"})"));
        // The service still serves other connections.
        QCOMPARE(local.client().call("GET", QStringLiteral("v1/me/profile")).status, 401);
    }
};

QTEST_GUILESS_MAIN(TransportTest)
#include "tst_transport.moc"
