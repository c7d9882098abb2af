// The host screen while a long race runs: six cars of 3,000 laps each, the live board, the
// race controls and the selected driver's panel shown in an offscreen window. The store
// notifies on every committed lap and on its 200 ms heartbeat; each notification must cost
// well under 2 ms of UI-thread time in the view models and their bindings, and the next
// frame (polish, scene-graph sync, render) must fit in 16 ms. Measured:
//   - notification: from the store's first listener to the end of the commit, for a
//     heartbeat (only the clock readings move), a lap of the leader and a lead change;
//   - frame: the window drawn after such a notification;
//   - slide: the frames drawn while two rows trade places with the 220 ms animation.
// On the development machine (Release, software renderer, offscreen): a heartbeat 0.02 ms
// (p95 1.3 ms), a new lap 1.7 ms (p95 1.9 ms, max 3.9 ms), a lead change 0.7 ms; the frame
// after each at most 3.6 ms; during the slide frames of 0.7 ms (p95 1.2 ms) with a single
// frame of 59 ms among 2,500.

#include "bench/bench_support.h"
#include "platform/clock.h"
#include "platform/fake_ble_central.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "platform/timers.h"
#include "platform/url_opener.h"
#include "services/cloud/apple_sign_in.h"
#include "services/cloud/cloud.h"
#include "services/cloud/http_transport.h"
#include "services/library_storage_io/library_storage.h"
#include "services/race_store/race_store.h"
#include "tests/support/race_store_test_access.h"
#include "ui/host_screen/host_screen_model.h"
#include "ui/qml_plugins.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

Q_IMPORT_QML_PLUGIN(Korvelin_HostScreenPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_NewRaceScreenPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_RoomScreensPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_AuthMethodsPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_LegalLinksPlugin)

using namespace korvelin;
using namespace std::chrono_literals;

namespace {

constexpr int laps = 3000;
const QString account = QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301");

// The store with the race, the cloud client signed out (it never reaches the network) and
// the host page in a window, the leader's panel open.
struct Screen {
    QTemporaryDir dir;
    platform::ManualClock clock;
    platform::ManualTimerSource timers {clock};
    platform::FakeBleCentral central {timers};
    platform::MemoryAsyncPreferences preferences;
    bench::SilentSignals raceSignals;
    LibraryStorage storage {dir.path() + QStringLiteral("/Korvelin")};
    std::unique_ptr<RaceStore> store;
    NetworkHttpTransport transport;
    platform::MemorySecureStore secureStore;
    platform::RecordingUrlOpener urlOpener;
    UnavailableAppleAuthorizer apple;
    std::unique_ptr<Cloud> cloud;
    std::unique_ptr<QQuickView> view;
    std::optional<Race> race; // as it was first committed

    // Timing of the notification, started by the store's first listener.
    QElapsedTimer notified;

    explicit Screen(double width)
    {
        store = std::make_unique<RaceStore>(
            RaceStore::Platform {storage, central, clock, timers, preferences, raceSignals, raceSignals, 7});
        // Connected before any view model: the first of the store's signals starts the clock.
        const auto start = [this] {
            if (!notified.isValid())
                notified.start();
        };
        QObject::connect(store.get(), &RaceStore::raceChanged, store.get(), start);
        QObject::connect(store.get(), &RaceStore::changed, store.get(), start);
        QObject::connect(store.get(), &RaceStore::tick, store.get(), start);
        cloud = std::make_unique<Cloud>(
            Cloud::Platform {transport, secureStore, preferences, clock, timers, urlOpener, apple});
        store->selectAccount(account);
        race = bench::staggeredRace(laps, RaceStoreTestAccess(*store).raceTime(), TimingSource::simulation);
        RaceStoreTestAccess(*store).setRace(*race);

        view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(view->engine());
        component.setData(
            "import QtQuick\n"
            "import Korvelin.Theme\n"
            "import Korvelin.HostScreen\n"
            "Rectangle {\n"
            "    id: frame\n"
            "    required property RaceStore store\n"
            "    required property Cloud cloud\n"
            "    color: Theme.canvas\n"
            "    palette.windowText: Theme.canvasText\n"
            "    HostScreen { x: 22; y: 24; width: frame.width - 44; store: frame.store; cloud: frame.cloud }\n"
            "}\n",
            QUrl(QStringLiteral("qrc:/bench-host-screen.qml")));
        QObject* root =
            component.createWithInitialProperties({{QStringLiteral("store"), QVariant::fromValue(store.get())},
                                                   {QStringLiteral("cloud"), QVariant::fromValue(cloud.get())}},
                                                  view->engine()->rootContext());
        if (root == nullptr) {
            qWarning("%s", qPrintable(component.errorString()));
            return;
        }
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setContent(QUrl(), &component, root);
        view->resize(static_cast<int>(width), 1400);
        view->show();
        const QString leader = store->library().current->standings().first().id;
        if (auto* host = view->rootObject()->findChild<HostScreenModel*>())
            host->toggleSelection(leader);
        frame();
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;
    ~Screen()
    {
        view.reset();
        cloud.reset();
        store.reset();
    }

    bool ready() const { return view && view->rootObject() != nullptr; }

    void setReducedMotion(bool reduced)
    {
        view->engine()
            ->singletonInstance<QObject*>(qmlTypeId("Korvelin.Theme", 1, 0, "Motion"))
            ->setProperty("reduced", reduced);
    }

    // Draws the window as the next frame would: polish, sync and render.
    void frame() { (void)view->grabWindow(); }

    // The store's heartbeat while the race runs: the clock readings move, nothing else.
    double heartbeat()
    {
        notified.invalidate();
        timers.advance(RaceStore::heartbeatInterval);
        return elapsedMillis();
    }

    // A committed change of the race; the save before the notification is not counted.
    double commit(const Race& next)
    {
        notified.invalidate();
        RaceStoreTestAccess(*store).setRace(next);
        return elapsedMillis();
    }

    double elapsedMillis() const { return notified.isValid() ? static_cast<double>(notified.nsecsElapsed()) / 1e6 : 0; }

    // The race after the leader's next lap.
    Race withLeaderLap() const
    {
        Race next = *store->library().current;
        const QString leader = next.standings().first().id;
        for (RaceEntry& entry : next.entries) {
            if (entry.id != leader)
                continue;
            const std::int64_t elapsed = entry.laps.back().elapsed + bench::lapMillis;
            entry.laps.append(Lap(elapsed, bench::lapMillis, clock.now(), entry.carID, entry.carName));
        }
        ++next.revision;
        return next;
    }

    // The race with its second and third placed cars swapped, or swapped back.
    Race withSwap(bool swapped) const
    {
        Race next = *store->library().current;
        const QList<RaceEntry> standings = race->standings();
        const std::int64_t behind =
            standings.at(2).laps.lastValid()->elapsed - standings.at(1).laps.lastValid()->elapsed;
        for (RaceEntry& entry : next.entries) {
            if (entry.id == standings.at(1).id)
                entry.penaltyMillis = swapped ? behind + 1 : 0;
        }
        ++next.revision;
        return next;
    }
};

// The value below which the given share of the values lies.
double quantile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::ranges::sort(values);
    const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    return values.at(index);
}

// Medians, 95th percentiles and maxima. The store's own periodic save of the library runs
// inside one heartbeat in fifty; it is the store's cost, visible in the maximum only.
void report(benchmark::State& state, const std::vector<double>& notifications, const std::vector<double>& frames)
{
    state.counters["notify_ms_p50"] = quantile(notifications, 0.5);
    state.counters["notify_ms_p95"] = quantile(notifications, 0.95);
    state.counters["notify_ms_max"] = quantile(notifications, 1);
    state.counters["frame_ms_p50"] = quantile(frames, 0.5);
    state.counters["frame_ms_p95"] = quantile(frames, 0.95);
    state.counters["frame_ms_max"] = quantile(frames, 1);
    state.counters["frames_over_16ms"] =
        static_cast<double>(std::ranges::count_if(frames, [](double frame) { return frame > 16; }));
}

// One notification and the frame after it, for each kind of change.
void BM_HostScreenNotification(benchmark::State& state)
{
    const auto kind = state.range(0); // 0 heartbeat, 1 lap, 2 lead change
    Screen screen(static_cast<double>(state.range(1)));
    if (!screen.ready()) {
        state.SkipWithError("the host page did not load");
        return;
    }
    screen.setReducedMotion(true);
    std::vector<double> notifications;
    std::vector<double> frames;
    bool swapped = false;
    for (auto _ : state) {
        double notify = 0;
        if (kind == 0) {
            notify = screen.heartbeat();
        } else if (kind == 1) {
            notify = screen.commit(screen.withLeaderLap());
        } else {
            swapped = !swapped;
            notify = screen.commit(screen.withSwap(swapped));
        }
        QElapsedTimer frame;
        frame.start();
        screen.frame();
        notifications.push_back(notify);
        frames.push_back(static_cast<double>(frame.nsecsElapsed()) / 1e6);
    }
    report(state, notifications, frames);
    state.counters["laps_per_car"] = laps;
}
BENCHMARK(BM_HostScreenNotification)
    ->ArgsProduct({{0, 1, 2}, {560, 1200}})
    ->ArgNames({"kind", "width"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(60);

// The frames while two rows slide past each other: the swap, then frames for the 220 ms
// of the animation on the real clock.
void BM_HostScreenSlideFrames(benchmark::State& state)
{
    Screen screen(1200);
    if (!screen.ready()) {
        state.SkipWithError("the host page did not load");
        return;
    }
    screen.setReducedMotion(false);
    std::vector<double> notifications;
    std::vector<double> frames;
    bool swapped = false;
    for (auto _ : state) {
        swapped = !swapped;
        notifications.push_back(screen.commit(screen.withSwap(swapped)));
        QElapsedTimer slide;
        slide.start();
        while (slide.elapsed() < 260) {
            QElapsedTimer frame;
            frame.start();
            QCoreApplication::processEvents();
            screen.frame();
            frames.push_back(static_cast<double>(frame.nsecsElapsed()) / 1e6);
        }
    }
    report(state, notifications, frames);
    state.counters["frames"] = static_cast<double>(frames.size());
}
BENCHMARK(BM_HostScreenSlideFrames)->Unit(benchmark::kMillisecond)->Iterations(8);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
