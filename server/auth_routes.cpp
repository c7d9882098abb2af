/*
 * Handles registration, sign-in by password, Apple or Google, linking a provider to an account,
 * signing out and deleting an account. A provider sign-in takes two calls: the first issues a
 * challenge, the second hands it back with a grant whose subject leads to the account. Password
 * hashing is passed to afterWork, and the reply is built in a second step once the hash is ready.
 * Accounts can change in between, so that step checks them again.
 */
#include "server/routes.h"

#include <QRegularExpression>

namespace korvelin::server {

namespace {

void requireTestGrants(const AccountContext& context, Provider provider)
{
    // Without provider credentials only test grants could be checked, and those
    // are accepted only when the service was started for tests.
    if (!context.testGrants)
        throw ApiError(Status::ServiceUnavailable,
                       provider == Provider::apple ? "apple_unconfigured" : "google_unconfigured");
}

// The identity a test grant names: "test:<subject>".
std::optional<QString> testSubject(const QString& grant)
{
    // The subject is 1 to 64 letters, digits, dots, underscores or hyphens: "test:user-1" gives
    // "user-1", while "test:" alone gives none.
    static const QRegularExpression pattern(QStringLiteral("^test:([A-Za-z0-9._-]{1,64})$"));
    const QRegularExpressionMatch match = pattern.match(grant);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

QString requiredText(const Json& body, std::string_view key)
{
    return readRequired(body, key, asText);
}

// The nonce is stored with the account it is meant for, or with none for a sign-in. appleGrant
// must later name the same one.
Reply appleChallenge(AccountContext& context, const std::optional<QString>& accountId)
{
    const QByteArray nonce = randomSecret();
    context.accounts.addChallenge(Provider::apple, nonce, {}, accountId);
    return Reply {Json {{"nonce", nonce.toStdString()}}};
}

Reply googleTicket(AccountContext& context, const std::optional<QString>& accountId)
{
    // The ticket and the verifier are drawn separately, and googleSubject needs both back to take
    // the challenge.
    const QByteArray ticket = randomSecret();
    const QByteArray verifier = randomSecret();
    context.accounts.addChallenge(Provider::google, ticket, verifier, accountId);
    return Reply {Json {{"ticket", ticket.toStdString()}, {"verifier", verifier.toStdString()}}};
}

struct AppleGrant {
    QString subject;
    QString firstName;
    QString lastName;
};

// Consumes the grant's nonce, which must have been issued for `accountId`.
AppleGrant appleGrant(AccountContext& context, const Json& body, const std::optional<QString>& accountId)
{
    // The fields are read before the nonce is taken, so a body rejected here does not use it up.
    const QString nonce = requiredText(body, "nonce");
    const QString identityToken = requiredText(body, "identityToken");
    const auto firstName = optionalText(body, "firstName");
    const auto lastName = optionalText(body, "lastName");
    if (!context.accounts.takeChallenge(Provider::apple, nonce.toUtf8(), {}, accountId))
        throw ApiError(Status::Unauthorized, "nonce_expired");
    // The nonce is spent by now, so after a bad token the client needs a new challenge.
    const auto subject = testSubject(identityToken);
    if (!subject)
        throw ApiError(Status::Unauthorized, "invalid_apple_grant");
    // A name that validName turns down is left empty and does not stop the sign-in, whereas
    // registerAccount refuses it.
    return AppleGrant {*subject, validName(firstName).value_or(QString()), validName(lastName).value_or(QString())};
}

// Consumes the ticket, which must have been issued for `accountId`.
QString googleSubject(AccountContext& context, const Json& body, const std::optional<QString>& accountId)
{
    const QString ticket = requiredText(body, "ticket");
    const QString verifier = requiredText(body, "verifier");
    const QString grant = requiredText(body, "grant");
    // The ticket is taken before the grant is judged, so a bad grant uses it up too. Both failures
    // give the same error.
    const bool live = context.accounts.takeChallenge(Provider::google, ticket.toUtf8(), verifier.toUtf8(), accountId);
    const auto subject = testSubject(grant);
    if (!live || !subject)
        throw ApiError(Status::Unauthorized, "invalid_google_grant");
    return *subject;
}

// The account of a provider identity, created at its first sign-in.
Account providerAccount(AccountContext& context, Provider provider, const QString& subject, Account fresh)
{
    if (auto account = context.accounts.findByProvider(provider, subject))
        return std::move(*account);
    (provider == Provider::apple ? fresh.appleSubject : fresh.googleSubject) = subject;
    // Two first sign-ins can both find no account and both try to create one. The loser gets an
    // ApiError and finds the winner's account. If there is still none, the error had another cause
    // and is passed on.
    try {
        return context.accounts.create(std::move(fresh));
    } catch (const ApiError&) {
        // Created at the same moment by another request or instance.
        if (auto account = context.accounts.findByProvider(provider, subject))
            return std::move(*account);
        throw;
    }
}

Reply linkedMethods(AccountContext& context, const Call& call, Provider provider,
                    const std::function<QString(const QString& accountId)>& subjectOf)
{
    // The order matters: subjectOf takes a challenge issued for this very account, so the caller
    // must be known before it runs.
    requireTestGrants(context, provider);
    const Account account = context.accounts.accountOf(context.accounts.authenticate(call));
    context.accounts.link(account, provider, subjectOf(account.id));
    // Read again so that the reply shows the new link; the earlier copy serves only if the account
    // is gone by now.
    return Reply {authMethodsJson(context.accounts.find(account.id).value_or(account))};
}

// Runs twice in a registration: before hashing, to spare the work for a name already taken, and
// again just before the account is created.
void requireFree(Accounts& accounts, const Account& account)
{
    if (account.username)
        accounts.requireFreeUsername(*account.username);
    if (account.email)
        accounts.requireFreeEmail(*account.email);
}

QFuture<Reply> registerAccount(AccountContext& c, const Call& call)
{
    // The prefix keeps registrations from an address apart from its failed sign-ins, which are
    // counted under "address:".
    const QString addressKey = QStringLiteral("register:") + call.address;
    c.accounts.requireNotThrottled(addressKey, c.accounts.throttling().registrationsPerAddress);
    const Json body = call.object();
    const auto username = optionalText(body, "username");
    const QString password = optionalText(body, "password").value_or(QString());
    if ((username && !isValidUsername(*username)) || !isValidNewPassword(password))
        throw ApiError(Status::BadRequest, "invalid_account");
    const auto emailText = optionalText(body, "email");
    // An address that was sent must be valid, even beside a user name. Without a user name it must
    // be there as well. Only a user name with no address at all passes without one.
    const auto email = emailText ? validEmail(*emailText) : std::nullopt;
    // Without a user name the address is the only way to sign in.
    if ((emailText || !username) && !email)
        throw ApiError(Status::BadRequest, "invalid_email");
    const auto firstName = validName(optionalText(body, "firstName"));
    const auto lastName = validName(optionalText(body, "lastName"));
    if (!firstName || !lastName)
        throw ApiError(Status::BadRequest, "invalid_profile_name");
    Account account;
    account.username = username;
    account.email = email;
    account.firstName = *firstName;
    account.lastName = *lastName;
    requireFree(c.accounts, account);
    // Counted only here, so requests refused by the checks above do not use up the address's
    // allowance.
    c.accounts.recordAttempt(addressKey);
    // The work outlives this call, so it holds copies of the hasher and the password. The context
    // is held by reference and must still exist when the second step runs.
    return afterWork(
        c, [hasher = c.hasher, password] { return hasher.hash(password); },
        [&c, account](const QByteArray& hash) mutable {
            // Another registration may have taken the name while hashing.
            requireFree(c.accounts, account);
            account.passwordHash = hash;
            return Reply {c.accounts.signIn(c.accounts.create(std::move(account)))};
        });
}

QFuture<Reply> signInByPassword(AccountContext& c, const Call& call)
{
    const Json body = call.object();
    const auto password = optionalText(body, "password");
    const auto username = optionalText(body, "username");
    const auto email = optionalText(body, "email");
    if (!password || (!username && !email))
        throw ApiError(Status::BadRequest, "invalid_account");
    // Names longer than any valid one match nothing; they are not normalised.
    const bool plausible = username ? username->size() <= 96 : email->size() <= 254;
    // Attempts are counted under the normalised name, so different spellings of one name share a
    // count. When both a user name and an address are sent, the user name decides.
    const QString accountKey = QStringLiteral("account:")
        + (username ? (plausible ? usernameKey(*username) : *username) : email->trimmed().toCaseFolded());
    const QString addressKey = QStringLiteral("address:") + call.address;
    // Both limits are checked before the lookup and the hashing, so a throttled call causes
    // neither.
    c.accounts.requireNotThrottled(addressKey, c.accounts.throttling().signInsPerAddress);
    c.accounts.requireNotThrottled(accountKey, c.accounts.throttling().signInsPerAccount);
    const auto account = !plausible ? std::nullopt
        : username                  ? c.accounts.findByUsername(*username)
                                    : c.accounts.findByEmail(*email);
    // An unknown account, or one without a password, is checked against the decoy hash, so the
    // hashing work is done for it as well.
    const QByteArray stored = account && !account->passwordHash.isEmpty() ? account->passwordHash : c.decoyHash;
    return afterWork(
        c, [hasher = c.hasher, stored, password = *password] { return hasher.verify(stored, password); },
        [&c, account, stored, accountKey, addressKey](bool matches) {
            // The account is looked up anew because it may have been deleted during the check;
            // that ends like a wrong password.
            const auto current = account ? c.accounts.find(account->id) : std::nullopt;
            if (!matches || !current) {
                c.accounts.recordAttempt(accountKey);
                c.accounts.recordAttempt(addressKey);
                throw ApiError(Status::Unauthorized, "bad_password");
            }
            // The password matched the hash read at the start. If the account has another hash by
            // now, the match proves nothing about the current password. This is not counted as a
            // failed attempt.
            if (current->passwordHash != stored)
                throw ApiError(Status::Conflict, "password_changed");
            // Only the account's count is cleared. The address keeps its own, so a successful
            // sign-in does not wipe out failures on other accounts.
            c.accounts.clearAttempts(accountKey);
            return Reply {c.accounts.signIn(*current)};
        });
}

} // namespace

// The two password routes are deferred because their reply comes from a future; the others answer
// at once. All handlers refer to the context, which must outlive them.
void addAuthRoutes(Api& api, AccountContext& c)
{
    api.route(Method::Post, "/v1/auth/register",
              Api::DeferredHandler([&c](const Call& call) { return registerAccount(c, call); }));
    api.route(Method::Post, "/v1/auth/password",
              Api::DeferredHandler([&c](const Call& call) { return signInByPassword(c, call); }));

    api.route(Method::Delete, "/v1/session", [&c](const Call& call) {
        c.accounts.endSession(c.accounts.authenticate(call));
        return Reply {};
    });

    api.route(Method::Delete, "/v1/me", [&c](const Call& call) {
        // The account id comes from the session, so a caller can delete only the account it is
        // signed in to.
        c.accounts.remove(c.accounts.authenticate(call).accountId);
        return Reply {};
    });

    api.route(Method::Post, "/v1/auth/challenge", [&c](const Call&) {
        requireTestGrants(c, Provider::apple);
        return appleChallenge(c, std::nullopt);
    });

    api.route(Method::Post, "/v1/auth/apple", [&c](const Call& call) {
        requireTestGrants(c, Provider::apple);
        const AppleGrant grant = appleGrant(c, call.object(), std::nullopt);
        // These names matter only at the first sign-in; an account found by its subject keeps its
        // own.
        Account fresh;
        fresh.firstName = grant.firstName;
        fresh.lastName = grant.lastName;
        return Reply {c.accounts.signIn(providerAccount(c, Provider::apple, grant.subject, std::move(fresh)))};
    });

    api.route(Method::Post, "/v1/me/auth-methods/apple/challenge", [&c](const Call& call) {
        requireTestGrants(c, Provider::apple);
        return appleChallenge(c, c.accounts.authenticate(call).accountId);
    });

    api.route(Method::Post, "/v1/me/auth-methods/apple", [&c](const Call& call) {
        // linkedMethods calls this before the handler returns, so it may refer to the call.
        return linkedMethods(c, call, Provider::apple,
                             [&](const QString& accountId) { return appleGrant(c, call.object(), accountId).subject; });
    });

    api.route(Method::Post, "/v1/auth/google/browser/start", [&c](const Call&) {
        requireTestGrants(c, Provider::google);
        return googleTicket(c, std::nullopt);
    });

    api.route(Method::Post, "/v1/me/auth-methods/google/browser/start", [&c](const Call& call) {
        requireTestGrants(c, Provider::google);
        // A ticket issued here is tied to the signed-in account, so it fits the linking route and
        // not the plain sign-in, which asks for one without an account.
        return googleTicket(c, c.accounts.authenticate(call).accountId);
    });

    api.route(Method::Post, "/v1/auth/google/browser/finish", [&c](const Call& call) {
        requireTestGrants(c, Provider::google);
        const QString subject = googleSubject(c, call.object(), std::nullopt);
        return Reply {c.accounts.signIn(providerAccount(c, Provider::google, subject, Account {}))};
    });

    api.route(Method::Post, "/v1/me/auth-methods/google/browser/finish", [&c](const Call& call) {
        return linkedMethods(c, call, Provider::google,
                             [&](const QString& accountId) { return googleSubject(c, call.object(), accountId); });
    });
}

} // namespace korvelin::server
