#pragma once
// korvelin-service: the local stand-in for the Korvelin online service.

#include "server/accounts.h"
#include "server/http_server.h"
#include "server/passwords.h"
#include "server/tls.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace korvelin::server {

class Api;
class Catalog;
class Store;
struct AccountContext;
struct GarageContext;
struct RoomContext;
class RoomRelay;

struct ServiceOptions {
    // Holds the TLS key and certificate and the SQLite database; created when
    // missing.
    QString dataDir;
    // Empty: SQLite in the data folder. Else "postgresql://user@host:port/name".
    QString database;
    // Accept test grants ("test:<subject>") in the Apple and Google flows.
    bool testGrants = false;
    PasswordCost passwordCost;
    RequestLimits limits;
    // Unix seconds; empty for the system clock.
    std::function<qint64()> clock;
    // Milliseconds for the connection time limits; empty for a steady clock.
    MonotonicClock monotonic;
    // Password hashing jobs that may wait per worker thread before new ones
    // are refused with 503 "service_busy".
    int queuedHashesPerWorker = 4;
    // Hashing threads; 0: one per processor, at least two.
    int hashWorkers = 0;
    Throttling throttling;
    // The catalogue answers "catalogue_unavailable" to every request.
    bool catalogueUnavailable = false;
    // The newest app build the update check names; none: the build of this tree,
    // so the app of the same build hears of no update.
    std::optional<qint64> latestAppBuild;
    // How often expired sessions and challenges are removed.
    std::chrono::milliseconds purgeInterval {10 * 60 * 1000};
};

class Service : public QObject {
    Q_OBJECT
public:
    explicit Service(ServiceOptions options, QObject* parent = nullptr);
    ~Service() override;

    // Opens the data folder (creating the database and the TLS files on first
    // start) and listens on `address`:`port` (0: any free port). Throws
    // StartError with a reason the operator can act on.
    void start(const QHostAddress& address, quint16 port);

    quint16 port() const;
    QString certificatePath() const { return m_certificatePath; }

private:
    friend class ServiceTestAccess;

    ServiceOptions m_options;
    QString m_certificatePath;
    std::unique_ptr<Store> m_store;
    std::unique_ptr<Accounts> m_accounts;
    std::unique_ptr<AccountContext> m_accountContext;
    std::unique_ptr<Catalog> m_catalog;
    std::unique_ptr<GarageContext> m_garageContext;
    std::unique_ptr<RoomRelay> m_relay;
    std::unique_ptr<RoomContext> m_roomContext;
    Api* m_api;
    std::unique_ptr<HttpServer> m_http;
    // Argon2 runs here, off the event loop; its queue is bounded by the
    // account routes, so a burst of sign-ins is refused instead of queued.
    QThreadPool m_workers;
    QTimer* m_purge;

    void purge();
};

// Where the service keeps its files inside `dataDir`: the folder itself when
// it is missing (then made with mode 0700) or already private to this user,
// else a private folder "korvelin-service" made inside it. The mode of a
// folder that exists is never changed.
QString privateDataFolder(const QString& dataDir);

} // namespace korvelin::server
