// One round of the results loop against the real korvelin-service on 127.0.0.1: an
// account's archive of Control Unit races, each with its full Bluetooth trace, goes up
// as recordings and then results, followed by the track-record refresh and the
// preference sync. A real client on the network transport does it, driven by the real
// race store on the UI thread, as after a sign-in.
//
// Measured: the round's duration (from the loop's start to the end of its preference
// sync), the bytes of the request bodies sent, and the longest stall of the UI thread
// while the round ran: a 1 ms timer records the largest gap between its ticks. The goal
// is a longest stall under 16 ms (one frame). For comparison it also prints what
// encoding one race's upload takes on the thread that does it.
//
// By default the account's drivers and tracks are in step with the service before the
// round, as on every start but a device's first; --preference-upload leaves them to the
// round, whose sync then uploads them and has the store save its library file.

#include "bench/bench_support.h"
#include "core/sorell_json/sorell_json.h"
#include "platform/clock.h"
#include "platform/fake_ble_central.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "platform/signal_player.h"
#include "platform/timers.h"
#include "platform/url_opener.h"
#include "platform/wake_lock.h"
#include "services/cloud/apple_sign_in.h"
#include "services/cloud/cloud.h"
#include "services/cloud/cloud_preferences.h"
#include "services/cloud/cloud_results.h"
#include "services/cloud/http_transport.h"
#include "services/library_storage_io/library_storage.h"
#include "services/race_store/race_store.h"
#include "tests/support/build_paths.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

using namespace korvelin;
using namespace std::chrono_literals;

namespace {

// After the preference sync the loop waits 5 s; this much quiet ends the round.
constexpr qint64 quietMs = 2000;

// The library of an account: six drivers and cars, a track, and the archive of ended
// Control Unit races of six entries with laps and a full trace each.
QString libraryText(int archived)
{
    Library library;
    library.drivers = bench::garage().drivers;
    library.cars = bench::garage().cars;
    library.tracks.append(bench::garage().track);
    for (int i = 0; i < archived; ++i) {
        const Instant started = platform::ManualClock::defaultStart - std::chrono::hours(i + 1);
        Race race = bench::controlUnitRace(bench::archivedLaps, started);
        race.name = QStringLiteral("Abendrennen %1").arg(i + 1);
        race.finish(started + std::chrono::minutes(6));
        library.archive.append(race);
    }
    return QString::fromStdString(encodeJson(library.toJson()));
}

// The network transport, counting what goes out and noting when requests end.
class CountingTransport final : public HttpTransport {
public:
    qint64 bodyBytes = 0;
    int requests = 0;
    int recordings = 0;
    int results = 0;
    int failures = 0;
    std::optional<qint64> preferencesDoneAt; // on the clock below
    QElapsedTimer clock;

    std::unique_ptr<HttpExchange> send(const HttpRequest& request, Events events) override
    {
        ++requests;
        if (request.body)
            bodyBytes += request.body->size();
        const QString path = request.url.path();
        if (path.startsWith(QStringLiteral("/v1/recordings/")))
            ++recordings;
        else if (path.startsWith(QStringLiteral("/v1/results/")))
            ++results;
        const bool preferences = path == QStringLiteral("/v1/me/preferences");
        auto finished = std::move(events.finished);
        events.finished = [this, preferences, finished](HttpAnswer answer) {
            if (answer.status != 200)
                ++failures;
            if (preferences)
                preferencesDoneAt = clock.elapsed();
            finished(std::move(answer));
        };
        return m_network.send(request, std::move(events));
    }

private:
    NetworkHttpTransport m_network;
};

// The largest gaps between the ticks of a 1 ms timer on this thread.
class StallProbe {
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_gaps.push_back(now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    void stop() { m_timer.stop(); }

    double longestMs() const
    {
        return m_gaps.empty() ? 0.0 : double(*std::max_element(m_gaps.begin(), m_gaps.end())) / 1e6;
    }
    double percentileMs(double percent) const
    {
        if (m_gaps.empty())
            return 0;
        std::vector<qint64> sorted = m_gaps;
        std::sort(sorted.begin(), sorted.end());
        const auto rank = static_cast<std::size_t>(percent / 100.0 * double(sorted.size() - 1));
        return double(sorted[rank]) / 1e6;
    }
    qsizetype over(double ms) const
    {
        return std::count_if(m_gaps.begin(), m_gaps.end(), [ms](qint64 gap) { return double(gap) / 1e6 > ms; });
    }
    std::size_t ticks() const { return m_gaps.size(); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    std::vector<qint64> m_gaps;
};

int fail(const char* text)
{
    std::fprintf(stderr, "bench_results_round: %s\n", text);
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("One results round against korvelin-service on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption racesOption(QStringLiteral("races"), QStringLiteral("Archived races."),
                                         QStringLiteral("count"), QStringLiteral("300"));
    const QCommandLineOption programOption(QStringLiteral("service"), QStringLiteral("The korvelin-service program."),
                                           QStringLiteral("path"),
                                           korvelin::testing::inBuildTree(KORVELIN_SERVICE_PROGRAM));
    const QCommandLineOption uploadOption(
        QStringLiteral("preference-upload"),
        QStringLiteral("Leave the preferences unsynced, as on a new device: the round uploads them and the store "
                       "saves the library."));
    parser.addOptions({racesOption, programOption, uploadOption});
    parser.process(app);
    bool racesOk = false;
    const int races = parser.value(racesOption).toInt(&racesOk);
    if (!racesOk || races < 1 || races > 2000)
        return fail("--races takes 1 to 2000");

    QTemporaryDir serviceData;
    QProcess process;
    const std::optional<bench::ServiceOrigin> service =
        bench::startService(process, parser.value(programOption), serviceData.path());
    if (!service || !trustExtraCertificates(service->certificate))
        return fail("the service did not come up");

    CountingTransport transport;
    platform::MemorySecureStore secureStore;
    platform::MemoryAsyncPreferences cloudPreferences;
    platform::SystemClock clock;
    platform::QtTimerSource timers;
    platform::RecordingUrlOpener urlOpener;
    UnavailableAppleAuthorizer apple;
    Cloud cloud(Cloud::Platform {
        .transport = transport,
        .secureStore = secureStore,
        .preferences = cloudPreferences,
        .clock = clock,
        .timers = timers,
        .urlOpener = urlOpener,
        .apple = apple,
        .defaultOrigin = service->url.toString(),
    });
    const bool signedIn = QCoro::waitFor(cloud.passwordLogin(
        AccountCredentials::registration(QStringLiteral("correct horse battery"), QStringLiteral("Bench"),
                                         QStringLiteral("Runde"), QStringLiteral("runde@example.org")),
        true));
    if (!signedIn || !cloud.session())
        return fail(qPrintable(QStringLiteral("registration failed: ") + cloud.message()));
    const QString account = cloud.session()->id;

    QTemporaryDir libraryDir;
    LibraryStorage storage(libraryDir.path() + QStringLiteral("/Korvelin"));
    const QString text = libraryText(races);
    storage.write(account, text);
    platform::FakeBleCentral central(timers);
    platform::MemoryAsyncPreferences storePreferences;
    bench::SilentSignals raceSignals;
    RaceStore store(
        RaceStore::Platform {storage, central, clock, timers, storePreferences, raceSignals, raceSignals, 7});
    store.selectAccount(account);
    if (store.library().archive.size() != races)
        return fail("the library did not load");

    // As on every start and sign-in but the first on a device: the drivers and tracks are
    // already in step with the service, so the round's sync changes nothing.
    const bool preferenceUpload = parser.isSet(uploadOption);
    if (!preferenceUpload) {
        QCoro::waitFor(cloud.preferenceSync().runPreferenceSync(store, account));
        if (!store.library().preferenceBackup)
            return fail("the preferences did not sync");
    }

    // What the round keeps off the UI thread: one race's upload bodies encoded here.
    QElapsedTimer encodeClock;
    encodeClock.start();
    const std::size_t recordingBytes = encodeJson(store.library().archive.first().toJson(true)).size();
    const double recordingMs = double(encodeClock.nsecsElapsed()) / 1e6;
    encodeClock.restart();
    const std::size_t resultBytes = encodeJson(store.library().archive.first().toJson(false)).size();
    const double resultMs = double(encodeClock.nsecsElapsed()) / 1e6;

    // The noise floor: the same probe on an idle event loop (the store's heartbeat runs).
    StallProbe idle;
    {
        QEventLoop wait;
        QTimer::singleShot(3000, &wait, &QEventLoop::quit);
        idle.start();
        wait.exec();
        idle.stop();
    }

    transport.bodyBytes = 0;
    transport.requests = 0;
    transport.preferencesDoneAt.reset();
    StallProbe probe;
    auto token = std::make_shared<CancelToken>();
    QEventLoop loop;
    QTimer watch;
    watch.setInterval(100);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const auto done = transport.preferencesDoneAt;
        if (done && transport.clock.elapsed() - *done >= quietMs)
            loop.quit();
    });
    transport.clock.start();
    probe.start();
    watch.start();
    runDetached(cloud.results().maintainResults(store, token), QStringLiteral("results loop"));
    loop.exec();
    probe.stop();
    token->cancel();
    const qint64 roundMs = transport.preferencesDoneAt.value_or(0);

    QTextStream out(stdout);
    out << QStringLiteral("results round against korvelin-service, %1 Control Unit races with full traces (%2 lines)\n")
               .arg(races)
               .arg(bench::traceLines);
    out << QStringLiteral("preferences             %1\n")
               .arg(preferenceUpload ? QStringLiteral("uploaded in the round (the store saves the library)")
                                     : QStringLiteral("in step before the round"));
    out << QStringLiteral("library file            %1 MB\n").arg(double(text.toUtf8().size()) / 1e6, 0, 'f', 1);
    out << QStringLiteral("round duration          %1 s\n").arg(double(roundMs) / 1000.0, 0, 'f', 2);
    out << QStringLiteral("requests                %1 (%2 recordings, %3 results, %4 failed)\n")
               .arg(transport.requests)
               .arg(transport.recordings)
               .arg(transport.results)
               .arg(transport.failures);
    out << QStringLiteral("body bytes sent         %1 MB\n").arg(double(transport.bodyBytes) / 1e6, 0, 'f', 1);
    out << QStringLiteral("UI thread, longest stall %1 ms (p99 gap %2 ms, p99.9 %3 ms; gaps over 16 ms: %4 of %5)\n")
               .arg(probe.longestMs(), 0, 'f', 2)
               .arg(probe.percentileMs(99), 0, 'f', 2)
               .arg(probe.percentileMs(99.9), 0, 'f', 2)
               .arg(probe.over(16))
               .arg(probe.ticks());
    out << QStringLiteral("UI thread idle for 3 s, longest gap %1 ms (p99.9 %2 ms)\n")
               .arg(idle.longestMs(), 0, 'f', 2)
               .arg(idle.percentileMs(99.9), 0, 'f', 2);
    out << QStringLiteral("one race encoded in place: recording %1 kB in %2 ms, result %3 kB in %4 ms\n")
               .arg(double(recordingBytes) / 1e3, 0, 'f', 0)
               .arg(recordingMs, 0, 'f', 2)
               .arg(double(resultBytes) / 1e3, 0, 'f', 0)
               .arg(resultMs, 0, 'f', 2);
    out << QStringLiteral("message                 %1\n")
               .arg(cloud.message().isEmpty() ? QStringLiteral("-") : cloud.message());
    out.flush();

    process.terminate();
    if (!process.waitForFinished(10000))
        process.kill();
    const bool complete = transport.recordings == races && transport.results == races && transport.failures == 0;
    return complete && probe.longestMs() < 16.0 ? 0 : 1;
}
