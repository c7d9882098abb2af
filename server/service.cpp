#include "server/service.h"

#include "server/accounts.h"
#include "server/api.h"
#include "server/routes.h"
#include "server/store.h"
#include "server/tls.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>

namespace korvelin::server {

Service::Service(ServiceOptions options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options))
    , api_(new Api(this))
{
    if (!options_.clock)
        options_.clock = [] { return QDateTime::currentSecsSinceEpoch(); };
    workers_.setMaxThreadCount(qMax(2, QThread::idealThreadCount()));
}

Service::~Service()
{
    // Finish the hashing still running and the answers it leaves queued while
    // everything they use is alive.
    workers_.waitForDone();
    QCoreApplication::sendPostedEvents(api_, QEvent::MetaCall);
}

void Service::start(const QHostAddress& address, quint16 port)
{
    if (!QDir().mkpath(options_.dataDir))
        throw StartError(QStringLiteral("Datenordner %1 lässt sich nicht anlegen").arg(options_.dataDir).toStdString());
    QFile::setPermissions(options_.dataDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const TlsFiles tls = ensureTlsFiles(options_.dataDir);
    const QSslConfiguration tlsSetup = tlsConfiguration(tls);
    certificatePath_ = tls.certificatePath;

    try {
        store_ = std::make_unique<Store>(QDir(options_.dataDir).filePath(QStringLiteral("korvelin-service.sqlite")));
    } catch (const StoreError& error) {
        throw StartError(error.what());
    }
    accounts_ = std::make_unique<Accounts>(*store_, options_.clock);
    const PasswordHasher hasher(options_.passwordCost);
    accountContext_.reset(new AccountContext {*accounts_, hasher, workers_, api_,
                                              hasher.hash(QString::fromLatin1(randomSecret())), options_.testGrants});
    addAuthRoutes(*api_, *accountContext_);
    addAccountRoutes(*api_, *accountContext_);

    listener_ = new RequestLimitingServer(options_.limits, this);
    listener_->setSslConfiguration(tlsSetup);
    if (!listener_->listen(address, port)) {
        const QString reason = listener_->errorString();
        delete listener_;
        listener_ = nullptr;
        throw StartError(QStringLiteral("%1:%2 lässt sich nicht belegen: %3")
                             .arg(address.toString())
                             .arg(port)
                             .arg(reason)
                             .toStdString());
    }
    api_->server().bind(listener_);
}

quint16 Service::port() const
{
    return listener_ ? listener_->serverPort() : 0;
}

} // namespace korvelin::server
