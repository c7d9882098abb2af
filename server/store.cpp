/*
 * Keeps the service's data in SQLite or PostgreSQL behind one interface. The constructor opens a
 * named Qt connection, sets it up for its engine and brings the schema up to date in migrate(), so
 * a constructed store is ready for use. Statements go through exec(), which binds the values and
 * turns errors into StoreError, or StoreConflict for a duplicate key. begin(), commit() and
 * rollback() share one depth counter, which lets transactions nest while the database sees only
 * the outermost one. Migrations are written once, with placeholders that statementFor() fills in
 * for the engine.
 */
#include "server/store.h"

#include "server/accounts.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QUrl>

#include <functional>
#include <vector>

namespace korvelin::server {

namespace {

// One numbered migration: statements for both engines, where "{blob}" and
// "{int64}" stand for the engine's types, and an optional step in C++ after
// them. Later areas of the service append migrations; a published one is never
// edited.
struct Migration {
    // Run in the order listed, so a table comes before its indexes and before the tables that
    // reference it.
    std::vector<const char*> statements;
    // May be empty. Runs in the same transaction as the statements and sees the tables and columns
    // they made.
    std::function<void(Store&)> after;
};

// Keys of user names from before they were compared after NFKC.
void rekeyUsernames(Store& store)
{
    // Accounts without a user name keep their NULL key and are left out; UNIQUE lets several rows
    // have NULL.
    QSqlQuery names = store.exec(QStringLiteral("SELECT id, username FROM accounts WHERE username IS NOT NULL"));
    // The rows are copied out first, so that the updates below do not change the table while it is
    // still being read.
    std::vector<std::pair<QString, QString>> rows;
    while (names.next())
        rows.emplace_back(names.value(0).toString(), names.value(1).toString());
    // Name and key are both derived from the stored name. A key that another row already holds
    // violates UNIQUE on username_key and ends the migration with an exception.
    for (const auto& [id, username] : rows)
        store.exec(QStringLiteral("UPDATE accounts SET username = ?, username_key = ? WHERE id = ?"),
                   {normalizedUsername(username), usernameKey(username), id});
}

// The position in the list is the version: the first entry is version 1, the last one version 6.
// An entry inserted, moved or removed would shift the versions behind it, and databases that have
// recorded them would skip or repeat statements. Constraints carry rules that exec() reports as
// StoreConflict: room_seats, for instance, lets a channel and an owner occur once per room. Rows
// that reference an account or room go with it through ON DELETE CASCADE; room_seats.owner_id has
// no such link.
const std::vector<Migration>& migrations()
{
    // Built once, on the first call. body_hash is added without a default, so uploads stored
    // before version 4 have NULL there. Flags such as locked or guest are {int64} columns, too.
    static const std::vector<Migration> all = {
        {{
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
                created {int64} NOT NULL))",
             R"(CREATE TABLE sessions (
                token_hash {blob} PRIMARY KEY,
                account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
                expires {int64} NOT NULL))",
             "CREATE INDEX sessions_by_account ON sessions(account_id)",
             "CREATE INDEX sessions_by_expiry ON sessions(expires)",
             R"(CREATE TABLE provider_challenges (
                provider TEXT NOT NULL,
                key_hash {blob} NOT NULL,
                verifier_hash {blob},
                account_id TEXT REFERENCES accounts(id) ON DELETE CASCADE,
                expires {int64} NOT NULL,
                PRIMARY KEY (provider, key_hash)))",
             R"(CREATE TABLE app_devices (
                account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
                platform TEXT NOT NULL,
                model TEXT NOT NULL,
                version TEXT NOT NULL,
                build {int64} NOT NULL,
                reported {int64} NOT NULL,
                PRIMARY KEY (account_id, platform, model)))",
             R"(CREATE TABLE push_devices (
                token TEXT PRIMARY KEY,
                account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
                environment TEXT NOT NULL,
                updated {int64} NOT NULL))",
         },
         {}},
        {{
             R"(CREATE TABLE uploads (
                account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
                kind TEXT NOT NULL,
                race_id TEXT NOT NULL,
                revision {int64} NOT NULL,
                body {blob} NOT NULL,
                updated {int64} NOT NULL,
                PRIMARY KEY (account_id, kind, race_id)))",
             R"(CREATE TABLE attempts (
                key TEXT PRIMARY KEY,
                attempts {int64} NOT NULL,
                last {int64} NOT NULL))",
             "CREATE INDEX app_devices_by_account ON app_devices(account_id, reported)",
             "CREATE INDEX push_devices_by_account ON push_devices(account_id, updated)",
             "CREATE INDEX provider_challenges_by_expiry ON provider_challenges(expires)",
         },
         rekeyUsernames},
        {{
             // Race ids are kept upper case, as every other id.
             "UPDATE uploads SET race_id = UPPER(race_id)",
             R"(CREATE TABLE result_index (
                account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
                race_id TEXT NOT NULL,
                name TEXT NOT NULL,
                track_id TEXT NOT NULL,
                track {blob} NOT NULL,
                registered {int64} NOT NULL,
                created {int64} NOT NULL,
                PRIMARY KEY (account_id, race_id)))",
             "CREATE INDEX result_index_by_created ON result_index(account_id, created)",
             R"(CREATE TABLE result_entries (
                account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
                race_id TEXT NOT NULL,
                entry_id TEXT NOT NULL,
                driver_id TEXT NOT NULL,
                PRIMARY KEY (account_id, race_id, entry_id)))",
             "CREATE INDEX result_entries_by_driver ON result_entries(driver_id)",
             R"(CREATE TABLE result_laps (
                account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
                race_id TEXT NOT NULL,
                track_id TEXT NOT NULL,
                millis {int64} NOT NULL,
                recorded {int64} NOT NULL,
                car_name TEXT NOT NULL,
                driver_name TEXT NOT NULL))",
             "CREATE INDEX result_laps_by_race ON result_laps(account_id, race_id)",
             "CREATE INDEX result_laps_by_track ON result_laps(track_id)",
             R"(CREATE TABLE result_shares (
                token TEXT PRIMARY KEY,
                account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
                race_id TEXT NOT NULL,
                UNIQUE (account_id, race_id)))",
             R"(CREATE TABLE history_exclusions (
                account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
                kind TEXT NOT NULL,
                item_id TEXT NOT NULL,
                added {int64} NOT NULL,
                PRIMARY KEY (account_id, kind, item_id)))",
             R"(CREATE TABLE record_resets (
                account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
                track_key TEXT NOT NULL,
                reset {int64} NOT NULL,
                PRIMARY KEY (account_id, track_key)))",
             R"(CREATE TABLE preferences (
                account_id TEXT PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
                version {int64} NOT NULL,
                body {blob} NOT NULL))",
             R"(CREATE TABLE garage_cars (
                owner_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
                car_id TEXT NOT NULL,
                body {blob} NOT NULL,
                visible {int64} NOT NULL,
                updated {int64} NOT NULL,
                PRIMARY KEY (owner_id, car_id)))",
             R"(CREATE TABLE shares (
                kind TEXT NOT NULL,
                owner_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
                item_id TEXT NOT NULL,
                recipient_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
                expires {int64},
                PRIMARY KEY (kind, owner_id, item_id, recipient_id)))",
             "CREATE INDEX shares_by_recipient ON shares(recipient_id, kind)",
         },
         {}},
        {{
             // The app sends its whole archive again on every start.
             "ALTER TABLE uploads ADD COLUMN body_hash {blob}",
         },
         {}},
        {{
             // A hosted race's room; its id is the race's. Short codes are
             // released (NULL) once a room is replaced or old.
             R"(CREATE TABLE rooms (
                id TEXT PRIMARY KEY,
                host_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
                name TEXT NOT NULL,
                mode TEXT NOT NULL,
                target {int64} NOT NULL,
                public {int64} NOT NULL,
                invitation TEXT NOT NULL UNIQUE,
                short_code TEXT UNIQUE,
                locked {int64} NOT NULL,
                phase TEXT,
                next_room TEXT,
                created {int64} NOT NULL))",
             "CREATE INDEX rooms_by_host ON rooms(host_id, created)",
             // Guests have no account: their owner id is made for the seat.
             R"(CREATE TABLE room_seats (
                room_id TEXT NOT NULL REFERENCES rooms(id) ON DELETE CASCADE,
                seat_id TEXT NOT NULL,
                owner_id TEXT NOT NULL,
                channel {int64} NOT NULL,
                car {blob},
                alias TEXT NOT NULL,
                guest {int64} NOT NULL,
                catalogue_car {int64} NOT NULL,
                assigned {int64} NOT NULL,
                position {int64} NOT NULL,
                PRIMARY KEY (room_id, seat_id),
                UNIQUE (room_id, channel),
                UNIQUE (room_id, owner_id)))",
             "CREATE INDEX room_seats_by_owner ON room_seats(owner_id)",
             R"(CREATE TABLE race_defaults (
                account_id TEXT PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
                body {blob} NOT NULL))",
             R"(CREATE TABLE room_availability (
                account_id TEXT PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
                hidden {int64} NOT NULL))",
         },
         {}},
        {{
             // The live relay: the host's last board, and the guests'
             // requests until the host confirms them (kept a while after, so
             // that a guest's retry hears it was accepted).
             R"(CREATE TABLE room_live (
                room_id TEXT PRIMARY KEY REFERENCES rooms(id) ON DELETE CASCADE,
                snapshot {blob} NOT NULL,
                laps {blob} NOT NULL,
                controls {blob} NOT NULL,
                updated {int64} NOT NULL))",
             "CREATE INDEX room_live_by_update ON room_live(updated)",
             R"(CREATE TABLE room_requests (
                room_id TEXT NOT NULL REFERENCES rooms(id) ON DELETE CASCADE,
                request_id TEXT NOT NULL,
                kind TEXT NOT NULL,
                value TEXT NOT NULL,
                position {int64} NOT NULL,
                confirmed {int64} NOT NULL,
                updated {int64} NOT NULL,
                PRIMARY KEY (room_id, request_id)))",
             "CREATE INDEX room_requests_by_update ON room_requests(updated)",
         },
         {}},
    };
    return all;
}

// Fills in the engine's column types: "created {int64} NOT NULL" becomes "created INTEGER NOT
// NULL" on SQLite and "created BIGINT NOT NULL" on PostgreSQL. SQLite's INTEGER holds 64 bits,
// PostgreSQL's only 32, hence the placeholder. Text without placeholders comes back unchanged.
QString statementFor(Engine engine, const char* statement)
{
    QString text = QString::fromUtf8(statement);
    text.replace(QStringLiteral("{blob}"), engine == Engine::sqlite ? QStringLiteral("BLOB") : QStringLiteral("BYTEA"));
    text.replace(QStringLiteral("{int64}"),
                 engine == Engine::sqlite ? QStringLiteral("INTEGER") : QStringLiteral("BIGINT"));
    return text;
}

// Qt keeps connections in a process-wide list by name, and adding a name again replaces the
// connection already there. The counter gives each store its own, from korvelin-service-0 on; it
// is atomic so that stores made on different threads do not get the same number.
QString uniqueConnectionName()
{
    static QAtomicInt counter;
    return QStringLiteral("korvelin-service-%1").arg(counter.fetchAndAddRelaxed(1));
}

bool isUniqueViolation(Engine engine, const QSqlError& error)
{
    const QString code = error.nativeErrorCode();
    // 23505 is the SQLSTATE unique_violation, which covers primary keys as well.
    if (engine == Engine::postgresql)
        return code == QLatin1String("23505");
    // SQLite's extended codes are the base code 19, a broken constraint, plus a reason times 256:
    // 19 + 8 * 256 = 2067 for UNIQUE and 19 + 6 * 256 = 1555 for a primary key. If only the plain
    // 19 arrives, a NOT NULL or foreign key failure looks the same, so the message text decides.
    return code == QLatin1String("2067") || code == QLatin1String("1555")
        || (code == QLatin1String("19") && error.text().contains(QLatin1String("UNIQUE")));
}

[[noreturn]] void fail(Engine engine, const QSqlError& error)
{
    const std::string what = QStringLiteral("Anweisung fehlgeschlagen: %1").arg(error.text()).toStdString();
    // The separate type lets a caller tell a duplicate from a failing statement or database.
    if (isUniqueViolation(engine, error))
        throw StoreConflict(what);
    throw StoreError(what);
}

// Serialises migrations of instances that start at once on PostgreSQL.
constexpr qint64 kMigrationLock = 0x6b6f7276;

} // namespace

DatabaseLocation DatabaseLocation::fromUrl(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    // A path of "/" has size 1 and names no database. A query or fragment is refused, since
    // nothing here reads it and its settings would be lost without notice.
    if (!parsed.isValid()
        || (parsed.scheme() != QLatin1String("postgresql") && parsed.scheme() != QLatin1String("postgres"))
        || parsed.host().isEmpty() || parsed.path().size() < 2 || parsed.hasQuery() || parsed.hasFragment())
        throw StoreError(QStringLiteral("--database erwartet postgresql://benutzer@host:port/name").toStdString());
    // No password is passed on from here: the PostgreSQL client library reads PGPASSWORD or the
    // pgpass file itself when the connection opens.
    if (!parsed.password().isEmpty())
        throw StoreError("Das Passwort der Datenbank gehört in PGPASSWORD oder eine pgpass-Datei, nicht in die "
                         "Befehlszeile");
    DatabaseLocation location;
    location.engine = Engine::postgresql;
    location.userName = parsed.userName();
    location.host = parsed.host();
    location.port = parsed.port(5432);
    location.databaseName = parsed.path().sliced(1);
    return location;
}

Store::Store(const DatabaseLocation& location)
    : m_connection(uniqueConnectionName())
    , m_engine(location.engine)
{
    const bool sqlite = m_engine == Engine::sqlite;
    QSqlDatabase db =
        QSqlDatabase::addDatabase(sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"), m_connection);
    if (sqlite) {
        db.setDatabaseName(location.sqlitePath);
        // Another connection may hold the file's lock; a statement then waits up to 5000 ms before
        // it fails as busy.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    } else {
        db.setHostName(location.host);
        db.setPort(location.port);
        db.setUserName(location.userName);
        db.setDatabaseName(location.databaseName);
        // In seconds, so that an unreachable server fails the open below instead of holding up the
        // start for long.
        db.setConnectOptions(QStringLiteral("connect_timeout=10"));
    }
    if (!db.open()) {
        // The error is copied before the handle is let go, and the handle is let go before
        // removeDatabase, which warns about a connection still in use. The destructor does not run
        // for a constructor that throws, so the name is removed here.
        const QSqlError error = db.lastError();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
        throw StoreError(QStringLiteral("Datenbank %1 lässt sich nicht öffnen: %2")
                             .arg(sqlite ? location.sqlitePath : location.databaseName, error.text())
                             .toStdString());
    }
    // Silences notices such as the one CREATE TABLE IF NOT EXISTS gives when the table is already
    // there.
    if (!sqlite)
        exec(QStringLiteral("SET client_min_messages = warning"));
    if (sqlite) {
        // SQLite enforces foreign keys per connection; without this, ON DELETE CASCADE could leave
        // the dependent rows behind. The setting has no effect inside a transaction, so it comes
        // before migrate().
        exec(QStringLiteral("PRAGMA foreign_keys = ON"));
        exec(QStringLiteral("PRAGMA journal_mode = WAL"));
        // With the write-ahead log this loses nothing when the service dies, only
        // when the machine does, and spares the event loop a sync per statement.
        exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    }
    migrate();
}

Store::~Store()
{
    // Cached queries hold on to the connection and have to go before it closes.
    m_prepared.clear();
    {
        // The false keeps Qt from opening a closed connection again. The block ends the handle's
        // life before removeDatabase.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

// Takes one of three ways: a statement without values runs directly, a PostgreSQL statement with
// values is prepared once and kept, and SQLite prepares it anew for each call. Values are matched
// to the ? marks by position. A failed run ends in fail(), while a statement that cannot be
// prepared throws a plain StoreError. The returned query stands before its first row, so callers
// read it with next().
QSqlQuery Store::exec(const QString& sql, const QVariantList& values)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // PostgreSQL prepares only queries, not schema statements; those take no
    // values and run as they are.
    bool done = false;
    if (values.isEmpty()) {
        done = query.exec(sql);
    } else if (m_engine == Engine::postgresql) {
        // The SQL text is the key, so changing data belongs in `values`: written into the text, it
        // would add a prepared statement for each variant, kept until the store is destroyed.
        auto prepared = m_prepared.find(sql);
        if (prepared == m_prepared.end()) {
            // Only a statement that could be prepared is moved into the cache; a failed one is
            // prepared again the next time.
            if (!query.prepare(sql))
                throw StoreError(QStringLiteral("Anweisung ungültig: %1").arg(query.lastError().text()).toStdString());
            prepared = m_prepared.emplace(sql, std::move(query)).first;
        }
        QSqlQuery& cached = prepared->second;
        // The cached query still has the values of its last run, so each position is bound again.
        for (qsizetype i = 0; i < values.size(); ++i)
            cached.bindValue(static_cast<int>(i), values[i]);
        if (!cached.exec())
            fail(m_engine, cached.lastError());
        // The answer shares the cached statement's result; callers read it
        // before the same statement runs again.
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        return QSqlQuery(cached);
        QT_WARNING_POP
    } else {
        // The query is a fresh one, so its result stays valid while the same statement runs again,
        // unlike on the cached path.
        if (!query.prepare(sql))
            throw StoreError(QStringLiteral("Anweisung ungültig: %1").arg(query.lastError().text()).toStdString());
        for (const QVariant& value : values)
            query.addBindValue(value);
        done = query.exec();
    }
    if (!done)
        fail(m_engine, query.lastError());
    return query;
}

void Store::begin()
{
    // Only the step from 0 to 1 opens a transaction. A begin() within it just raises the count,
    // and its writes belong to the outer transaction.
    if (m_depth++ > 0)
        return;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.transaction()) {
        // The count was raised already; back at 0, the next begin() tries again instead of taking
        // itself for nested.
        m_depth = 0;
        throw StoreError(QStringLiteral("Transaktion: %1").arg(db.lastError().text()).toStdString());
    }
}

void Store::commit()
{
    // At depth 2 an inner commit lowers the count to 1 and makes nothing permanent; that happens
    // when the outermost one reaches 0. A begin() left unmatched would keep the count from getting
    // there.
    if (--m_depth > 0)
        return;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.commit()) {
        // Read before the rollback, which may replace the connection's last error.
        const QString reason = db.lastError().text();
        db.rollback();
        throw StoreError(QStringLiteral("Commit: %1").arg(reason).toStdString());
    }
}

void Store::rollback()
{
    // An inner rollback undoes nothing by itself. Its writes go when the outermost level rolls
    // back too, so an inner failure has to be passed on outwards.
    if (--m_depth > 0)
        return;
    // Called at depth 0, as after a commit() that failed and had already counted down, this would
    // leave -1. The next begin() would then end at 0, and one nested in it would try to open a
    // second transaction.
    m_depth = 0;
    QSqlDatabase::database(m_connection, false).rollback();
}

int Store::schemaVersion()
{
    // MAX over an empty table is NULL, which COALESCE turns into 0, the version before the first
    // migration. The table has to exist, so migrate() creates it before calling this.
    QSqlQuery query = exec(QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM schema_migrations"));
    return query.next() ? query.value(0).toInt() : 0;
}

void Store::migrate()
{
    const auto& all = migrations();
    // One transaction covers the whole run, since both engines can roll back schema changes: a
    // migration that fails leaves the database at the version it had, not between two versions.
    transaction([&] {
        // Held until the transaction ends. A second instance waits here and then finds the new
        // version recorded, which is why the lock comes before the version is read.
        if (m_engine == Engine::postgresql)
            exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kMigrationLock));
        exec(statementFor(m_engine,
                          "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, "
                          "applied {int64} NOT NULL)"));
        if (m_engine == Engine::sqlite) {
            // Files from before the table counted in the user version.
            QSqlQuery legacy = exec(QStringLiteral("PRAGMA user_version"));
            const int counted = legacy.next() ? legacy.value(0).toInt() : 0;
            // A file with user version 3 gets rows 1 to 3 with the time 0, and migration goes on
            // at 4. A file migrated here has both the rows and the user version, hence DO NOTHING
            // for rows already there.
            for (int version = 1; version <= counted; ++version)
                exec(QStringLiteral("INSERT INTO schema_migrations (version, applied) VALUES (?, 0) "
                                    "ON CONFLICT (version) DO NOTHING"),
                     {version});
        }
        const int current = schemaVersion();
        const int latest = static_cast<int>(all.size());
        // A database with a higher version may hold a schema this program does not know, so it
        // stops before changing anything for good.
        if (current > latest)
            throw StoreError(QStringLiteral("Die Datenbank hat Schema %1, dieses Programm kennt nur %2")
                                 .arg(current)
                                 .arg(latest)
                                 .toStdString());
        // The version is also the index of the next migration: at current 4, all[4] runs and is
        // recorded as version 5. At the latest version the loop does nothing.
        for (int version = current; version < latest; ++version) {
            const Migration& migration = all[static_cast<std::size_t>(version)];
            for (const char* statement : migration.statements)
                exec(statementFor(m_engine, statement));
            if (migration.after)
                migration.after(*this);
            exec(QStringLiteral("INSERT INTO schema_migrations (version, applied) VALUES (?, ?)"),
                 {version + 1, QDateTime::currentSecsSinceEpoch()});
        }
        if (m_engine == Engine::sqlite)
            exec(QStringLiteral("PRAGMA user_version = %1").arg(latest));
    });
}

} // namespace korvelin::server
