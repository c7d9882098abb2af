#pragma once
// The service's HTTP surface: routes, JSON answers and error codes.
//
// Every answer is JSON. Only 200 is a success; a refusal carries
// {"error": "<code>"}, the code being what the app turns into its German text.
// Handlers run on the server's event loop; a handler with slow work returns a
// future and does that work on a worker thread, so one request never stalls
// the others.

#include "core/sorell_json/sorell_json.h"

#include <QByteArray>
#include <QFuture>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QObject>

#include <functional>
#include <optional>
#include <stdexcept>

namespace korvelin::server {

using Status = QHttpServerResponder::StatusCode;
using Method = QHttpServerRequest::Method;

struct Reply {
    Json body = Json::object();
    Status status = Status::Ok;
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

    // The body as a JSON object; anything else is an invalid request.
    Json object() const;
};

// A member that must be a text when present; missing or null gives none.
std::optional<QString> optionalText(const Json& object, std::string_view key);

class Api : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<Reply(const Call&)>;
    using DeferredHandler = std::function<QFuture<Reply>(const Call&)>;

    explicit Api(QObject* parent = nullptr);

    QHttpServer& server() { return server_; }

    // `path` is absolute ("/v1/session"). Exceptions of a handler become answers:
    // ApiError its own, a JSON reading error 400 "invalid_request", anything else
    // 500 "internal_error" (logged without the request's data).
    void route(Method method, const char* path, Handler handler);
    void route(Method method, const char* path, DeferredHandler handler);

private:
    void deliver(QFuture<Reply> pending, const char* path, QHttpServerResponder&& responder);

    QHttpServer server_;
};

} // namespace korvelin::server
