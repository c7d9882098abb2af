/*
 * Reads and changes the account over online(), and reports the device. Calls that return sign-in
 * methods end in updateAuthMethods(), which stores them and notifies; contact data is handed to
 * the caller and not kept. These operations let failures pass to the caller, whereas
 * reportDevice() and registerPushDevice() swallow theirs. The last two methods change local state
 * without a request.
 */
#include "services/cloud/cloud.h"

#include <utility>

namespace korvelin {

// The answer is read before a member changes, so one that does not read leaves the old state
// whole. An answer without a username keeps the session's present one.
void Cloud::updateAuthMethods(const Json& answer)
{
    AccountAuthMethods methods = readAnswer([&] { return AccountAuthMethods::fromJson(answer); });
    // In memory only: the stored entry keeps the name it was signed in with.
    if (methods.username && m_session)
        m_session->username = methods.username;
    m_authMethods = std::move(methods);
    notify(sessionConcern);
}

QCoro::Task<> Cloud::refreshAuthMethods()
{
    const ObjectGuard alive(this);
    const Json answer = co_await online(QStringLiteral("v1/me/auth-methods"));
    alive.check();
    updateAuthMethods(answer);
}

// The answer to the change is itself the new set of sign-in methods, so no refreshAuthMethods()
// has to follow. The two texts are not compared here.
QCoro::Task<> Cloud::setAccountPassword(QString password, QString confirmation)
{
    Json body = Json::object();
    body["password"] = toJson(password);
    body["confirmation"] = toJson(confirmation);
    OnlineOptions options {.data = std::move(body), .method = "PUT"};
    const ObjectGuard alive(this);
    const Json answer = co_await online(QStringLiteral("v1/me/auth-methods/password"), std::move(options));
    alive.check();
    updateAuthMethods(answer);
}

QCoro::Task<> Cloud::changeAccountPassword(QString current, QString password, QString confirmation)
{
    Json body = Json::object();
    body["currentPassword"] = toJson(current);
    body["password"] = toJson(password);
    body["confirmation"] = toJson(confirmation);
    OnlineOptions options {.data = std::move(body), .method = "PUT"};
    const ObjectGuard alive(this);
    const Json answer = co_await online(QStringLiteral("v1/me/auth-methods/password/change"), std::move(options));
    alive.check();
    updateAuthMethods(answer);
}

QCoro::Task<std::optional<QString>> Cloud::updateUsername(std::optional<QString> name)
{
    const ObjectGuard alive(this);
    // Remembered so that the name is not written to another account's session. While signed out it
    // is empty, but online() then throws before it is compared.
    const QString accountId = m_session ? m_session->id : QString();
    const QString path = QStringLiteral("v1/me/username");
    Json answer;
    // Only an absent name reads; an empty one is still sent as a change.
    if (name) {
        Json body = Json::object();
        body["username"] = toJson(*name);
        OnlineOptions options {.data = std::move(body), .method = "PUT"};
        answer = co_await online(path, std::move(options));
    } else {
        answer = co_await online(path);
    }
    alive.check();
    const std::optional<QString> username = readAnswer([&] {
        requireObject(answer, "Antwort");
        return readOptional(answer, "username", asText);
    });
    if (m_session && m_session->id == accountId) {
        // Unlike in updateAuthMethods(), none is stored too and clears the name.
        m_session->username = username;
        notify(sessionConcern);
    }
    co_return username;
}

QCoro::Task<AccountContact> Cloud::loadContact()
{
    // Needs no guard: nothing of the client is touched after the wait.
    const Json answer = co_await online(QStringLiteral("v1/me/profile"));
    co_return readAnswer([&] { return AccountContact::fromJson(answer); });
}

QCoro::Task<AccountContact> Cloud::saveContact(AccountContact contact)
{
    OnlineOptions options {.data = contact.toJson(), .method = "PUT"};
    const Json answer = co_await online(QStringLiteral("v1/me/profile"), std::move(options));
    co_return readAnswer([&] { return AccountContact::fromJson(answer); });
}

QCoro::Task<> Cloud::reportDevice()
{
    const std::shared_ptr<CloudSession> session = m_session;
    const std::optional<QUrl> base = session ? session->base : std::nullopt;
    if (!base)
        co_return;
    const QUrl& origin = *base;
    const ObjectGuard alive(this);
    try {
        // Computed once per run while that works; a failure asks again next time.
        if (!m_deviceDetails)
            m_deviceDetails = AsyncResult<Json>::of(m_platform.deviceDetails());
        const Json details = co_await m_deviceDetails->wait();
        alive.check();
        // Computing the details can outlast the session; a report for the old one is not sent.
        if (m_session != session)
            co_return;
        RequestOptions options {.body = details, .method = "POST", .token = session->token};
        co_await request(origin, QStringLiteral("v1/me/app-device"), std::move(options));
    } catch (const std::exception&) {
        // A failed POST lands here as well, so details that were computed without trouble are also
        // dropped and computed anew by the next call.
        if (alive.alive())
            m_deviceDetails.reset();
    }
}

QCoro::Task<> Cloud::registerPushDevice(QString token, QString environment)
{
    if (!m_session)
        co_return;
    Json body = Json::object();
    body["token"] = toJson(token);
    body["environment"] = toJson(environment);
    OnlineOptions options {.data = std::move(body), .method = "PUT"};
    try {
        co_await online(QStringLiteral("v1/me/push-device"), std::move(options));
    } catch (const std::exception&) {
        // Push registration is best effort.
    }
}

void Cloud::setPushRoom(std::optional<QString> room)
{
    m_pushRoom = std::move(room);
    // Notifies even when the room is the same, so a directly connected slot that sets it again
    // would recurse.
    notify(pushRoomConcern);
}

void Cloud::dismissProviderOffer()
{
    m_offerProviderLink = false; // the offer is closing; nothing to redraw
}

} // namespace korvelin
