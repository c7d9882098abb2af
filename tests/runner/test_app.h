#pragma once
// The app on stand-ins for the platform: no sound, no wake lock, a fake Bluetooth
// central, preferences in memory (pointed at an origin when one is given), its library
// in a temporary folder, real time and timers.

#include "app/korvelin_app.h"
#include "platform/fake_ble_central.h"

#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace korvelin::testing {

class SilentPlayer final : public platform::SignalPlayer {
public:
    void play(const QString& /*name*/, double /*volume*/) override { }
    bool isPlaying() const override { return false; }
};

class NoWakeLock final : public platform::WakeLock {
public:
    void keepDisplayOn(bool /*on*/) override { }
};

struct TestApp {
    QTemporaryDir folder;
    platform::SystemClock clock;
    platform::QtTimerSource timers;
    std::unique_ptr<KorvelinApp> app;

    explicit TestApp(
        std::unique_ptr<platform::SecureStore> secureStore = std::make_unique<platform::MemorySecureStore>(),
        const std::optional<QString>& origin = std::nullopt)
    {
        AppAdapters adapters;
        adapters.player = std::make_unique<SilentPlayer>();
        adapters.central = std::make_unique<platform::FakeBleCentral>(timers);
        adapters.secureStore = std::move(secureStore);
        adapters.urlOpener = std::make_unique<platform::RecordingUrlOpener>();
        adapters.channel = std::make_unique<platform::NullAppChannel>();
        AppOptions options;
        options.storageRoot = folder.path();
        auto preferences = std::make_unique<platform::MemoryAsyncPreferences>();
        if (origin) {
            // Memory preferences answer at once.
            auto stored = preferences->setText(Cloud::backendKey, *origin);
            Q_ASSERT(stored.isReady());
        }
        options.preferences = std::move(preferences);
        options.wakeLock = std::make_unique<NoWakeLock>();
        app = std::make_unique<KorvelinApp>(clock, timers, std::move(adapters), std::move(options));
    }
};

} // namespace korvelin::testing
