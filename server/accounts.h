#pragma once
// Accounts, their sessions and the one-time challenges of the Apple and Google
// sign-in flows, kept in the store. Used on the server's event loop only.

#include "server/api.h"
#include "server/passwords.h"
#include "server/store.h"

#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace korvelin::server {

// Unix seconds; the service's only clock, replaceable in tests.
using Clock = std::function<qint64()>;

enum class Provider { apple, google };

struct Account {
    QString id; // upper-case UUID
    std::optional<QString> username;
    std::optional<QString> email;
    QByteArray passwordHash; // empty while no password is set
    QString firstName;
    QString lastName;
    QString phone;
    std::optional<QString> appleSubject;
    std::optional<QString> googleSubject;

    // The display name: first and last name joined by a blank.
    QString alias() const;
};

// A bearer token's session.
struct Session {
    QString accountId;
    QByteArray tokenHash;
};

// ---- input rules ----------------------------------------------------------
// A user name in the form it is kept and shown: NFKC.
QString normalizedUsername(const QString& username);
// What user names are compared by: NFKC, case-folded.
QString usernameKey(const QString& username);
// 3 to 24 letters, digits or underscores after NFKC, the letters of one
// script (Han, kana and Hangul count as one).
bool isValidUsername(const QString& username);
// A name others see, without control and bidi-override characters.
QString visibleName(const QString& name);
// 12 to 128 characters.
bool isValidNewPassword(const QString& password);
// The trimmed address when it has the form of one.
std::optional<QString> validEmail(const QString& email);
// The visible, trimmed name when it is 1 to 64 characters long.
std::optional<QString> validName(const std::optional<QString>& name);
// The trimmed number when it is empty or looks like a phone number.
std::optional<QString> validPhone(const QString& phone);

// When sign-ins and registrations are slowed down: after this many attempts
// (failed sign-ins; registrations) each further one waits twice as long as the
// one before, starting at a second, up to a quarter of an hour.
struct Throttling {
    int signInsPerAccount = 5;
    int signInsPerAddress = 20;
    int registrationsPerAddress = 200;
};

class Accounts {
public:
    Accounts(Store& store, Clock clock, Throttling throttling = {});

    qint64 now() const { return m_clock(); }
    Store& store() { return m_store; }

    std::optional<Account> find(const QString& id);
    std::optional<Account> findByUsername(const QString& username);
    std::optional<Account> findByEmail(const QString& email);
    std::optional<Account> findByProvider(Provider provider, const QString& subject);

    // 409 "username_taken" / "email_taken" when another account holds it.
    void requireFreeUsername(const QString& username, const QString& ownId = {});
    void requireFreeEmail(const QString& email, const QString& ownId = {});

    // Inserts a new account (its id is made here) and returns it; 409 when
    // another account took its user name, address or identity meanwhile.
    Account create(Account account);
    void setUsername(const QString& id, const QString& username);
    void setContact(const QString& id, const QString& firstName, const QString& lastName,
                    const std::optional<QString>& email, const QString& phone);
    // Replaces the password hash only while it is still `expected` (empty: no
    // password); false when it changed in the meantime.
    bool replacePasswordHash(const QString& id, const QByteArray& expected, const QByteArray& hash);
    // 409 "identity_already_linked" when another account has this identity,
    // "provider_already_linked" when this one has another of the provider.
    void link(const Account& account, Provider provider, const QString& subject);
    void remove(const QString& id);

    // A new session for the account, as the sign-in answer that carries it.
    Json signIn(const Account& account);
    // The live session of the call's bearer token, else 401 "session_expired".
    Session authenticate(const Call& call);
    // The account of that session; 401 "session_expired" when it is gone.
    Account accountOf(const Session& session);
    void endSession(const Session& session);
    void endOtherSessions(const Session& session);

    // Apple nonces and Google tickets: single use and short-lived. `accountId`
    // binds a challenge to the account that links the provider (none: sign-in).
    void addChallenge(Provider provider, const QByteArray& key, const QByteArray& verifier,
                      const std::optional<QString>& accountId);
    // Consumes the challenge; true when it was live, for that account, and its
    // verifier matches.
    bool takeChallenge(Provider provider, const QByteArray& key, const QByteArray& verifier,
                       const std::optional<QString>& accountId);

    void recordAppDevice(const QString& accountId, const QString& platform, const QString& model,
                         const QString& version, qint64 build);
    // 409 "push_token_taken" when another account registered the token.
    void recordPushDevice(const QString& accountId, const QString& token, const QString& environment);

    // 429 "too_many_attempts" while `key` must wait after `freeAttempts`.
    void requireNotThrottled(const QString& key, int freeAttempts);
    void recordAttempt(const QString& key);
    void clearAttempts(const QString& key);
    const Throttling& throttling() const { return m_throttling; }

    // Removes expired sessions, challenges and old attempt counts.
    void purgeExpired();

private:
    std::optional<Account> findWhere(const char* condition, const QVariant& value);
    void insert(const Account& account);

    Store& m_store;
    Clock m_clock;
    Throttling m_throttling;
};

Json authMethodsJson(const Account& account);

// The alias of account `id`; empty for an account that is gone.
QString aliasOf(Accounts& accounts, const QString& id);

// What the account and sign-in routes share.
struct AccountContext {
    Accounts& accounts;
    PasswordHasher hasher;
    QThreadPool& pool;
    // Continuations after work on the pool run on this object's thread.
    QObject* loop;
    // Checked when no account matches, so that a miss costs what a hit costs.
    QByteArray decoyHash;
    // Apple and Google sign-in with test grants ("test:<subject>").
    bool testGrants = false;
    // Hashing jobs queued or running, and how many may be.
    std::shared_ptr<std::atomic<int>> queuedHashes = std::make_shared<std::atomic<int>>(0);
    int maxQueuedHashes = 8;
};

} // namespace korvelin::server
