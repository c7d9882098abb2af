#pragma once
// The service's HTTP surface: routes, JSON answers and error codes.
//
// Every answer is JSON, except the few pages and pictures for browsers and
// image views (a shared result, catalogue pictures). Only 200 is a success; a
// refusal carries {"error": "<code>"}, the code being what the app turns into
// its German text.
// Handlers run on the thread of the Api object (the service's event loop); a
// handler with slow work returns a future and does that work on a worker
// thread, so one request never stalls the others. The HTTP carrier
// (http_server.h) finds the route and hands the request over.

#include "core/sorell_json/sorell_json.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvelin::server {

enum class Method { Get, Post, Put, Delete };

enum class Status {
    Ok = 200,
    BadRequest = 400,
    Unauthorized = 401,
    Forbidden = 403,
    NotFound = 404,
    Conflict = 409,
    PayloadTooLarge = 413,
    UnsupportedMediaType = 415,
    TooManyRequests = 429,
    InternalServerError = 500,
    ServiceUnavailable = 503,
};

// Body limits of the routes: sign-in, registration and account data are small;
// uploads of race data may be large.
constexpr qint64 kSmallBodyBytes = qint64(8) * 1024;
constexpr qint64 kUploadBodyBytes = qint64(8) * 1024 * 1024;
// Garage cars carry their photo as base64.
constexpr qint64 kGarageBodyBytes = qint64(4) * 1024 * 1024;

// An answer that is not built from JSON: a page, a picture, or JSON kept as
// the text it was stored in.
struct Document {
    std::string mediaType;
    std::string bytes;
    // Sent as Content-Security-Policy when not empty.
    std::string securityPolicy;
};

struct Reply {
    Reply() = default;
    // A JSON answer.
    Reply(Json body, Status status = Status::Ok) // NOLINT(google-explicit-constructor): answers read as values
        : body(std::move(body))
        , status(status)
    { }
    // Any other answer.
    Reply(Status status, Document document)
        : status(status)
        , document(std::move(document))
    { }

    Json body = Json::object();
    Status status = Status::Ok;
    // Sent instead of `body` when present.
    std::optional<Document> document;
};

// A refusal: the status and the error code sent as {"error": code}.
class ApiError : public std::runtime_error {
public:
    ApiError(Status status, const char* code)
        : std::runtime_error(code)
        , status(status)
    { }
    Status status;
};

// 400 with "invalid_request": a body or member of the wrong form.
[[noreturn]] void invalidRequest();

// What a handler needs of a request, copied so that it outlives the request.
struct Call {
    QByteArray body;
    // The token of an "Authorization: Bearer <token>" header; empty without one.
    QByteArray bearerToken;
    // The peer's address, as text.
    QString address;
    // The Host header as the client sent it (unchecked); empty without one.
    QString host;
    // The path segments that a route's "<>" placeholders matched, in order.
    QStringList arguments;

    // The body as a JSON object; anything else is an invalid request.
    Json object() const;
};

// A member that must be a text when present; missing or null gives none.
std::optional<QString> optionalText(const Json& object, std::string_view key);

// The placeholder `index` of the path as an upper-case UUID; 400
// "invalid_request" when it is none.
QString uuidArgument(const Call& call, qsizetype index);

// The encoded answer: status and JSON text.
struct WireAnswer {
    int status = 200;
    std::string body;
    std::string mediaType = "application/json";
    std::string securityPolicy;
};

class Api : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<Reply(const Call&)>;
    using DeferredHandler = std::function<QFuture<Reply>(const Call&)>;

    struct Route {
        Method method;
        const char* path;
        std::vector<std::string> segments; // "<>" matches any one segment
        Handler handler;
        DeferredHandler deferred;
        qint64 bodyLimit;
    };

    explicit Api(QObject* parent = nullptr);

    // `path` is absolute ("/v1/session"); a segment "<>" is a placeholder.
    // Exceptions of a handler become answers: ApiError its own, a JSON reading
    // error 400 "invalid_request", anything else 500 "internal_error" (logged
    // without the request's data). Routes are added before the carrier starts.
    void route(Method method, const char* path, Handler handler, qint64 bodyLimit = kSmallBodyBytes);
    void route(Method method, const char* path, DeferredHandler handler, qint64 bodyLimit = kSmallBodyBytes);

    // The route of a request target (the query is ignored), or null. Safe on
    // any thread once the routes are in place.
    const Route* find(Method method, std::string_view target, QStringList* arguments) const;

    // Runs `route` for `call` on this object's thread and passes the answer to
    // `done` there. Safe to call from any thread.
    void dispatch(const Route* route, Call call, std::function<void(WireAnswer)> done);

    static WireAnswer errorAnswer(Status status, const char* code);

private:
    std::deque<Route> m_routes;
};

} // namespace korvelin::server
