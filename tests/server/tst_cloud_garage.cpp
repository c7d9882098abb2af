// The garage, catalogue and sharing operations of the service client against the real
// service on 127.0.0.1, between the devices of two accounts.

#include "services/cloud/cloud.h"
#include "services/cloud/cloud_garage.h"
#include "services/cloud/cloud_preferences.h"
#include "services/cloud/cloud_sharing.h"
#include "tests/server/cloud_device.h"
#include "tests/server/service_client.h"

#include <QtTest>

using namespace korvelin;
using namespace korvelin::testing;

namespace {

// Runs the task to its end on the device and turns a thrown CloudError into its code, so that a
// refusal can be compared in one line. The task's own result is dropped. A task that succeeds
// yields "no error", which differs from the expected codes and so fails the comparison with a
// readable text. Exceptions of another type pass through to the caller.
template <class T>
QString errorCodeOf(Device& device, QCoro::Task<T>&& task)
{
    try {
        device.await(task);
    } catch (const CloudError& error) {
        return error.code();
    }
    return QStringLiteral("no error");
}

} // namespace

// The slots share one service and one transport, so accounts and stored data pile up from slot to
// slot. Qt Test runs the slots in the order of their declaration, which a new slot has to respect:
// the last one changes the service's time for whatever follows it.
class TstCloudGarageService : public QObject {
    Q_OBJECT

private:
    // Declared before the transport and therefore destroyed after it.
    std::unique_ptr<server::LocalService> m_service;
    std::unique_ptr<NetworkHttpTransport> m_network;
    // Number of accounts created so far by this object. It keeps the e-mail addresses distinct on
    // the shared service.
    int m_accounts = 0;

    // A device signed in to a new account of its own.
    std::unique_ptr<Device> newAccount(const QString& firstName)
    {
        const QString email = QStringLiteral("konto%1@example.org").arg(++m_accounts);
        return registeredDevice(*m_network, m_service->port(), firstName, email);
    }

private slots:
    // The certificate is made trusted before the transport exists and before a device connects. If
    // this fails, Qt Test runs none of the test slots, so they may use both pointers unchecked.
    void initTestCase()
    {
        m_service = std::make_unique<server::LocalService>();
        QVERIFY(trustExtraCertificates(m_service->service().certificatePath()));
        m_network = std::make_unique<NetworkHttpTransport>();
    }

    void sharedCarIsEditedByItsRecipient()
    {
        const auto owner = newAccount(QStringLiteral("Olga"));
        const auto recipient = newAccount(QStringLiteral("Fritz"));
        const QString recipientId = recipient->cloud->session()->id;
        CloudGarage& ownGarage = owner->cloud->garage();
        CloudGarage& receivedGarage = recipient->cloud->garage();

        const Car car(QStringLiteral("Kombi Coupé"), QStringLiteral("20030123"), QStringLiteral("1:32"));
        // No owner is named, so the car is saved as the account's own. The edit of a received car
        // below passes the owner's id in the same place.
        QVERIFY(owner->await(ownGarage.saveVehicle(car, std::nullopt)));
        QCOMPARE(ownGarage.garage().size(), 1);

        CloudSharing& sharing = owner->cloud->sharing();
        // Seven days and no revoke. The share is addressed by the car's id and the recipient's
        // account id.
        owner->await(sharing.updateShare(ShareKind::garage, car.id, recipientId, 7, false));
        const QList<ShareRecipient> recipients = owner->await(sharing.shareRecipients(ShareKind::garage, car.id));
        QCOMPARE(recipients.size(), 1);
        // Share answers carry account ids in upper case, so the session's id is raised to upper
        // case before the comparison, here and for sharedBy below.
        QCOMPARE(recipients.first().id, recipientId.toUpper());
        QVERIFY(recipients.first().expires);

        // The recipient finds the car in its garage, marked as shared, and edits it.
        recipient->await(receivedGarage.loadGarage());
        // Checked before the list, so that a failed load shows its message instead of just a wrong
        // size.
        QCOMPARE(receivedGarage.garageMessage(), QString());
        QCOMPARE(receivedGarage.garage().size(), 1);
        GarageVehicle received = receivedGarage.garage().first();
        QCOMPARE(received.sharedBy, std::optional(owner->cloud->session()->id.toUpper()));
        QCOMPARE(received.ownerAlias.has_value(), true);
        received.car.designation = QStringLiteral("Kombi Coupé, neu lackiert");
        // Passing sharedBy on directs the edit to the owner's car. The owner's garage still
        // holding one car afterwards shows that no copy was created.
        QVERIFY(recipient->await(receivedGarage.saveVehicle(received.car, received.sharedBy)));

        owner->await(ownGarage.loadGarage());
        QCOMPARE(ownGarage.garage().size(), 1);
        QCOMPARE(ownGarage.garage().first().car.designation, QStringLiteral("Kombi Coupé, neu lackiert"));

        // Revoked, the car leaves the recipient's garage, and an edit no longer reaches it.
        owner->await(sharing.updateShare(ShareKind::garage, car.id, recipientId, std::nullopt, true));
        recipient->await(receivedGarage.loadGarage());
        QVERIFY(receivedGarage.garage().isEmpty());
        // The vehicle read before the revoke is used again, since the garage no longer holds it.
        // The refusal arrives as false, not as an exception.
        QVERIFY(!recipient->await(receivedGarage.saveVehicle(received.car, received.sharedBy)));
        owner->await(ownGarage.loadGarage());
        QCOMPARE(ownGarage.garage().first().car.designation, QStringLiteral("Kombi Coupé, neu lackiert"));
    }

    void catalogueAnswersLookupsAndSearches()
    {
        const auto device = newAccount(QStringLiteral("Kai"));
        CloudGarage& garage = device->cloud->garage();
        const QUrl origin = *device->cloud->session()->base;

        const QList<VehicleSuggestion> hits =
            device->await(garage.suggestVehicles(QStringLiteral("2003"), std::make_shared<CancelToken>()));
        // Without a hit the loop below would check nothing and first() would have no element to
        // return.
        QVERIFY(!hits.isEmpty());
        for (const VehicleSuggestion& hit : hits) {
            QVERIFY2(hit.article.startsWith(QStringLiteral("2003")), qPrintable(hit.article));
            QVERIFY(!hit.designation.isEmpty());
            QVERIFY(hit.image);
            // With the path removed, scheme, host and port remain. The picture has to come from
            // the same origin as the session.
            QCOMPARE(hit.image->adjusted(QUrl::RemovePath), origin.adjusted(QUrl::RemovePath));
        }
        // The exact lookup has to agree with the search about the same article.
        const Car car = device->await(garage.lookupVehicle(hits.first().article));
        QCOMPARE(car.article, hits.first().article);
        QCOMPARE(car.designation, hits.first().designation);

        // Its picture is served by the service itself.
        const server::Answer picture = m_service->client().call("GET", hits.first().image->path().mid(1));
        QCOMPARE(picture.status, 200);
        // The first four bytes of the PNG signature. The hex escape ends before the P, which is no
        // hex digit.
        QVERIFY(picture.raw.startsWith("\x89PNG"));

        // Two different refusals: a number of the right form that the catalogue does not hold, and
        // a text that is no article number at all.
        QCOMPARE(errorCodeOf(*device, garage.lookupVehicle(QStringLiteral("20099999"))),
                 QStringLiteral("catalogue_no_match"));
        QCOMPARE(errorCodeOf(*device, garage.lookupVehicle(QStringLiteral("kein Artikel"))),
                 QStringLiteral("invalid_article"));
    }

    // Runs last: it moves the service's clock on by days.
    void trackShareEndsWithItsDaysOrARevoke()
    {
        const auto owner = newAccount(QStringLiteral("Tom"));
        const auto recipient = newAccount(QStringLiteral("Tina"));
        const QString recipientId = recipient->cloud->session()->id;
        const Track ring(QStringLiteral("Kellerring"), 31.0);
        owner->store().addTrack(ring);
        // The account's tracks reach the service with its preferences.
        owner->await(owner->cloud->preferenceSync().syncTrackSharingPreferences(owner->store()));

        CloudSharing& sharing = owner->cloud->sharing();
        // Two days, counted on the service's clock. The track must have been synced before this,
        // as the share names it by id.
        owner->await(sharing.updateShare(ShareKind::tracks, ring.id, recipientId, 2, false));
        QCOMPARE(sharing.trackShares().size(), 1); // reloaded after the change
        QVERIFY(sharing.receivedTracks().isEmpty());

        CloudSharing& received = recipient->cloud->sharing();
        recipient->await(received.loadTrackSharing());
        QCOMPARE(received.receivedTracks().size(), 1);
        QCOMPARE(received.receivedTracks().first().alias.isEmpty(), false);
        const QList<Track> tracks = received.raceTracks(recipient->store());
        QCOMPARE(tracks.size(), 1);
        QCOMPARE(tracks.first().id, ring.id);

        // Three days on, the two-day share has run out.
        m_service->advance(qint64(3) * 24 * 3600);
        recipient->await(received.loadTrackSharing());
        QVERIFY(received.receivedTracks().isEmpty());

        // Without days it lasts until it is revoked.
        owner->await(sharing.updateShare(ShareKind::tracks, ring.id, recipientId, std::nullopt, false));
        recipient->await(received.loadTrackSharing());
        QCOMPARE(received.receivedTracks().size(), 1);
        owner->await(sharing.updateShare(ShareKind::tracks, ring.id, recipientId, std::nullopt, true));
        recipient->await(received.loadTrackSharing());
        QVERIFY(received.receivedTracks().isEmpty());
        // The owner's view has to be empty as well, not just the recipient's.
        QVERIFY(owner->await(sharing.shareRecipients(ShareKind::tracks, ring.id)).isEmpty());
        // The owner's message is either blank or still the one from signing in, so none of the
        // sharing calls left an error text behind.
        QVERIFY(owner->cloud->message().isEmpty() || owner->cloud->message() == QStringLiteral("Angemeldet."));
    }
};

// A core application without a GUI is enough, and it supplies the event loop that network and
// tasks need.
QTEST_GUILESS_MAIN(TstCloudGarageService)
#include "tst_cloud_garage.moc"
