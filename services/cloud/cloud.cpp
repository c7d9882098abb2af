/*
 * Carries requests to the service and their answers back. online() takes origin and token from the
 * session, request() builds the HTTP message and judges the status, and exchange() waits under the
 * time limits. Failures travel as exceptions: run() turns those of a user-started action into
 * m_message, and an expired token makes request() end the session before it throws. Since the
 * object can be gone after a wait, coroutines that touch members afterwards ask an ObjectGuard
 * first.
 */
#include "services/cloud/cloud.h"
#include "services/cloud/cloud_garage.h"
#include "services/cloud/cloud_joining.h"
#include "services/cloud/cloud_preferences.h"
#include "services/cloud/cloud_results.h"
#include "services/cloud/cloud_rooms.h"
#include "services/cloud/cloud_sharing.h"

#include <utility>

namespace korvelin {

namespace {

// The member "error" of a failure body, when the body is a JSON object naming one.
std::optional<QString> errorCode(const QString& body)
{
    try {
        const Json json = parseJson(body.toStdString());
        const Json& code = member(json, "error");
        if (code.is_string())
            return asText(code);
    } catch (const JsonError&) { }
    return std::nullopt;
}

} // namespace

// m_origin reads m_platform, not the parameter, which has been moved from by then. The areas get a
// client still under construction, so their constructors must not reach for another area: the
// pointers declared later are not set yet.
Cloud::Cloud(Platform platform, QObject* parent)
    : QObject(parent)
    , m_platform(std::move(platform))
    , m_origin(m_platform.defaultOrigin)
    , m_results(new CloudResults(*this))
    , m_preferenceSync(new CloudPreferences(*this))
    , m_garage(new CloudGarage(*this))
    , m_sharing(new CloudSharing(*this))
    , m_rooms(new CloudRooms(*this))
    , m_joining(new CloudJoining(*this))
{
    connect(m_results, &CloudResults::changed, this, &Cloud::changed);
    connect(m_preferenceSync, &CloudPreferences::changed, this, &Cloud::changed);
    connect(m_garage, &CloudGarage::changed, this, &Cloud::changed);
    connect(m_sharing, &CloudSharing::changed, this, &Cloud::changed);
    connect(m_rooms, &CloudRooms::changed, this, &Cloud::changed);
    connect(m_joining, &CloudJoining::changed, this, &Cloud::changed);
}

Cloud::~Cloud() = default;

std::optional<QUrl> Cloud::base() const
{
    return validatedOrigin(m_origin);
}

QCoro::Task<HttpAnswer> Cloud::exchange(HttpRequest request)
{
    auto outcome = std::make_shared<AsyncResult<HttpAnswer>>();
    bool headArrived = false;
    platform::TimerHandle limit;
    std::unique_ptr<HttpExchange> call;
    // A request past its limit is aborted, so it holds no connection any longer.
    const auto expire = [&call, outcome] {
        if (call)
            call->abort();
        outcome->fail(std::make_exception_ptr(CloudError(cloud_text::timeout, QStringLiteral("timeout"))));
    };
    platform::TimerSource& timers = m_platform.timers; // outlives the client
    // Covers the wait for the head; the first head replaces it with a fresh limit for the body. A
    // head after 9 s thus leaves the body until 29 s, not 20 s.
    limit = timers.singleShot(headLimit, expire);
    HttpTransport::Events events;
    events.head = [&] {
        // A repeated head must not restart the body's limit, and a settled request needs none.
        if (headArrived || outcome->isSettled())
            return;
        headArrived = true;
        limit = timers.singleShot(bodyLimit, expire);
    };
    events.finished = [outcome](HttpAnswer answer) {
        // No status means that no HTTP answer came. A 500 still resolves here; request() turns it
        // into an error.
        if (!answer.status) {
            outcome->fail(std::make_exception_ptr(CloudError(cloud_text::offline, QStringLiteral("offline"))));
            return;
        }
        outcome->resolve(std::move(answer));
    };
    call = m_platform.transport.send(request, std::move(events));
    co_return co_await outcome->wait();
}

QCoro::Task<Json> Cloud::request(QUrl origin, QString path, RequestOptions options)
{
    HttpRequest http;
    http.method = options.method;
    // The origin should carry no path of its own: resolving v1/me/username against a base path
    // such as /api gives /v1/me/username.
    http.url = origin.resolved(QUrl(path));
    if (options.token)
        http.headers.append({QByteArray("Authorization"), "Bearer " + options.token->toUtf8()});
    if (options.rawBody || options.body) {
        http.body = options.rawBody ? *options.rawBody : QByteArray::fromStdString(encodeJson(*options.body));
        http.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    }

    const ObjectGuard alive(this);
    const HttpAnswer answer = co_await exchange(std::move(http));
    alive.check();
    const QString text = QString::fromUtf8(answer.body); // malformed sequences replaced
    if (answer.status == 200) {
        try {
            co_return parseJson(text.toStdString());
        } catch (const JsonError&) {
            throw CloudError::unknown();
        }
    }
    const std::optional<QString> code = errorCode(text);
    // Only an answer to the current session's own token ends it: a late answer to a
    // revoked token must not sign out a newer session.
    if (code == QLatin1String("session_expired") && options.token && m_session && m_session->token == *options.token)
        co_await clearLocalSession();
    throw CloudError(cloudErrorMessage(code), code.value_or(QStringLiteral("unknown")));
}

// The short forms pass named options: GCC 12 destroys a temporary (such as a
// defaulted argument) inside a co_await expression twice.
QCoro::Task<Json> Cloud::request(QUrl origin, QString path)
{
    RequestOptions options;
    co_return co_await request(std::move(origin), std::move(path), std::move(options));
}

QCoro::Task<Json> Cloud::online(QString path)
{
    OnlineOptions options;
    co_return co_await online(std::move(path), std::move(options));
}

QCoro::Task<Json> Cloud::online(QString path, OnlineOptions options)
{
    const std::shared_ptr<CloudSession> session = m_session;
    const std::optional<QUrl> base = session ? session->base : std::nullopt;
    if (!base)
        throw CloudError(cloud_text::unauthenticated, QStringLiteral("unauthenticated"));
    const QUrl& origin = *base;
    const QString token = session->token;
    // Moves data and raw out of options but leaves cancel, which is read after the wait.
    RequestOptions sent {
        .body = std::move(options.data), .method = options.method, .rawBody = std::move(options.raw), .token = token};
    const ObjectGuard alive(this);
    Json answer = co_await request(origin, std::move(path), std::move(sent));
    alive.check();
    // Reached only with an answer. A failure of request() passes as it is, even after a sign-out,
    // so requestShowingFailure() asks failureWanted() before it shows one.
    if (!m_session || m_session->token != token || (options.cancel && options.cancel->cancelled()))
        throw CancelledError();
    co_return answer;
}

QCoro::Task<> Cloud::run(Action action)
{
    if (m_busy)
        co_return;
    const ObjectGuard alive(this);
    m_busy = true;
    m_message.clear();
    m_sessionChangedInAction = false;
    notify(busyConcern);
    QString failure;
    try {
        // action is this coroutine's own copy, so what its closure captured lives until the work
        // it started is done.
        co_await action();
    } catch (const AppleAuthorizationError& error) {
        if (!error.cancelled())
            failure = QString::fromUtf8(error.what());
    } catch (const CancelledError&) {
        // The answer is no longer wanted; nothing to show.
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what()); // a CloudError's what() is its message
    }
    if (!alive.alive())
        co_return;
    // m_message was cleared at the start, so a text that the action showed through showMessage()
    // survives a success.
    if (!failure.isEmpty())
        m_message = failure;
    m_busy = false;
    // With the flag set the concerns are 2 | 1 = 3: sessionChanged, busyChanged, then changed
    // once.
    notify(busyConcern | (std::exchange(m_sessionChangedInAction, false) ? sessionConcern : 0U));
}

void Cloud::showMessage(const QString& text)
{
    m_message = text;
    notify(busyConcern);
}

void Cloud::notify(unsigned concerns)
{
    if (concerns & sessionConcern)
        emit sessionChanged();
    if (concerns & busyConcern)
        emit busyChanged();
    if (concerns & pushRoomConcern)
        emit pushRoomChanged();
    emit changed();
}

QCoro::Task<> Cloud::clearLocalSession()
{
    const ObjectGuard alive(this);
    // Holding the old session keeps its address from being reused, so the comparison below is
    // sound. When two expired answers overlap, the second finds m_session empty and returns
    // without another notification.
    const std::shared_ptr<CloudSession> cleared = m_session;
    try {
        co_await m_platform.secureStore.remove(sessionKey);
    } catch (const std::exception&) {
        // The entry may stay; the session ends all the same.
    }
    alive.check();
    if (m_session != cleared)
        co_return;
    // All three are cleared before the one notification, so its slots do not see the sign-in
    // methods of an ended session.
    m_session.reset();
    m_authMethods.reset();
    m_offerProviderLink = false;
    notify(sessionConcern);
}

} // namespace korvelin
