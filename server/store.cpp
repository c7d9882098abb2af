#include "server/store.h"

#include <QAtomicInt>
#include <QSqlDatabase>
#include <QSqlError>

#include <vector>

namespace korvelin::server {

namespace {

// Each step brings the schema from the version of its index to the next. Later
// areas of the service append steps; a published step is never edited.
const std::vector<std::vector<const char*>> kSchemaSteps = {
    {
        R"(CREATE TABLE accounts (
            id TEXT PRIMARY KEY,
            username TEXT,
            username_key TEXT UNIQUE,
            email TEXT,
            email_key TEXT UNIQUE,
            password_hash TEXT,
            first_name TEXT NOT NULL DEFAULT '',
            last_name TEXT NOT NULL DEFAULT '',
            phone TEXT NOT NULL DEFAULT '',
            apple_subject TEXT UNIQUE,
            google_subject TEXT UNIQUE,
            created INTEGER NOT NULL))",
        R"(CREATE TABLE sessions (
            token_hash BLOB PRIMARY KEY,
            account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
            expires INTEGER NOT NULL))",
        "CREATE INDEX sessions_by_account ON sessions(account_id)",
        "CREATE INDEX sessions_by_expiry ON sessions(expires)",
        R"(CREATE TABLE provider_challenges (
            provider TEXT NOT NULL,
            key_hash BLOB NOT NULL,
            verifier_hash BLOB,
            account_id TEXT REFERENCES accounts(id) ON DELETE CASCADE,
            expires INTEGER NOT NULL,
            PRIMARY KEY (provider, key_hash)))",
        R"(CREATE TABLE app_devices (
            account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
            platform TEXT NOT NULL,
            model TEXT NOT NULL,
            version TEXT NOT NULL,
            build INTEGER NOT NULL,
            reported INTEGER NOT NULL,
            PRIMARY KEY (account_id, platform, model)))",
        R"(CREATE TABLE push_devices (
            token TEXT PRIMARY KEY,
            account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
            environment TEXT NOT NULL,
            updated INTEGER NOT NULL))",
    },
};

QString uniqueConnectionName()
{
    static QAtomicInt counter;
    return QStringLiteral("korvelin-service-%1").arg(counter.fetchAndAddRelaxed(1));
}

[[noreturn]] void fail(const QString& what, const QSqlError& error)
{
    throw StoreError(QStringLiteral("%1: %2").arg(what, error.text()).toStdString());
}

} // namespace

Store::Store(const QString& path)
    : connection_(uniqueConnectionName())
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
        const QSqlError error = db.lastError();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connection_);
        fail(QStringLiteral("Datenbank %1 lässt sich nicht öffnen").arg(path), error);
    }
    exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    // With the write-ahead log this loses nothing when the service dies, only
    // when the machine does, and spares the event loop a sync per statement.
    exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    migrate();
}

Store::~Store()
{
    {
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection_);
}

QSqlQuery Store::exec(const QString& sql, const QVariantList& values)
{
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    if (!query.prepare(sql))
        fail(QStringLiteral("Anweisung ungültig"), query.lastError());
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec())
        fail(QStringLiteral("Anweisung fehlgeschlagen"), query.lastError());
    return query;
}

void Store::begin()
{
    if (!QSqlDatabase::database(connection_, false).transaction())
        fail(QStringLiteral("Transaktion"), QSqlDatabase::database(connection_, false).lastError());
}

void Store::commit()
{
    if (!QSqlDatabase::database(connection_, false).commit())
        fail(QStringLiteral("Commit"), QSqlDatabase::database(connection_, false).lastError());
}

void Store::rollback()
{
    QSqlDatabase::database(connection_, false).rollback();
}

void Store::migrate()
{
    QSqlQuery versionQuery = exec(QStringLiteral("PRAGMA user_version"));
    const int current = versionQuery.next() ? versionQuery.value(0).toInt() : 0;
    const int latest = static_cast<int>(kSchemaSteps.size());
    if (current > latest)
        throw StoreError(QStringLiteral("Die Datenbank hat Schema %1, dieses Programm kennt nur %2")
                             .arg(current)
                             .arg(latest)
                             .toStdString());
    for (int version = current; version < latest; ++version) {
        transaction([&] {
            for (const char* statement : kSchemaSteps[static_cast<std::size_t>(version)])
                exec(QString::fromUtf8(statement));
            // PRAGMA takes no bound values; the number is our own constant.
            exec(QStringLiteral("PRAGMA user_version = %1").arg(version + 1));
        });
    }
}

} // namespace korvelin::server
