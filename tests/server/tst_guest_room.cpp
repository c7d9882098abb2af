// A guest's client and guest store against the real service on 127.0.0.1: joining by
// short code, following the board, a stop the host confirms, the availability switch
// and the end of a removed seat. The host speaks to the service directly.

#include "core/wire/live_snapshot.h"
#include "services/cloud/cloud.h"
#include "services/cloud/cloud_garage.h"
#include "services/cloud/cloud_joining.h"
#include "services/guest_store/guest_store.h"
#include "tests/server/cloud_device.h"
#include "tests/server/service_client.h"

#include <QtTest>

#include <chrono>

using namespace korvelin;
using namespace korvelin::testing;
using namespace std::chrono_literals;

namespace {

// Gives an empty text for anything but a string, so the check of the guest's seat id further down
// also catches an id of the wrong type.
QString textOf(const Json& value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// Builds a board with one row, the guest's. The row's id has to be the id of the seat in the room,
// because the guest store finds its own row by it.
Json snapshotOf(const QString& raceId, RacePhase phase, const QString& guestEntry,
                const std::optional<QString>& pauseToken = {})
{
    LiveSnapshot snapshot;
    snapshot.id = raceId;
    snapshot.name = QStringLiteral("Abendlauf");
    snapshot.track = QStringLiteral("Keller");
    snapshot.phase = phase;
    snapshot.pauseToken = pauseToken;
    LiveRow row;
    row.id = guestEntry;
    row.position = 1;
    // The channel the guest takes when joining; the host drives on channel 1.
    row.channel = 2;
    row.driver = QStringLiteral("Gero");
    // An arbitrary value that the test looks for again in the guest's own row, as proof that the
    // published board arrived.
    row.fuel = 64;
    snapshot.rows = {row};
    return snapshot.toJson();
}

} // namespace

// The host is driven through plain requests and the guest through its real client classes. Time on
// the guest's side is moved by hand through its timers, so polling happens when the test says so.
class TstGuestRoom : public QObject {
    Q_OBJECT

private:
    // Declared before the transport and so destroyed after it: the network side is gone before the
    // service ends.
    std::unique_ptr<server::LocalService> m_service;
    std::unique_ptr<NetworkHttpTransport> m_network;
    int m_accounts = 0;

    // The counter keeps the email addresses apart. The device works on the shared transport, so it
    // must be gone before m_network is.
    std::unique_ptr<Device> newAccount(const QString& firstName)
    {
        const QString email = QStringLiteral("gast%1@example.org").arg(++m_accounts);
        return registeredDevice(*m_network, m_service->port(), firstName, email);
    }
    // Reads the session without a check, so the device has to be signed in, as newAccount leaves
    // it.
    static QByteArray tokenOf(Device& device) { return device.cloud->session()->token.toUtf8(); }
    // Saves the car through the device's own garage and returns its id. It throws on failure
    // because the QVERIFY macro returns without a value and does not fit a function that has a
    // result.
    static QString ownCar(Device& device, const QString& designation)
    {
        const Car car(designation, QStringLiteral("20030123"), QStringLiteral("1:32"));
        if (!device.await(device.cloud->garage().saveVehicle(car, std::nullopt)))
            throw std::logic_error("car not saved");
        return car.id;
    }
    // The host's publish of a board; its answer lists the guests' pending requests.
    Json publish(Device& host, const QString& raceId, const Json& snapshot, const QStringList& confirmed = {})
    {
        // Starts as an array so that an empty list is sent as [] and not as null.
        Json ids = Json::array();
        for (const QString& id : confirmed)
            ids.push_back(id.toStdString());
        const server::Answer answer = m_service->client().call(
            "PUT", QStringLiteral("v1/rooms/%1/live").arg(raceId),
            Json {{"snapshot", snapshot}, {"laps", Json::object()}, {"confirmed", ids}, {"controls", Json::array()}},
            tokenOf(host));
        // A refused board would make the later checks fail for reasons hard to see, so the test
        // stops here.
        if (answer.status != 200)
            throw std::logic_error("publish refused");
        return answer.body;
    }
    // Moves the guest's timers and waits until the request that follows has been answered.
    static void step(Device& guest, std::chrono::milliseconds by)
    {
        // Taken before the timers move, since moving them may send the request at once. With a
        // later mark that request would not be waited for.
        const qsizetype mark = guest.transport.sent.size();
        guest.timers.advance(by);
        static_cast<void>(guest.sentSince(mark));
    }

private slots:
    void initTestCase()
    {
        // The order matters: the service provides the path of its certificate, the certificate
        // must be trusted, and the transport is made after that.
        m_service = std::make_unique<server::LocalService>();
        QVERIFY(trustExtraCertificates(m_service->service().certificatePath()));
        m_network = std::make_unique<NetworkHttpTransport>();
    }

    void guestJoinsFollowsAndStops()
    {
        const auto host = newAccount(QStringLiteral("Hanna"));
        const auto guest = newAccount(QStringLiteral("Gero"));
        const QString raceId = newId();
        // The host holds channel 1 with a car of its own, which is why the guest is offered
        // channel 2 but not 1.
        const Json assignment {{"owner", host->cloud->session()->id.toStdString()},
                               {"car", ownCar(*host, QStringLiteral("Wagen von Hanna")).toStdString()},
                               {"channel", 1}};
        const server::Answer created = m_service->client().call("POST", QStringLiteral("v1/rooms"),
                                                                Json {{"id", raceId.toStdString()},
                                                                      {"name", "Abendlauf"},
                                                                      {"assignments", Json::array({assignment})},
                                                                      {"guests", Json::array()},
                                                                      {"mode", "laps"},
                                                                      {"target", 20},
                                                                      {"public", false}},
                                                                tokenOf(*host));
        QCOMPARE(created.status, 200);

        // The typed short code becomes the join code; the seat is taken with an own car.
        CloudJoining& joining = guest->cloud->joining();
        // The blanks around the code are deliberate, as if typed or pasted: they must not make the
        // invitation fail.
        QVERIFY(joining.acceptRoomInvite(u' ' + textOf(created.body["shortCode"]) + u' '));
        // A copy, because a successful join clears the stored code. Reading the optional without a
        // check relies on the line above, which ends the test if the code was not accepted.
        const QString code = *joining.joinCode();
        const JoinChoices choices = guest->await(joining.joinChoices(code));
        QVERIFY(choices.channels.contains(2));
        QVERIFY(!choices.channels.contains(1));
        const std::optional<MySeat> seat =
            guest->await(joining.joinRoom(code, ownCar(*guest, QStringLiteral("Wagen von Gero")), 2));
        QVERIFY(seat);
        QCOMPARE(seat->id, raceId);
        QCOMPARE(joining.joinCode(), std::nullopt);
        QCOMPARE(guest->cloud->message(), CloudJoining::seatSavedText);
        guest->await(joining.loadSeats());
        QCOMPARE(joining.mySeats().size(), 1);

        // Before the host's first board the guest waits instead of losing its seat.
        GuestStore store(guest->clock, guest->timers);
        // Stays at this point for the rest of the test, so the later waits that use it cover what
        // the guest has sent since it began to follow the room.
        const qsizetype mark = guest->transport.sent.size();
        store.join(seat->id, *guest->cloud);
        static_cast<void>(guest->sentSince(mark));
        // With no board published the room is kept and the status says that the guest waits.
        // Compare the end of the test, where the room is cleared because the seat is gone.
        QCOMPARE(store.roomCode(), raceId);
        QVERIFY(!store.live());
        QCOMPARE(store.status(), GuestStore::waitingText);

        // The board must name the guest's seat by the id the service gave it, so the host reads
        // the room and picks the seat by its owner. The comparison ignores case, as ids may be
        // spelled either way.
        const server::Answer fetched =
            m_service->client().call("GET", QStringLiteral("v1/rooms/") + raceId, tokenOf(*host));
        QString guestEntry;
        for (const Json& roomSeat : fetched.body["seats"])
            if (textOf(roomSeat["owner"]).compare(guest->cloud->session()->id, Qt::CaseInsensitive) == 0)
                guestEntry = textOf(roomSeat["id"]);
        // Without this id the published row would belong to nobody, and the store could not find
        // its own.
        QVERIFY(!guestEntry.isEmpty());
        publish(*host, raceId, snapshotOf(raceId, RacePhase::running, guestEntry));
        // Publishing alone changes nothing for the guest; the next poll fetches the board.
        step(*guest, GuestStore::pollInterval);
        QVERIFY(store.live());
        QCOMPARE(store.status(), QString());
        // The store keeps the entry in upper case, whatever the spelling in the service's answer.
        QCOMPARE(store.board()->entry, guestEntry.toUpper());
        QCOMPARE(store.ownRow()->fuel, 64);

        // The stop waits for the host, who sees it once and confirms it under its id.
        auto stop = store.sendCommand(std::nullopt);
        // Waits until the service has the request. The future is still open afterwards, because it
        // depends on the host and not on the service's answer.
        static_cast<void>(guest->sentSince(mark));
        QVERIFY(!stop.isReady());
        // The answer to the host's publish carries the guest's stop under "alarms". Its id is what
        // the host has to send back.
        const Json pending = publish(*host, raceId, snapshotOf(raceId, RacePhase::running, guestEntry));
        QCOMPARE(pending["alarms"].size(), std::size_t(1));
        const QString stopId = textOf(pending["alarms"][0]["id"]);
        // Confirms the stop and, in the same request, publishes the paused board with a new pause
        // token.
        publish(*host, raceId, snapshotOf(raceId, RacePhase::paused, guestEntry, newId()), {stopId});
        // The command asks again at its own interval, so the timers move by that step. The loop
        // ends early once the answer is in and after commandTries steps at the latest, so it
        // cannot run forever.
        for (int tries = 0; tries < GuestStore::commandTries && !stop.isReady(); ++tries)
            step(*guest, GuestStore::commandInterval);
        QVERIFY(guest->await(stop));
        QCOMPARE(store.commandText(), GuestStore::pausedText);

        // Set here and loaded again at the very end, to show that the choice outlasts the loss of
        // the seat.
        guest->await(joining.setHiddenFromHosts(true));
        QVERIFY(joining.hiddenFromHosts());

        // The host removes the seat: the next poll ends the following.
        QCOMPARE(m_service->client()
                     .call("POST", QStringLiteral("v1/rooms/%1/remove").arg(raceId),
                           Json {{"id", guestEntry.toStdString()}}, tokenOf(*host))
                     .status,
                 200);
        // The seat was removed at the service, and the guest learns of it with its next poll. The
        // store then drops the room code and gives the reason as its status.
        step(*guest, GuestStore::pollInterval);
        static_cast<void>(guest->sentSince(mark)); // the seats reloaded after it
        QCOMPARE(store.roomCode(), std::nullopt);
        QCOMPARE(store.status(), GuestStore::seatGoneText);
        QVERIFY(joining.mySeats().isEmpty());
        // Asks the service again instead of relying on the value the client already holds.
        guest->await(joining.loadAvailability());
        QVERIFY(joining.hiddenFromHosts());
    }
};

// No window system is needed; the guest's client and store work without one.
QTEST_GUILESS_MAIN(TstGuestRoom)
#include "tst_guest_room.moc"
