/*
 * Keeps accounts, sessions, provider challenges, devices and attempt counters in the store's
 * tables and reports broken rules as ApiError. The free functions normalise and check input;
 * callers use them first, since the writing methods do not repeat those checks. Sign-in hands out
 * a random token and stores just its hash, by which authenticate finds the session and accountOf
 * the account. Uniqueness finally rests on the database: the requireFree checks give an early,
 * precise answer, and a StoreConflict at the write settles a race. Lookups ignore expired rows
 * themselves, so purgeExpired may run at any time.
 */
#include "server/accounts.h"

#include <QRegularExpression>
#include <QSqlQuery>
#include <QUuid>

namespace korvelin::server {

namespace {

// Fixed at sign-in: authenticate does not extend it, so a session in daily use ends after 90 days
// too.
constexpr qint64 kSessionSeconds = qint64(90) * 24 * 60 * 60;
constexpr qint64 kChallengeSeconds = qint64(10) * 60;
constexpr int kMaxSessionsPerAccount = 20;
constexpr int kMaxDevicesPerAccount = 20;
constexpr qint64 kMaxThrottleSeconds = qint64(15) * 60;
// Attempts older than this are forgotten.
constexpr qint64 kAttemptMemorySeconds = qint64(60) * 60;

// The result is put into the SQL text, where a placeholder cannot stand for a column name; it must
// stay one of these fixed literals.
const char* subjectColumn(Provider provider)
{
    return provider == Provider::apple ? "apple_subject" : "google_subject";
}

QString providerName(Provider provider)
{
    return provider == Provider::apple ? QStringLiteral("apple") : QStringLiteral("google");
}

// NULL and empty text stay distinct: just NULL becomes nullopt.
std::optional<QString> optionalString(const QVariant& value)
{
    if (value.isNull())
        return std::nullopt;
    return value.toString();
}

// A null QVariant that still carries its type binds as SQL NULL.
QVariant nullable(const std::optional<QString>& text)
{
    return text ? QVariant(*text) : QVariant(QMetaType(QMetaType::QString));
}

// A text for a NOT NULL column: a null QString would bind as NULL.
QVariant plain(const QString& text)
{
    return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
}

// Addresses are unique regardless of case.
QVariant key(const std::optional<QString>& text)
{
    // Must fold case the same way as findByEmail, or stored addresses would no longer be found.
    return text ? QVariant(text->toCaseFolded()) : QVariant(QMetaType(QMetaType::QString));
}

QVariant nameKey(const std::optional<QString>& username)
{
    return username ? QVariant(usernameKey(*username)) : QVariant(QMetaType(QMetaType::QString));
}

// These characters are invisible but change the direction of the text around them, so a name
// holding one could garble the line it is shown in.
bool isBidiControl(char32_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The scripts that may share one user name count as one.
QChar::Script scriptGroup(QChar::Script script)
{
    // Japanese names mix Han with Hiragana and Katakana, and Korean and Bopomofo text may contain
    // Han too; mapping them all to Han lets isValidUsername compare a single value.
    switch (script) {
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Hangul:
    case QChar::Script_Bopomofo:
        return QChar::Script_Han;
    default:
        return script;
    }
}

// One code for a missing token, an unknown or outdated one and a vanished account, so the client
// handles them alike.
[[noreturn]] void sessionExpired()
{
    throw ApiError(Status::Unauthorized, "session_expired");
}

} // namespace

QString Account::alias() const
{
    QStringList parts;
    // Empty parts are skipped so that a lone last name gets no leading space. With neither name
    // the alias is empty.
    for (const QString& part : {visibleName(firstName), visibleName(lastName)})
        if (!part.isEmpty())
            parts << part;
    return parts.join(QLatin1Char(' '));
}

QString normalizedUsername(const QString& username)
{
    // Form KC turns compatibility characters into their plain ones: fullwidth "ＡＢＣ" becomes "ABC".
    return username.normalized(QString::NormalizationForm_KC);
}

QString usernameKey(const QString& username)
{
    // Case folding can leave text that is no longer in form KC, hence the second pass. "Anna",
    // "ANNA" and the fullwidth spelling share the key "anna".
    return normalizedUsername(username).toCaseFolded().normalized(QString::NormalizationForm_KC);
}

bool isValidUsername(const QString& username)
{
    static const QRegularExpression pattern(QStringLiteral("^[\\p{L}\\p{Nd}_]{3,24}$"));
    // Bounded before normalising, which is costly on long input.
    if (username.size() > 96)
        return false;
    // Pattern and scripts are tested on the form that gets stored. Its length can differ from the
    // input's: the single ligature U+FB01 becomes the two letters "fi".
    const QString normalized = normalizedUsername(username);
    if (!pattern.match(normalized).hasMatch())
        return false;
    std::optional<QChar::Script> seen;
    // Walks code points, not UTF-16 units, because half a surrogate pair has no script of its own.
    for (const char32_t c : normalized.toUcs4()) {
        const QChar::Script script = scriptGroup(QChar::script(c));
        // ASCII digits and the underscore belong to the common script and go with any other.
        if (script == QChar::Script_Common || script == QChar::Script_Inherited)
            continue;
        // Keeps out lookalikes such as a Latin name with one Cyrillic "а" in it.
        if (seen && *seen != script)
            return false;
        seen = script;
    }
    return true;
}

// Drops control characters and direction marks but keeps spaces, also at the ends; trimming is
// left to the caller.
QString visibleName(const QString& name)
{
    QString visible;
    visible.reserve(name.size());
    for (const char32_t c : name.toUcs4()) {
        if (QChar::category(c) == QChar::Other_Control || isBidiControl(c))
            continue;
        visible += QString::fromUcs4(&c, 1);
    }
    return visible;
}

bool isValidNewPassword(const QString& password)
{
    // The limits apply to what passwordLength counts, not to size(). Both ends are included: 12
    // and 128 pass.
    const qsizetype length = passwordLength(password);
    return length >= 12 && length <= 128;
}

std::optional<QString> validEmail(const QString& email)
{
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    QString trimmed = email.trimmed();
    if (trimmed.size() > 254 || !pattern.match(trimmed).hasMatch())
        return std::nullopt;
    return trimmed;
}

std::optional<QString> validName(const std::optional<QString>& name)
{
    // Two limits: 256 on the raw text bounds the cleaning below, and 64 applies to what remains. A
    // missing name ends as nullopt just as an empty one does.
    if (name && name->size() > 256)
        return std::nullopt;
    // Cleaned before trimming, so a space that stood behind a dropped mark at the edge goes as
    // well.
    QString trimmed = visibleName(name.value_or(QString())).trimmed();
    if (trimmed.isEmpty() || trimmed.size() > 64)
        return std::nullopt;
    return trimmed;
}

// Empty text is a valid result and means no number, while nullopt means refused. Otherwise at
// least five characters are needed, beginning (after an optional +) and ending with a digit, such
// as "+49 30 1234".
std::optional<QString> validPhone(const QString& phone)
{
    static const QRegularExpression pattern(QStringLiteral("^\\+?[0-9][0-9 ()/.-]{3,30}[0-9]$"));
    QString trimmed = phone.trimmed();
    if (!trimmed.isEmpty() && !pattern.match(trimmed).hasMatch())
        return std::nullopt;
    return trimmed;
}

Accounts::Accounts(Store& store, Clock clock, Throttling throttling)
    : m_store(store)
    , m_clock(std::move(clock))
    , m_throttling(throttling)
{ }

// The condition becomes part of the SQL text and must be a column name fixed in the code; the
// value is bound.
std::optional<Account> Accounts::findWhere(const char* condition, const QVariant& value)
{
    QSqlQuery query = m_store.exec(
        QStringLiteral("SELECT id, username, email, password_hash, first_name, last_name, phone, apple_subject, "
                       "google_subject FROM accounts WHERE %1 = ?")
            .arg(QLatin1String(condition)),
        {value});
    if (!query.next())
        return std::nullopt;
    // Filled by position: the SELECT list and the order of Account's fields must change together.
    // A NULL password_hash arrives as an empty array, which the rest of the code takes as no
    // password set.
    return Account {query.value(0).toString(),      optionalString(query.value(1)),
                    optionalString(query.value(2)), query.value(3).toString().toLatin1(),
                    query.value(4).toString(),      query.value(5).toString(),
                    query.value(6).toString(),      optionalString(query.value(7)),
                    optionalString(query.value(8))};
}

std::optional<Account> Accounts::find(const QString& id)
{
    // create stores ids in upper case, so the case of the given id does not matter.
    return findWhere("id", id.toUpper());
}

std::optional<Account> Accounts::findByUsername(const QString& username)
{
    return findWhere("username_key", usernameKey(username));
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
    // The holder's id is compared exactly, so ownId must have the stored upper-case form, as in a
    // loaded Account. The own name or address is no conflict.
    if (holder && holder->id != ownId)
        throw ApiError(Status::Conflict, "username_taken");
}

void Accounts::requireFreeEmail(const QString& email, const QString& ownId)
{
    const auto holder = findByEmail(email);
    if (holder && holder->id != ownId)
        throw ApiError(Status::Conflict, "email_taken");
}

// Returns the account as stored, with its new id and the normalised user name, so the caller can
// go on without reading it back.
Account Accounts::create(Account account)
{
    account.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (account.username)
        account.username = normalizedUsername(*account.username);
    try {
        // Inserts first and looks for the cause afterwards: StoreConflict does not say here which
        // key clashed, so the user name and the address are looked up in turn.
        insert(account);
    } catch (const StoreConflict&) {
        // The database keys decide between two at once, on any instance.
        if (account.username)
            requireFreeUsername(*account.username);
        if (account.email)
            requireFreeEmail(*account.email);
        // Neither the user name nor the address is held by anyone, which leaves the provider
        // identity.
        throw ApiError(Status::Conflict, "identity_already_linked");
    }
    return account;
}

void Accounts::insert(const Account& account)
{
    // An absent password is stored as NULL, not as empty text; replacePasswordHash relies on this
    // when a first password is set.
    m_store.exec(QStringLiteral("INSERT INTO accounts (id, username, username_key, email, email_key, password_hash, "
                                "first_name, last_name, phone, apple_subject, google_subject, created) "
                                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                 {account.id, nullable(account.username), nameKey(account.username), nullable(account.email),
                  key(account.email),
                  account.passwordHash.isEmpty() ? QVariant(QMetaType(QMetaType::QString))
                                                 : QVariant(QString::fromLatin1(account.passwordHash)),
                  plain(account.firstName), plain(account.lastName), plain(account.phone),
                  nullable(account.appleSubject), nullable(account.googleSubject), now()});
}

void Accounts::setUsername(const QString& id, const QString& username)
{
    try {
        // The name and its key change in one statement, because findByUsername searches by the key
        // alone.
        m_store.exec(QStringLiteral("UPDATE accounts SET username = ?, username_key = ? WHERE id = ?"),
                     {normalizedUsername(username), nameKey(username), id});
    } catch (const StoreConflict&) {
        throw ApiError(Status::Conflict, "username_taken");
    }
}

void Accounts::setContact(const QString& id, const QString& firstName, const QString& lastName,
                          const std::optional<QString>& email, const QString& phone)
{
    try {
        // Without an email both the address and its key become NULL, which frees the address for
        // other accounts.
        m_store.exec(QStringLiteral("UPDATE accounts SET first_name = ?, last_name = ?, email = ?, email_key = ?, "
                                    "phone = ? WHERE id = ?"),
                     {plain(firstName), plain(lastName), nullable(email), key(email), plain(phone), id});
    } catch (const StoreConflict&) {
        throw ApiError(Status::Conflict, "email_taken");
    }
}

// Compare and swap: the hash is replaced only while the stored one is still the expected one. An
// empty expected hash means that none may be set yet. The result is also false when the account no
// longer exists.
bool Accounts::replacePasswordHash(const QString& id, const QByteArray& expected, const QByteArray& hash)
{
    const QString update = QStringLiteral("UPDATE accounts SET password_hash = ? WHERE id = ? AND ");
    // NULL needs its own condition, since "= NULL" matches no row in SQL.
    QSqlQuery query = expected.isEmpty()
        ? m_store.exec(update + QStringLiteral("password_hash IS NULL"), {QString::fromLatin1(hash), id})
        : m_store.exec(update + QStringLiteral("password_hash = ?"),
                       {QString::fromLatin1(hash), id, QString::fromLatin1(expected)});
    return query.numRowsAffected() == 1;
}

// Linking the same subject to the same account again succeeds and changes nothing.
void Accounts::link(const Account& account, Provider provider, const QString& subject)
{
    const auto holder = findByProvider(provider, subject);
    if (holder && holder->id != account.id)
        throw ApiError(Status::Conflict, "identity_already_linked");
    const auto& current = provider == Provider::apple ? account.appleSubject : account.googleSubject;
    // Judged by the caller's copy of the account, which may be outdated; the UPDATE therefore
    // repeats the condition on the stored row.
    if (current && *current != subject)
        throw ApiError(Status::Conflict, "provider_already_linked");
    try {
        // Only while the account has none of the provider, or this one.
        const QSqlQuery update =
            m_store.exec(QStringLiteral("UPDATE accounts SET %1 = ? WHERE id = ? AND (%1 IS NULL OR %1 = ?)")
                             .arg(QLatin1String(subjectColumn(provider))),
                         {subject, account.id, subject});
        // No row matched: the account got another identity of this provider since it was loaded,
        // or it is gone.
        if (update.numRowsAffected() != 1)
            throw ApiError(Status::Conflict, "provider_already_linked");
    } catch (const StoreConflict&) {
        // Another account took the subject between the lookup above and the update.
        throw ApiError(Status::Conflict, "identity_already_linked");
    }
}

void Accounts::remove(const QString& id)
{
    // One transaction, so that the seats are not gone while the account stays.
    m_store.transaction([&] {
        // Seats in other hosts' rooms name the account without a key to it.
        m_store.exec(QStringLiteral("DELETE FROM room_seats WHERE owner_id = ? AND guest = 0"), {id});
        m_store.exec(QStringLiteral("DELETE FROM accounts WHERE id = ?"), {id});
    });
}

Json Accounts::signIn(const Account& account)
{
    // The plain token leaves in the answer alone; the table holds its hash, so the token cannot be
    // read back later.
    const QByteArray token = randomSecret();
    const qint64 expires = now() + kSessionSeconds;
    m_store.transaction([&] {
        m_store.exec(QStringLiteral("INSERT INTO sessions (token_hash, account_id, expires) VALUES (?, ?, ?)"),
                     {secretHash(token), account.id, expires});
        // The oldest sessions beyond the cap end.
        m_store.exec(QStringLiteral("DELETE FROM sessions WHERE account_id = ? AND token_hash NOT IN (SELECT "
                                    "token_hash FROM sessions WHERE account_id = ? ORDER BY expires DESC LIMIT %1)")
                         .arg(kMaxSessionsPerAccount),
                     {account.id, account.id});
    });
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
    // A session is over in the very second it expires, the same bound purgeExpired uses.
    QSqlQuery query = m_store.exec(
        QStringLiteral("SELECT account_id FROM sessions WHERE token_hash = ? AND expires > ?"), {tokenHash, now()});
    if (!query.next())
        sessionExpired();
    return Session {query.value(0).toString(), tokenHash};
}

Account Accounts::accountOf(const Session& session)
{
    // The account can be removed after its session was read, so a miss is answered like an ended
    // session.
    auto account = find(session.accountId);
    if (!account)
        sessionExpired();
    return std::move(*account);
}

void Accounts::endSession(const Session& session)
{
    m_store.exec(QStringLiteral("DELETE FROM sessions WHERE token_hash = ?"), {session.tokenHash});
}

void Accounts::endOtherSessions(const Session& session)
{
    // The calling session is spared by its token hash, so the user stays signed in on this device.
    m_store.exec(QStringLiteral("DELETE FROM sessions WHERE account_id = ? AND token_hash <> ?"),
                 {session.accountId, session.tokenHash});
}

void Accounts::addChallenge(Provider provider, const QByteArray& key, const QByteArray& verifier,
                            const std::optional<QString>& accountId)
{
    // Abandoned challenges are cleared whenever a new one is added, so they do not pile up between
    // purges.
    m_store.exec(QStringLiteral("DELETE FROM provider_challenges WHERE expires <= ?"), {now()});
    // Key and verifier are stored as hashes. An empty verifier becomes NULL, which tells
    // takeChallenge to demand none.
    m_store.exec(QStringLiteral("INSERT INTO provider_challenges (provider, key_hash, verifier_hash, account_id, "
                                "expires) VALUES (?, ?, ?, ?, ?)"),
                 {providerName(provider), secretHash(key),
                  verifier.isEmpty() ? QVariant(QMetaType(QMetaType::QByteArray)) : QVariant(secretHash(verifier)),
                  nullable(accountId), now() + kChallengeSeconds});
}

bool Accounts::takeChallenge(Provider provider, const QByteArray& key, const QByteArray& verifier,
                             const std::optional<QString>& accountId)
{
    // Read and removed in one statement: of two instances taking the same
    // challenge at once, only one gets it.
    QSqlQuery query = m_store.exec(QStringLiteral("DELETE FROM provider_challenges WHERE provider = ? AND key_hash = ? "
                                                  "RETURNING verifier_hash, account_id, expires"),
                                   {providerName(provider), secretHash(key)});
    // The row is gone from here on, whatever the checks below say: a wrong verifier or account
    // uses the challenge up.
    if (!query.next())
        return false;
    const QVariant verifierHash = query.value(0);
    const std::optional<QString> boundTo = optionalString(query.value(1));
    const qint64 expires = query.value(2).toLongLong();
    // The values are copied out above because finish() releases the result.
    query.finish();
    const bool verified = verifierHash.isNull() || verifierHash.toByteArray() == secretHash(verifier);
    // Two absent account ids count as equal, so a challenge made without an account is accepted
    // only when it is taken without one.
    return expires > now() && boundTo == accountId && verified;
}

void Accounts::recordAppDevice(const QString& accountId, const QString& platform, const QString& model,
                               const QString& version, qint64 build)
{
    m_store.transaction([&] {
        // A device is known by account, platform and model: a new app version updates its row, and
        // two devices of the same model share one.
        m_store.exec(QStringLiteral("INSERT INTO app_devices (account_id, platform, model, version, build, reported) "
                                    "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (account_id, platform, model) DO UPDATE "
                                    "SET version = excluded.version, build = excluded.build, "
                                    "reported = excluded.reported"),
                     {accountId, platform, model, version, build, now()});
        // Keeps the 20 devices reported last; the row just written has the newest time.
        m_store.exec(QStringLiteral("DELETE FROM app_devices WHERE account_id = ? AND (platform, model) NOT IN "
                                    "(SELECT platform, model FROM app_devices WHERE account_id = ? "
                                    "ORDER BY reported DESC LIMIT %1)")
                         .arg(kMaxDevicesPerAccount),
                     {accountId, accountId});
    });
}

void Accounts::recordPushDevice(const QString& accountId, const QString& token, const QString& environment)
{
    m_store.transaction([&] {
        // The WHERE on the update is what guards the owner: a new token or the account's own
        // affects one row, a token held by another account affects none.
        const QSqlQuery upsert = m_store.exec(
            QStringLiteral("INSERT INTO push_devices (token, account_id, environment, updated) VALUES (?, ?, ?, ?) "
                           "ON CONFLICT (token) DO UPDATE SET environment = excluded.environment, "
                           "updated = excluded.updated WHERE push_devices.account_id = excluded.account_id"),
            {token, accountId, environment, now()});
        // Another account's device stays with it; the caller is told.
        if (upsert.numRowsAffected() != 1)
            throw ApiError(Status::Conflict, "push_token_taken");
        m_store.exec(QStringLiteral("DELETE FROM push_devices WHERE account_id = ? AND token NOT IN (SELECT token "
                                    "FROM push_devices WHERE account_id = ? ORDER BY updated DESC LIMIT %1)")
                         .arg(kMaxDevicesPerAccount),
                     {accountId, accountId});
    });
}

// Only reads the counter; the caller has to count with recordAttempt and reset with clearAttempts.
void Accounts::requireNotThrottled(const QString& key, int freeAttempts)
{
    QSqlQuery query = m_store.exec(QStringLiteral("SELECT attempts, last FROM attempts WHERE key = ?"), {key});
    if (!query.next())
        return;
    const qint64 attempts = query.value(0).toLongLong();
    const qint64 last = query.value(1).toLongLong();
    // A counter whose last attempt is an hour old no longer counts, though its row may still
    // exist.
    if (attempts < freeAttempts || last + kAttemptMemorySeconds <= now())
        return;
    // Bounded so that the shift below stays in range however high the counter climbs.
    const qint64 beyond = qMin<qint64>(attempts - freeAttempts, 20);
    // The wait doubles with each attempt beyond the free ones. With 5 free, 5 recorded attempts
    // give 1 second, 8 give 8 seconds, and 15 would give 1024 but are held at 900. It runs from
    // the last recorded attempt.
    const qint64 wait = qMin<qint64>(qint64(1) << beyond, kMaxThrottleSeconds);
    if (now() < last + wait)
        throw ApiError(Status::TooManyRequests, "too_many_attempts");
}

void Accounts::recordAttempt(const QString& key)
{
    // Counting in one statement keeps attempts arriving at once from overwriting each other's
    // count. After an hour of quiet the counter starts again at 1, by the same bound
    // requireNotThrottled uses.
    m_store.exec(QStringLiteral("INSERT INTO attempts (key, attempts, last) VALUES (?, 1, ?) ON CONFLICT (key) DO "
                                "UPDATE SET attempts = CASE WHEN attempts.last + ? <= excluded.last THEN 1 "
                                "ELSE attempts.attempts + 1 END, last = excluded.last"),
                 {key, now(), kAttemptMemorySeconds});
}

void Accounts::clearAttempts(const QString& key)
{
    m_store.exec(QStringLiteral("DELETE FROM attempts WHERE key = ?"), {key});
}

void Accounts::purgeExpired()
{
    // These conditions match the rows the lookups already ignore, so deleting them frees space
    // without changing an answer.
    m_store.exec(QStringLiteral("DELETE FROM sessions WHERE expires <= ?"), {now()});
    m_store.exec(QStringLiteral("DELETE FROM provider_challenges WHERE expires <= ?"), {now()});
    m_store.exec(QStringLiteral("DELETE FROM attempts WHERE last + ? <= ?"), {kAttemptMemorySeconds, now()});
}

Json authMethodsJson(const Account& account)
{
    // The password and the provider identities go out as yes or no; neither the hash nor a subject
    // is included.
    return Json {{"username", toJson(account.username)},
                 {"password", !account.passwordHash.isEmpty()},
                 {"apple", account.appleSubject.has_value()},
                 {"google", account.googleSubject.has_value()},
                 {"editable", true}};
}

QString aliasOf(Accounts& accounts, const QString& id)
{
    const auto account = accounts.find(id);
    // An unknown id gives empty text instead of an error, as does an account without visible
    // names.
    return account ? account->alias() : QString();
}

} // namespace korvelin::server
