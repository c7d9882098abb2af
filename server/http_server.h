#pragma once
// The service's HTTPS carrier: HTTP/1.1 on Boost.Beast over Boost.Asio's
// OpenSSL streams, on a thread of its own.
//
// Each connection serves one request at a time, so answers leave in request
// order. Framing is strict (one Content-Length, never beside Transfer-Encoding,
// and only "chunked"); `Connection: close` and HTTP/1.0 end the connection
// after the answer; HEAD gets the head only. Every phase of a connection has a
// time limit (TLS handshake, request head, body, idle keep-alive, writing), the
// number of open connections is capped overall and per address, and a body is
// refused with 413 while it is read, as soon as it passes its route's limit.
// The routes themselves run on the Qt thread of the Api.

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace korvelin::server {

class Api;

struct RequestLimits {
    qint64 maxHeadBytes = qint64(16) * 1024;
    // No route accepts more; each route may accept less.
    qint64 maxBodyBytes = qint64(8) * 1024 * 1024;
    std::chrono::milliseconds handshakeTime {5000};
    std::chrono::milliseconds headTime {10000};
    std::chrono::milliseconds bodyTime {60000};
    std::chrono::milliseconds idleTime {60000};
    // Writing one answer, and draining a refused request before closing.
    std::chrono::milliseconds writeTime {30000};
    int maxConnections = 10000;
    int maxConnectionsPerAddress = 512;
};

// What a connection is doing, as far as its time limit goes.
enum class ConnectionPhase {
    handshake, // TLS handshake
    idle,      // waiting for the first byte of a request
    head,      // reading a request head
    body,      // reading a request body
    serving,   // the route is working on the request
    writing,   // sending the answer
    draining,  // refused: reading what the client still sends, then closing
};

// Milliseconds of a monotonic clock; the connection time limits read it.
using MonotonicClock = std::function<qint64()>;

class HttpServer {
public:
    HttpServer(Api& api, RequestLimits limits, MonotonicClock clock);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Loads the key and certificate (PEM) and listens; throws StartError.
    void start(const QString& certificatePath, const QString& keyPath, const QHostAddress& address, quint16 port);
    // Closes every connection and ends the thread; answers still pending on
    // the Qt side are dropped.
    void stop();

    quint16 port() const;

    // Closes the connections whose time limit has passed now; it also runs on
    // its own every few hundred milliseconds. Blocks until done.
    void sweep();
    // Open connections (in `phase` when given), for tests and the log.
    int connectionCount(std::optional<ConnectionPhase> phase = std::nullopt);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Raises the soft limit of open descriptors to the hard limit; returns the
// soft limit now in force.
std::uint64_t raiseDescriptorLimit();

} // namespace korvelin::server
