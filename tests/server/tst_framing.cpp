// How requests travel: strict framing, answers in request order, the end of a
// connection, HEAD, time limits per phase, connection caps under a flood and a
// small descriptor limit, and memory after large bodies.

#include "tests/server/service_client.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <vector>

using namespace korvelin;
using namespace korvelin::server;

// Lets the phase be a column of a data table, written with newRow and read with QFETCH. The macro
// has to stand outside every namespace.
Q_DECLARE_METATYPE(korvelin::server::ConnectionPhase)

namespace {

// The user name is the only part that varies, so each call on the same service needs a new one.
// The answer holds the account's id and the token that tokenOf takes from it.
Answer registerAccount(ServiceClient& client, const QString& username)
{
    return client.call("POST", QStringLiteral("v1/auth/register"),
                       Json {{"username", username.toStdString()},
                             {"password", kPassword.toStdString()},
                             {"firstName", "Anna"},
                             {"lastName", "Berg"}});
}

// Builds the raw bytes of a request without a body. Whatever is passed as extra must be whole
// header lines, each with its own line end, because the blank line that closes the head follows
// directly. With the path alone the result is the request line, the Host line and the blank line.
QByteArray getRequest(const QByteArray& path, const QByteArray& token = {}, const QByteArray& extra = {},
                      const QByteArray& version = "HTTP/1.1", const QByteArray& method = "GET")
{
    QByteArray request = method + ' ' + path + ' ' + version + "\r\nHost: 127.0.0.1\r\n" + extra;
    if (!token.isEmpty())
        request += "Authorization: Bearer " + token + "\r\n";
    return request + "\r\n";
}

// Like getRequest, but with a body. The length is counted from the bytes of the body, so
// {"revision":1} is announced as 14.
QByteArray jsonRequest(const QByteArray& method, const QByteArray& path, const QByteArray& body,
                       const QByteArray& token = {})
{
    QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    if (!token.isEmpty())
        request += "Authorization: Bearer " + token + "\r\n";
    return request + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The error code of an answer, or an empty array if the body is no object or has no "error". A
// comparison with an expected code then fails without an exception.
QByteArray errorOf(const RawAnswer& answer)
{
    const Json body = parseJson(answer.body.toStdString());
    return body.is_object() && body.contains("error") ? QByteArray::fromStdString(body["error"].get<std::string>())
                                                      : QByteArray();
}

} // namespace

// Most slots run the service inside this process and reach its clock and connection counts
// directly. The two about descriptors and memory start it as a process of its own, since those
// figures belong to a whole process.
class FramingTest : public QObject {
    Q_OBJECT

private slots:
    // Each row leaves open, or states wrongly, where the body ends. Readers that settle this
    // differently would also disagree about where the next request begins.
    void ambiguousFramingIsRefused_data()
    {
        QTest::addColumn<QByteArray>("request");
        const QByteArray start =
            "POST /v1/auth/password HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
        // With length 2 the body is {} and the x begins the next request; with length 3 the x
        // belongs to the body.
        QTest::newRow("two different lengths") << start + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}x";
        QTest::newRow("length, then chunked") << start + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n{}";
        // The chunked body is 12 bytes long, but a length of 7 stops after the first chunk,
        // "2\r\n{}\r\n". The closing "0\r\n\r\n" would then be read as the start of another
        // request.
        QTest::newRow("chunked, then length")
            << start + "Transfer-Encoding: chunked\r\nContent-Length: 7\r\n\r\n2\r\n{}\r\n0\r\n\r\n";
        QTest::newRow("encoding other than chunked")
            << start + "Transfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\n{}";
        // Only chunked as the last encoding marks the end of a request body. With gzip after it
        // the end cannot be found.
        QTest::newRow("chunked not last") << start + "Transfer-Encoding: chunked, gzip\r\n\r\n2\r\n{}\r\n0\r\n\r\n";
        // Has a start of its own because of the version: HTTP/1.0 knows no chunked encoding.
        QTest::newRow("chunked in HTTP/1.0")
            << QByteArray("POST /v1/auth/password HTTP/1.0\r\nContent-Type: application/json\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n");
        // The digit in front must not be taken for a valid length of 2.
        QTest::newRow("malformed length") << start + "Content-Length: 2x\r\n\r\n{}";
    }

    void ambiguousFramingIsRefused()
    {
        QFETCH(QByteArray, request);
        LocalService local;
        RawConnection connection(local.port(), local.client().sslConfiguration());
        QVERIFY(connection.connected());
        // A second request right behind it must never be read as part of it.
        connection.send(request + getRequest("/v1/me/profile"));
        const auto answer = connection.next();
        QVERIFY(answer);
        QCOMPARE(answer->status, 400);
        QCOMPARE(errorOf(*answer), QByteArray("invalid_request"));
        // The refusal announces the close and the connection then really ends, since nothing after
        // an unclear body can be assigned to a request.
        QCOMPARE(answer->header("Connection"), QByteArray("close"));
        QVERIFY(connection.waitClosed());
        // The request sent along gets no answer. The connection is already closed, so there is
        // nothing to wait for and the time is zero.
        QVERIFY(!connection.next(false, 0));
    }

    void pipelinedRequestsAreAnsweredInOrder()
    {
        LocalService local;
        // Two accounts, so that the answers to the same path differ and a swapped pair is noticed.
        const Answer anna = registerAccount(local.client(), QStringLiteral("anna"));
        const Answer berta = registerAccount(local.client(), QStringLiteral("berta"));
        RawConnection connection(local.port(), local.client().sslConfiguration());
        QVERIFY(connection.connected());
        // The sign-in waits for its hash on a worker; the reads behind it do not,
        // and still must not overtake it.
        const QByteArray signIn = jsonRequest(
            "POST", "/v1/auth/password",
            QByteArray::fromStdString(encodeJson(Json {{"username", "anna"}, {"password", kPassword.toStdString()}})));
        // All four leave in one piece, so the later ones are there while the first is still being
        // worked on.
        connection.send(signIn + getRequest("/v1/me/username", tokenOf(berta)) + getRequest("/v1/nothing")
                        + getRequest("/v1/me/username", tokenOf(anna)));
        // Named by their order of arrival, which is the only thing that links an answer to its
        // request.
        const auto first = connection.next();
        const auto second = connection.next();
        const auto third = connection.next();
        const auto fourth = connection.next();
        QVERIFY(first && second && third && fourth);
        QCOMPARE(first->status, 200);
        // The id shows that this is the answer to anna's sign-in and not just some answer with
        // status 200.
        QCOMPARE(jsonText(parseJson(first->body.toStdString())["id"]), jsonText(anna.body["id"]));
        QCOMPARE(second->body, QByteArray(R"({"username":"berta"})"));
        QCOMPARE(third->status, 404);
        QCOMPARE(fourth->body, QByteArray(R"({"username":"anna"})"));
    }

    // The default differs by version: 1.1 keeps the connection unless told to close it, 1.0 closes
    // it unless told to keep it. An empty connectionHeader means that the answer has no such
    // header.
    void connectionEndIsHonoured_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<bool>("staysOpen");
        QTest::addColumn<QByteArray>("connectionHeader");
        QTest::newRow("HTTP/1.1") << QByteArray("HTTP/1.1") << QByteArray() << true << QByteArray();
        QTest::newRow("HTTP/1.1, Connection: close")
            << QByteArray("HTTP/1.1") << QByteArray("Connection: close\r\n") << false << QByteArray("close");
        QTest::newRow("HTTP/1.0") << QByteArray("HTTP/1.0") << QByteArray() << false << QByteArray("close");
        QTest::newRow("HTTP/1.0, keep-alive")
            << QByteArray("HTTP/1.0") << QByteArray("Connection: keep-alive\r\n") << true << QByteArray("keep-alive");
    }

    void connectionEndIsHonoured()
    {
        QFETCH(QByteArray, version);
        QFETCH(QByteArray, extra);
        QFETCH(bool, staysOpen);
        QFETCH(QByteArray, connectionHeader);
        LocalService local;
        RawConnection connection(local.port(), local.client().sslConfiguration());
        QVERIFY(connection.connected());
        // Only the first request carries the row's version and header. The plain one behind it
        // shows whether the connection is still served.
        connection.send(getRequest("/v1/me/profile", {}, extra, version) + getRequest("/v1/me/profile"));
        const auto answer = connection.next();
        QVERIFY(answer);
        // No token is sent, and a refusal with 401 is as good as any other answer for this
        // purpose.
        QCOMPARE(answer->status, 401);
        QVERIFY(answer->head.startsWith(version + ' '));
        // The value is compared in lower case, as its case has no meaning in HTTP.
        QCOMPARE(answer->header("Connection").toLower(), connectionHeader);
        if (staysOpen) {
            const auto second = connection.next();
            QVERIFY(second);
            QCOMPARE(second->status, 401);
        } else {
            QVERIFY(connection.waitClosed());
            QVERIFY(!connection.next(false, 0));
        }
    }

    void headAnswersHaveNoBody()
    {
        LocalService local;
        const QByteArray token = tokenOf(registerAccount(local.client(), QStringLiteral("anna")));
        RawConnection connection(local.port(), local.client().sslConfiguration());
        QVERIFY(connection.connected());
        connection.send(getRequest("/v1/me/username", token, {}, "HTTP/1.1", "HEAD")
                        + getRequest("/v1/me/username", token));
        // The true tells the reader that this answer answers a HEAD. Otherwise it would wait for
        // the announced body and take the next answer for it.
        const auto head = connection.next(true);
        QVERIFY(head);
        QCOMPARE(head->status, 200);
        // The length of what GET would send: {"username":"anna"} has 19 bytes.
        QCOMPARE(head->header("Content-Length"), QByteArray("19"));
        // The next bytes are the next answer, not a body.
        const auto get = connection.next();
        QVERIFY(get);
        QCOMPARE(get->status, 200);
        QCOMPARE(get->body, QByteArray(R"({"username":"anna"})"));
    }

    void handshakeFloodDoesNotLockOutClients()
    {
        LocalService local;
        // Holds the sockets open until the slot ends. They connect but never begin a TLS
        // handshake.
        std::vector<std::unique_ptr<QTcpSocket>> flood;
        for (int i = 0; i < 300; ++i) {
            flood.push_back(std::make_unique<QTcpSocket>());
            flood.back()->connectToHost(QHostAddress::LocalHost, local.port());
        }
        // Waits until the service itself counts the connections. Connected on the client's side
        // alone could mean that they are still queued.
        QTRY_VERIFY_WITH_TIMEOUT(ServiceTestAccess::http(local.service()).connectionCount() >= 300, 20000);

        QElapsedTimer served;
        served.start();
        QCOMPARE(local.client().call("GET", QStringLiteral("v1/me/profile")).status, 401);
        // The time includes everything the client needs for its answer while the 300 others are
        // waiting.
        QVERIFY2(served.elapsed() < 1000, QByteArray::number(served.elapsed()).constData());
        // The client was not served at the cost of the others: all of them are still connected.
        for (const auto& socket : flood)
            QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
    }

    void connectionsOutOfTimeAreClosed_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QByteArray>("rest");
        QTest::addColumn<int>("limit");
        QTest::addColumn<ConnectionPhase>("phase");
        // The limits come from the service's defaults, so the rows follow when those change.
        const RequestLimits limits;
        const QByteArray request = getRequest("/v1/me/profile");
        QTest::newRow("no TLS handshake")
            << false << QByteArray() << request << static_cast<int>(limits.handshakeTime.count())
            << ConnectionPhase::handshake;
        QTest::newRow("idle") << true << QByteArray() << request << static_cast<int>(limits.idleTime.count())
                              << ConnectionPhase::idle;
        // Cut after 20 bytes, "GET /v1/me/profile H", in the middle of the request line.
        QTest::newRow("half-sent head") << true << request.first(20) << request.sliced(20)
                                        << static_cast<int>(limits.headTime.count()) << ConnectionPhase::head;
        // The head is complete and the body lacks its last five bytes: 9 of the announced 14 have
        // arrived.
        const QByteArray upload = jsonRequest("PUT", "/v1/recordings/r1", R"({"revision":1})");
        QTest::newRow("half-sent body") << true << upload.chopped(5) << upload.last(5)
                                        << static_cast<int>(limits.bodyTime.count()) << ConnectionPhase::body;
    }

    // Two connections stop at the same point. One goes on just before the limit and must be
    // served, the other stays silent and must be closed at the limit, which pins the limit from
    // both sides.
    void connectionsOutOfTimeAreClosed()
    {
        QFETCH(bool, tls);
        QFETCH(QByteArray, sent);
        QFETCH(QByteArray, rest);
        QFETCH(int, limit);
        QFETCH(ConnectionPhase, phase);
        LocalService local;
        RawConnection inTime(local.port(), local.client().sslConfiguration(), tls);
        RawConnection late(local.port(), local.client().sslConfiguration(), tls);
        QVERIFY(inTime.connected() && late.connected());
        inTime.send(sent);
        late.send(sent);
        // The service has read what was sent before the clock moves.
        QTRY_COMPARE(ServiceTestAccess::http(local.service()).connectionCount(phase), 2);

        // One step before the limit, where neither connection may have been closed yet.
        local.advanceConnections(limit - 1);
        if (!tls) {
            QSslSocket* socket = inTime.socket();
            // The spy must exist before the handshake starts, or the signal could be missed.
            QSignalSpy encrypted(socket, &QSslSocket::encrypted);
            socket->startClientEncryption();
            QVERIFY(encrypted.wait(20000));
        }
        // In the handshake and idle rows this is a whole request, in the other two the missing
        // part of the one begun.
        inTime.send(rest);
        const auto answer = inTime.next();
        QVERIFY(answer);
        QVERIFY(answer->status == 401 || answer->status == 200);

        // Now the full limit has passed for the silent connection. The other one has been answered
        // and its time counts anew.
        local.advanceConnections(1);
        QVERIFY(late.waitClosed());
        QVERIFY(inTime.isOpen());
    }

    void idleConnectionsBeyondTheDescriptorLimit()
    {
        // This process holds the other end of the 2,000 connections and needs some descriptors
        // besides, hence 2,200.
        if (raiseOwnDescriptorLimit() < 2200)
            QSKIP("this process may not open 2,000 connections");
        QTemporaryDir dir;
        // The service may open 1,024 descriptors, about half of the connections that follow.
        ServiceProcess service(dir.path(), {}, 1024);
        // A port of 0 means that the service did not start.
        QVERIFY(service.port() != 0);
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int i = 0; i < 2000; ++i) {
            idle.push_back(std::make_unique<QTcpSocket>());
            idle.back()->connectToHost(QHostAddress::LocalHost, service.port());
        }
        // Waits until no attempt is pending. Refused or closed connections count as settled too,
        // since the service cannot hold all of them.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(idle.begin(), idle.end(),
                                             [](const auto& socket) {
                                                 return socket->state() != QAbstractSocket::ConnectingState
                                                     && socket->state() != QAbstractSocket::HostLookupState;
                                             }),
                                 30000);

        ServiceClient client(service.port(), service.certificatePath());
        QCOMPARE(client.call("GET", QStringLiteral("v1/me/profile")).status, 401);
        // Creating an account has to work as well, not just the refusal of a request without a
        // token.
        QCOMPARE(registerAccount(client, QStringLiteral("anna")).status, 200);
    }

    void memoryStaysSmallAfterLargeBodies()
    {
        QTemporaryDir dir;
        ServiceProcess service(dir.path());
        QVERIFY(service.port() != 0);
        ServiceClient client(service.port(), service.certificatePath());
        const QByteArray token = tokenOf(registerAccount(client, QStringLiteral("anna")));
        QVERIFY(!token.isEmpty());
        const QByteArray prefix = QByteArray(R"({"revision":1,"trace":)") + '"';
        // The filler takes what the prefix and the two closing characters leave. The prefix has 23
        // bytes, so there are kUploadBodyBytes - 25 times x and the body has exactly the size
        // checked below.
        const QByteArray body = prefix + QByteArray(kUploadBodyBytes - prefix.size() - 2, 'x') + "\"}";
        QCOMPARE(body.size(), kUploadBodyBytes);

        // The connections are kept to the end. If each one held on to the buffer of its upload,
        // the memory of 40 bodies would add up.
        std::vector<std::unique_ptr<RawConnection>> connections;
        for (int i = 0; i < 40; ++i) {
            connections.push_back(std::make_unique<RawConnection>(service.port(), client.sslConfiguration()));
            QVERIFY(connections.back()->connected());
            connections.back()->send(
                jsonRequest("PUT", "/v1/recordings/8A0C3F4E-2B1D-4C6E-9F7A-1D2E3F4A5B6C", body, token));
            const auto answer = connections.back()->next();
            QVERIFY(answer);
            QCOMPARE(answer->body, QByteArray(R"({"revision":1})"));
            // Storing a large body may take a while: the others stay in use,
            // within their idle limit.
            if (i % 8 == 7) {
                for (const auto& connection : connections) {
                    connection->send(getRequest("/v1/me/username", token));
                    // The answer is read at once, so that the next one read on this connection
                    // belongs to the next request.
                    QVERIFY(connection->next());
                }
            }
        }
        // Memory given back by closing connections would prove nothing, so all 40 must still be
        // open when it is measured.
        for (const auto& connection : connections)
            QVERIFY(connection->isOpen());
#if defined(__SANITIZE_ADDRESS__)
        // Placed after the uploads, so that these are still checked in such a build and only the
        // figure is left out.
        QSKIP("AddressSanitizer keeps freed memory in its quarantine; the plain build checks the figure");
#endif
        const qint64 resident = service.residentBytes();
        // The lower bound rules out a failed reading. The upper one is 200 MiB, 209715200 bytes,
        // for the whole service process.
        QVERIFY2(resident > 0 && resident < qint64(200) * 1024 * 1024, QByteArray::number(resident).constData());
    }
};

// Sockets and timers need the event loop of a core application, but no GUI.
QTEST_GUILESS_MAIN(FramingTest)
#include "tst_framing.moc"
