#include "server/request_limit.h"

#include <QTimer>

#include <limits>

namespace korvelin::server {

namespace {

// How long a refused connection is drained before it is dropped. Closing while
// the client still sends would reset the connection and lose the 413 answer.
constexpr int kDrainMilliseconds = 5000;

// The Content-Length of a request head: 0 when absent, the largest number when
// it does not parse (so that such a request is refused).
qint64 declaredLength(const QByteArray& head)
{
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || line.first(colon).trimmed().toLower() != "content-length")
            continue;
        bool ok = false;
        const qint64 length = line.sliced(colon + 1).trimmed().toLongLong(&ok);
        return ok && length >= 0 ? length : std::numeric_limits<qint64>::max();
    }
    return 0;
}

// Follows the requests on one connection. It is connected to readyRead before
// the HTTP server is, so it sees new bytes first and can stop them.
class RequestMeter : public QObject {
public:
    RequestMeter(QTcpSocket* socket, RequestLimits limits)
        : QObject(socket)
        , socket_(socket)
        , limits_(limits)
    {
        connect(socket, &QIODevice::readyRead, this, &RequestMeter::inspect);
    }

private:
    void inspect()
    {
        // Qt's server keeps a read transaction open while a request is partial
        // and commits it once the request is complete.
        if (!socket_->isTransactionStarted()) {
            received_ = 0;
            headBytes_ = -1;
            head_.clear();
        }
        const QByteArray fresh = socket_->peek(socket_->bytesAvailable());
        received_ += fresh.size();
        if (headBytes_ < 0) {
            head_ += fresh;
            const qsizetype end = head_.indexOf("\r\n\r\n");
            if (end < 0) {
                if (head_.size() > limits_.maxHeadBytes)
                    refuse();
                return;
            }
            headBytes_ = end + 4;
            if (headBytes_ > limits_.maxHeadBytes || declaredLength(head_.first(end)) > limits_.maxBodyBytes)
                return refuse();
            head_.clear();
        }
        if (received_ - headBytes_ > limits_.maxBodyBytes)
            refuse();
    }

    void refuse()
    {
        static const QByteArray body = QByteArrayLiteral("{\"error\":\"request_too_large\"}");
        // Neither this meter nor the HTTP server reads this connection again.
        disconnect(socket_, &QIODevice::readyRead, nullptr, nullptr);
        if (socket_->isTransactionStarted())
            socket_->commitTransaction();
        const auto drain = [socket = socket_] { socket->skip(socket->bytesAvailable()); };
        connect(socket_, &QIODevice::readyRead, socket_, drain);
        drain();
        socket_->write(QByteArrayLiteral("HTTP/1.1 413 Payload Too Large\r\n"
                                         "Content-Type: application/json\r\n"
                                         "Connection: close\r\n"
                                         "Content-Length: ")
                       + QByteArray::number(body.size()) + QByteArrayLiteral("\r\n\r\n") + body);
        QTimer::singleShot(kDrainMilliseconds, socket_, [socket = socket_] { socket->abort(); });
    }

    QTcpSocket* socket_;
    RequestLimits limits_;
    qint64 received_ = 0;
    qint64 headBytes_ = -1;
    QByteArray head_;
};

} // namespace

RequestLimitingServer::RequestLimitingServer(RequestLimits limits, QObject* parent)
    : QSslServer(parent)
    , limits_(limits)
{ }

QTcpSocket* RequestLimitingServer::nextPendingConnection()
{
    QTcpSocket* socket = QSslServer::nextPendingConnection();
    if (socket)
        new RequestMeter(socket, limits_);
    return socket;
}

} // namespace korvelin::server
