/*
 * Drives the link to the track through its whole life, from scan and connection over polling and
 * commands to loss and recovery, against a fake Bluetooth central. Rig joins the link, a manual
 * clock and a scripted device and records what the link reports; a test scripts the replies, moves
 * the time and reads the records. Replies and finished Bluetooth steps reach the link when the
 * manual timers run, so a test must advance them or call runDue before it looks. Requests go out
 * on 45 ms ticks, counted from the first request, which leaves as soon as notifications are on.
 */
#include "platform/clock.h"
#include "platform/fake_ble_central.h"
#include "platform/timers.h"
#include "services/track_link/track_link.h"

#include <QtTest>

#include <functional>
#include <stdexcept>

using namespace korvelin;
using namespace korvelin::platform;
using namespace std::chrono_literals;
using std::chrono::microseconds;

Q_DECLARE_METATYPE(korvelin::platform::BleWriteMode)

namespace {

const QString deviceId = QStringLiteral("AA:BB:CC:DD:EE:01");
// A status (all tanks full, lights ready, tank function and pit-lane adapter) and a
// crossing (controller 1, time 0x12345678, finish line), as the adapter sends them.
const QByteArray statusReply = ":????????050007$";
const QByteArray crossingReply = "12143658716$";

const QString noAnswer = QStringLiteral("Keine Antwort der Control Unit. AppConnect am Anschluss PC-UNIT prüfen.");
const QString unexpected =
    QStringLiteral("Bahn antwortet unerwartet. Schalte die Bahn aus und wieder ein und verbinde sie erneut.");

// The answer to the firmware request in echo form: "0", four digits, check character.
QByteArray firmwareReply(int version)
{
    // For 5337 the character codes 48 + 53 + 51 + 51 + 55 add up to 258, 258 % 16 is 2 and 0x30 +
    // 2 is '2', so the reply is "053372". A remainder above 9 gives a character after '9': 5330
    // sums to 251, leaves 11 and ends in ';'.
    QByteArray reply = "0" + QByteArray::number(version);
    int sum = 0;
    for (const char byte : reply)
        sum += byte;
    return reply + char(0x30 + sum % 16);
}

// Answers the status request and the firmware request as a Control Unit with 5337 does.
QByteArray answerStatusAndFirmware(const QByteArray& request)
{
    // An empty result means no answer, so any other request is left to run into its 300 ms gap.
    if (request == "?")
        return statusReply;
    return request == "0" ? firmwareReply(5337) : QByteArray();
}

// The three flags are write with response, write without response and notify, in that order, as
// the write mode rows use them.
QList<BleService> carreraServices(BleCharacteristic write = {TrackLink::_write, true, true, false})
{
    return {{TrackLink::_service, {write, {TrackLink::_notify, false, false, true}}}};
}

// A peripheral whose answers each test scripts.
class ScriptedDevice final : public FakeBleDevice {
public:
    // Keeps references to both, so central and clock must outlive the device; in Rig they are
    // declared before it.
    ScriptedDevice(FakeBleCentral& central, const Clock& clock)
        : m_central(central)
        , m_clock(clock)
    { }

    // To be set before connecting, because services() hands out whatever it holds at discovery.
    QList<BleService> serviceList = carreraServices();
    std::function<QByteArray(const QByteArray&)> respond; // empty reply: none
    QList<QByteArray> requests;
    QList<microseconds> requestTimes;

    QList<BleService> services() const override { return serviceList; }
    // The time is taken on arrival, after any write latency, not when the link sent the request.
    // The scripted answer is handed to the central within this call; with latency set, it reaches
    // the link later still.
    void received(const QUuid&, const QByteArray& value) override
    {
        requests.append(value);
        requestTimes.append(m_clock.monotonic());
        if (respond)
            reply(respond(value));
    }
    void reply(const QByteArray& value)
    {
        if (!value.isEmpty())
            m_central.sendNotification(deviceId, TrackLink::_notify, value);
    }

private:
    FakeBleCentral& m_central;
    const Clock& m_clock;
};

// Collects the debug log while it lives.
class LogCapture {
public:
    LogCapture()
    {
        s_lines.clear();
        // A message handler is a plain function and cannot capture, hence the static list: two
        // captures alive at once would share it, and the second would clear it. Lines of other
        // categories are swallowed, because the previous handler is not called until the
        // destructor puts it back.
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
            if (QByteArray(context.category) == "korvelin.track")
                s_lines.append(text);
        });
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    const QStringList& lines() const { return s_lines; }

private:
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};

// The order of the first five members matters: each is built from those above it, so the link is
// destroyed before the device, central, timers and clock. The callbacks capture this, so a Rig
// must stay where it was built.
struct Rig {
    ManualClock clock;
    ManualTimerSource timers {clock};
    FakeBleCentral central {timers};
    ScriptedDevice device {central, clock};
    TrackLink link {central, clock, timers};

    QList<std::pair<QString, bool>> statuses;
    QList<QList<TrackCandidate>> published;
    QList<CarreraPacket> packets;
    QList<std::pair<QString, QByteArray>> frames;
    QList<int> firmwares;
    int timerResets = 0;

    Rig()
    {
        central.advertise({deviceId, QStringLiteral("Control_Unit"), -55, {TrackLink::_service}}, &device);
        link.onStatus = [this](const QString& text, bool linked) { statuses.append({text, linked}); };
        link.onCandidates = [this](const QList<TrackCandidate>& list) { published.append(list); };
        link.onPacket = [this](const CarreraPacket& packet) { packets.append(packet); };
        link.onFrame = [this](const QString& direction, const QByteArray& frame) { frames.append({direction, frame}); };
        link.onFirmware = [this](int version) { firmwares.append(version); };
        link.onTimerReset = [this] { ++timerResets; };
    }

    QString lastStatus() const { return statuses.isEmpty() ? QString() : statuses.last().first; }
    bool linked() const { return !statuses.isEmpty() && statuses.last().second; }

    void scan()
    {
        // The task object is dropped, but the coroutine keeps running by itself and goes on
        // whenever the timers deliver its next step.
        static_cast<void>(link.scan());
        timers.runDue();
    }
    // Scans, connects and lets every step finish; polling has begun afterwards.
    void connect()
    {
        // connect takes only an id that the scan has listed, so the scan must come first.
        scan();
        static_cast<void>(link.connect(deviceId));
        timers.runDue();
    }
    // Connected with a Control Unit that has answered one status.
    void connectReady()
    {
        // Only "?" is answered, so the link gets ready without any time passing, and its firmware
        // request "0" is queued for the 45 ms tick. Afterwards the device is silent: a test that
        // needs answers must script or send them itself.
        device.respond = [](const QByteArray& request) { return request == "?" ? statusReply : QByteArray(); };
        connect();
        QVERIFY(link.ready());
        device.respond = nullptr;
    }
    QList<QByteArray> sent() const
    {
        QList<QByteArray> result;
        for (const auto& [direction, frame] : frames) {
            // frames also holds received data as "RX". It is filled by link.onFrame, so a test
            // that replaces that callback gets an empty list here.
            if (direction == QStringLiteral("TX"))
                result.append(frame);
        }
        return result;
    }
};

} // namespace

class TestTrackLink : public QObject {
    Q_OBJECT

private slots:
    void scanListsAdaptersStrongestFirst()
    {
        Rig rig;
        // Neither the service nor the name fits, so it must not appear, though its signal is the
        // strongest.
        rig.central.advertise({"AA:00:00:00:00:02", "Anderes Gerät", -40, {}}, &rig.device);
        // The service alone is enough, and a device without a name is listed as "Carrera
        // AppConnect"; for the next one the name alone is enough.
        rig.central.advertise({"AA:00:00:00:00:03", "", -60, {TrackLink::_service}}, &rig.device);
        rig.central.advertise({"AA:00:00:00:00:04", "Control_Unit", -80, {}}, &rig.device);
        rig.scan();

        QCOMPARE(rig.statuses, (QList<std::pair<QString, bool>> {{"AppConnect wird gesucht", false}}));
        QVERIFY(rig.published.first().isEmpty());
        QCOMPARE(rig.published.last(),
                 (QList<TrackCandidate> {{deviceId, "Control_Unit", -55},
                                         {"AA:00:00:00:00:03", "Carrera AppConnect", -60},
                                         {"AA:00:00:00:00:04", "Control_Unit", -80}}));
        QCOMPARE(rig.link.candidates(), rig.published.last());

        // Seen again, stronger: replaces its candidate and moves up.
        rig.central.advertise({"AA:00:00:00:00:04", "Control_Unit", -30, {}}, &rig.device);
        rig.timers.runDue();
        QCOMPARE(rig.published.last(),
                 (QList<TrackCandidate> {{"AA:00:00:00:00:04", "Control_Unit", -30},
                                         {deviceId, "Control_Unit", -55},
                                         {"AA:00:00:00:00:03", "Carrera AppConnect", -60}}));
    }

    void scanWaitsForTheAdapter_data()
    {
        QTest::addColumn<bool>("reports");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("status");
        QTest::newRow("powered on late") << true << int(BleAdapterState::PoweredOn) << "AppConnect wird gesucht";
        QTest::newRow("switched off") << true << int(BleAdapterState::Unavailable)
                                      << "Bluetooth LE ist ausgeschaltet oder auf diesem PC nicht verfügbar";
        QTest::newRow("never known")
            << false << 0 << "Bluetooth-Suche fehlgeschlagen. Prüfe, ob Bluetooth in Windows eingeschaltet ist.";
    }
    void scanWaitsForTheAdapter()
    {
        QFETCH(bool, reports);
        QFETCH(int, state);
        QFETCH(QString, status);
        Rig rig;
        rig.central.setAdapterState(BleAdapterState::Unknown);
        static_cast<void>(rig.link.scan());
        // The link waits about 5 s for an adapter in an unknown state: after 4.9 s it has said
        // nothing, and the 200 ms below carry the clock to 5.1 s, past the limit. The rows with
        // reports set the state in between.
        rig.timers.advance(4900ms);
        QVERIFY(rig.statuses.isEmpty());
        if (reports)
            rig.central.setAdapterState(BleAdapterState(state));
        rig.timers.advance(200ms);
        QCOMPARE(rig.lastStatus(), status);
        QCOMPARE(rig.central.isScanning(), reports && state == int(BleAdapterState::PoweredOn));
    }

    void scanWithAdapterOffAndScanErrors()
    {
        Rig rig;
        rig.central.setAdapterState(BleAdapterState::Unavailable);
        rig.scan();
        QCOMPARE(rig.lastStatus(), "Bluetooth LE ist ausgeschaltet oder auf diesem PC nicht verfügbar");
        QVERIFY(!rig.central.isScanning());

        rig.central.setAdapterState(BleAdapterState::PoweredOn);
        // The adapter's own error text must end up in the log, while the status shows a fixed hint
        // for the user.
        rig.central.failNext(FakeBleCentral::Step::Scan, "Adapter belegt");
        LogCapture log;
        rig.scan();
        QCOMPARE(rig.lastStatus(), "Bluetooth-Suche fehlgeschlagen. Prüfe, ob Bluetooth in Windows eingeschaltet ist.");
        QVERIFY(!rig.central.isScanning());
        QVERIFY(log.lines().contains("Bluetooth-Suche unter Windows fehlgeschlagen: Adapter belegt"));
    }

    void scanWhileConnectedDoesNothing()
    {
        Rig rig;
        rig.connectReady();
        const auto before = rig.statuses;
        rig.scan();
        QCOMPARE(rig.statuses, before);
        QVERIFY(!rig.central.isScanning());
    }

    void connectReachesPolling()
    {
        Rig rig;
        rig.scan();
        QVERIFY(rig.central.isScanning());
        static_cast<void>(rig.link.connect(deviceId));
        // Read before the timers run: connect reports its status and stops the scan at once,
        // before the first Bluetooth step finishes.
        QCOMPARE(rig.lastStatus(), "Verbindung wird aufgebaut");
        QVERIFY(!rig.central.isScanning());
        rig.timers.runDue();
        QCOMPARE(rig.lastStatus(), "Warte auf Daten der Control Unit");
        QCOMPARE(rig.device.requests, QList<QByteArray> {"?"});
        QCOMPARE(rig.link.lastDeviceId(), deviceId);

        // An id the scan did not list, or a second attempt, does nothing.
        const auto before = rig.statuses;
        static_cast<void>(rig.link.connect("AA:00:00:00:00:99"));
        static_cast<void>(rig.link.connect(deviceId));
        QCOMPARE(rig.statuses, before);
    }

    void connectStepTimesOut_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("limitMs");
        // Each row holds back one step and gives the limit of that step. The steps before it take
        // no time, so the limit counts from the call to connect.
        QTest::newRow("connection") << int(FakeBleCentral::Step::Connect) << 15000;
        QTest::newRow("service discovery") << int(FakeBleCentral::Step::Discover) << 10000;
        QTest::newRow("notifications") << int(FakeBleCentral::Step::Notifications) << 10000;
    }
    void connectStepTimesOut()
    {
        QFETCH(int, step);
        QFETCH(int, limitMs);
        Rig rig;
        rig.central.hold(FakeBleCentral::Step(step), true);
        LogCapture log;
        rig.connect();
        rig.timers.advance(std::chrono::milliseconds(limitMs - 1));
        QCOMPARE(rig.lastStatus(), "Verbindung wird aufgebaut");
        rig.timers.advance(1ms);
        QCOMPARE(rig.lastStatus(), "Verbindung fehlgeschlagen");
        QCOMPARE(log.lines().size(), 1);
        QVERIFY(
            log.lines().first().startsWith("AppConnect-Verbindung unter Windows fehlgeschlagen: Zeitüberschreitung"));
        // Letting go of the device is a step of its own and needs this run before the connection
        // can be checked.
        rig.timers.runDue();
        QVERIFY(!rig.central.isConnected(deviceId));
        QVERIFY(rig.device.requests.isEmpty());
    }

    void connectFailsOnTheAdapter_data()
    {
        QTest::addColumn<QList<BleService>>("services");
        QTest::addColumn<QString>("connectError");
        QTest::addColumn<QString>("status");
        QTest::newRow("connection error") << carreraServices() << "Seite nicht erreichbar"
                                          << "Verbindung fehlgeschlagen";
        QTest::newRow("no service") << QList<BleService> {{QUuid::createUuid(), {}}} << ""
                                    << "Carrera-Dienst fehlt";
        QTest::newRow("no notify characteristic")
            << QList<BleService> {{TrackLink::_service, {{TrackLink::_write, true, true, false}}}} << ""
            << "Carrera-Datenkanal fehlt";
        // The characteristic is there but lacks both write flags, so its flags have to be checked,
        // not just its presence.
        QTest::newRow("not writable") << carreraServices({TrackLink::_write, false, false, true}) << ""
                                      << "Carrera-Datenkanal lässt sich nicht beschreiben";
    }
    void connectFailsOnTheAdapter()
    {
        QFETCH(QList<BleService>, services);
        QFETCH(QString, connectError);
        QFETCH(QString, status);
        Rig rig;
        rig.device.serviceList = services;
        if (!connectError.isEmpty())
            rig.central.failNext(FakeBleCentral::Step::Connect, connectError);
        rig.connect();
        QCOMPARE(rig.lastStatus(), status);
        QVERIFY(!rig.central.isConnected(deviceId));
        QVERIFY(rig.device.requests.isEmpty());
    }

    void writeModeFollowsTheCharacteristic_data()
    {
        QTest::addColumn<bool>("withResponse");
        QTest::addColumn<bool>("withoutResponse");
        QTest::addColumn<BleWriteMode>("mode");
        // Writing without response wins when both are offered; writing with response is the
        // fallback.
        QTest::newRow("both") << true << true << BleWriteMode::WithoutResponse;
        QTest::newRow("without response only") << false << true << BleWriteMode::WithoutResponse;
        QTest::newRow("with response only") << true << false << BleWriteMode::WithResponse;
    }
    void writeModeFollowsTheCharacteristic()
    {
        QFETCH(bool, withResponse);
        QFETCH(bool, withoutResponse);
        QFETCH(BleWriteMode, mode);
        Rig rig;
        rig.device.serviceList = carreraServices({TrackLink::_write, withResponse, withoutResponse, false});
        rig.connect();
        QCOMPARE(rig.device.requests, QList<QByteArray> {"?"});
        QCOMPARE(rig.central.lastWriteMode(), mode);
    }

    void clearedWhileConnectingLetsGoOfTheDevice()
    {
        Rig rig;
        // The latency keeps the connect step open, so disconnect falls into the middle of it. When
        // the central answers, the link must let go of the device again and must not overwrite
        // "Bahn getrennt".
        rig.central.setLatency(100ms);
        rig.scan();
        rig.timers.advance(100ms);
        static_cast<void>(rig.link.connect(deviceId));
        rig.link.disconnect();
        QCOMPARE(rig.lastStatus(), "Bahn getrennt");
        rig.timers.advance(500ms);
        QVERIFY(!rig.central.isConnected(deviceId));
        QCOMPARE(rig.lastStatus(), "Bahn getrennt");
        QVERIFY(rig.device.requests.isEmpty());
    }

    void pollsEvery45msWhileAnswered()
    {
        Rig rig;
        rig.device.respond = answerStatusAndFirmware;
        rig.connect();
        rig.timers.advance(450ms);
        // The first request leaves at once and ten ticks follow within 450 ms: 450 / 45 + 1 = 11.
        QCOMPARE(rig.device.requestTimes.size(), 11);
        for (qsizetype i = 1; i < rig.device.requestTimes.size(); ++i)
            QCOMPARE(rig.device.requestTimes[i] - rig.device.requestTimes[i - 1], microseconds(45ms));
        QCOMPARE(rig.statuses.last(), std::pair(QString("Bahn verbunden"), true));
        // The firmware request went out second, then status requests again.
        QCOMPARE(rig.device.requests.mid(0, 3), (QList<QByteArray> {"?", "0", "?"}));
    }

    void unansweredRequestBlocksThePollFor300ms()
    {
        Rig rig;
        rig.connect();
        const microseconds start = rig.clock.monotonic();
        rig.timers.advance(700ms);
        // Ticks come at 45, 90 and so on to 270 and 315 ms. At 270 ms the request is not yet 300
        // ms old, at 315 ms it is, so the real gap after an unanswered request is 315 ms.
        QCOMPARE(rig.device.requestTimes,
                 (QList<microseconds> {start, start + 315ms, start + 630ms})); // first 45 ms tick past 300 ms
        QCOMPARE(rig.link.inFlight(), QByteArray("?"));

        // A late reply frees the slot at the next tick.
        rig.device.reply(statusReply);
        rig.timers.advance(45ms);
        // The clock stood at 700 ms when the reply came, and the next tick is 16 * 45 = 720 ms.
        // Without the reply the slot would have stayed taken until 630 + 315 = 945 ms.
        QCOMPARE(rig.device.requestTimes.last(), start + 720ms);
    }

    void oneWriteAtATime()
    {
        Rig rig;
        rig.central.setLatency(100ms);
        rig.device.respond = [](const QByteArray&) { return statusReply; };
        rig.scan();
        rig.timers.advance(100ms);
        static_cast<void>(rig.link.connect(deviceId));
        rig.timers.advance(300ms); // connect, discovery and notifications take 100 ms each
        const microseconds start = rig.clock.monotonic();
        rig.timers.advance(1s);
        // Each write completes after 100 ms and its reply comes 100 ms later: the next
        // write waits for both, at the 45 ms tick after.
        const QList<QByteArray> sent = rig.sent();
        QVERIFY(sent.size() >= 4);
        QCOMPARE(rig.device.requestTimes.first(), start + 100ms);
        // Counted from the first write: it arrives at 100 ms, its reply is back at 200 ms, the
        // next tick is at 225 ms and that request arrives at 325 ms, which is 225 ms after the
        // first arrival.
        QCOMPARE(rig.device.requestTimes[1] - rig.device.requestTimes[0], microseconds(225ms));
    }

    void silenceBeforeReady_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("status");
        // Which text appears depends on whether anything came back at all, even if it could not be
        // read.
        QTest::newRow("no reply at all") << QByteArray() << noAnswer;
        QTest::newRow("only unreadable replies") << QByteArray("?garbage") << unexpected;
    }
    void silenceBeforeReady()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, status);
        Rig rig;
        rig.device.respond = [reply](const QByteArray&) { return reply; };
        rig.connect();
        // 4995 is 111 * 45; tick 112 at 5040 ms is the first one past the limit. The limit is
        // noticed on a tick, so the link can end up to 45 ms after it.
        rig.timers.advance(4995ms); // the last tick not past 5 s
        QCOMPARE(rig.lastStatus(), "Warte auf Daten der Control Unit");
        rig.timers.advance(45ms);
        QCOMPARE(rig.lastStatus(), status);
        QCOMPARE(rig.link.inFlight(), std::nullopt);
        rig.timers.runDue();
        QVERIFY(!rig.central.isConnected(deviceId));
    }

    void silenceOnceReady_data()
    {
        QTest::addColumn<int>("silentMs");
        QTest::addColumn<bool>("fails");
        // The rows lie on both sides of the roughly 2 s of silence allowed once the link is ready,
        // much less than the 5 s allowed before.
        QTest::newRow("1.9 s") << 1900 << false;
        QTest::newRow("2.1 s") << 2100 << true;
    }
    void silenceOnceReady()
    {
        QFETCH(int, silentMs);
        QFETCH(bool, fails);
        Rig rig;
        rig.connectReady();
        rig.timers.advance(std::chrono::milliseconds(silentMs));
        // Once ready, silence is reported as an unexpected answer, not as a missing one, although
        // nothing came back here either.
        QCOMPARE(rig.lastStatus(), fails ? unexpected : QString("Bahn verbunden"));
        QCOMPARE(rig.link.ready(), !fails);
    }

    void stuckWriteStillEndsTheLink()
    {
        Rig rig;
        rig.connectReady();
        // The held write does not complete. "0" is sent at 45 ms and blocks the requests behind
        // it, yet the silence limit must keep running, or a hanging write would keep the link up
        // forever.
        rig.central.hold(FakeBleCentral::Step::Write, true);
        rig.timers.advance(1900ms);
        QCOMPARE(rig.lastStatus(), "Bahn verbunden");
        QCOMPARE(rig.sent(), (QList<QByteArray> {"?", "0"})); // nothing more while "0" hangs
        rig.timers.advance(200ms);
        QCOMPARE(rig.lastStatus(), unexpected);
    }

    void writeErrorEndsTheLink()
    {
        Rig rig;
        rig.connectReady();
        // Hits the next write, which is the queued firmware request at the 45 ms tick.
        rig.central.failNext(FakeBleCentral::Step::Write, "GATT-Fehler");
        LogCapture log;
        rig.timers.advance(45ms);
        QCOMPARE(rig.lastStatus(), "Bluetooth konnte die Anfrage an AppConnect nicht senden");
        QVERIFY(log.lines().contains("Carrera-Schreibfehler: GATT-Fehler"));
    }

    void readyHandshakeAndFirmware_data()
    {
        QTest::addColumn<QByteArray>("answer");
        // Both rows carry version 5337, with the same character after it; only the framing
        // differs.
        QTest::newRow("echo form") << QByteArray("053372");
        QTest::newRow("$ form") << QByteArray("53372$");
    }
    void readyHandshakeAndFirmware()
    {
        QFETCH(QByteArray, answer);
        Rig rig;
        LogCapture log;
        rig.connect();
        rig.device.reply(statusReply);
        rig.timers.runDue();
        QCOMPARE(rig.statuses.last(), std::pair(QString("Bahn verbunden"), true));
        QCOMPARE(rig.packets.size(), 1);
        QVERIFY(rig.packets.first().status());
        // The first readable status makes the link ready and also queues the firmware request for
        // the next tick.
        QCOMPARE(rig.link.queued(), QByteArray("0"));
        QVERIFY(log.lines().contains("Carrera-Verbindung bereit: Antwort der Control Unit erkannt"));

        rig.timers.advance(45ms);
        QCOMPARE(rig.sent().last(), QByteArray("0"));
        QVERIFY(!rig.link.pressStart()); // no firmware yet
        rig.device.reply(answer);
        rig.timers.runDue();
        QCOMPARE(rig.firmwares, QList<int> {5337});
        QCOMPARE(rig.link.firmware(), 5337);
        QCOMPARE(rig.link.inFlight(), std::nullopt);
        // Still the one status: a firmware answer goes to onFirmware, and to onFrame as raw bytes,
        // but not to onPacket.
        QCOMPARE(rig.packets.size(), 1);
        QCOMPARE(rig.frames.last(), std::pair(QString("RX"), answer));
    }

    void slowFirstFirmwareAnswerIsAskedAgain()
    {
        Rig rig;
        int firmwareAsked = 0;
        rig.device.respond = [&](const QByteArray& request) {
            if (request != "0")
                return request == "?" ? statusReply : QByteArray();
            // The first answer comes too late to count; the second in time.
            return ++firmwareAsked == 1 ? QByteArray() : firmwareReply(5337);
        };
        rig.connect();
        rig.timers.advance(45ms); // the first firmware request
        // The first "0" went out at 45 ms and gave up its slot at 45 + 315 = 360 ms. The clock now
        // reaches 445 ms, so the answer below comes 400 ms after its request and no longer counts.
        rig.timers.advance(400ms);
        rig.device.reply(firmwareReply(5337)); // late: a status request is in flight by now
        rig.timers.advance(200ms);
        QCOMPARE(firmwareAsked, 2);
        QCOMPARE(rig.firmwares, QList<int> {5337});
        QCOMPARE(rig.link.firmware(), 5337);
        const QList<QByteArray> sent = rig.sent();
        const qsizetype second = sent.lastIndexOf("0");
        QVERIFY(second > 0 && sent.at(second - 1) == "?"); // spaced by a status request

        // Once known, the firmware is not asked for again.
        rig.timers.advance(2s);
        QCOMPARE(firmwareAsked, 2);
    }

    void firmwareIsAskedAFewTimesOnly()
    {
        Rig rig;
        rig.device.respond = [](const QByteArray& request) { return request == "?" ? statusReply : QByteArray(); };
        rig.connect();
        // The answered status requests keep the link up all this time. It then stays connected
        // without a version, a state in which pressStart is refused.
        rig.timers.advance(10s);
        QCOMPARE(rig.sent().count("0"), TrackLink::firmwareRequestLimit);
        QVERIFY(rig.linked());
        QCOMPARE(rig.link.firmware(), std::nullopt);
    }

    void endingTheLinkInsideTheFrameCallbackStopsThatFrame()
    {
        Rig rig;
        rig.device.respond = answerStatusAndFirmware;
        // Replaces the recording callback, so rig.frames stays empty. The callback runs before the
        // frame is acted on: after it returns, the link must notice that it has ended, or it would
        // report itself connected and pass on a packet.
        rig.link.onFrame = [&](const QString& direction, const QByteArray&) {
            if (direction == QStringLiteral("RX"))
                rig.link.disconnect();
        };
        rig.connect();
        QCOMPARE(rig.statuses.last(), std::pair(QString("Bahn getrennt"), false));
        for (const auto& status : rig.statuses)
            QVERIFY(!status.second); // never reported connected
        QVERIFY(rig.packets.isEmpty());
        QVERIFY(!rig.link.ready());

        // The next connection is a connection like any other.
        rig.link.onFrame = nullptr;
        // No new scan is needed, since disconnect keeps the candidates.
        static_cast<void>(rig.link.connect(deviceId));
        rig.timers.runDue();
        QCOMPARE(rig.statuses.last(), std::pair(QString("Bahn verbunden"), true));
        QVERIFY(rig.link.ready());
    }

    void pressStartNeedsFirmware_data()
    {
        QTest::addColumn<QByteArray>("firmware");
        QTest::addColumn<bool>("queued");
        // The two rows sit on the boundary: 5329 is read as a version but does not allow the start
        // button, 5330 does.
        QTest::newRow("5329") << firmwareReply(5329) << false;
        QTest::newRow("5330") << firmwareReply(5330) << true;
    }
    void pressStartNeedsFirmware()
    {
        QFETCH(QByteArray, firmware);
        QFETCH(bool, queued);
        Rig rig;
        rig.connectReady();
        // Sends the queued "0", so that the reply below has a request to answer.
        rig.timers.advance(45ms);
        rig.device.reply(firmware);
        rig.timers.runDue();
        QVERIFY(rig.link.firmware());
        QCOMPARE(rig.link.pressStart(), queued);
    }

    void commandSlot()
    {
        Rig rig;
        QVERIFY(!rig.link.fillTank(3)); // not ready
        QVERIFY(!rig.link.resetTimer());
        rig.connectReady();
        // The firmware request waits in the same slot as the commands, so it has to be sent and
        // answered first; the version also unlocks pressStart.
        rig.timers.advance(45ms);
        rig.device.reply(firmwareReply(5337));
        rig.timers.runDue();

        QVERIFY(rig.link.pressStart());
        // One command waits at a time: a further one is refused, neither lined up behind the first
        // nor put in its place.
        QVERIFY(!rig.link.pressStart());
        QVERIFY(!rig.link.fillTank(3));
        QVERIFY(!rig.link.resetTimer());
        // Works while the start is still waiting for its tick, and frees the slot for the next
        // command.
        rig.link.cancelQueuedStart();
        QCOMPARE(rig.link.queued(), std::nullopt);
        QVERIFY(rig.link.fillTank(3));
        rig.timers.advance(45ms);
        QCOMPARE(rig.sent().last(), QByteArray("J24?21"));
        QVERIFY(!rig.link.resetTimer()); // "J24?21" still in flight
        // The answer frees the slot; without it the command would hold it until the 300 ms gap is
        // over.
        rig.device.reply("J");
        rig.timers.runDue();
        QCOMPARE(rig.link.inFlight(), std::nullopt);

        QVERIFY(rig.link.resetTimer());
        rig.timers.advance(45ms);
        QCOMPARE(rig.sent().last(), QByteArray("=10>"));
        rig.device.reply("=");
        rig.timers.runDue();
        QCOMPARE(rig.timerResets, 1);

        // A channel outside 1..6 is refused loudly once the slot would take it.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, rig.link.fillTank(7));
        QCOMPARE(rig.link.queued(), std::nullopt);
    }

    void startButtonReplies()
    {
        Rig rig;
        rig.connectReady();
        rig.timers.advance(45ms);
        rig.device.reply(firmwareReply(5337));
        rig.timers.runDue();
        QVERIFY(rig.link.pressStart());
        // "0" took the first tick after the link got ready, and "T26" takes the second, at 90 ms.
        rig.timers.advance(45ms);
        QCOMPARE(rig.link.inFlight(), QByteArray("T26"));
        QVERIFY(!rig.link.pressStart());
        QVERIFY(!rig.link.fillTank(1));

        // A crossing meanwhile is passed on; "T26" stays in flight until the 300 ms gap.
        const auto packets = rig.packets.size();
        rig.device.reply(crossingReply);
        rig.timers.advance(45ms);
        QCOMPARE(rig.packets.size(), packets + 1);
        QCOMPARE(*rig.packets.last().crossing(), (CarreraCrossing {1, 0x12345678, 1}));
        QCOMPARE(rig.link.inFlight(), QByteArray("T26"));
        QCOMPARE(rig.sent().last(), QByteArray("T26"));
        // Together with the 45 ms above this makes 315 ms, the tick at which the unanswered "T26"
        // gives way to the next status request.
        rig.timers.advance(270ms);
        QCOMPARE(rig.sent().last(), QByteArray("?"));

        // The Control Unit's answer to the start button is consumed without decoding.
        QVERIFY(rig.link.pressStart());
        rig.device.respond = [](const QByteArray& request) {
            return request == "T26" ? QByteArray("T") : QByteArray();
        };
        // The silent "?" holds its slot for 315 ms, then "T26" goes out and is answered, and one
        // tick later the next "?" follows: 315 + 45 = 360.
        rig.timers.advance(360ms); // after the unanswered "?"
        // Answered: the next request follows at the next tick, not after 300 ms.
        QCOMPARE(rig.device.requests.mid(rig.device.requests.size() - 2), (QList<QByteArray> {"T26", "?"}));
        const auto times = rig.device.requestTimes.mid(rig.device.requestTimes.size() - 2);
        QCOMPARE(times[1] - times[0], microseconds(45ms));
        QCOMPARE(rig.packets.size(), packets + 1);
    }

    void unreadableRepliesAreLoggedFirstFiveOnly()
    {
        Rig rig;
        LogCapture log;
        rig.device.respond = [](const QByteArray&) { return QByteArray("?x\x01"); };
        rig.connect();
        // Even at one request per 315 ms, 2.1 s bring seven replies, at 0, 315 and so on to 1890
        // ms, so there are more than the five that may be logged.
        rig.timers.advance(2100ms);
        QCOMPARE(log.lines().count("Unbekanntes Carrera-Paket (3 Bytes): 3f 78 01"), 5);
        QVERIFY(rig.packets.isEmpty());
    }

    void lostConnection()
    {
        Rig rig;
        rig.connectReady();
        rig.central.dropConnection(deviceId);
        // The loss is reported at once; no timer has to run first.
        QCOMPARE(rig.statuses.last(), std::pair(QString("Verbindung zur Bahn verloren"), false));
        QVERIFY(!rig.link.ready());
        // The version belongs to the connection and is dropped with it, while the device id and
        // the scan results stay, because reconnectLast needs both.
        QCOMPARE(rig.link.firmware(), std::nullopt);
        QCOMPARE(rig.link.lastDeviceId(), deviceId);
        QCOMPARE(rig.link.candidates().size(), 1); // the scan results survive
        const auto requests = rig.device.requests.size();
        rig.timers.advance(1s);
        QCOMPARE(rig.device.requests.size(), requests);
    }

    void reconnectLast()
    {
        Rig rig;
        rig.link.reconnectLast(); // never connected: nothing
        QVERIFY(rig.statuses.isEmpty());

        rig.connectReady();
        rig.central.hold(FakeBleCentral::Step::Connect, true);
        rig.central.dropConnection(deviceId);
        rig.link.reconnectLast();
        QCOMPARE(rig.lastStatus(), "Verbindung wird aufgebaut");
        const auto count = rig.statuses.size();
        // 4.9 s into the attempt a second call is ignored. At 5 s the next call gives the attempt
        // up and begins anew, without waiting for the 15 s connection limit.
        rig.timers.advance(4900ms);
        rig.link.reconnectLast(); // the attempt is still within its 5 s
        QCOMPARE(rig.statuses.size(), count);

        rig.timers.advance(100ms);
        rig.link.reconnectLast();
        QCOMPARE(rig.statuses.mid(count),
                 (QList<std::pair<QString, bool>> {{"Bahn wird erneut gesucht", false},
                                                   {"Verbindung wird aufgebaut", false}}));

        // The new attempt gets through once the adapter answers again.
        rig.central.hold(FakeBleCentral::Step::Connect, false);
        // Ends the attempt begun just above; it is younger than 5 s, so reconnectLast would
        // otherwise ignore the call.
        rig.link.disconnect();
        rig.device.respond = [](const QByteArray&) { return statusReply; };
        rig.link.reconnectLast();
        rig.timers.runDue();
        QCOMPARE(rig.statuses.last(), std::pair(QString("Bahn verbunden"), true));
    }

    void reconnectNeedsTheLastScanToHaveSeenTheAdapter()
    {
        Rig rig;
        rig.connectReady();
        rig.link.disconnect();
        rig.central.stopAdvertising(deviceId);
        // The new scan replaces the candidate list. The id was used before, but without a
        // candidate reconnectLast has nothing to connect to and reports nothing.
        rig.scan(); // the new scan does not see it
        const auto count = rig.statuses.size();
        rig.link.reconnectLast();
        QCOMPARE(rig.statuses.size(), count);
    }

    void cancelRecovery()
    {
        Rig rig;
        rig.connectReady();
        rig.central.hold(FakeBleCentral::Step::Connect, true);
        rig.central.dropConnection(deviceId);
        rig.link.reconnectLast();
        rig.link.cancelRecovery();
        QCOMPARE(rig.lastStatus(), "Bahn getrennt");
        // 20 s run past the 15 s connection limit: the abandoned attempt must end without a status
        // of its own.
        rig.timers.advance(20s);
        QCOMPARE(rig.lastStatus(), "Bahn getrennt");

        // Once ready, cancelling recovery leaves the link alone.
        rig.central.hold(FakeBleCentral::Step::Connect, false);
        rig.device.respond = [](const QByteArray&) { return statusReply; };
        rig.link.reconnectLast();
        rig.timers.runDue();
        rig.link.cancelRecovery();
        QVERIFY(rig.linked());
    }

    void disconnectEndsTheLink()
    {
        Rig rig;
        rig.connectReady();
        rig.link.disconnect();
        QCOMPARE(rig.statuses.last(), std::pair(QString("Bahn getrennt"), false));
        // The status changes at once, but the device is let go in a step that needs the timers.
        rig.timers.runDue();
        QVERIFY(!rig.central.isConnected(deviceId));

        // A refused disconnect is only logged.
        rig.link.reconnectLast();
        rig.timers.runDue();
        rig.central.failNext(FakeBleCentral::Step::Disconnect, "belegt");
        LogCapture log;
        rig.link.disconnect();
        rig.timers.runDue();
        QCOMPARE(rig.lastStatus(), "Bahn getrennt");
        // The whole list is compared, so the refusal must be the only line logged.
        QCOMPARE(log.lines(), QStringList {"Windows-Bluetooth-Verbindung konnte nicht getrennt werden: belegt"});
    }

    void linkGoneBeforeTheCentralAnswers()
    {
        ManualClock clock;
        ManualTimerSource timers(clock);
        FakeBleCentral central(timers);
        ScriptedDevice device(central, clock);
        central.advertise({deviceId, "Control_Unit", -50, {}}, &device);
        central.setLatency(10ms);
        {
            // The inner block destroys the link while its connect task still waits for the
            // central. Central and timers live on outside and resume that task, which must not
            // touch the link any more.
            TrackLink link(central, clock, timers);
            static_cast<void>(link.scan());
            timers.advance(10ms);
            static_cast<void>(link.connect(deviceId));
        }
        timers.advance(20s); // the attempt resumes, finds the link gone and ends
        QVERIFY(device.requests.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestTrackLink)
#include "tst_track_link.moc"
