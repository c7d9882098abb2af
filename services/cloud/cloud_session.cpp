/*
 * Brings back, creates, stores and ends the account session held in m_session. Restore reads the
 * backend origin and then the stored session. Password, Apple and Google sign-in each wrap their
 * requests in an action handed to run, read the answer into a new CloudSession, store it and only
 * then put it into m_session. Apple needs requestChallenge before completeApple, with m_appleNonce
 * carrying the nonce between them; Google needs startGoogle before acceptGoogleReturn, joined by
 * m_pendingGoogle. Linking flows remember the session they began with and stop if m_session has
 * changed while they waited.
 */
#include "services/cloud/cloud.h"

#include "platform/debug_log.h"

#include <QStringList>
#include <QUrlQuery>
#include <QUuid>

#include <utility>

namespace korvelin {

namespace {

const QString signedInText = QStringLiteral("Angemeldet.");
const QString keychainFailedText = QStringLiteral("Das Konto konnte nicht im Schlüsselbund gespeichert werden.");

// Reads the whole answer before giving a session back, so a bad answer leaves no half-filled one.
// The base is set to the origin that was asked, because revoke later sends its request to that
// base.
std::shared_ptr<CloudSession> readSignInAnswer(const Json& answer, const QUrl& origin)
{
    auto session = std::make_shared<CloudSession>(readAnswer([&] { return CloudSession::fromJson(answer); }));
    session->base = origin;
    return session;
}

// An answer without an authMethods object is valid and gives nothing; an object that is present
// still has to read properly.
std::optional<AccountAuthMethods> authMethodsOfSignIn(const Json& answer)
{
    const Json& methods = member(answer, "authMethods");
    if (!methods.is_object())
        return std::nullopt;
    return readAnswer([&] { return AccountAuthMethods::fromJson(methods); });
}

QString requiredText(const Json& answer, std::string_view key)
{
    return readAnswer([&] { return readRequired(answer, key, asText); });
}

// Rounds down, also for instants before the epoch: 999.9 s gives 999, and -0.5 s gives -1.
std::int64_t unixSeconds(Instant instant)
{
    return std::chrono::floor<std::chrono::seconds>(instant).time_since_epoch().count();
}

} // namespace

// ---- restore ------------------------------------------------------------------------

QCoro::Task<> Cloud::restore()
{
    // Checked after waits and before members are touched again, since the object may be gone by
    // then. The checks below stand outside the try blocks, so that a failing one is not logged as
    // a loading error.
    const ObjectGuard alive(this);
    std::optional<QString> origin;
    try {
        origin = co_await withTimeLimit(m_platform.timers, preferencesLimit, restoredOrigin());
    } catch (const std::exception& error) {
        // Error types only: the text of a reading error may quote what was stored.
        qCDebug(lcCloud).noquote() << QStringLiteral("Korvelin-Einstellungen konnten nicht geladen werden: ")
                + errorTypeName(error);
    }
    alive.check();
    // Without a loaded origin the member keeps its earlier value, and the session is still tried:
    // the two steps fail independently.
    if (origin)
        m_origin = std::move(*origin);
    try {
        co_await restoreSession();
    } catch (const std::exception& error) {
        qCDebug(lcCloud).noquote() << QStringLiteral("Korvelin-Sitzung konnte nicht geladen werden: ")
                + errorTypeName(error);
    }
    alive.check();
    // Set after failures too, so this means that the attempt is over, not that a session was
    // found.
    m_restored = true;
    notify(sessionConcern);
}

QCoro::Task<QString> Cloud::restoredOrigin()
{
    const ObjectGuard alive(this);
    const std::optional<QString> stored = co_await m_platform.preferences.text(backendKey);
    alive.check();
    // An absent preference is treated as if the default had been stored, so the comparison below
    // writes nothing when migration leaves the default unchanged.
    const QString read = stored.value_or(m_platform.defaultOrigin);
    const QUrl parsed(read, QUrl::TolerantMode);
    const std::optional<QUrl> migrated =
        migrateKorvelinOrigin(parsed.isValid() ? std::optional(parsed) : std::nullopt, m_platform.defaultOrigin);
    // An address that migration gives no result for falls back to the default, which then replaces
    // the stored text as well.
    const QString origin = migrated ? migrated->toString() : m_platform.defaultOrigin;
    if (origin != read)
        co_await m_platform.preferences.setText(backendKey, origin);
    co_return origin;
}

QCoro::Task<> Cloud::restoreSession()
{
    const ObjectGuard alive(this);
    const std::optional<QString> stored =
        co_await withTimeLimit(m_platform.timers, secureStoreLimit, m_platform.secureStore.read(sessionKey));
    alive.check();
    if (!stored)
        co_return;
    auto session = std::make_shared<CloudSession>(CloudSession::fromJson(parseJson(stored->toStdString())));
    // An expiry of 0 means that none is set. Otherwise the session ends at that very second: with
    // expires 1000 it still loads at 999.9 s, which rounds down to 999, and no longer at 1000.0 s.
    if (session->expires != 0 && unixSeconds(m_platform.clock.now()) >= session->expires)
        co_return; // expired: ignored, the entry stays
    // Adopted before the migrated base is written back. m_session shares the object changed below,
    // so it has the new base even if that write fails.
    m_session = session;
    const std::optional<QUrl> migrated = migrateKorvelinOrigin(session->base, m_platform.defaultOrigin);
    if (migrated != session->base) {
        session->base = migrated;
        co_await m_platform.secureStore.write(sessionKey, QString::fromStdString(encodeJson(session->toJson())));
    }
}

// Failure is only logged, so callers can await this in the middle of a sign-in without losing the
// sign-in over a preference.
QCoro::Task<> Cloud::rememberBackend()
{
    try {
        co_await m_platform.preferences.setText(backendKey, m_origin);
    } catch (const std::exception& error) {
        qCDebug(lcCloud).noquote() << QStringLiteral("Korvelin-Einstellungen konnten nicht gespeichert werden: ")
                + QString::fromUtf8(error.what());
    }
}

// Turns a failed write into false and leaves the consequence to the caller: the password sign-in
// carries on in memory, the provider sign-ins give up. The session is taken by reference and must
// outlive the wait.
QCoro::Task<bool> Cloud::storeSession(const CloudSession& session)
{
    const QString text = QString::fromStdString(encodeJson(session.toJson()));
    try {
        co_await m_platform.secureStore.write(sessionKey, text);
    } catch (const std::exception&) {
        co_return false;
    }
    co_return true;
}

// Works on the session it is given rather than on m_session, since keepProviderSession also
// revokes one that was never adopted. A session without a base has nowhere to send the request and
// counts as done, so signing out can still clear it locally.
QCoro::Task<> Cloud::revoke(CloudSession session, bool deleteAccount)
{
    if (!session.base)
        co_return;
    RequestOptions options {.method = "DELETE", .token = session.token};
    co_await request(*session.base, deleteAccount ? QStringLiteral("v1/me") : QStringLiteral("v1/session"),
                     std::move(options));
}

// Stores the session or fails. On a failed write the service is asked to end the new session, and
// the storage error is thrown whether or not that request succeeds.
QCoro::Task<> Cloud::keepProviderSession(std::shared_ptr<CloudSession> session)
{
    const ObjectGuard alive(this);
    const bool stored = co_await storeSession(*session);
    alive.check();
    if (!stored) {
        try {
            co_await revoke(*session, false);
        } catch (const std::exception&) {
            // The service ends an unused session by itself.
        }
        throw CloudError::unknown(keychainFailedText);
    }
}

// The last step shared by Apple and Google sign-in. Both reads and the storing come before the
// first member changes, so a failure in any of them leaves the present session and its methods as
// they were.
QCoro::Task<> Cloud::finishProviderSignIn(Json answer, QUrl origin)
{
    const ObjectGuard alive(this);
    const auto session = readSignInAnswer(answer, origin);
    const auto methods = authMethodsOfSignIn(answer);
    co_await keepProviderSession(session);
    alive.check();
    m_session = session;
    m_authMethods = methods;
    m_offerProviderLink = false;
    m_message = signedInText;
    markSessionChanged();
}

// ---- password -------------------------------------------------------------------------

QCoro::Task<bool> Cloud::passwordLogin(AccountCredentials credentials, bool registration)
{
    const std::optional<QUrl> origin = base();
    if (!origin) {
        m_message = cloud_text::unreachable;
        notify(busyConcern);
        co_return false;
    }
    const ObjectGuard alive(this);
    // The captures live in the closure, not in the coroutine frame, so the action has to stay
    // alive until its coroutine has finished.
    Action action = [this, credentials, registration, origin = *origin]() -> QCoro::Task<> {
        const ObjectGuard alive(this);
        RequestOptions options {.body = credentials.toJson(), .method = "POST"};
        const Json answer = co_await request(
            origin, registration ? QStringLiteral("v1/auth/register") : QStringLiteral("v1/auth/password"),
            std::move(options));
        const auto session = readSignInAnswer(answer, origin);
        const auto methods = authMethodsOfSignIn(answer);
        const bool stored = co_await storeSession(*session);
        alive.check();
        co_await rememberBackend();
        alive.check();
        m_session = session;
        m_authMethods = methods;
        // Offered only for an editable password account that lacks at least one provider: with
        // Apple linked and Google missing it is true, with both linked or no methods in the answer
        // it is false.
        m_offerProviderLink = methods && methods->editable && methods->password && !(methods->apple && methods->google);
        m_message = stored ? signedInText
                           : QStringLiteral("Angemeldet für diese App-Sitzung. Der Schlüsselbund ist nicht verfügbar.");
        markSessionChanged();
    };
    co_await run(std::move(action));
    alive.check();
    co_return m_session != nullptr;
}

// ---- Apple ------------------------------------------------------------------------------

QCoro::Task<> Cloud::requestChallenge()
{
    const std::optional<QUrl> origin = base();
    if (!origin) {
        m_message = cloud_text::unreachable;
        notify(busyConcern);
        co_return;
    }
    Action action = [this, origin = *origin]() -> QCoro::Task<> {
        const ObjectGuard alive(this);
        RequestOptions options {.method = "POST"};
        const Json answer = co_await request(origin, QStringLiteral("v1/auth/challenge"), std::move(options));
        alive.check();
        // Replaces any earlier nonce. If the answer has none, requiredText throws and the old
        // value stays.
        m_appleNonce = requiredText(answer, "nonce");
        markSessionChanged();
        co_await rememberBackend();
    };
    co_await run(std::move(action));
}

QCoro::Task<> Cloud::completeApple()
{
    const std::optional<QUrl> origin = base();
    if (!m_appleNonce || !origin)
        co_return;
    const QString nonce = *m_appleNonce;
    // Taken out before the action starts, so each nonce serves one attempt. A second call returns
    // at the check above until requestChallenge has fetched a new one.
    m_appleNonce.reset();
    notify(sessionConcern);
    Action action = [this, nonce, origin = *origin]() -> QCoro::Task<> {
        const ObjectGuard alive(this);
        Json grant = co_await appleGrant(nonce);
        alive.check();
        RequestOptions options {.body = std::move(grant), .method = "POST"};
        Json answer = co_await request(origin, QStringLiteral("v1/auth/apple"), std::move(options));
        alive.check();
        co_await finishProviderSignIn(std::move(answer), origin);
    };
    co_await run(std::move(action));
}

QCoro::Task<Json> Cloud::appleGrant(QString nonce)
{
    // The nonce is also sent as the state. Comparing the returned state ties the credential to
    // this request; a different state or a missing identity token ends the flow.
    const AppleCredential credential = co_await m_platform.apple.authorize(nonce, nonce);
    if (!credential.identityToken || credential.state != nonce)
        throw CloudError::unknown(QStringLiteral("Die Apple-Anmeldung wurde nicht bestätigt."));
    QStringList names;
    for (const auto& name : {credential.givenName, credential.familyName}) {
        if (name)
            names.append(*name);
    }
    Json grant = Json::object();
    grant["nonce"] = toJson(nonce);
    grant["code"] = toJson(credential.authorizationCode);
    grant["identityToken"] = toJson(*credential.identityToken);
    // Joins just the names that are present: "Eva" and "Muster" give "Eva Muster", "Eva" alone
    // gives no trailing space, and none gives an empty text.
    grant["alias"] = toJson(names.join(u' '));
    grant["firstName"] = toJson(credential.givenName);
    grant["lastName"] = toJson(credential.familyName);
    co_return grant;
}

QCoro::Task<> Cloud::linkApple()
{
    Action action = [this]() -> QCoro::Task<> {
        const ObjectGuard alive(this);
        const std::shared_ptr<CloudSession> session = m_session;
        OnlineOptions challengeOptions {.method = "POST"};
        const Json challenge =
            co_await online(QStringLiteral("v1/me/auth-methods/apple/challenge"), std::move(challengeOptions));
        const QString nonce = requiredText(challenge, "nonce");
        Json grant = co_await appleGrant(nonce);
        alive.check();
        OnlineOptions linkOptions {.data = std::move(grant), .method = "POST"};
        // The account may have changed while the Apple dialog was open. The grant answers a
        // challenge made for the earlier session, so it must not be linked to another one.
        if (m_session != session)
            co_return;
        const Json answer = co_await online(QStringLiteral("v1/me/auth-methods/apple"), std::move(linkOptions));
        alive.check();
        updateAuthMethods(answer);
        m_message = QStringLiteral("Apple-Anmeldung verknüpft.");
    };
    co_await run(std::move(action));
}

// ---- Google through the browser --------------------------------------------------------

QCoro::Task<> Cloud::startGoogle(bool link)
{
    const std::shared_ptr<CloudSession> session = link ? m_session : nullptr;
    // Linking has to reach the service that issued the session, so it uses the session's base; a
    // fresh sign-in uses the currently chosen one. From here on a null session stands for sign-in.
    const std::optional<QUrl> origin = link ? (session ? session->base : std::nullopt) : base();
    if (!origin) {
        m_message = cloud_text::unreachable;
        notify(busyConcern);
        co_return;
    }
    if (!link && m_session)
        co_return;
    Action action = [this, session, origin = *origin]() -> QCoro::Task<> {
        const QString flow =
            session ? QStringLiteral("v1/me/auth-methods/google/browser") : QStringLiteral("v1/auth/google/browser");
        RequestOptions options {.method = "POST", .token = session ? std::optional(session->token) : std::nullopt};
        const ObjectGuard alive(this);
        const Json answer = co_await request(origin, flow + QStringLiteral("/start"), std::move(options));
        alive.check();
        // Covers both cases: a link needs the same session as before, and a sign-in needs that
        // there is still none.
        if (m_session != session)
            co_return;
        const QString ticket = requiredText(answer, "ticket");
        const QString verifier = requiredText(answer, "verifier");
        // Recorded before the browser opens, so that the return finds its flow. The verifier stays
        // here and goes out only with the finishing request, while the page gets just the ticket.
        m_pendingGoogle = PendingGoogle {origin, session, ticket, verifier};
        markSessionChanged();

        // Resolves relative to the origin, so its trailing slash matters: the path /api/ leads to
        // /api/auth/google/app, but /api leads to /auth/google/app.
        QUrl page = origin.resolved(QUrl(QStringLiteral("auth/google/app")));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("ticket"), ticket);
        page.setQuery(query);
        bool opened = false;
        try {
            opened = m_platform.urlOpener.open(page);
        } catch (const std::exception&) { }
        // A throwing opener counts as not opened. The flow is dropped, because no browser page
        // exists that could complete it.
        if (!opened) {
            m_pendingGoogle.reset();
            throw CloudError::unknown(QStringLiteral("Die Google-Anmeldung konnte nicht geöffnet werden."));
        }
        m_message = QStringLiteral("Schließe die Google-Anmeldung im Browser ab.");
    };
    co_await run(std::move(action));
}

QCoro::Task<> Cloud::acceptGoogleReturn(QUrl address)
{
    if (!m_pendingGoogle || m_session != m_pendingGoogle->session)
        co_return;
    QString path = address.path(QUrl::FullyDecoded);
    if (path.startsWith(u'/'))
        path.remove(0, 1);
    // The path must be exactly the pending ticket: for ticket abc, /abc matches, while /abc/ and
    // /x/abc do not. A mismatch returns before anything changes, so a stale address cannot end the
    // current flow.
    if (path.isEmpty() || path.contains(u'/') || path != m_pendingGoogle->ticket)
        co_return;

    const QUrlQuery query(address);
    // A matching return without a grant ends the flow, even while another action is busy, as there
    // is nothing left to send.
    if (!query.hasQueryItem(QStringLiteral("grant"))) {
        m_pendingGoogle.reset();
        m_message = QStringLiteral("Die Google-Anmeldung wurde abgebrochen oder ist abgelaufen.");
        notify(sessionConcern | busyConcern);
        co_return;
    }
    if (m_busy) {
        // The flow stays pending, so the user can come back once more.
        m_message = QStringLiteral("Warte kurz und tippe im Browser erneut auf „Korvelin öffnen“.");
        notify(busyConcern);
        co_return;
    }
    // Copied before the reset, since the action still needs the ticket and verifier. If the
    // finishing request fails, the flow is gone and has to be started again.
    const PendingGoogle pending = *m_pendingGoogle;
    m_pendingGoogle.reset();
    const QString grant = query.queryItemValue(QStringLiteral("grant"), QUrl::FullyDecoded);

    Action action = [this, pending, grant]() -> QCoro::Task<> {
        markSessionChanged(); // the flow is no longer pending
        const bool link = pending.session != nullptr;
        Json body = Json::object();
        body["ticket"] = toJson(pending.ticket);
        body["verifier"] = toJson(pending.verifier);
        body["grant"] = toJson(grant);
        RequestOptions options {.body = std::move(body),
                                .method = "POST",
                                .token = link ? std::optional(pending.session->token) : std::nullopt};
        const ObjectGuard alive(this);
        Json answer = co_await request(pending.origin,
                                       link ? QStringLiteral("v1/me/auth-methods/google/browser/finish")
                                            : QStringLiteral("v1/auth/google/browser/finish"),
                                       std::move(options));
        alive.check();
        if (m_session != pending.session)
            co_return;
        if (link) {
            updateAuthMethods(answer);
            m_message = QStringLiteral("Google-Anmeldung verknüpft.");
            co_return;
        }
        co_await finishProviderSignIn(std::move(answer), pending.origin);
    };
    co_await run(std::move(action));
}

// ---- sign-out ----------------------------------------------------------------------------

QCoro::Task<> Cloud::logOut(bool deleteAccount)
{
    const std::shared_ptr<CloudSession> session = m_session;
    if (!session)
        co_return;
    Action action = [this, session, deleteAccount]() -> QCoro::Task<> {
        const ObjectGuard alive(this);
        // The service comes first: if the request throws, the local session stays and signing out
        // can be repeated with the same token.
        co_await revoke(*session, deleteAccount);
        alive.check();
        co_await clearLocalSession();
        alive.check();
        m_message = deleteAccount ? QStringLiteral("Archivkonto gelöscht.") : QStringLiteral("Abgemeldet.");
    };
    co_await run(std::move(action));
}

// A name-based UUID, so the same token gives the same id on each call and after a restart, and a
// new token gives another. The namespace is part of the result; changing it would change the id
// for every session.
std::optional<QString> Cloud::tourSession() const
{
    if (!m_session)
        return std::nullopt;
    static const QUuid urlNamespace(QStringLiteral("6ba7b811-9dad-11d1-80b4-00c04fd430c8"));
    return QUuid::createUuidV5(urlNamespace, m_session->token).toString(QUuid::WithoutBraces);
}

} // namespace korvelin
