/*
 * Runs a TrackLink against a simulated Control Unit through a fake Bluetooth central, on a clock
 * that moves only when a test advances it. Rig wires the parts together and records what the
 * link's callbacks deliver: statuses, packets, received frames, firmware versions and timer
 * resets. A typical test connects, changes the unit, advances the timers and then compares the
 * records. The advance matters, since a change to the unit reaches the link only with a later
 * reply. The last test builds its chain through the factory instead of Rig.
 */
#include "core/wire/counter_clock.h"
#include "platform/clock.h"
#include "platform/fake_ble_central.h"
#include "platform/timers.h"
#include "services/track_link/ble_central_factory.h"
#include "services/track_link/simulated_control_unit.h"
#include "services/track_link/track_link.h"

#include <QtTest>

#include <ranges>

using namespace korvelin;
using namespace korvelin::platform;
using namespace std::chrono_literals;
using ReplyForm = SimulatedControlUnit::ReplyForm;

// Lets the reply form be a column of the data tables. It has to come before addForms(), which uses
// the type in addColumn.
Q_DECLARE_METATYPE(SimulatedControlUnit::ReplyForm)

namespace {

// The track link talking to the simulated Control Unit through the fake central.
struct Rig {
    // The order of these five members matters: each is constructed with references to those above
    // it, and they are destroyed in reverse, so the link and the unit go before the central,
    // timers and clock they use.
    ManualClock clock;
    ManualTimerSource timers {clock};
    FakeBleCentral central {timers};
    SimulatedControlUnit unit {central, clock, timers};
    TrackLink link {central, clock, timers};

    QList<std::pair<QString, bool>> statuses;
    QList<CarreraPacket> packets;
    QList<QByteArray> replies;
    QList<int> firmwares;
    int timerResets = 0;

    // The callbacks capture this, so a Rig has to stay where it was built; a copy would still
    // report into the original's lists.
    explicit Rig(ReplyForm form)
    {
        unit.setReplyForm(form);
        central.setLatency(5ms);
        link.onStatus = [this](const QString& text, bool linked) { statuses.append({text, linked}); };
        link.onPacket = [this](const CarreraPacket& packet) { packets.append(packet); };
        // Frames are reported with their direction. Only "RX" is kept, so replies holds what the
        // unit sent and not the link's own commands.
        link.onFrame = [this](const QString& direction, const QByteArray& frame) {
            if (direction == QStringLiteral("RX"))
                replies.append(frame);
        };
        link.onFirmware = [this](int version) { firmwares.append(version); };
        link.onTimerReset = [this] { ++timerResets; };
    }

    // The 5 ms match the central's latency, after which the unit can be connected. The 300 ms
    // leave room for the connection, the firmware reply and a first status, which tests read right
    // afterwards. The return values are dropped because the outcome shows in statuses.
    void connect()
    {
        static_cast<void>(link.scan());
        timers.advance(5ms);
        static_cast<void>(link.connect(unit.id()));
        timers.advance(300ms);
    }
    QString lastStatus() const { return statuses.isEmpty() ? QString() : statuses.last().first; }
    // Searches from the newest packet back and skips those without a status, such as crossings.
    // The result is empty until a status has arrived, so tests that dereference it have to connect
    // first.
    std::optional<CarreraStatus> lastCarreraStatus() const
    {
        for (const auto& packet : std::views::reverse(packets)) {
            if (packet.status())
                return *packet.status();
        }
        return std::nullopt;
    }
    // The start-light values the status replies showed, each change once.
    QList<int> lights() const
    {
        // Compares only with the last value kept: 0, 0, 1, 1, 2 gives 0, 1, 2, while a light that
        // comes back later is listed again.
        QList<int> seen;
        for (const CarreraPacket& packet : packets) {
            if (packet.status() && (seen.isEmpty() || seen.last() != packet.status()->light))
                seen.append(packet.status()->light);
        }
        return seen;
    }
    QList<CarreraCrossing> crossings() const
    {
        QList<CarreraCrossing> result;
        for (const CarreraPacket& packet : packets) {
            if (packet.crossing())
                result.append(*packet.crossing());
        }
        return result;
    }
};

void addForms()
{
    QTest::addColumn<ReplyForm>("form");
    QTest::newRow("$ form") << ReplyForm::Dollar;
    QTest::newRow("echo form") << ReplyForm::Echo;
}

// The copy is not bounded by the target, so the list must not be longer than TankLevels. The first
// value belongs to car 1.
TankLevels levels(std::initializer_list<std::optional<int>> values)
{
    TankLevels result;
    std::copy(values.begin(), values.end(), result.begin());
    return result;
}

} // namespace

class TestSimulatedControlUnit : public QObject {
    Q_OBJECT

private slots:
    void connectsAndReportsStatusAndFirmware_data() { addForms(); }
    void connectsAndReportsStatusAndFirmware()
    {
        QFETCH(ReplyForm, form);
        Rig rig(form);
        rig.unit.setFirmware(5331);
        rig.connect();
        QCOMPARE(rig.statuses.last(), std::pair(QString("Bahn verbunden"), true));
        QCOMPARE(rig.firmwares, QList<int> {5331});
        // Holds for both forms: longer replies end in $ in the one and must not in the other.
        for (const QByteArray& reply : std::as_const(rig.replies)) {
            if (reply.size() > 1) // the confirmations are bare letters
                QVERIFY(form == ReplyForm::Dollar ? reply.endsWith('$') : !reply.endsWith('$'));
        }
        QCOMPARE(*rig.lastCarreraStatus(),
                 (CarreraStatus {levels({100, 100, 100, 100, 100, 100, 100, 100}), 0, 0, true}));

        // Cars count from 1, so setTank(3, 7) shows in the third place: 7 of 14 steps is 50 %. The
        // pit mask 0b101 comes back as 5.
        rig.unit.setTank(3, 7);
        rig.unit.setTank(8, 0);
        rig.unit.setPitMask(0b101);
        rig.timers.advance(100ms);
        QCOMPARE(*rig.lastCarreraStatus(), (CarreraStatus {levels({100, 100, 50, 100, 100, 100, 100, 0}), 0, 5, true}));

        rig.unit.setPitLaneAdapter(false); // an empty tank now reads as unknown, the pits vanish
        rig.timers.advance(100ms);
        QCOMPARE(*rig.lastCarreraStatus(),
                 (CarreraStatus {levels({100, 100, 50, 100, 100, 100, 100, std::nullopt}), 0, std::nullopt, true}));

        // Without fuel mode the status carries no tank levels at all, not a list of unknown ones.
        rig.unit.setFuelMode(false);
        rig.timers.advance(100ms);
        QCOMPARE(*rig.lastCarreraStatus(), (CarreraStatus {std::nullopt, 0, std::nullopt, false}));
    }

    void startLightsFollowTheStartButton_data() { addForms(); }
    void startLightsFollowTheStartButton()
    {
        QFETCH(ReplyForm, form);
        Rig rig(form);
        rig.connect();
        QVERIFY(rig.link.pressStart());
        rig.timers.advance(200ms);
        QCOMPARE(rig.unit.light(), 1);
        // An answer that was not recognised would leave the command in flight, even though the
        // light had already changed.
        QCOMPARE(rig.link.inFlight(), std::nullopt); // the start button's answer was understood
        // The first press only brings light 1. The second starts the countdown, and 6 s are enough
        // for it to run through to 7.
        QVERIFY(rig.link.pressStart());
        rig.timers.advance(6s);
        QCOMPARE(rig.lights(), (QList<int> {0, 1, 2, 3, 4, 5, 6, 7}));
        const auto light = CarreraLight::raw(rig.lastCarreraStatus()->light);
        QCOMPARE(light.label(), QStringLiteral("Freigegeben"));

        // Released, a press stops the track; a car jumping the next countdown is a false start.
        QVERIFY(rig.link.pressStart());
        rig.timers.advance(200ms);
        // The press before this one brought the light back to 1; this one starts the next
        // countdown, which has reached 4 when the false start comes 2.5 s later.
        QVERIFY(rig.link.pressStart());
        rig.timers.advance(2500ms);
        rig.unit.falseStart();
        rig.timers.advance(3s);
        // The first eight entries are the 0 to 7 checked above. The 3 s after the false start show
        // that the countdown does not go on past 8.
        QCOMPARE(rig.lights().mid(8), (QList<int> {1, 2, 3, 4, 8}));
        QVERIFY(rig.link.pressStart());
        rig.timers.advance(200ms);
        QCOMPARE(rig.lights().last(), 1);
    }

    void timerResetAndFillTank_data() { addForms(); }
    void timerResetAndFillTank()
    {
        QFETCH(ReplyForm, form);
        Rig rig(form);
        rig.unit.setTimer(90000);
        rig.connect();
        QVERIFY(rig.link.resetTimer());
        rig.timers.advance(100ms);
        QCOMPARE(rig.timerResets, 1);
        // The timer stood at 90000 before the connection. Below 100 means it began again from zero
        // and has run for no more than the last step.
        QVERIFY(rig.unit.timer() < 100);

        rig.unit.setTank(2, 3);
        rig.timers.advance(100ms);
        // 3 of 14 steps is 21.4 %, which reads as 21.
        QCOMPARE(rig.lastCarreraStatus()->fuelLevel(2), 21);
        QVERIFY(rig.link.fillTank(2));
        rig.timers.advance(100ms);
        QVERIFY(rig.replies.contains("J"));
        // The link may have sent its next command by now, so the check rules out only the fill
        // command and does not demand an empty slot.
        QCOMPARE_NE(rig.link.inFlight(), CarreraCommand::fillTank(2)); // confirmed
        QCOMPARE(rig.lastCarreraStatus()->fuelLevel(2), 100);
    }

    void carsLapPastTheSensors()
    {
        Rig rig(ReplyForm::Dollar);
        rig.unit.setCheckLanes(true);
        rig.connect();
        rig.unit.setTimer(1000);
        rig.unit.addCar(1, 3000ms);
        rig.unit.addCar(2, 3600ms);
        // With three sensors a lap, car 1 passes one every 1000 ms and car 2 every 1200 ms. 9500
        // ms therefore give nine crossings for the one and seven for the other.
        rig.timers.advance(9500ms);

        const QList<CarreraCrossing> crossings = rig.crossings();
        QList<CarreraCrossing> first;
        std::copy_if(crossings.begin(), crossings.end(), std::back_inserter(first),
                     [](const CarreraCrossing& crossing) { return crossing.address == 1; });
        QCOMPARE(first.size(), 9); // three laps, three sensors each
        for (qsizetype i = 0; i < first.size(); ++i) {
            // A car starts from sensor 1, so it meets 2 and 3 first and ends the lap at 1. The
            // times start from the timer value 1000: the first crossing is at 2000, the ninth at
            // 10000.
            QCOMPARE(first[i].sensor, (QList<int> {2, 3, 1}[i % 3]));
            QCOMPARE(first[i].time, std::uint32_t(1000 + 1000 * (i + 1)));
        }
        QCOMPARE(std::count_if(crossings.begin(), crossings.end(),
                               [](const CarreraCrossing& crossing) { return crossing.address == 2; }),
                 7);
        // Three laps cost three tank steps: 12 of 14 read 86 %.
        rig.timers.advance(100ms);
        QCOMPARE(rig.lastCarreraStatus()->fuelLevel(1), 86);
        // Car 2 finished two laps, at 3600 and 7200 ms, so it stands at 13 of 14 steps: 92.9 %,
        // read as 93.
        QCOMPARE(rig.lastCarreraStatus()->fuelLevel(2), 93);
    }

    void crossingTimesJumpAndWrap()
    {
        Rig rig(ReplyForm::Echo);
        rig.connect();
        // 2^32 is 4294967296. The car crosses after 400 ms at 4294967096 and after 800 ms at
        // 4294967496, which is 200 once 2^32 is taken off.
        rig.unit.setTimer(4294966696u); // 600 ms before the wrap
        rig.unit.addCar(1, 400ms);
        rig.timers.advance(1s);
        rig.unit.queueCrossing({1, 5, 1}); // far behind: a backward jump
        rig.timers.advance(100ms);

        const QList<CarreraCrossing> crossings = rig.crossings();
        QCOMPARE(crossings.size(), 3);
        QCOMPARE(crossings[0].time, 4294967096u);
        QCOMPARE(crossings[1].time, 200u); // past 2^32
        QCOMPARE(crossings[2].time, 5u);
        // From the first to the second crossing the counter wrapped, so the clock goes on counting
        // above 2^32. From 200 to 5 is a step back and no wrap: it gives no time and is counted.
        CounterClock clock;
        QCOMPARE(clock.time(crossings[0].time), std::int64_t(4294967096));
        QCOMPARE(clock.time(crossings[1].time), std::int64_t(4294967496));
        QCOMPARE(clock.time(crossings[2].time), std::nullopt);
        QCOMPARE(clock.backwardCount(), 1);
    }

    void faults_data()
    {
        QTest::addColumn<bool>("garbage");
        QTest::newRow("silent") << false;
        QTest::newRow("garbage") << true;
    }
    void faults()
    {
        QFETCH(bool, garbage);
        Rig rig(ReplyForm::Dollar);
        rig.connect();
        // Taken after connecting, so the last check shows that neither silence nor garbage
        // produced another packet.
        const auto packets = rig.packets.size();
        if (garbage)
            rig.unit.setGarbage(true);
        else
            rig.unit.setSilent(true);
        // Brackets the link's patience: still connected after 1.9 s, given up by 2.1 s, whether
        // the unit is silent or sends garbage.
        rig.timers.advance(1900ms);
        QVERIFY(rig.statuses.last().second);
        rig.timers.advance(200ms);
        QCOMPARE(rig.lastStatus(),
                 "Bahn antwortet unerwartet. Schalte die Bahn aus und wieder ein und verbinde sie erneut.");
        QCOMPARE(rig.packets.size(), packets);
    }

    void droppedLinkAndReconnect()
    {
        Rig rig(ReplyForm::Dollar);
        rig.connect();
        rig.unit.dropLink(3s);
        rig.timers.advance(10ms);
        QCOMPARE(rig.statuses.last(), std::pair(QString("Verbindung zur Bahn verloren"), false));

        rig.link.reconnectLast(); // not advertising yet
        rig.timers.advance(100ms);
        QCOMPARE(rig.lastStatus(), "Verbindung fehlgeschlagen");

        rig.timers.advance(3s);
        // Works without a new scan, since the link still knows the unit it was last connected to.
        // By now the 3 s given to dropLink have passed.
        rig.link.reconnectLast();
        rig.timers.advance(300ms);
        QCOMPARE(rig.statuses.last(), std::pair(QString("Bahn verbunden"), true));
        QCOMPARE(rig.link.firmware(), 5337);
    }

    void developmentSwitchSelectsTheSimulatedTrack()
    {
        qunsetenv("KORVELIN_SIMULATED_TRACK");
        QVERIFY(!simulatedTrackRequested());
        qputenv("KORVELIN_SIMULATED_TRACK", "0");
        // A value of "0" counts as not requested, just like an unset variable.
        QVERIFY(!simulatedTrackRequested());
        qputenv("KORVELIN_SIMULATED_TRACK", "1");
        QVERIFY(simulatedTrackRequested());

        ManualClock clock;
        ManualTimerSource timers(clock);
        const auto central = createBleCentral(clock, timers);
        // The central has been chosen by now, so the variable can go before the checks, which
        // might return early and leave it set for the process.
        qunsetenv("KORVELIN_SIMULATED_TRACK");
        QVERIFY(qobject_cast<FakeBleCentral*>(central.get()));
        TrackLink link(*central, clock, timers);
        QList<TrackCandidate> found;
        int crossings = 0;
        link.onCandidates = [&](const QList<TrackCandidate>& candidates) { found = candidates; };
        link.onPacket = [&](const CarreraPacket& packet) { crossings += packet.crossing() ? 1 : 0; };
        static_cast<void>(link.scan());
        timers.advance(100ms);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first().name, "Control_Unit");
        static_cast<void>(link.connect(found.first().id));
        // The test adds no car itself; the crossings come from cars that already run on the
        // factory's simulated track.
        timers.advance(10s);
        QVERIFY(link.ready());
        QVERIFY(crossings >= 3 * 4); // three cars, each past a sensor more than four times
    }
};

QTEST_GUILESS_MAIN(TestSimulatedControlUnit)
#include "tst_simulated_control_unit.moc"
