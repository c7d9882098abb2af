#pragma once
// The service's database: SQLite in one file (the embedded default) or
// PostgreSQL (several instances on one database), both through Qt Sql. Used on
// the thread that opened it only (the server's event loop); slow work never
// happens inside a statement.

#include <QHash>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <stdexcept>
#include <type_traits>
#include <unordered_map>

namespace korvelin::server {

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A statement broke a unique key: another writer, maybe another instance,
// got there first.
class StoreConflict : public StoreError {
public:
    using StoreError::StoreError;
};

enum class Engine { sqlite, postgresql };

// Where the data lives: a SQLite file, or a PostgreSQL URL
// "postgresql://user@host:port/name" whose password comes from PGPASSWORD or
// a pgpass file, never from the URL.
struct DatabaseLocation {
    Engine engine = Engine::sqlite;
    QString sqlitePath;
    QString userName;
    QString host;
    int port = 5432;
    QString databaseName;

    // Throws StoreError for a URL of another form or with a password in it.
    static DatabaseLocation fromUrl(const QString& url);
};

class Store {
public:
    // Opens (creating a SQLite file) the database and applies the numbered
    // migrations it lacks; several instances may start at once.
    explicit Store(const DatabaseLocation& location);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    Engine engine() const { return m_engine; }
    // The newest migration applied.
    int schemaVersion();

    // Runs one prepared statement with `values` bound in order.
    QSqlQuery exec(const QString& sql, const QVariantList& values = {});

    // Runs `work` in one transaction, rolled back when it throws.
    template <class Work>
    auto transaction(Work&& work) -> decltype(work())
    {
        begin();
        try {
            if constexpr (std::is_void_v<decltype(work())>) {
                work();
                commit();
            } else {
                auto result = work();
                commit();
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }

private:
    void begin();
    void commit();
    void rollback();
    void migrate();

    QString m_connection;
    Engine m_engine;
    int m_depth = 0;
    // PostgreSQL: each statement prepared once per connection; preparing it
    // anew would cost two more round trips per statement.
    std::unordered_map<QString, QSqlQuery> m_prepared;
};

} // namespace korvelin::server
