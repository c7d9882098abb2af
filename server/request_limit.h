#pragma once
// A TLS listener that caps the size of each request before Qt HttpServer reads it.
//
// Qt HttpServer 6.4 has no limit of its own: it collects a request's head and
// body whole in memory (reserving the declared Content-Length up front) before
// any handler runs. This listener watches every connection it hands to the HTTP
// server and refuses a request whose head exceeds `maxHeadBytes` or whose body,
// declared or received, exceeds `maxBodyBytes`, with 413 and the error code
// "request_too_large", then closes the connection.

#include <QSslServer>

namespace korvelin::server {

struct RequestLimits {
    qint64 maxHeadBytes = 16 * 1024;
    qint64 maxBodyBytes = 8 * 1024 * 1024;
};

class RequestLimitingServer : public QSslServer {
    Q_OBJECT
public:
    explicit RequestLimitingServer(RequestLimits limits, QObject* parent = nullptr);

    QTcpSocket* nextPendingConnection() override;

private:
    RequestLimits limits_;
};

} // namespace korvelin::server
