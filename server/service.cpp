/*
 * Builds the running service from its options and takes it down again. start() picks a private
 * folder, makes sure of the TLS files there, opens the store and stacks accounts, contexts and
 * routes on it; only then does the HTTP server listen and the purge timer tick. The contexts and
 * the relay keep references to what was built before them, so the order in start() matters. The
 * destructor stops the HTTP server before it waits for the worker threads.
 */
#include "server/service.h"

#include "platform/debug_log.h"
#include "server/api.h"
#include "server/legal_pages.h"
#include "server/routes.h"
#include "server/store.h"
#include "server/tls.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

namespace korvelin::server {

namespace {

// A room's board and its guests' requests are forgotten after this long
// without a change.
constexpr qint64 kIdleRoomSeconds = qint64(6) * 60 * 60;
// How long a room's short code stays reserved.
constexpr qint64 kShortCodeSeconds = qint64(2) * 24 * 60 * 60;

// A folder of this user that no one else may enter, and not a link.
bool isPrivateFolder(const QString& path)
{
    // lstat judges the path itself, so a link to a private folder fails S_ISDIR. Mode 0700 passes,
    // 0750 does not, because the group bits have to be clear.
    struct stat info { };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::geteuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

bool makePrivateFolder(const QString& path)
{
    // EEXIST counts as success because another process may have made the folder in between. It
    // says nothing about owner or mode, so the caller still checks with isPrivateFolder.
    return ::mkdir(QFile::encodeName(path).constData(), S_IRWXU) == 0 || errno == EEXIST;
}

} // namespace

QString privateDataFolder(const QString& dataDir)
{
    // Without cleanPath, "data/" would yield "data" itself as its parent, and mkpath would create
    // it with the ordinary mode instead of 0700.
    QString folder = QDir::cleanPath(dataDir);
    if (!QFileInfo::exists(folder)) {
        const QString parent = QFileInfo(folder).absolutePath();
        if (!QDir().mkpath(parent) || !makePrivateFolder(folder))
            throw StartError(QStringLiteral("Datenordner %1 lässt sich nicht anlegen").arg(folder).toStdString());
    }
    if (isPrivateFolder(folder))
        return folder;
    const QString inner = QDir(folder).filePath(QStringLiteral("korvelin-service"));
    if (!makePrivateFolder(inner) || !isPrivateFolder(inner))
        throw StartError(QStringLiteral("%1 ist kein eigener, privater Ordner (Modus 0700) und lässt sich nicht als "
                                        "solcher anlegen")
                             .arg(inner)
                             .toStdString());
    return inner;
}

Service::Service(ServiceOptions options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_api(new Api(this))
    , m_purge(new QTimer(this))
{
    if (!m_options.clock)
        m_options.clock = [] { return QDateTime::currentSecsSinceEpoch(); };
    if (!m_options.monotonic)
        m_options.monotonic = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    m_workers.setMaxThreadCount(m_options.hashWorkers > 0 ? m_options.hashWorkers
                                                          : qMax(2, QThread::idealThreadCount()));
    // Only the interval is set here; start() starts the timer, since purge() uses the accounts,
    // the relay and the store, which are null until then.
    m_purge->setInterval(m_options.purgeInterval);
    connect(m_purge, &QTimer::timeout, this, &Service::purge);
}

void Service::purge()
{
    // An exception must not escape into the event loop. A step that throws skips the ones after
    // it, and the next tick tries again.
    try {
        m_accounts->purgeExpired();
        const qint64 now = m_options.clock();
        m_relay->forgetIdle(now - kIdleRoomSeconds);
        // Old rooms give their short codes back; their invitation links stay.
        m_store->exec(QStringLiteral("UPDATE rooms SET short_code = NULL WHERE short_code IS NOT NULL AND created < ?"),
                      {now - kShortCodeSeconds});
    } catch (const std::exception& error) {
        qCWarning(lcService, "Aufräumen: %s", error.what());
    }
}

Service::~Service()
{
    // No new request may add a job while waitForDone drains the pool. m_http is null when start()
    // was not called or threw early.
    if (m_http)
        m_http->stop();
    // Finish the hashing still running and the answers it leaves queued while
    // everything they use is alive.
    m_workers.waitForDone();
    QCoreApplication::sendPostedEvents(m_api, QEvent::MetaCall);
    QCoreApplication::sendPostedEvents(m_api, 0);
}

void Service::start(const QHostAddress& address, quint16 port)
{
    const QString folder = privateDataFolder(m_options.dataDir);
    const TlsFiles tls = ensureTlsFiles(folder);
    m_certificatePath = tls.certificatePath;

    // Covers a malformed database URL as well as a database that fails to open, so the caller sees
    // StartError as declared.
    try {
        DatabaseLocation location;
        if (m_options.database.isEmpty())
            location.sqlitePath = QDir(folder).filePath(QStringLiteral("korvelin-service.sqlite"));
        else
            location = DatabaseLocation::fromUrl(m_options.database);
        m_store = std::make_unique<Store>(location);
    } catch (const StoreError& error) {
        throw StartError(error.what());
    }
    m_accounts = std::make_unique<Accounts>(*m_store, m_options.clock, m_options.throttling);
    const PasswordHasher hasher(m_options.passwordCost);
    m_accountContext = std::make_unique<AccountContext>(AccountContext {
        *m_accounts, hasher, m_workers, m_api, hasher.hash(QString::fromLatin1(randomSecret())), m_options.testGrants});
    // afterWork counts a job from queuing until its end, so running ones use up the limit too: 4
    // threads with 4 per worker allow 16 jobs, and the 17th gets 503. qMax keeps the limit above
    // zero, which would refuse every job.
    m_accountContext->maxQueuedHashes = m_workers.maxThreadCount() * qMax(1, m_options.queuedHashesPerWorker);
    addAuthRoutes(*m_api, *m_accountContext);
    addAccountRoutes(*m_api, *m_accountContext);
    addUploadRoutes(*m_api, *m_accountContext);
    addArchiveRoutes(*m_api, *m_accountContext);
    addPreferenceRoutes(*m_api, *m_accountContext);
    m_catalog = std::make_unique<Catalog>();
    m_garageContext =
        std::make_unique<GarageContext>(GarageContext {*m_accountContext, *m_catalog, m_options.catalogueUnavailable});
    addGarageRoutes(*m_api, *m_garageContext);
    m_relay = std::make_unique<RoomRelay>(*m_store);
    m_roomContext = std::make_unique<RoomContext>(RoomContext {*m_accountContext, *m_catalog, *m_relay});
    addRoomRoutes(*m_api, *m_roomContext);
    addAppUpdateRoutes(
        *m_api, AppUpdates {.latestBuild = m_options.latestAppBuild.value_or(thisAppBuild()), .minimumBuild = 0});
    addLegalRoutes(*m_api);

    // Comes after the routes and their contexts, so the first request already finds them in place.
    m_http = std::make_unique<HttpServer>(*m_api, m_options.limits, m_options.monotonic);
    m_http->start(tls.certificatePath, tls.keyPath, address, port);
    m_purge->start();
}

quint16 Service::port() const
{
    return m_http ? m_http->port() : 0;
}

} // namespace korvelin::server
