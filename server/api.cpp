#include "server/api.h"

#include <QPointer>
#include <QTcpSocket>
#include <QtDebug>

#include <memory>

namespace korvelin::server {

namespace {

Reply errorReply(Status status, const char* code)
{
    return Reply {Json {{"error", code}}, status};
}

// Runs `produce` and turns what it throws into the matching refusal.
template <class Produce>
Reply settle(const char* path, Produce&& produce)
{
    try {
        return produce();
    } catch (const ApiError& error) {
        return errorReply(error.status, error.what());
    } catch (const JsonError&) {
        return errorReply(Status::BadRequest, "invalid_request");
    } catch (const std::exception& error) {
        qWarning("korvelin-service: %s: %s", path, error.what());
    } catch (...) {
        qWarning("korvelin-service: %s: unbekannter Fehler", path);
    }
    return errorReply(Status::InternalServerError, "internal_error");
}

void send(QHttpServerResponder& responder, const Reply& reply)
{
    responder.write(QByteArray::fromStdString(encodeJson(reply.body)),
                    {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}}, reply.status);
}

QByteArray bearerToken(const QHttpServerRequest& request)
{
    const QByteArray value = request.value("Authorization").trimmed();
    const qsizetype blank = value.indexOf(' ');
    if (blank < 0 || value.first(blank).toLower() != "bearer")
        return {};
    return value.sliced(blank + 1).trimmed();
}

Call callOf(const QHttpServerRequest& request)
{
    return Call {request.body(), bearerToken(request)};
}

} // namespace

void invalidRequest()
{
    throw ApiError(Status::BadRequest, "invalid_request");
}

Json Call::object() const
{
    Json value;
    try {
        value = parseJson(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
    } catch (const JsonError&) {
        invalidRequest();
    }
    if (!value.is_object())
        invalidRequest();
    return value;
}

std::optional<QString> optionalText(const Json& object, std::string_view key)
{
    return readOptional(object, key, asText);
}

Api::Api(QObject* parent)
    : QObject(parent)
{
    server_.setMissingHandler([](const QHttpServerRequest&, QHttpServerResponder&& responder) {
        send(responder, errorReply(Status::NotFound, "not_found"));
    });
}

void Api::route(Method method, const char* path, Handler handler)
{
    server_.route(
        path, method,
        [path, handler = std::move(handler)](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
            const Call call = callOf(request);
            send(responder, settle(path, [&] { return handler(call); }));
        });
}

void Api::route(Method method, const char* path, DeferredHandler handler)
{
    server_.route(path, method,
                  [this, path, handler = std::move(handler)](const QHttpServerRequest& request,
                                                             QHttpServerResponder&& responder) {
                      const Call call = callOf(request);
                      std::optional<QFuture<Reply>> pending;
                      const Reply refusal = settle(path, [&] {
                          pending = handler(call);
                          return Reply {};
                      });
                      if (pending)
                          deliver(std::move(*pending), path, std::move(responder));
                      else
                          send(responder, refusal);
                  });
}

void Api::deliver(QFuture<Reply> pending, const char* path, QHttpServerResponder&& responder)
{
    // Qt's responder holds a plain socket pointer; the client may be gone by the
    // time the answer is ready, and then nothing is written.
    const QPointer<QTcpSocket> socket = responder.socket();
    auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
    pending.then(this, [path, socket, held](QFuture<Reply> done) {
        const Reply reply = settle(path, [&] { return done.result(); });
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            send(*held, reply);
    });
}

} // namespace korvelin::server
