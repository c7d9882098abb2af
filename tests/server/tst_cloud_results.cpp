// The results loop, result links and history of the service client against the real
// service on 127.0.0.1, with race stores on fakes as two devices of one account.

#include "services/cloud/cloud.h"
#include "services/cloud/cloud_preferences.h"
#include "services/cloud/cloud_results.h"
#include "tests/server/cloud_device.h"
#include "tests/server/service_client.h"
#include "tests/support/fake_cloud_rig.h"
#include "tests/support/race_store_rig.h"

#include <QtTest>

using namespace korvelin;
using namespace korvelin::testing;

namespace {

// A race that is over, at revision 4. The number returns in the tests as "Revision 4 im Archiv
// gespeichert.", so a change here has to be made there too.
Race finishedRace(const QString& name)
{
    Race race = newRace();
    race.name = name;
    race.phase = RacePhase::finished;
    race.revision = 4;
    race.bluetoothTrace = QStringLiteral("unix-ms direction hex; dropped 0\n1767225600123 TX 3f");
    return race;
}

// Creates the account that signIn below enters again from a second device. E-mail and password
// must stay the same in both.
const AccountCredentials registration =
    AccountCredentials::registration(QStringLiteral("ein-langes-passwort"), QStringLiteral("Ada"),
                                     QStringLiteral("Lovelace"), QStringLiteral("ada@example.org"));
const AccountCredentials signIn =
    AccountCredentials::signIn(QStringLiteral("ada@example.org"), QStringLiteral("ein-langes-passwort"));

// The number is the last digit of the id as well, so two calls with the same number describe the
// same driver on different devices. It must be a single digit: 2 gives a last group of
// 000000000002, twelve characters, while 10 would make it thirteen.
Driver driver(const QString& name, int number)
{
    return Driver(QStringLiteral("0B0B0B0B-0000-4000-8000-00000000000%1").arg(number), name, number);
}

// The names in the order of the library, so a comparison checks the order along with the content.
QStringList driverNames(const RaceStore& store)
{
    QStringList names;
    for (const Driver& entry : store.library().drivers)
        names.append(entry.name);
    return names;
}

} // namespace

// The slots share one service but register accounts of their own: ada, then gast and host, then
// grace. What one slot stores therefore stays out of the lists that another one checks.
class TstCloudResultsService : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<server::LocalService> m_service;
    std::unique_ptr<NetworkHttpTransport> m_network;

private slots:
    // Trust in the service's certificate comes first, because the devices of all slots connect
    // over the transport created after it. A failure here keeps the slots from running.
    void initTestCase()
    {
        m_service = std::make_unique<server::LocalService>();
        QVERIFY(trustExtraCertificates(m_service->service().certificatePath()));
        m_network = std::make_unique<NetworkHttpTransport>();
    }

    void resultsLoopLinksAndHistory()
    {
        Device first(*m_network, m_service->port());
        // The flag goes with the kind of credentials: true for a registration, false for a sign-in
        // to an existing account.
        QVERIFY(first.signIn(registration, true));
        const Race race = finishedRace(QStringLiteral("Finale"));
        QVERIFY(first.store().importResult(race));

        // One round: the recording, then the result, then records and preferences.
        auto token = std::make_shared<CancelToken>();
        // Taken before the loop is started, since the task begins to run within the call and its
        // first request must count as part of the round.
        qsizetype mark = first.transport.sent.size();
        auto loop = first.cloud->results().maintainResults(first.store(), token);
        const QString preferences = QStringLiteral("GET /v1/me/preferences");
        // The preferences are the last request of a round, so seeing this one means that the
        // others have been sent.
        QVERIFY(QTest::qWaitFor([&] { return first.transport.sent.contains(preferences); }, 20000));
        // The order counts too: the recording goes up ahead of the result it belongs to.
        QCOMPARE(first.sentSince(mark),
                 (QStringList {"PUT /v1/recordings/" + race.id, "PUT /v1/results/" + race.id,
                               "GET /v1/me/track-records", preferences}));
        QCOMPARE(first.cloud->message(), QStringLiteral("Angemeldet."));
        // The service echoed the revisions: the next round sends nothing new.
        mark = first.transport.sent.size();
        // The device's timers are moved by hand, so the next round starts at once and not after a
        // real interval.
        first.timers.advance(CloudResults::roundInterval);
        QVERIFY(QTest::qWaitFor([&] { return first.transport.sent.size() > mark; }, 20000));
        // Neither the recording nor the result is sent again, and the track records are not read
        // again either.
        QCOMPARE(first.sentSince(mark), QStringList {preferences});
        // The loop is between two rounds and waits on its timer. Cancelled first and then woken by
        // the advance, it finds the token cancelled and returns. It works on the device's store,
        // so it has to be over before the device is destroyed.
        token->cancel();
        first.timers.advance(CloudResults::roundInterval);
        QVERIFY(loop.isReady());

        // Shared, the link is on the service's origin and the service serves it; unshared, it is gone.
        auto share = first.cloud->results().share(race);
        first.await(share);
        QCOMPARE(first.cloud->message(), CloudResults::shareCreatedText);
        // A copy, so the path can still be requested after the link has been withdrawn. Without a
        // link value() throws and the test fails here.
        const QUrl link = first.cloud->results().shareLink().value();
        QCOMPARE(link.host(), QStringLiteral("127.0.0.1"));
        // QUrl gives the port as an int, with -1 for none, hence the cast on the other side.
        QCOMPARE(link.port(), int(m_service->port()));
        const server::Answer page = m_service->client().call("GET", link.path().mid(1));
        QCOMPARE(page.status, 200);
        // The page shows the name of the race, so the link leads to this race and not just to some
        // page.
        QVERIFY(QString::fromUtf8(page.raw).contains(QStringLiteral("Finale")));
        auto unshare = first.cloud->results().unshare(race);
        first.await(unshare);
        QCOMPARE(first.cloud->message(), CloudResults::unsharedText);
        QCOMPARE(m_service->client().call("GET", link.path().mid(1)).status, 404);

        // A second device of the account imports the result; a race removed from the
        // history on the first stays out on the second.
        const Race removed = finishedRace(QStringLiteral("Verworfen"));
        // This race goes into both the local store and the service's archive. Only then would the
        // second device receive it if the removal were not carried over.
        QVERIFY(first.store().importResult(removed));
        auto save = first.cloud->results().save(removed);
        first.await(save);
        QCOMPARE(first.cloud->message(), QStringLiteral("Revision 4 im Archiv gespeichert."));
        auto remove = first.cloud->results().removeHistoryRace(first.store(), removed.id);
        first.await(remove);
        // A removal that fails would raise an alert in the store.
        QVERIFY(!first.store().alert());

        Device second(*m_network, m_service->port());
        QVERIFY(second.signIn(signIn, false));
        // The second device begins empty, so whatever is in its archive further down came from
        // refreshHistory.
        QVERIFY(second.store().library().archive.isEmpty());
        auto history = second.cloud->results().refreshHistory(second.store());
        second.await(history);
        QCOMPARE(second.cloud->message(), QStringLiteral("Angemeldet."));
        // The removal travels as an id in the list of hidden races, apart from the archive itself.
        QVERIFY(second.store().library().hiddenRaces.contains(removed.id));
        QStringList archived;
        for (const Race& entry : second.store().library().archive)
            archived.append(entry.name);
        QCOMPARE(archived, QStringList {"Finale"});
        // Compares the race as a whole and not just its name, after the way through upload,
        // service and download.
        QCOMPARE(second.store().library().archive.first(), race);
    }

    void participationInAnotherAccountsRace()
    {
        Device guest(*m_network, m_service->port());
        QVERIFY(
            guest.signIn(AccountCredentials::registration(QStringLiteral("gast-passwort-lang"), QStringLiteral("Gast"),
                                                          QStringLiteral("Fahrer"), QStringLiteral("gast@example.org")),
                         true));
        Device host(*m_network, m_service->port());
        QVERIFY(
            host.signIn(AccountCredentials::registration(QStringLiteral("host-passwort-lang"), QStringLiteral("Host"),
                                                         QStringLiteral("Bahn"), QStringLiteral("host@example.org")),
                        true));
        // The host's race with the guest's account as the driver of its second entry.
        Race race = finishedRace(QStringLiteral("Gastrennen"));
        // The driver's id is what ties the entry to the guest's account. It has to be set before
        // the save, and the race must have at least two entries.
        race.entries[1].driver.id = guest.cloud->session()->id;
        auto save = host.cloud->results().save(race);
        host.await(save);
        QCOMPARE(host.cloud->message(), QStringLiteral("Revision 4 im Archiv gespeichert."));

        auto load = guest.cloud->results().loadParticipation();
        guest.await(load);
        const QList<Participation> list = guest.cloud->results().participation();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().id, race.id);
        // The seat is named by the id of the entry, not by the id of its driver.
        QCOMPARE(list.first().seatID, std::optional(race.entries[1].id));
        QCOMPARE(list.first().name, QStringLiteral("Gastrennen"));
        // The same list filtered by the guest's store, which has nothing hidden.
        QCOMPARE(guest.cloud->results().visibleParticipation(guest.store()).size(), 1);
        // The host's own list holds no race of its own.
        auto own = host.cloud->results().loadParticipation();
        // The host saved the race but drives in none of its entries, and participation follows the
        // drivers.
        host.await(own);
        QVERIFY(host.cloud->results().participation().isEmpty());
    }

    void preferencesBetweenTwoDevices()
    {
        const auto grace =
            AccountCredentials::registration(QStringLiteral("noch-ein-langes-passwort"), QStringLiteral("Grace"),
                                             QStringLiteral("Hopper"), QStringLiteral("grace@example.org"));
        Device first(*m_network, m_service->port());
        QVERIFY(first.signIn(grace, true));
        const QString account = first.cloud->session()->id;
        // One complete sync of a device. Both devices pass the same id, as they are signed in to
        // the same account.
        const auto sync = [&account](Device& device) {
            auto task = device.cloud->preferenceSync().runPreferenceSync(device.store(), account);
            device.await(task);
        };

        // A device with drivers of its own meets a fresh account: it uploads them at version 0.
        first.store().addDriver(driver(QStringLiteral("Mara"), 1));
        sync(first);
        // The upload made version 1 on the service, and the device notes it as the state its
        // drivers are based on.
        QCOMPARE(first.store().library().preferenceBackup->version, 1);

        // A new device with nothing local takes them.
        Device second(*m_network, m_service->port());
        QVERIFY(second.signIn(
            AccountCredentials::signIn(QStringLiteral("grace@example.org"), QStringLiteral("noch-ein-langes-passwort")),
            false));
        sync(second);
        QCOMPARE(driverNames(second.store()), QStringList {"Mara"});
        second.store().addDriver(driver(QStringLiteral("Leo"), 2));
        sync(second);
        // The second device had taken version 1 and added Leo on top of it, so its upload was
        // accepted and made version 2. The first device still stands at 1.
        QCOMPARE(second.store().library().preferenceBackup->version, 2);

        // Meanwhile the first device changed its drivers otherwise: it keeps them and says so.
        first.store().addDriver(driver(QStringLiteral("Ada"), 3));
        // Cleared, so that the text checked next can only come from this sync.
        first.cloud->showMessage(QString());
        sync(first);
        QCOMPARE(first.cloud->message(), CloudPreferences::conflictText);
        QCOMPARE(driverNames(first.store()), (QStringList {"Mara", "Ada"}));
        // The noted version stays at 1 although the service is at 2. Recording 2 here would let
        // the unresolved conflict pass for a settled one.
        QCOMPARE(first.store().library().preferenceBackup->version, 1);

        // The same drivers on both sides: the first device records the service's revision.
        first.store().deleteDriver(driver(QStringLiteral("Ada"), 3).id);
        first.store().addDriver(driver(QStringLiteral("Leo"), 2));
        first.cloud->showMessage(QString());
        const qsizetype mark = first.transport.sent.size();
        sync(first);
        QCOMPARE(first.cloud->message(), QString());
        QCOMPARE(first.store().library().preferenceBackup->version, 2);
        // One read and no upload: equal content at a newer version needs only the version to be
        // noted, here from 1 to 2.
        QCOMPARE(first.sentSince(mark), QStringList {"GET /v1/me/preferences"});
    }
};

// The devices need an event loop for network and tasks, but no GUI.
QTEST_GUILESS_MAIN(TstCloudResultsService)
#include "tst_cloud_results.moc"
