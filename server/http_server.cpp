#include "server/http_server.h"

#include "platform/debug_log.h"
#include "server/api.h"
#include "server/tls.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <QtGlobal>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace korvelin::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Bytes read from the socket at a time; the read buffer never holds more than
// this beyond a request head, so a kept-alive connection stays small.
constexpr std::size_t kReadChunk = std::size_t(16) * 1024;
// Bodies from this size on are given back to the system once answered.
constexpr std::size_t kLargeBody = std::size_t(1) << 20;
constexpr auto kSweepInterval = std::chrono::milliseconds(250);
// Descriptors kept free for the database, the log and accepting at all.
constexpr std::uint64_t kReservedDescriptors = 64;
// How long a stop waits for the connections to wind down before it stops the loop.
constexpr std::chrono::seconds kStopGrace {2};

std::optional<Method> methodOf(http::verb verb)
{
    switch (verb) {
    case http::verb::get:
    case http::verb::head:
        return Method::Get;
    case http::verb::post:
        return Method::Post;
    case http::verb::put:
        return Method::Put;
    case http::verb::delete_:
        return Method::Delete;
    default:
        return std::nullopt;
    }
}

bool iequals(std::string_view a, std::string_view b)
{
    return beast::iequals(a, b);
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// A Content-Length of digits only that a 64-bit count cannot hold: the parser
// calls it malformed, but it is a declared size beyond every limit.
bool declaresHugeLength(std::string_view head)
{
    std::size_t start = 0;
    while (start < head.size()) {
        std::size_t end = head.find("\r\n", start);
        if (end == std::string_view::npos)
            end = head.size();
        const std::string_view line = head.substr(start, end - start);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && iequals(trimmed(line.substr(0, colon)), "content-length")) {
            const std::string_view value = trimmed(line.substr(colon + 1));
            return value.size() > 19 && value.find_first_not_of("0123456789") == std::string_view::npos;
        }
        start = end + 2;
    }
    return false;
}

QByteArray bearerToken(std::string_view value)
{
    value = trimmed(value);
    const std::size_t blank = value.find(' ');
    if (blank == std::string_view::npos || !iequals(value.substr(0, blank), "bearer"))
        return {};
    const std::string_view token = trimmed(value.substr(blank + 1));
    return QByteArray(token.data(), static_cast<qsizetype>(token.size()));
}

bool isJson(std::string_view contentType)
{
    const std::string_view media = trimmed(contentType.substr(0, contentType.find(';')));
    return iequals(media, "application/json");
}

// glibc keeps freed memory of large bodies in its arenas (its threshold for
// giving blocks back rises with the first one); hand it back explicitly.
void returnFreeMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace

using Phase = ConnectionPhase;

struct Connection {
    Connection(tcp::socket socket, ssl::context& tls)
        : stream(std::move(socket), tls)
    { }

    ssl::stream<tcp::socket> stream;
    beast::flat_buffer buffer;
    std::string address;
    Phase phase = Phase::handshake;
    qint64 deadline = 0;
    bool closed = false;
    // The last request brought a large body.
    bool largeBody = false;

    // Ends every operation on the connection; its coroutine then finishes.
    void close()
    {
        if (closed)
            return;
        closed = true;
        error_code ignored;
        stream.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
        stream.next_layer().close(ignored);
    }

    // Waiting for the client, with nothing of a request in hand: may be
    // closed to make room for another connection.
    bool isIdle() const { return !closed && (phase == Phase::handshake || phase == Phase::idle); }
};

using ConnectionPtr = std::shared_ptr<Connection>;

struct HttpServer::State : std::enable_shared_from_this<HttpServer::State> {
    State(Api& api, RequestLimits limits, MonotonicClock clock)
        : api(api)
        , limits(limits)
        , clock(std::move(clock))
    { }

    Api& api;
    RequestLimits limits;
    MonotonicClock clock;
    asio::io_context io {1};
    ssl::context tls {ssl::context::tls_server};
    tcp::acceptor acceptor {io};
    asio::steady_timer sweeper {io};
    std::thread thread;
    std::future<void> ran; // ready once the io thread's loop has returned
    // Touched on the io thread only.
    std::list<std::weak_ptr<Connection>> connections;
    std::map<std::string, int> perAddress;
    int maxConnections = 0;
    // Guards posting from the Qt side once the io thread has ended.
    std::mutex gate;
    bool open = false;
    // Set once the io thread has ended. Handlers posted after that (a
    // coroutine whose answer was dropped posts its own unwinding) are run by
    // whoever drops them: left queued they would keep the state alive for ever.
    std::recursive_mutex reaping;
    bool ended = false;
    bool draining = false;

    qint64 now() const { return clock(); }

    void setDeadline(Connection& connection, Phase phase, std::chrono::milliseconds limit)
    {
        connection.phase = phase;
        connection.deadline = now() + limit.count();
    }

    // Runs what is queued on the io context once its thread has ended.
    void reap()
    {
        const std::lock_guard lock(reaping);
        if (!ended || draining)
            return;
        draining = true;
        for (;;) {
            io.restart();
            if (io.poll() == 0)
                break;
        }
        draining = false;
    }

    // Runs `work` on the io thread unless the server has stopped; false then.
    bool post(std::function<void()> work)
    {
        const std::lock_guard lock(gate);
        if (open)
            asio::post(io, std::move(work));
        return open;
    }

    void sweepNow()
    {
        const qint64 at = now();
        for (auto it = connections.begin(); it != connections.end();) {
            const ConnectionPtr connection = it->lock();
            if (!connection) {
                it = connections.erase(it);
                continue;
            }
            if (connection->phase != Phase::serving && at >= connection->deadline)
                connection->close();
            ++it;
        }
    }

    void scheduleSweep()
    {
        sweeper.expires_after(kSweepInterval);
        sweeper.async_wait([self = shared_from_this()](error_code ec) {
            // A sweep already due when the server stopped is not cancelled by
            // the stop; rescheduling then would keep the loop alive for ever.
            if (ec || !self->acceptor.is_open())
                return;
            self->sweepNow();
            self->scheduleSweep();
        });
    }

    int liveConnections(std::optional<Phase> phase = std::nullopt)
    {
        int count = 0;
        for (auto it = connections.begin(); it != connections.end();) {
            const ConnectionPtr connection = it->lock();
            if (!connection) {
                it = connections.erase(it);
                continue;
            }
            if (!connection->closed && (!phase || connection->phase == *phase))
                ++count;
            ++it;
        }
        return count;
    }

    // Closes the oldest idle connection (of `address` when given); false when
    // there is none.
    bool evictIdle(const std::string* address)
    {
        const auto oldest = std::ranges::find_if(connections, [address](const std::weak_ptr<Connection>& weak) {
            const ConnectionPtr connection = weak.lock();
            return connection && connection->isIdle() && (!address || connection->address == *address);
        });
        if (oldest == connections.end())
            return false;
        oldest->lock()->close();
        return true;
    }

    // Makes room for a connection from `address`; false when there is none.
    bool admit(const std::string& address)
    {
        if (perAddress[address] >= limits.maxConnectionsPerAddress && !evictIdle(&address))
            return false;
        if (liveConnections() >= maxConnections && !evictIdle(nullptr))
            return false;
        return true;
    }

    asio::awaitable<void> accept()
    {
        auto self = shared_from_this();
        asio::steady_timer pause(io);
        for (;;) {
            error_code ec;
            tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec == asio::error::operation_aborted || !acceptor.is_open())
                co_return;
            if (ec) {
                // Out of descriptors: give one up and try again shortly
                // rather than spinning on the error.
                if (ec == asio::error::no_descriptors || ec.value() == ENFILE)
                    evictIdle(nullptr);
                pause.expires_after(std::chrono::milliseconds(20));
                co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                continue;
            }
            error_code addressError;
            const std::string address = socket.remote_endpoint(addressError).address().to_string();
            if (addressError || !admit(address)) {
                socket.close(addressError);
                continue;
            }
            // An answer leaves in several TLS records; waiting to coalesce them
            // meets the client's delayed acknowledgement and costs 40 ms a time.
            socket.set_option(tcp::no_delay(true), addressError);
            auto connection = std::make_shared<Connection>(std::move(socket), tls);
            connection->address = address;
            connection->buffer.max_size(static_cast<std::size_t>(limits.maxHeadBytes) + kReadChunk);
            setDeadline(*connection, Phase::handshake, limits.handshakeTime);
            connections.push_back(connection);
            ++perAddress[address];
            asio::co_spawn(io, serve(connection), asio::detached);
        }
    }

    asio::awaitable<void> serve(ConnectionPtr connection)
    {
        auto self = shared_from_this();
        try {
            co_await serveRequests(*connection);
        } catch (const std::exception& error) {
            qCWarning(lcService, "Verbindung: %s", error.what());
        }
        connection->close();
        if (--perAddress[connection->address] <= 0)
            perAddress.erase(connection->address);
    }

    // Hands a request to its route on the Qt side; completes with the answer
    // on the io thread. A named initiation, not a lambda: GCC 12 mishandles
    // lambda captures inside co_await expressions.
    struct AnswerInitiation {
        std::shared_ptr<State> state;
        const Api::Route* route;
        std::shared_ptr<Call> call;

        template <class Handler>
        void operator()(Handler handler) const
        {
            // Dropped unanswered once the server has stopped, the handler
            // posts the unwinding of its coroutine, which holds the state:
            // the deleter runs it so neither outlives the other.
            std::shared_ptr<Handler> held(new Handler(std::move(handler)), [state = state](Handler* dropped) {
                delete dropped;
                state->reap();
            });
            state->api.dispatch(route, *call, [state = state, held](WireAnswer answer) {
                state->post([held, answer = std::move(answer)]() mutable { (*held)(std::move(answer)); });
            });
        }
    };

    template <class Token>
    auto asyncAnswer(const Api::Route* route, std::shared_ptr<Call> call, Token&& token)
    {
        return asio::async_initiate<Token, void(WireAnswer)>(
            AnswerInitiation {shared_from_this(), route, std::move(call)}, token);
    }

    asio::awaitable<void> write(Connection& connection, const WireAnswer& answer, unsigned version, bool keepAlive,
                                bool headOnly)
    {
        http::response<http::string_body> response {static_cast<http::status>(answer.status), version};
        response.set(http::field::content_type, answer.mediaType);
        response.set(http::field::cache_control, "no-store");
        if (!answer.securityPolicy.empty()) {
            response.set("Content-Security-Policy", answer.securityPolicy);
            response.set("X-Content-Type-Options", "nosniff");
            response.set("Referrer-Policy", "no-referrer");
        }
        response.keep_alive(keepAlive);
        if (!keepAlive)
            response.set(http::field::connection, "close");
        if (headOnly) {
            response.content_length(answer.body.size());
        } else {
            response.body() = answer.body;
            response.prepare_payload();
        }
        setDeadline(connection, Phase::writing, limits.writeTime);
        error_code ec;
        if (headOnly) {
            http::response_serializer<http::string_body> serializer {response};
            co_await http::async_write_header(connection.stream, serializer,
                                              asio::redirect_error(asio::use_awaitable, ec));
        } else {
            co_await http::async_write(connection.stream, response, asio::redirect_error(asio::use_awaitable, ec));
        }
        if (ec)
            connection.close();
    }

    // Answers a request that cannot be served and ends the connection; what
    // the client still sends is read and dropped for a while first, so that
    // closing does not reset the connection before the answer arrived.
    asio::awaitable<void> refuse(Connection& connection, Status status, const char* code, unsigned version)
    {
        co_await write(connection, Api::errorAnswer(status, code), version, false, false);
        if (connection.closed)
            co_return;
        error_code ec;
        connection.stream.next_layer().shutdown(tcp::socket::shutdown_send, ec);
        setDeadline(connection, Phase::draining, limits.writeTime);
        std::array<char, 4096> sink {};
        while (!ec && !connection.closed)
            co_await connection.stream.next_layer().async_read_some(asio::buffer(sink),
                                                                    asio::redirect_error(asio::use_awaitable, ec));
    }

    using Parser = http::request_parser<http::string_body>;

    // A refusal decided from a request's head; none when it may be served.
    struct Refusal {
        Status status;
        const char* code;
    };

    // Framing: Transfer-Encoding only as "chunked" alone, never beside a
    // length, and one length; anything else a proxy could read otherwise.
    static bool hasAmbiguousFraming(const http::request_header<>& head, unsigned version)
    {
        const auto encodings = head.count(http::field::transfer_encoding);
        const auto lengths = head.count(http::field::content_length);
        if (encodings > 1 || lengths > 1 || (encodings == 1 && lengths == 1))
            return true;
        return encodings == 1 && (version == 10 || !iequals(trimmed(head[http::field::transfer_encoding]), "chunked"));
    }

    // What the head of a request asks for that cannot be served, if anything.
    std::optional<Refusal> refusalOf(const Parser& parser, const Api::Route* route, bool hasBody) const
    {
        const auto& head = parser.get();
        if (!route)
            return Refusal {Status::NotFound, "not_found"};
        // A form or text body from a web page needs no preflight; JSON does.
        const bool sendsData = route->method == Method::Post || route->method == Method::Put;
        if (sendsData && hasBody && !isJson(std::string_view(head[http::field::content_type])))
            return Refusal {Status::UnsupportedMediaType, "unsupported_media_type"};
        if (parser.content_length().value_or(0) > bodyLimitOf(*route))
            return Refusal {Status::PayloadTooLarge, "request_too_large"};
        return std::nullopt;
    }

    const Api::Route* routeOf(const http::request_header<>& head, QStringList& arguments) const
    {
        const std::optional<Method> method = methodOf(head.method());
        if (!method)
            return nullptr;
        return api.find(*method, std::string_view(head.target().data(), head.target().size()), &arguments);
    }

    static bool hasBodyIn(const Parser& parser)
    {
        return parser.get().count(http::field::transfer_encoding) == 1 || parser.content_length().value_or(0) > 0;
    }

    std::uint64_t bodyLimitOf(const Api::Route& route) const
    {
        return static_cast<std::uint64_t>(std::min(route.bodyLimit, limits.maxBodyBytes));
    }

    // Waits (idle) for a request and reads its head; false when the
    // connection ends, refused or closed.
    asio::awaitable<bool> readHead(Connection& connection, Parser& parser)
    {
        error_code ec;
        setDeadline(connection, Phase::idle, limits.idleTime);
        if (connection.buffer.size() == 0) {
            const std::size_t read = co_await connection.stream.async_read_some(
                connection.buffer.prepare(kReadChunk), asio::redirect_error(asio::use_awaitable, ec));
            if (ec)
                co_return false;
            connection.buffer.commit(read);
        }
        setDeadline(connection, Phase::head, limits.headTime);
        parser.header_limit(static_cast<std::uint32_t>(limits.maxHeadBytes));
        parser.body_limit(static_cast<std::uint64_t>(limits.maxBodyBytes));
        co_await http::async_read_header(connection.stream, connection.buffer, parser,
                                         asio::redirect_error(asio::use_awaitable, ec));
        if (!ec)
            co_return true;
        const bool tooLarge = ec == http::error::header_limit || ec == http::error::body_limit
            || (ec == http::error::bad_content_length
                && declaresHugeLength(std::string_view(static_cast<const char*>(connection.buffer.data().data()),
                                                       connection.buffer.size())));
        if (tooLarge)
            co_await refuse(connection, Status::PayloadTooLarge, "request_too_large", 11);
        else if (ec != http::error::end_of_stream && ec != asio::error::eof && !connection.closed)
            co_await refuse(connection, Status::BadRequest, "invalid_request", 11);
        co_return false;
    }

    // A client that holds back the last piece of a body until the previous
    // one is acknowledged would otherwise wait out the delayed acknowledgement.
    static void quickAck(Connection& connection)
    {
        const int on = 1;
        ::setsockopt(connection.stream.next_layer().native_handle(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    }

    // Reads the body within the route's limit; false when the connection ends.
    asio::awaitable<bool> readBody(Connection& connection, Parser& parser, const Api::Route& route, unsigned version)
    {
        parser.body_limit(bodyLimitOf(route));
        if (parser.is_done())
            co_return true;
        error_code ec;
        setDeadline(connection, Phase::body, limits.bodyTime);
        // The kernel leaves quick acknowledgement after a while, so it is asked for
        // again before each read of a large body.
        while (!parser.is_done() && !ec) {
            quickAck(connection);
            co_await http::async_read_some(connection.stream, connection.buffer, parser,
                                           asio::redirect_error(asio::use_awaitable, ec));
        }
        if (ec == http::error::body_limit)
            co_await refuse(connection, Status::PayloadTooLarge, "request_too_large", version);
        else if (ec && !connection.closed && ec != asio::error::eof && ec != http::error::partial_message)
            co_await refuse(connection, Status::BadRequest, "invalid_request", version);
        co_return !ec && !connection.closed;
    }

    std::shared_ptr<Call> callOf(Parser& parser, const Connection& connection, QStringList arguments) const
    {
        http::request<http::string_body> request = parser.release();
        auto call = std::make_shared<Call>();
        call->body = QByteArray(request.body().data(), static_cast<qsizetype>(request.body().size()));
        std::string().swap(request.body());
        call->bearerToken = bearerToken(std::string_view(request[http::field::authorization]));
        call->address = QString::fromStdString(connection.address);
        const auto host = request[http::field::host];
        call->host = QString::fromUtf8(host.data(), static_cast<qsizetype>(host.size()));
        call->arguments = std::move(arguments);
        return call;
    }

    // The answer to a request whose head was read; none when the connection
    // ends instead.
    asio::awaitable<std::optional<WireAnswer>> answerTo(Connection& connection, Parser& parser, unsigned version,
                                                        bool keepAlive)
    {
        QStringList arguments;
        const Api::Route* route = routeOf(parser.get(), arguments);
        const bool hasBody = hasBodyIn(parser);
        if (const auto refusal = refusalOf(parser, route, hasBody)) {
            // Without a body to skip, the connection can go on.
            if (!hasBody && keepAlive)
                co_return Api::errorAnswer(refusal->status, refusal->code);
            co_await refuse(connection, refusal->status, refusal->code, version);
            co_return std::nullopt;
        }
        if (!co_await readBody(connection, parser, *route, version))
            co_return std::nullopt;
        connection.largeBody = parser.get().body().size() > kLargeBody;
        connection.phase = Phase::serving;
        WireAnswer answer = co_await asyncAnswer(route, callOf(parser, connection, arguments), asio::use_awaitable);
        if (connection.closed)
            co_return std::nullopt;
        co_return answer;
    }

    asio::awaitable<void> serveRequests(Connection& connection)
    {
        error_code ec;
        co_await connection.stream.async_handshake(ssl::stream_base::server,
                                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return;
        for (;;) {
            Parser parser;
            if (!co_await readHead(connection, parser))
                co_return;
            const auto& head = parser.get();
            const unsigned version = head.version() == 10 ? 10 : 11;
            const bool keepAlive = head.keep_alive();
            const bool headOnly = head.method() == http::verb::head;
            if (hasAmbiguousFraming(head, version)) {
                co_await refuse(connection, Status::BadRequest, "invalid_request", version);
                co_return;
            }
            const std::optional<WireAnswer> answer = co_await answerTo(connection, parser, version, keepAlive);
            if (!answer)
                co_return;
            co_await write(connection, *answer, version, keepAlive, headOnly);
            if (!keepAlive || connection.closed) {
                connection.stream.next_layer().shutdown(tcp::socket::shutdown_send, ec);
                co_return;
            }
            // A large request must not keep its buffer for the connection's life,
            // nor its freed memory the process's.
            connection.buffer.shrink_to_fit();
            if (std::exchange(connection.largeBody, false))
                returnFreeMemory();
        }
    }
};

HttpServer::HttpServer(Api& api, RequestLimits limits, MonotonicClock clock)
    : m_state(std::make_shared<State>(api, limits, std::move(clock)))
{ }

HttpServer::~HttpServer()
{
    stop();
}

void HttpServer::start(const QString& certificatePath, const QString& keyPath, const QHostAddress& address,
                       quint16 port)
{
    State& state = *m_state;
    configureTls(state.tls, certificatePath, keyPath);
    const std::uint64_t descriptors = raiseDescriptorLimit();
    state.maxConnections = static_cast<int>(std::min<std::uint64_t>(
        static_cast<std::uint64_t>(state.limits.maxConnections),
        descriptors > 2 * kReservedDescriptors ? descriptors - kReservedDescriptors : kReservedDescriptors));
    error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address(address.toString().toStdString(), ec), port);
    if (!ec)
        state.acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        state.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        state.acceptor.bind(endpoint, ec);
    if (!ec)
        state.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        throw StartError(QStringLiteral("%1:%2 lässt sich nicht belegen: %3")
                             .arg(address.toString())
                             .arg(port)
                             .arg(QString::fromStdString(ec.message()))
                             .toStdString());
    {
        const std::lock_guard lock(state.gate);
        state.open = true;
    }
    asio::co_spawn(state.io, state.accept(), asio::detached);
    state.scheduleSweep();
    std::promise<void> ran;
    state.ran = ran.get_future();
    state.thread = std::thread([state = m_state, ran = std::move(ran)]() mutable {
        state->io.run();
        ran.set_value();
    });
}

void HttpServer::stop()
{
    State& state = *m_state;
    {
        const std::lock_guard lock(state.gate);
        if (!state.open)
            return;
        state.open = false;
        asio::post(state.io, [&state] {
            error_code ignored;
            state.acceptor.close(ignored);
            state.sweeper.cancel();
            for (const auto& weak : state.connections)
                if (const ConnectionPtr connection = weak.lock())
                    connection->close();
        });
    }
    // The thread ends once every connection has; those waiting for the Qt
    // side hold no work and are dropped with their pending answer. A stop
    // never hangs on one that is slow to wind down: after a grace period the
    // loop is stopped and what is left is destroyed with it.
    if (state.thread.joinable()) {
        if (state.ran.wait_for(kStopGrace) != std::future_status::ready) {
            qCWarning(lcService, "Verbindungen nach %lld ms noch offen; Schleife angehalten",
                      static_cast<long long>(kStopGrace.count()));
            state.io.stop();
        }
        state.thread.join();
    }
    const std::lock_guard lock(state.reaping);
    state.ended = true;
    state.reap();
}

quint16 HttpServer::port() const
{
    error_code ec;
    const tcp::endpoint endpoint = m_state->acceptor.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

void HttpServer::sweep()
{
    std::promise<void> done;
    if (m_state->post([this, &done] {
            m_state->sweepNow();
            done.set_value();
        }))
        done.get_future().wait();
}

int HttpServer::connectionCount(std::optional<ConnectionPhase> phase)
{
    std::promise<int> count;
    if (!m_state->post([this, &count, phase] { count.set_value(m_state->liveConnections(phase)); }))
        return 0;
    return count.get_future().get();
}

std::uint64_t raiseDescriptorLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        const rlim_t wanted = limit.rlim_max;
        limit.rlim_cur = wanted;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur == RLIM_INFINITY ? 1U << 20U : limit.rlim_cur;
}

} // namespace korvelin::server
