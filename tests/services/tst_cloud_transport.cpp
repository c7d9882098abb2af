// The network transport against a local socket: statuses and bodies as they come,
// redirects not followed, and a request past its limit really closed.

#include "services/cloud/cloud.h"
#include "tests/support/fake_cloud_rig.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace korvelin;
using namespace korvelin::testing;
using namespace std::chrono_literals;

namespace {

// Answers every request on 127.0.0.1 with fixed bytes (or not at all) and counts them.
class LocalServer : public QObject {
public:
    // Set it before the request is made, since it is written as soon as the request's headers are
    // complete.
    QByteArray reply; // empty: never answer
    int requests = 0;
    // Counts connections that ended, which lets a test see from the server's side that the client
    // let go.
    int disconnects = 0;
    // Collects the bytes of all connections and is never emptied, so a test takes a fresh server
    // and makes one request on it.
    QByteArray received;

    LocalServer()
    {
        // No port is given, so the system picks a free one and origin() reads it back.
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so all of them are taken until
            // none is left.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                    received += socket->readAll();
                    // A request may arrive in pieces. It counts only once the blank line that ends
                    // the headers is there.
                    if (!received.contains("\r\n\r\n"))
                        return;
                    ++requests;
                    if (!reply.isEmpty())
                        socket->write(reply);
                });
                connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    ++disconnects;
                    // The socket is still sending its signal at this point, so it is deleted later
                    // from the event loop and not at once.
                    socket->deleteLater();
                });
            }
        });
    }

    QUrl origin() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort())); }

private:
    QTcpServer m_server;
};

} // namespace

class TstCloudTransport : public QObject {
    Q_OBJECT

private slots:
    void answersArriveWithStatusAndBody_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("code"); // empty: success
        // The length must match the body: {"a":1} has 7 bytes, and the error body in the next row
        // has 23. It tells the client where the answer ends, as the server doesn't close the
        // socket itself.
        QTest::newRow("ok") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\n{\"a\":1}")
                            << "";
        QTest::newRow("error body") << QByteArray(
            "HTTP/1.1 409 Conflict\r\nContent-Length: 23\r\nConnection: close\r\n\r\n{\"error\":\"room_locked\"}")
                                    << "room_locked";
        // The body is empty, so there is no error code to read and the result is "unknown".
        // Following the redirect would send a second request, which the count in the test would
        // show.
        QTest::newRow("redirect") << QByteArray(
            "HTTP/1.1 302 Found\r\nLocation: /v1/other\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                                  << "unknown";
    }
    void answersArriveWithStatusAndBody()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, code);
        LocalServer server;
        server.reply = reply;
        NetworkHttpTransport transport;
        CloudRig rig;
        // This client uses the real network transport in place of the rig's fake one.
        auto client = rig.makeCloud(transport);
        Cloud& cloud = *client;
        // The origin ends in a slash and the path starts without one; together they give the
        // /v1/rooms/X checked at the end.
        auto task = cloud.request(server.origin(), QStringLiteral("v1/rooms/X"));
        // Client and server share this thread, so the event loop has to run until the task is
        // ready, before finished() collects it.
        QTRY_VERIFY(task.isReady());
        if (code.isEmpty()) {
            QCOMPARE(finished(task), (Json {{"a", 1}}));
        } else {
            try {
                finished(task);
                QFAIL("no error");
            } catch (const CloudError& error) {
                QCOMPARE(error.code(), code);
            }
        }
        QCOMPARE(server.requests, 1); // a redirect is not followed
        QVERIFY(server.received.startsWith("GET /v1/rooms/X HTTP/1.1"));
    }

    void requestPastItsLimitIsClosed()
    {
        LocalServer server; // never answers
        NetworkHttpTransport transport;
        CloudRig rig;
        auto client = rig.makeCloud(transport);
        Cloud& cloud = *client;
        auto task = cloud.request(server.origin(), QStringLiteral("v1/garage"));
        // Waiting for the complete request makes sure that a connection is open, so there is
        // something to close when the limit passes.
        QTRY_COMPARE(server.requests, 1);
        // The rig's timers are moved on by hand, so the limit is reached without real waiting and
        // the task is ready at once.
        rig.timers.advance(Cloud::headLimit);
        QVERIFY(task.isReady());
        try {
            finished(task);
            QFAIL("no error");
        } catch (const CloudError& error) {
            QCOMPARE(error.code(), QStringLiteral("timeout"));
        }
        // The closing travels through the socket and needs the event loop. It shows that the
        // connection itself ended, not only the task.
        QTRY_COMPARE(server.disconnects, 1);
    }

    void noServerIsOffline()
    {
        NetworkHttpTransport transport;
        CloudRig rig;
        auto client = rig.makeCloud(transport);
        Cloud& cloud = *client;
        // Listening briefly and closing again yields a port on which nothing answers, without
        // relying on a fixed number.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        // Read before close(), because a server that isn't listening reports port 0.
        const quint16 port = closed.serverPort();
        closed.close();
        auto task = cloud.request(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)), QStringLiteral("v1/garage"));
        QTRY_VERIFY(task.isReady());
        try {
            finished(task);
            QFAIL("no error");
        } catch (const CloudError& error) {
            // Without any answer from a server the code is "offline", distinct from the "timeout"
            // of a request that got through but was never answered.
            QCOMPARE(error.code(), QStringLiteral("offline"));
        }
    }
};

QTEST_GUILESS_MAIN(TstCloudTransport)
#include "tst_cloud_transport.moc"
