/*
 * Serves the signed-in user's own account under /v1/me: sign-in methods, user name, profile and
 * devices. A handler first resolves the bearer token to a session or account, then checks the
 * body, then writes through Accounts; a broken rule leaves as an ApiError. Password hashing runs
 * through afterWork, and since the session or the stored hash may change meanwhile, the second
 * step authenticates again and replaces the hash only if it is still the expected one.
 */
#include "server/routes.h"

namespace korvelin::server {

namespace {

// A required text member of 1 to `maxLength` characters.
QString boundedText(const Json& body, std::string_view key, qsizetype maxLength)
{
    const QString text = readRequired(body, key, asText);
    // size() counts UTF-16 units, so a character outside the basic plane counts as two.
    if (text.isEmpty() || text.size() > maxLength)
        invalidRequest();
    return text;
}

// The new password of a set or change, checked against its confirmation.
QString newPassword(const Json& body)
{
    const QString password = optionalText(body, "password").value_or(QString());
    if (!isValidNewPassword(password))
        throw ApiError(Status::BadRequest, "invalid_new_password");
    // A missing confirmation counts as empty text and so fails here. The rules are checked first:
    // a password that is both too short and mistyped is answered with invalid_new_password.
    if (password != optionalText(body, "confirmation").value_or(QString()))
        throw ApiError(Status::BadRequest, "password_mismatch");
    return password;
}

Json contactJson(const Account& account)
{
    return Json {{"firstName", toJson(account.firstName)},
                 {"lastName", toJson(account.lastName)},
                 {"email", toJson(account.email)},
                 {"phone", toJson(account.phone)}};
}

// Either step may end in session_expired: authenticate for a missing, unknown or outdated token,
// accountOf when the account behind the session is gone.
Account signedIn(AccountContext& context, const Call& call)
{
    return context.accounts.accountOf(context.accounts.authenticate(call));
}

// A password change: the current password is checked and the new one hashed off the
// event loop; the answer comes once both are done.
QFuture<Reply> changePassword(AccountContext& c, const Call& call)
{
    const Account account = signedIn(c, call);
    const Json body = call.object();
    const QString current = optionalText(body, "currentPassword").value_or(QString());
    if (account.passwordHash.isEmpty())
        throw ApiError(Status::Conflict, "password_not_set");
    const QString password = newPassword(body);
    // The hash seen now serves twice: the current password is verified against it, and the final
    // update requires that it is still the stored one.
    const QByteArray stored = account.passwordHash;
    return afterWork(
        c,
        [hasher = c.hasher, stored, current, password]() -> std::optional<QByteArray> {
            // The worker reports a wrong password as nullopt; the second step turns that into the
            // error answer.
            if (!hasher.verify(stored, current))
                return std::nullopt;
            return hasher.hash(password);
        },
        [&c, call, stored](const std::optional<QByteArray>& hash) {
            // The session may have ended while the hashing ran. It is checked before the result,
            // so an ended session gets session_expired, whatever the password was.
            const Session session = c.accounts.authenticate(call);
            if (!hash)
                throw ApiError(Status::Forbidden, "invalid_current_password");
            // False when another request replaced the hash in the meantime; that newer password
            // then stays.
            if (!c.accounts.replacePasswordHash(session.accountId, stored, *hash))
                throw ApiError(Status::Conflict, "password_changed");
            // Whoever knew the old password is signed out everywhere else.
            c.accounts.endOtherSessions(session);
            return Reply {authMethodsJson(c.accounts.accountOf(session))};
        });
}

// Replaces the whole contact, so a body without email clears the address and one without phone
// stores an empty number. The write comes after all checks, and a refused field leaves the profile
// as it was.
Reply updateProfile(AccountContext& c, const Call& call)
{
    const Account account = signedIn(c, call);
    const Json body = call.object();
    const auto firstName = validName(optionalText(body, "firstName"));
    const auto lastName = validName(optionalText(body, "lastName"));
    if (!firstName || !lastName)
        throw ApiError(Status::BadRequest, "invalid_profile_name");
    const QString emailText = optionalText(body, "email").value_or(QString()).trimmed();
    const auto email = emailText.isEmpty() ? std::nullopt : validEmail(emailText);
    // A password account without a user name signs in by its address.
    const bool emailNeeded = !account.passwordHash.isEmpty() && !account.username;
    // validEmail gives nullopt for a bad address just as an omitted one does, so emailText tells
    // them apart: "abc" is refused, while empty text passes unless the account needs its address
    // to sign in.
    if ((!emailText.isEmpty() || emailNeeded) && !email)
        throw ApiError(Status::BadRequest, "invalid_email");
    const auto phone = validPhone(optionalText(body, "phone").value_or(QString()));
    if (!phone)
        throw ApiError(Status::BadRequest, "invalid_phone");
    // Gives an early answer; when two requests take the address at once, setContact reports the
    // loser's conflict.
    if (email)
        c.accounts.requireFreeEmail(*email, account.id);
    c.accounts.setContact(account.id, *firstName, *lastName, email, *phone);
    // Read again, so the answer shows what was stored and not what was sent.
    return Reply {contactJson(signedIn(c, call))};
}

} // namespace

// The handlers keep a reference to the context, so it must outlive the routes registered here.
void addAccountRoutes(Api& api, AccountContext& c)
{
    api.route(Method::Get, "/v1/me/auth-methods",
              [&c](const Call& call) { return Reply {authMethodsJson(signedIn(c, call))}; });

    api.route(Method::Put, "/v1/me/auth-methods/password", [&c](const Call& call) {
        const Account account = signedIn(c, call);
        // Spares the costly hashing when a password exists already. It does not decide alone: the
        // replacement below expects an empty hash and fails if another request set one meanwhile.
        if (!account.passwordHash.isEmpty())
            throw ApiError(Status::Conflict, "password_already_set");
        const QString password = newPassword(call.object());
        return afterWork(
            c, [hasher = c.hasher, password] { return hasher.hash(password); },
            [&c, call](const QByteArray& hash) {
                const Account account = signedIn(c, call);
                if (!c.accounts.replacePasswordHash(account.id, {}, hash))
                    throw ApiError(Status::Conflict, "password_already_set");
                return Reply {authMethodsJson(signedIn(c, call))};
            });
    });

    api.route(Method::Put, "/v1/me/auth-methods/password/change",
              [&c](const Call& call) { return changePassword(c, call); });

    api.route(Method::Get, "/v1/me/username", [&c](const Call& call) {
        return Reply {Json {{"username", toJson(signedIn(c, call).username)}}};
    });

    api.route(Method::Put, "/v1/me/username", [&c](const Call& call) {
        const Account account = signedIn(c, call);
        const auto username = optionalText(call.object(), "username");
        if (!username || !isValidUsername(*username))
            throw ApiError(Status::BadRequest, "invalid_username");
        // The account's own id is passed so that a user can change just the case of the present
        // name.
        c.accounts.requireFreeUsername(*username, account.id);
        c.accounts.setUsername(account.id, *username);
        return Reply {Json {{"username", toJson(*username)}}};
    });

    api.route(Method::Get, "/v1/me/profile", [&c](const Call& call) { return Reply {contactJson(signedIn(c, call))}; });

    api.route(Method::Put, "/v1/me/profile", [&c](const Call& call) { return updateProfile(c, call); });

    api.route(Method::Post, "/v1/me/app-device", [&c](const Call& call) {
        // The session's account id is enough here, so the account itself is not loaded.
        const Session session = c.accounts.authenticate(call);
        const Json body = call.object();
        const QString platform = boundedText(body, "platform", 32);
        const QString model = boundedText(body, "model", 255);
        const QString version = boundedText(body, "version", 64);
        // The build number is an integer, not any number that truncates to one.
        const Json& buildValue = required(body, "build");
        if (!buildValue.is_number_integer() || asInt(buildValue) < 0)
            invalidRequest();
        const qint64 build = asInt(buildValue);
        c.accounts.recordAppDevice(session.accountId, platform, model, version, build);
        return Reply {};
    });

    api.route(Method::Put, "/v1/me/push-device", [&c](const Call& call) {
        const Session session = c.accounts.authenticate(call);
        const Json body = call.object();
        const QString token = boundedText(body, "token", 4096);
        const QString environment = boundedText(body, "environment", 32);
        // Throws push_token_taken when the token is registered to another account.
        c.accounts.recordPushDevice(session.accountId, token, environment);
        return Reply {};
    });
}

} // namespace korvelin::server
