/*
 * Assembles the running app: chooses the desktop adapters, builds the services on them and sets
 * the root on top. The services are handed references to objects the app owns, so construction
 * runs from the adapters up to the root and destruction runs the other way. The root's tasks have
 * to stop before a service goes. A separate helper adds the translations of Qt's own texts.
 */
#include "app/korvelin_app.h"

#include "platform/debug_log.h"
#include "services/track_link/ble_central_factory.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace korvelin {

AppAdapters platformAdapters(const platform::Clock& clock, platform::TimerSource& timers)
{
    AppAdapters adapters;
    adapters.player = platform::createSignalPlayer();
    adapters.central = createBleCentral(clock, timers);
    adapters.secureStore = std::make_unique<platform::KeychainSecureStore>();
    adapters.urlOpener = std::make_unique<platform::DesktopUrlOpener>();
    adapters.channel = std::make_unique<platform::NullAppChannel>();
    adapters.sharer = std::make_unique<platform::ClipboardSharer>();
    return adapters;
}

KorvelinApp::KorvelinApp(const platform::Clock& clock, platform::TimerSource& timers, AppAdapters adapters,
                         AppOptions options)
    : m_adapters(std::move(adapters))
    , m_preferences(options.preferences ? std::move(options.preferences)
                                        : std::make_unique<platform::SettingsAsyncPreferences>())
    , m_wakeLock(options.wakeLock ? std::move(options.wakeLock) : platform::createWakeLock())
    , m_transport(options.transport ? std::move(options.transport) : std::make_unique<NetworkHttpTransport>())
    , m_storage(std::move(options.storageRoot))
{
    // The references point to members declared before the services; members are destroyed in
    // reverse order, so they outlive their users. The clock and the timers belong to the caller
    // and must outlive the app.
    m_store = std::make_unique<RaceStore>(RaceStore::Platform {m_storage, *m_adapters.central, clock, timers,
                                                               *m_preferences, *m_adapters.player, *m_wakeLock});
    m_guest = std::make_unique<GuestStore>(clock, timers);
    m_cloud = std::make_unique<Cloud>(Cloud::Platform {*m_transport, *m_adapters.secureStore, *m_preferences, clock,
                                                       timers, *m_adapters.urlOpener, m_apple});
    m_root = std::make_unique<AppRoot>(
        AppRoot::Services {*m_store, *m_guest, *m_cloud, *m_preferences, *m_adapters.channel, m_adapters.sharer.get()});
    // Whatever still runs ends before the services go.
    if (auto* application = QCoreApplication::instance())
        QObject::connect(application, &QCoreApplication::aboutToQuit, m_root.get(), &AppRoot::shutDown);
}

KorvelinApp::~KorvelinApp()
{
    // Needed here as well for an app object that goes without aboutToQuit having been sent.
    m_root->shutDown();
    m_root.reset();
}

void installToolkitTranslations()
{
    auto* translator = new QTranslator(QCoreApplication::instance());
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // For a German system this can find qtbase_de.qm. The application is the translator's parent,
    // so after a failed load it would linger until exit if it were not deleted below.
    if (translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
        QCoreApplication::installTranslator(translator);
    } else {
        qCDebug(lcPlatform) << "No translation of Qt's own texts for" << QLocale().name();
        delete translator;
    }
}

} // namespace korvelin
