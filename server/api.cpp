/*
 * Matches request targets to registered routes and turns what handlers return or throw into wire
 * answers. Routes are registered first; a lookup then yields a route pointer and the placeholder
 * texts, and dispatch queues the call onto the Api object's thread. Immediate and deferred
 * handlers both end in settle and encoded, so a refusal has the same form whichever way it arose.
 */
#include "server/api.h"

#include "platform/debug_log.h"

#include <QMetaObject>
#include <QPointer>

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
    // ApiError derives from std::exception, so its handler must stay ahead of the general one, or
    // each refusal would become a 500.
    try {
        return produce();
    } catch (const ApiError& error) {
        return errorReply(error.status, error.what());
    } catch (const JsonError&) {
        return errorReply(Status::BadRequest, "invalid_request");
    } catch (const std::exception& error) {
        qCWarning(lcService, "%s: %s", path, error.what());
    } catch (...) {
        qCWarning(lcService, "%s: unbekannter Fehler", path);
    }
    return errorReply(Status::InternalServerError, "internal_error");
}

WireAnswer encoded(const Reply& reply)
{
    if (reply.document)
        return WireAnswer {static_cast<int>(reply.status), reply.document->bytes, reply.document->mediaType,
                           reply.document->securityPolicy};
    return WireAnswer {static_cast<int>(reply.status), encodeJson(reply.body), "application/json", {}};
}

std::vector<std::string> segmentsOf(std::string_view path)
{
    std::vector<std::string> segments;
    // Starts behind the leading slash: "/v1/session" gives "v1" and "session". A trailing slash
    // adds an empty segment, so "/v1/" has two and does not match "/v1".
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        segments.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return segments;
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

QString uuidArgument(const Call& call, qsizetype index)
{
    // value() yields an empty text for an index out of range instead of asserting.
    const QString text = call.arguments.value(index);
    if (!isUuid(text))
        invalidRequest();
    return text.toUpper();
}

Api::Api(QObject* parent)
    : QObject(parent)
{ }

WireAnswer Api::errorAnswer(Status status, const char* code)
{
    return encoded(errorReply(status, code));
}

void Api::route(Method method, const char* path, Handler handler, qint64 bodyLimit)
{
    // Just one of the two handler members is filled; dispatch picks its way by testing `handler`.
    m_routes.push_back(Route {method, path, segmentsOf(path), std::move(handler), {}, bodyLimit});
}

void Api::route(Method method, const char* path, DeferredHandler handler, qint64 bodyLimit)
{
    m_routes.push_back(Route {method, path, segmentsOf(path), {}, std::move(handler), bodyLimit});
}

const Api::Route* Api::find(Method method, std::string_view target, QStringList* arguments) const
{
    const std::string_view path = target.substr(0, target.find('?'));
    if (!path.starts_with('/'))
        return nullptr;
    const std::vector<std::string> segments = segmentsOf(path);
    // The first match in order of registration wins, so a literal route must be added before a
    // placeholder route that would also match.
    for (const Route& route : m_routes) {
        if (route.method != method || route.segments.size() != segments.size())
            continue;
        QStringList matched;
        bool matches = true;
        for (std::size_t i = 0; i < segments.size() && matches; ++i) {
            if (route.segments[i] == "<>") {
                // A placeholder needs a non-empty segment, and its text is passed on without
                // percent-decoding.
                matches = !segments[i].empty();
                matched << QString::fromUtf8(segments[i].data(), static_cast<qsizetype>(segments[i].size()));
            } else {
                matches = route.segments[i] == segments[i];
            }
        }
        if (matches) {
            if (arguments)
                *arguments = matched;
            return &route;
        }
    }
    return nullptr;
}

void Api::dispatch(const Route* route, Call call, std::function<void(WireAnswer)> done)
{
    // Queued even when called on this thread, so `done` never runs before dispatch returns.
    QMetaObject::invokeMethod(
        this,
        [this, route, call = std::move(call), done = std::move(done)] {
            if (route->handler) {
                done(encoded(settle(route->path, [&] { return route->handler(call); })));
                return;
            }
            std::optional<QFuture<Reply>> pending;
            const Reply refusal = settle(route->path, [&] {
                // `call` lives only as long as this lambda, so a deferred handler must copy what
                // its worker needs. If it throws before returning a future, `pending` stays empty
                // and `refusal` holds the answer.
                pending = route->deferred(call);
                return Reply {};
            });
            if (!pending) {
                done(encoded(refusal));
                return;
            }
            // Taking the future rather than its Reply lets result() rethrow a worker's exception
            // inside settle.
            pending->then(this, [path = route->path, done](QFuture<Reply> finished) {
                done(encoded(settle(path, [&] { return finished.result(); })));
            });
        },
        Qt::QueuedConnection);
}

} // namespace korvelin::server
