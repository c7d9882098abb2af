#pragma once
// korvelin-service: the local stand-in for the Korvelin online service.

#include "server/passwords.h"
#include "server/request_limit.h"
#include "server/tls.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>

namespace korvelin::server {

class Accounts;
class Api;
class Store;
struct AccountContext;

struct ServiceOptions {
    // Holds the database and the TLS key and certificate; created when missing.
    QString dataDir;
    // Accept test grants ("test:<subject>") in the Apple and Google flows.
    bool testGrants = false;
    PasswordCost passwordCost;
    RequestLimits limits;
    // Unix seconds; empty for the system clock.
    std::function<qint64()> clock;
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
    QString certificatePath() const { return certificatePath_; }

private:
    ServiceOptions options_;
    QString certificatePath_;
    std::unique_ptr<Store> store_;
    std::unique_ptr<Accounts> accounts_;
    std::unique_ptr<AccountContext> accountContext_;
    Api* api_;
    RequestLimitingServer* listener_ = nullptr;
    // Argon2 runs here, off the event loop; bounded, so a burst of sign-ins
    // queues instead of taking all memory at once.
    QThreadPool workers_;
};

} // namespace korvelin::server
