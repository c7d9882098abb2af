#pragma once
// The service's SQLite database. Used on the thread that opened it only (the
// server's event loop); slow work never happens inside a statement.

#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <stdexcept>
#include <type_traits>

namespace korvelin::server {

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Store {
public:
    // Opens (creating) the database file and brings its schema up to date.
    explicit Store(const QString& path);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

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

    QString connection_;
};

} // namespace korvelin::server
