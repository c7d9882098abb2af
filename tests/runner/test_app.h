#pragma once
// The app on stand-ins for the platform: no sound, no wake lock, a fake Bluetooth
// central, preferences in memory (pointed at an origin when one is given), its library
// in a temporary folder, real time and timers.

#include "app/korvelin_app.h"
#include "platform/fake_ble_central.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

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

// Real timers that can also be fired ahead of time. The app's loops sleep between
// rounds and a cancel does not cut a sleep short, so at the end of a test their waits
// are ended by hand: each loop then sees its cancel and finishes before the services
// go, instead of leaving its suspended coroutine behind when the process ends.
class WindingDownTimerSource final : public platform::TimerSource {
public:
    [[nodiscard]] platform::TimerHandle singleShot(std::chrono::microseconds delay,
                                                   std::function<void()> callback) override
    {
        auto state = std::make_shared<platform::detail::TimerState>();
        state->callback = std::move(callback);
        auto running = std::make_shared<platform::TimerHandle>(m_real.singleShot(delay, [weak = std::weak_ptr(state)] {
            if (auto alive = weak.lock())
                platform::detail::fire(std::move(alive), false);
        }));
        state->release = [running] { running->cancel(); };
        std::erase_if(m_singleShots, [](const auto& weak) { return weak.expired(); });
        m_singleShots.push_back(state);
        return platform::TimerHandle(std::move(state));
    }
    [[nodiscard]] platform::TimerHandle periodic(std::chrono::microseconds interval,
                                                 std::function<void()> callback) override
    {
        return m_real.periodic(interval, std::move(callback));
    }

    // Fires every single-shot timer still waiting, and those that their callbacks start,
    // for a few rounds.
    void windDown()
    {
        for (int round = 0; round < 10 && !m_singleShots.empty(); ++round) {
            for (const auto& weak : std::exchange(m_singleShots, {})) {
                if (auto state = weak.lock())
                    platform::detail::fire(std::move(state), false);
            }
        }
    }

private:
    platform::QtTimerSource m_real;
    std::vector<std::weak_ptr<platform::detail::TimerState>> m_singleShots;
};

struct TestApp {
    QTemporaryDir folder;
    platform::SystemClock clock;
    WindingDownTimerSource timers;
    std::unique_ptr<KorvelinApp> app;
    platform::FakeBleCentral* central = nullptr; // owned by the app; a simulated track may join it
    platform::RecordingSharer* shared = nullptr; // owned by the app

    explicit TestApp(
        std::unique_ptr<platform::SecureStore> secureStore = std::make_unique<platform::MemorySecureStore>(),
        const std::optional<QString>& origin = std::nullopt)
    {
        AppAdapters adapters;
        adapters.player = std::make_unique<SilentPlayer>();
        auto fakeCentral = std::make_unique<platform::FakeBleCentral>(timers);
        central = fakeCentral.get();
        adapters.central = std::move(fakeCentral);
        adapters.secureStore = std::move(secureStore);
        adapters.urlOpener = std::make_unique<platform::RecordingUrlOpener>();
        adapters.channel = std::make_unique<platform::NullAppChannel>();
        auto sharer = std::make_unique<platform::RecordingSharer>();
        shared = sharer.get();
        adapters.sharer = std::move(sharer);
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
    TestApp(const TestApp&) = delete;
    TestApp& operator=(const TestApp&) = delete;

    // Call after the view is gone: its screens' loops are cancelled with it.
    ~TestApp()
    {
        app->root().shutDown();
        timers.windDown();
        app.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// The Control Unit's light shows the track stopped and no track action waits.
inline bool trackStopped(KorvelinApp& app)
{
    const std::optional<CarreraLight>& light = app.store().light();
    return light && light->is<LightStopped>() && !app.store().pendingAction();
}

} // namespace korvelin::testing
