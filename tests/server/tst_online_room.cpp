// One online race from both sides against the real service on 127.0.0.1: a host whose
// race store is linked to the simulated Control Unit relays its room, a guest on another
// device with another account joins by short code and follows it with the guest store.
// Every clock is manual and moves in step; only the network is real.

#include "services/cloud/cloud.h"
#include "services/cloud/cloud_garage.h"
#include "services/cloud/cloud_joining.h"
#include "services/cloud/cloud_rooms.h"
#include "services/guest_store/guest_store.h"
#include "tests/server/cloud_device.h"
#include "tests/server/service_client.h"
#include "tests/support/race_store_rig.h"

#include <QtTest>

#include <chrono>
#include <functional>

using namespace korvelin;
using namespace korvelin::testing;
using namespace std::chrono_literals;

namespace {

const LiveRow* rowOf(const LiveSnapshot& snapshot, const QString& entry)
{
    for (const LiveRow& row : snapshot.rows)
        if (row.id.compare(entry, Qt::CaseInsensitive) == 0)
            return &row;
    return nullptr;
}

} // namespace

class TstOnlineRoom : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<server::LocalService> m_service;
    std::unique_ptr<NetworkHttpTransport> m_network;
    std::unique_ptr<DeviceWith<ControlUnitRig>> m_host;
    std::unique_ptr<Device> m_guest;
    std::unique_ptr<GuestStore> m_guestStore;

    RaceStore& hostStore() { return m_host->store(); }
    const Race& hostRace() { return *hostStore().library().current; }

    // Lets every request out answer, so that what it started has run.
    void settle()
    {
        const auto quiet = [this] {
            return m_host->transport.answered == m_host->transport.sent.size()
                && m_guest->transport.answered == m_guest->transport.sent.size();
        };
        QVERIFY(QTest::qWaitFor(quiet, 20000));
        QCoreApplication::processEvents();
    }

    // Moves every clock on by the duration in small steps, the network answering in between.
    void run(std::chrono::milliseconds duration)
    {
        constexpr auto step = 20ms;
        for (auto passed = 0ms; passed < duration; passed += step) {
            m_host->storeRig.timers->advance(step);
            m_host->timers.advance(step);
            m_guest->timers.advance(step);
            settle();
        }
    }

    // Runs until the condition holds; false after the limit.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                  std::chrono::milliseconds* took = nullptr)
    {
        for (auto passed = 0ms; passed <= limit; passed += 20ms) {
            if (done()) {
                if (took)
                    *took = passed;
                return true;
            }
            run(20ms);
        }
        return false;
    }

private slots:
    void init()
    {
        m_service = std::make_unique<server::LocalService>();
        QVERIFY(trustExtraCertificates(m_service->service().certificatePath()));
        m_network = std::make_unique<NetworkHttpTransport>();
        m_host = registeredDevice<ControlUnitRig>(*m_network, m_service->port(), QStringLiteral("Hanna"),
                                                  QStringLiteral("hanna@example.org"));
        m_guest =
            registeredDevice(*m_network, m_service->port(), QStringLiteral("Gero"), QStringLiteral("gero@example.org"));
        m_guestStore = std::make_unique<GuestStore>(m_guest->clock, m_guest->timers);
    }

    void cleanup()
    {
        m_guestStore.reset();
        m_guest.reset();
        m_host.reset();
        m_network.reset();
        m_service.reset();
    }

    void guestFollowsStopsAndResumesTheHostsRace()
    {
        const Car car(QStringLiteral("Porsche 911 GT3"), QStringLiteral("30999"), QStringLiteral("1:32"));
        QVERIFY(m_guest->await(m_guest->cloud->garage().saveVehicle(car, std::nullopt)));

        // The host opens a room for a Control Unit race of three laps, empty so far.
        Race race(QStringLiteral("Abendrennen"), Track(QStringLiteral("Boxenring"), 18.6), RaceMode::laps, 3,
                  TimingSource::controlUnit, {}, m_host->storeRig.clock->now());
        race.serverRoom = true;
        race.serverPublic = false;
        race.serverHost = m_host->cloud->session()->id;
        const HostedRoom room = m_host->await(m_host->cloud->rooms().createRoom(race, {}, {}, false, std::nullopt));
        QVERIFY(room.shortCode);
        QCOMPARE(room.id, race.id);
        hostStore().prepare(race);
        m_host->storeRig.connect();
        m_host->storeRig.unit->addCar(2, 2500ms);
        auto relayToken = std::make_shared<CancelToken>();
        auto relay = m_host->cloud->rooms().maintainRoom(hostStore(), relayToken);

        // The guest joins by short code on controller 2 and follows the room.
        CloudJoining& joining = m_guest->cloud->joining();
        QVERIFY(joining.acceptRoomInvite(QStringLiteral(" %1 ").arg(*room.shortCode)));
        const QString code = joining.joinCode().value();
        const JoinChoices choices = m_guest->await(joining.joinChoices(code));
        QVERIFY(choices.channels.contains(2));
        const std::optional<MySeat> seat = m_guest->await(joining.joinRoom(code, car.id, 2));
        QVERIFY(seat);
        QCOMPARE(seat->id, race.id);
        m_guestStore->join(seat->id, *m_guest->cloud);

        // The host's next room fetch puts the guest into the race; the guest sees the board.
        QVERIFY(runUntil([&] { return hostRace().entries.size() == 1; }, 2s));
        const QString entry = hostRace().entries.first().id;
        QCOMPARE(hostRace().entries.first().channel, 2);
        QVERIFY(runUntil([&] { return m_guestStore->live(); }, 2s));
        QCOMPARE(m_guestStore->board()->entry, std::optional(entry));
        QCOMPARE(m_guestStore->board()->snapshot.phase, RacePhase::staging);

        // The host starts: the room is locked, the lights run, the race runs.
        auto start = m_host->cloud->rooms().startOnlineRace(hostStore());
        QVERIFY(runUntil([&] { return hostRace().phase == RacePhase::running; }, 10s));
        QVERIFY(start.isReady());
        QVERIFY(m_host->cloud->rooms().room()->locked);

        // Each lap reaches the guest's board within a second.
        std::chrono::milliseconds took {};
        for (int lap = 1; lap <= 2; ++lap) {
            QVERIFY(runUntil([&] { return hostRace().entries.first().validLaps().size() == lap; }, 5s));
            QVERIFY(runUntil(
                [&] {
                    const LiveRow* row = rowOf(m_guestStore->board()->snapshot, entry);
                    return row && row->laps == lap;
                },
                1s, &took));
            qInfo("lap %d on the guest's board after %lld ms", lap, static_cast<long long>(took.count()));
        }

        // The guest's stop pauses the host's race and is confirmed.
        auto stop = m_guestStore->sendCommand(std::nullopt);
        QVERIFY(runUntil([&] { return stop.isReady(); }, 6s));
        QVERIFY(finished(stop));
        QCOMPARE(m_guestStore->commandText(), GuestStore::pausedText);
        QCOMPARE(hostRace().phase, RacePhase::paused);
        QCOMPARE(hostRace().incidents.size(), 1);
        QCOMPARE(hostRace().incidents.first().entry, std::optional(entry));

        // The guest resumes with the pause token its board shows.
        QVERIFY(runUntil([&] { return m_guestStore->board()->snapshot.phase == RacePhase::paused; }, 1s));
        const std::optional<QString> pauseToken = m_guestStore->board()->snapshot.pauseToken;
        QVERIFY(pauseToken);
        // The Control Unit runs its lights first (about five seconds); the relay confirms
        // the resume only once the race runs, which may come after the guest's last try.
        auto resume = m_guestStore->sendCommand(pauseToken);
        QVERIFY(runUntil([&] { return hostRace().phase == RacePhase::running; }, 10s));
        QVERIFY(runUntil([&] { return resume.isReady(); }, 6s));
        QVERIFY(runUntil([&] { return m_guestStore->board()->snapshot.phase == RacePhase::running; }, 1s));

        // The finish is published and seen.
        QVERIFY(runUntil([&] { return hostRace().phase == RacePhase::finished; }, 20s));
        QVERIFY(runUntil([&] { return m_guestStore->board()->snapshot.phase == RacePhase::finished; }, 2s));

        // The guest asks for the rematch: the host sets it up and the guest moves on.
        QVERIFY(m_guestStore->board()->controls.contains(DriverControl::rematch));
        auto rematch = m_guestStore->sendRaceControl(DriverControl::rematch);
        QVERIFY(runUntil([&] { return m_guestStore->roomCode() && *m_guestStore->roomCode() != race.id; }, 6s));
        QVERIFY(runUntil([&] { return rematch.isReady(); }, 2s));
        const QString next = *m_guestStore->roomCode();
        QCOMPARE(hostRace().id, next);
        QCOMPARE(hostRace().phase, RacePhase::staging);
        QCOMPARE(hostRace().entries.size(), 1);
        QCOMPARE(hostRace().entries.first().channel, 2);

        relayToken->cancel();
        run(1s);
        QVERIFY(relay.isReady());
        m_guestStore->leave();
        run(1s);
    }
};

QTEST_GUILESS_MAIN(TstOnlineRoom)
#include "tst_online_room.moc"
