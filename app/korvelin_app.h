#pragma once
// The app's entry: the platform adapters the runner makes, then the long-lived
// services in their order (storage, race store, guest store, service client), then the
// root. The services live as long as this object; the window goes first.

#include "app/app_root.h"
#include "platform/app_channel.h"
#include "platform/ble_central.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "platform/share.h"
#include "platform/signal_player.h"
#include "platform/timers.h"
#include "platform/url_opener.h"
#include "platform/wake_lock.h"
#include "services/cloud/apple_sign_in.h"
#include "services/cloud/cloud.h"
#include "services/cloud/http_transport.h"
#include "services/guest_store/guest_store.h"
#include "services/library_storage_io/library_storage.h"
#include "services/race_store/race_store.h"

#include <memory>

namespace korvelin {

// What the runner hands the app, made in this order: sound playback, Bluetooth LE,
// secure key store, URL opening; then the app channel (no native side here) and the
// share (the clipboard on the desktop).
struct AppAdapters {
    std::unique_ptr<platform::SignalPlayer> player;
    std::unique_ptr<platform::BleCentral> central;
    std::unique_ptr<platform::SecureStore> secureStore;
    std::unique_ptr<platform::UrlOpener> urlOpener;
    std::unique_ptr<platform::AppChannel> channel;
    std::unique_ptr<platform::Sharer> sharer;
};

// The adapters of this platform in their order; the Bluetooth central is the simulated
// Control Unit when the development switch asks for it.
AppAdapters platformAdapters(const platform::Clock& clock, platform::TimerSource& timers);

struct AppOptions {
    QString storageRoot = LibraryStorage::defaultRoot();
    std::unique_ptr<platform::AsyncPreferences> preferences; // none: the system's settings
    std::unique_ptr<HttpTransport> transport;                // none: the network
    std::unique_ptr<platform::WakeLock> wakeLock;            // none: the platform's
};

class KorvelinApp {
public:
    KorvelinApp(const platform::Clock& clock, platform::TimerSource& timers, AppAdapters adapters,
                AppOptions options = {});
    ~KorvelinApp();
    KorvelinApp(const KorvelinApp&) = delete;
    KorvelinApp& operator=(const KorvelinApp&) = delete;

    AppRoot& root() { return *m_root; }
    RaceStore& store() { return *m_store; }
    GuestStore& guest() { return *m_guest; }
    Cloud& cloud() { return *m_cloud; }

private:
    AppAdapters m_adapters;
    std::unique_ptr<platform::AsyncPreferences> m_preferences;
    std::unique_ptr<platform::WakeLock> m_wakeLock;
    std::unique_ptr<HttpTransport> m_transport;
    UnavailableAppleAuthorizer m_apple;
    LibraryStorage m_storage;
    std::unique_ptr<RaceStore> m_store;
    std::unique_ptr<GuestStore> m_guest;
    std::unique_ptr<Cloud> m_cloud;
    std::unique_ptr<AppRoot> m_root;
};

// The window's QML root, in the app's module.
inline constexpr const char* appRootQml = "qrc:/qt/qml/Korvelin/App/KorvelinApp.qml";

// Loads the translations of Qt's own texts for the system's language (German or
// English); the app's own texts are German. Needs the application object.
void installToolkitTranslations();

} // namespace korvelin
