#include "server/accounts.h"

#include <QRegularExpression>
#include <QSqlQuery>
#include <QUuid>

namespace korvelin::server {

namespace {

constexpr qint64 kSessionSeconds = 90 * 24 * 60 * 60;
constexpr qint64 kChallengeSeconds = 10 * 60;

const char* subjectColumn(Provider provider)
{
    return provider == Provider::apple ? "apple_subject" : "google_subject";
}

QString providerName(Provider provider)
{
    return provider == Provider::apple ? QStringLiteral("apple") : QStringLiteral("google");
}

std::optional<QString> optionalString(const QVariant& value)
{
    if (value.isNull())
        return std::nullopt;
    return value.toString();
}

QVariant nullable(const std::optional<QString>& text)
{
    return text ? QVariant(*text) : QVariant(QMetaType(QMetaType::QString));
}

// A text for a NOT NULL column: a null QString would bind as NULL.
QVariant plain(const QString& text)
{
    return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
}

// Names are unique regardless of case.
QVariant key(const std::optional<QString>& text)
{
    return text ? QVariant(text->toCaseFolded()) : QVariant(QMetaType(QMetaType::QString));
}

[[noreturn]] void sessionExpired()
{
    throw ApiError(Status::Unauthorized, "session_expired");
}

} // namespace

QString Account::alias() const
{
    QStringList parts;
    for (const QString& part : {firstName, lastName})
        if (!part.isEmpty())
            parts << part;
    return parts.join(QLatin1Char(' '));
}

bool isValidUsername(const QString& username)
{
    static const QRegularExpression pattern(QStringLiteral("^[\\p{L}\\p{Nd}_]{3,24}$"));
    return pattern.match(username).hasMatch();
}

bool isValidNewPassword(const QString& password)
{
    const qsizetype length = passwordLength(password);
    return length >= 12 && length <= 128;
}

std::optional<QString> validEmail(const QString& email)
{
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    const QString trimmed = email.trimmed();
    if (trimmed.size() > 254 || !pattern.match(trimmed).hasMatch())
        return std::nullopt;
    return trimmed;
}

std::optional<QString> validName(const std::optional<QString>& name)
{
    const QString trimmed = name.value_or(QString()).trimmed();
    if (trimmed.isEmpty() || trimmed.size() > 64)
        return std::nullopt;
    return trimmed;
}

std::optional<QString> validPhone(const QString& phone)
{
    static const QRegularExpression pattern(QStringLiteral("^\\+?[0-9][0-9 ()/.-]{3,30}[0-9]$"));
    const QString trimmed = phone.trimmed();
    if (!trimmed.isEmpty() && !pattern.match(trimmed).hasMatch())
        return std::nullopt;
    return trimmed;
}

Accounts::Accounts(Store& store, Clock clock)
    : store_(store)
    , clock_(std::move(clock))
{ }

std::optional<Account> Accounts::findWhere(const char* condition, const QVariant& value)
{
    QSqlQuery query = store_.exec(
        QStringLiteral("SELECT id, username, email, password_hash, first_name, last_name, phone, apple_subject, "
                       "google_subject FROM accounts WHERE %1 = ?")
            .arg(QLatin1String(condition)),
        {value});
    if (!query.next())
        return std::nullopt;
    return Account {query.value(0).toString(),      optionalString(query.value(1)),
                    optionalString(query.value(2)), query.value(3).toString().toLatin1(),
                    query.value(4).toString(),      query.value(5).toString(),
                    query.value(6).toString(),      optionalString(query.value(7)),
                    optionalString(query.value(8))};
}

std::optional<Account> Accounts::find(const QString& id)
{
    return findWhere("id", id.toUpper());
}

std::optional<Account> Accounts::findByUsername(const QString& username)
{
    return findWhere("username_key", username.toCaseFolded());
}

std::optional<Account> Accounts::findByEmail(const QString& email)
{
    return findWhere("email_key", email.trimmed().toCaseFolded());
}

std::optional<Account> Accounts::findByProvider(Provider provider, const QString& subject)
{
    return findWhere(subjectColumn(provider), subject);
}

void Accounts::requireFreeUsername(const QString& username, const QString& ownId)
{
    const auto holder = findByUsername(username);
    if (holder && holder->id != ownId)
        throw ApiError(Status::Conflict, "username_taken");
}

void Accounts::requireFreeEmail(const QString& email, const QString& ownId)
{
    const auto holder = findByEmail(email);
    if (holder && holder->id != ownId)
        throw ApiError(Status::Conflict, "email_taken");
}

Account Accounts::create(Account account)
{
    account.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    store_.exec(QStringLiteral("INSERT INTO accounts (id, username, username_key, email, email_key, password_hash, "
                               "first_name, last_name, phone, apple_subject, google_subject, created) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                {account.id, nullable(account.username), key(account.username), nullable(account.email),
                 key(account.email),
                 account.passwordHash.isEmpty() ? QVariant(QMetaType(QMetaType::QString))
                                                : QVariant(QString::fromLatin1(account.passwordHash)),
                 plain(account.firstName), plain(account.lastName), plain(account.phone),
                 nullable(account.appleSubject), nullable(account.googleSubject), now()});
    return account;
}

void Accounts::setUsername(const QString& id, const QString& username)
{
    store_.exec(QStringLiteral("UPDATE accounts SET username = ?, username_key = ? WHERE id = ?"),
                {username, key(username), id});
}

void Accounts::setContact(const QString& id, const QString& firstName, const QString& lastName,
                          const std::optional<QString>& email, const QString& phone)
{
    store_.exec(QStringLiteral("UPDATE accounts SET first_name = ?, last_name = ?, email = ?, email_key = ?, "
                               "phone = ? WHERE id = ?"),
                {plain(firstName), plain(lastName), nullable(email), key(email), plain(phone), id});
}

bool Accounts::replacePasswordHash(const QString& id, const QByteArray& expected, const QByteArray& hash)
{
    const QString update = QStringLiteral("UPDATE accounts SET password_hash = ? WHERE id = ? AND ");
    QSqlQuery query = expected.isEmpty()
        ? store_.exec(update + QStringLiteral("password_hash IS NULL"), {QString::fromLatin1(hash), id})
        : store_.exec(update + QStringLiteral("password_hash = ?"),
                      {QString::fromLatin1(hash), id, QString::fromLatin1(expected)});
    return query.numRowsAffected() == 1;
}

void Accounts::link(const Account& account, Provider provider, const QString& subject)
{
    const auto holder = findByProvider(provider, subject);
    if (holder && holder->id != account.id)
        throw ApiError(Status::Conflict, "identity_already_linked");
    const auto& current = provider == Provider::apple ? account.appleSubject : account.googleSubject;
    if (current && *current != subject)
        throw ApiError(Status::Conflict, "provider_already_linked");
    store_.exec(QStringLiteral("UPDATE accounts SET %1 = ? WHERE id = ?").arg(QLatin1String(subjectColumn(provider))),
                {subject, account.id});
}

void Accounts::remove(const QString& id)
{
    store_.exec(QStringLiteral("DELETE FROM accounts WHERE id = ?"), {id});
}

Json Accounts::signIn(const Account& account)
{
    const QByteArray token = randomSecret();
    const qint64 expires = now() + kSessionSeconds;
    store_.exec(QStringLiteral("DELETE FROM sessions WHERE expires <= ?"), {now()});
    store_.exec(QStringLiteral("INSERT INTO sessions (token_hash, account_id, expires) VALUES (?, ?, ?)"),
                {secretHash(token), account.id, expires});
    JsonObject answer;
    answer.put("token", QString::fromLatin1(token).toStdString());
    answer.put("id", toJson(account.id));
    answer.put("alias", toJson(account.alias()));
    answer.put("username", toJson(account.username));
    answer.put("expires", expires);
    answer.put("authMethods", authMethodsJson(account));
    return answer.map;
}

Session Accounts::authenticate(const Call& call)
{
    if (call.bearerToken.isEmpty())
        sessionExpired();
    const QByteArray tokenHash = secretHash(call.bearerToken);
    QSqlQuery query = store_.exec(
        QStringLiteral("SELECT account_id FROM sessions WHERE token_hash = ? AND expires > ?"), {tokenHash, now()});
    if (!query.next())
        sessionExpired();
    return Session {query.value(0).toString(), tokenHash};
}

Account Accounts::accountOf(const Session& session)
{
    auto account = find(session.accountId);
    if (!account)
        sessionExpired();
    return std::move(*account);
}

void Accounts::endSession(const Session& session)
{
    store_.exec(QStringLiteral("DELETE FROM sessions WHERE token_hash = ?"), {session.tokenHash});
}

void Accounts::endOtherSessions(const Session& session)
{
    store_.exec(QStringLiteral("DELETE FROM sessions WHERE account_id = ? AND token_hash <> ?"),
                {session.accountId, session.tokenHash});
}

void Accounts::addChallenge(Provider provider, const QByteArray& key, const QByteArray& verifier,
                            const std::optional<QString>& accountId)
{
    store_.exec(QStringLiteral("DELETE FROM provider_challenges WHERE expires <= ?"), {now()});
    store_.exec(QStringLiteral("INSERT INTO provider_challenges (provider, key_hash, verifier_hash, account_id, "
                               "expires) VALUES (?, ?, ?, ?, ?)"),
                {providerName(provider), secretHash(key),
                 verifier.isEmpty() ? QVariant(QMetaType(QMetaType::QByteArray)) : QVariant(secretHash(verifier)),
                 nullable(accountId), now() + kChallengeSeconds});
}

bool Accounts::takeChallenge(Provider provider, const QByteArray& key, const QByteArray& verifier,
                             const std::optional<QString>& accountId)
{
    const QVariantList where {providerName(provider), secretHash(key)};
    QSqlQuery query = store_.exec(QStringLiteral("SELECT verifier_hash, account_id, expires FROM provider_challenges "
                                                 "WHERE provider = ? AND key_hash = ?"),
                                  where);
    if (!query.next())
        return false;
    const QVariant verifierHash = query.value(0);
    const std::optional<QString> boundTo = optionalString(query.value(1));
    const qint64 expires = query.value(2).toLongLong();
    store_.exec(QStringLiteral("DELETE FROM provider_challenges WHERE provider = ? AND key_hash = ?"), where);
    const bool verified = verifierHash.isNull() || verifierHash.toByteArray() == secretHash(verifier);
    return expires > now() && boundTo == accountId && verified;
}

void Accounts::recordAppDevice(const QString& accountId, const QString& platform, const QString& model,
                               const QString& version, qint64 build)
{
    store_.exec(QStringLiteral("INSERT INTO app_devices (account_id, platform, model, version, build, reported) "
                               "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (account_id, platform, model) DO UPDATE SET "
                               "version = excluded.version, build = excluded.build, reported = excluded.reported"),
                {accountId, platform, model, version, build, now()});
}

void Accounts::recordPushDevice(const QString& accountId, const QString& token, const QString& environment)
{
    store_.exec(QStringLiteral("INSERT INTO push_devices (token, account_id, environment, updated) "
                               "VALUES (?, ?, ?, ?) ON CONFLICT (token) DO UPDATE SET "
                               "account_id = excluded.account_id, environment = excluded.environment, "
                               "updated = excluded.updated"),
                {token, accountId, environment, now()});
}

Json authMethodsJson(const Account& account)
{
    return Json {{"username", toJson(account.username)},
                 {"password", !account.passwordHash.isEmpty()},
                 {"apple", account.appleSubject.has_value()},
                 {"google", account.googleSubject.has_value()},
                 {"editable", true}};
}

} // namespace korvelin::server
