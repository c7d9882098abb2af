// Track shares, the tracks a race can run on, and sharing items with other accounts,
// on the in-process transport.

#include "services/cloud/cloud.h"
#include "services/cloud/cloud_sharing.h"
#include "tests/support/fake_cloud_rig.h"
#include "tests/support/race_store_rig.h"

#include <QSignalSpy>
#include <QtTest>

using namespace korvelin;
using namespace korvelin::testing;

namespace {

// The signed-in account, held in lower case as the service may send it.
const QString self = QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
// Capitals are the form in which ids come back once read, so recipients() can send the lower-case
// text and compare the result directly with this constant.
const QString other = QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
const QString third = QStringLiteral("16FD2706-8BAF-433B-82EB-8C7FADA847DA");
const QString itemId = QStringLiteral("6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B");
const QString defaultText = QStringLiteral("Der Archivserver konnte die Anfrage nicht abschließen.");

// Carries only track, owner and alias, the members an entry can't be read without; the best lap is
// optional and left out. The owner goes in as written, so each caller picks its case.
Json shareJson(const Track& track, const QString& owner)
{
    return Json {{"track", track.toJson()}, {"owner", owner.toStdString()}, {"alias", "Ben"}};
}

// Keeps the order of the list, so comparing the result checks order and count as well as the
// names.
QStringList names(const QList<Track>& tracks)
{
    QStringList result;
    for (const Track& track : tracks)
        result.append(track.name);
    return result;
}

QStringList sharedNames(const QList<TrackSharing>& shares)
{
    QStringList result;
    for (const TrackSharing& share : shares)
        result.append(share.track.name);
    return result;
}

// Starts with a session already in place, which loading the shares needs. A test that wants the
// signed-out case uses a plain CloudRig instead.
struct SharingRig : CloudRig {
    SharingRig() { signIn(QStringLiteral("token-1"), self); }
    CloudSharing& sharing() { return cloud->sharing(); }
    void loadShares(const Json& list)
    {
        // The answer has to be in place before the load starts. A later call for the same path
        // replaces the earlier answer, which is how tests change the list midway.
        transport.answerJson("GET", "/v1/me/shares/tracks", list);
        finished(sharing().loadTrackSharing());
    }
};

} // namespace

class TstCloudSharing : public QObject {
    Q_OBJECT

private slots:
    void loadTrackShares()
    {
        CloudRig signedOut;
        // The load ends without an error even though nothing is sent, so finished() doesn't throw.
        // updateShare() differs: without a session it throws.
        finished(signedOut.cloud->sharing().loadTrackSharing()); // only with a session
        QVERIFY(signedOut.transport.calls().isEmpty());

        SharingRig rig;
        // Attached before the first load, so the count covers the whole test: one signal for the
        // load that succeeds and none for those that fail.
        QSignalSpy changed(&rig.sharing(), &CloudSharing::changed);
        const Track ring(QStringLiteral("Boxenring"), 18.6);
        rig.loadShares(Json::array({shareJson(ring, other)}));
        QCOMPARE(sharedNames(rig.sharing().trackShares()), QStringList {"Boxenring"});
        QCOMPARE(changed.size(), 1);

        // A failure keeps the list and shows its text as the message.
        rig.transport.answer("GET", "/v1/me/shares/tracks", 500, "");
        // The failed load doesn't throw either. Its error ends in the cloud's message, and the
        // task finishes normally.
        finished(rig.sharing().loadTrackSharing());
        QCOMPARE(rig.cloud->message(), defaultText);
        // An answer can arrive well and still fail: TrackSharing::fromJson refuses an entry
        // without an alias, so the list from the first load stays.
        rig.loadShares(Json::array({{{"track", ring.toJson()}, {"owner", other.toStdString()}}})); // no alias
        QCOMPARE(rig.cloud->message(), defaultText);
        // Clearing the message first means the text checked next can only come from the offline
        // load.
        rig.cloud->showMessage(QString());
        rig.transport.answerOffline("GET", "/v1/me/shares/tracks");
        finished(rig.sharing().loadTrackSharing());
        QCOMPARE(rig.cloud->message(), QStringLiteral("Es konnte keine Verbindung zum Server hergestellt werden."));
        QCOMPARE(sharedNames(rig.sharing().trackShares()), QStringList {"Boxenring"});
        // Still the one signal from the first load, after three loads that failed in different
        // ways: error status, unreadable entry and no connection.
        QCOMPARE(changed.size(), 1);

        // A cancelled load drops its answer quietly, a failure as well.
        rig.cloud->showMessage(QString());
        // With no answer prepared the request stays open, which leaves time to cancel it before
        // the test finishes it by hand through last().
        rig.transport.clearAnswers();
        // Each status would leave a trace if it were taken: 200 with "[]" would empty the list,
        // and 500 would set the message. Neither may happen after the cancel.
        for (const int status : {200, 500}) {
            auto token = std::make_shared<CancelToken>();
            auto load = rig.sharing().loadTrackSharing(token);
            // The cancel must come before finish(), since the case under test is an answer that
            // arrives for a load nobody waits for any more.
            token->cancel();
            rig.transport.last()->finish(status, "[]");
            finished(load);
            QCOMPARE(sharedNames(rig.sharing().trackShares()), QStringList {"Boxenring"});
            QCOMPARE(rig.cloud->message(), QString());
        }

        // The shares belong to the session, so logging out empties the list; the request that ends
        // the session needs its own answer first.
        rig.transport.answerJson("DELETE", "/v1/session", Json::object());
        finished(rig.cloud->logOut(false));
        QVERIFY(rig.sharing().trackShares().isEmpty());
    }

    void receivedHidesOwnShares()
    {
        SharingRig rig;
        // The session holds the account in lower case while this owner is sent in capitals, so the
        // own share is recognised only if the comparison ignores case.
        const Json list = Json::array({shareJson(Track(QStringLiteral("Eigene"), 10), self.toUpper()),
                                       shareJson(Track(QStringLiteral("Von Ben"), 12), other),
                                       shareJson(Track(QStringLiteral("Von Cleo"), 14), third.toLower())});
        rig.loadShares(list);
        QCOMPARE(sharedNames(rig.sharing().trackShares()), (QStringList {"Eigene", "Von Ben", "Von Cleo"}));
        // Hiding own shares is a filter on reading: trackShares() still holds all three entries,
        // and receivedTracks() leaves out "Eigene".
        QCOMPARE(sharedNames(rig.sharing().receivedTracks()), (QStringList {"Von Ben", "Von Cleo"}));

        // Signed out, every entry counts as received (the list itself is empty then).
        CloudRig signedOut;
        QVERIFY(signedOut.cloud->sharing().receivedTracks().isEmpty());
    }

    void raceTracksKeepOwnFirst()
    {
        RaceStoreRig store;
        store.store->selectAccount(testAccount);
        // The id is given in lower case, and the copy shared back below uses capitals, so the two
        // match as one track only when case is ignored.
        const Track own(QStringLiteral("Eigener Ring"), 18.6, newId().toLower());
        const Track second(QStringLiteral("Zweite"), 9);
        store.store->addTrack(own);
        store.store->addTrack(second);

        SharingRig rig;
        const Track copyOfOwn(QStringLiteral("Kopie des eigenen"), 18.6, own.id.toUpper());
        const Track received(QStringLiteral("Bens Oval"), 7);
        const Track ownShare(QStringLiteral("Selbst geteilt"), 5);
        // Of the four entries only "Bens Oval" should reach the race list. The first has the id of
        // a track in the store, the third belongs to the signed-in account, and the fourth repeats
        // the id of "Bens Oval" in lower case, so the earlier entry wins.
        rig.loadShares(Json::array({
            shareJson(copyOfOwn, other),
            shareJson(received, other),
            shareJson(ownShare, self),
            shareJson(Track(QStringLiteral("Bens Oval, noch einmal"), 7, received.id.toLower()), third),
        }));

        // Tracks of the store come first in their own order, followed by what others shared. The
        // two lists are merged by id, not by name.
        const QList<Track> tracks = rig.sharing().raceTracks(*store.store);
        QCOMPARE(names(tracks), (QStringList {"Eigener Ring", "Zweite", "Bens Oval"}));
        QCOMPARE(tracks[0].id, own.id);

        // A later change of the shares does not reach a list already taken.
        rig.loadShares(Json::array());
        QCOMPARE(tracks.size(), 3);
        // The merge is done afresh on each call, so with the shares gone only the store's two
        // tracks remain.
        QCOMPARE(names(rig.sharing().raceTracks(*store.store)), (QStringList {"Eigener Ring", "Zweite"}));
    }

    void recipients()
    {
        SharingRig rig;
        rig.transport.answerJson(
            "GET", "/v1/me/shares/garage/" + itemId,
            Json::array(
                {{{"id", other.toLower().toStdString()}, {"alias", "Ben"}},
                 {{"id", third.toStdString()}, {"alias", "Cleo"}, {"username", "cleo"}, {"expires", 1700000000}}}));
        // Recipients keep the order of the answer. The first has neither username nor expiry,
        // which must give empty optionals and not an error.
        const auto list = finished(rig.sharing().shareRecipients(ShareKind::garage, itemId));
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0].id, other);
        QVERIFY(!list[0].expires);
        QCOMPARE(list[1].username, std::optional(QStringLiteral("cleo")));
        QVERIFY(list[1].expires);

        rig.transport.answer("GET", "/v1/me/shares/tracks/" + itemId, 404, R"({"error":"not_found"})");
        // A refused query throws to the caller and leaves the message empty, the reverse of
        // loadTrackSharing(), so whoever asks for recipients has to handle the error.
        auto refused = rig.sharing().shareRecipients(ShareKind::tracks, itemId);
        QVERIFY_THROWS_EXCEPTION(CloudError, finished(refused));
        QCOMPARE(rig.cloud->message(), QString());
    }

    // Each row pairs a change with the request it must produce. Only track rows reload, because
    // the list kept by CloudSharing holds track shares and no cars.
    void updateShare_data()
    {
        QTest::addColumn<bool>("track");  // else a car
        QTest::addColumn<qint64>("days"); // -1: none
        QTest::addColumn<bool>("revoke");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("body"); // empty: none
        QTest::addColumn<bool>("reloads");
        QTest::newRow("car for 30 days") << false << qint64(30) << false << QByteArray("PUT")
                                         << QByteArray(R"({"days":30})") << false;
        // No expiry is sent as an explicit null, so the body still has its "days" member.
        QTest::newRow("car without expiry")
            << false << qint64(-1) << false << QByteArray("PUT") << QByteArray(R"({"days":null})") << false;
        QTest::newRow("car revoked") << false << qint64(-1) << true << QByteArray("DELETE") << QByteArray() << false;
        QTest::newRow("track without expiry")
            << true << qint64(-1) << false << QByteArray("PUT") << QByteArray(R"({"days":null})") << true;
        QTest::newRow("track for 3650 days")
            << true << qint64(3650) << false << QByteArray("PUT") << QByteArray(R"({"days":3650})") << true;
        // Revoking wins over the five days given: the request is a DELETE and carries no body.
        QTest::newRow("track revoked, days ignored")
            << true << qint64(5) << true << QByteArray("DELETE") << QByteArray() << true;
    }
    void updateShare()
    {
        QFETCH(bool, track);
        const ShareKind kind = track ? ShareKind::tracks : ShareKind::garage;
        QFETCH(qint64, days);
        QFETCH(bool, revoke);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, body);
        QFETCH(bool, reloads);
        SharingRig rig;
        const QString path = "/v1/me/shares/" + CloudSharing::nameOf(kind) + '/' + itemId + '/' + other;
        rig.transport.answerJson(method, path, Json::object());
        // Prepared for every row, also for cars, so that a reload which shouldn't happen gets a
        // usable answer and shows up in both counts below.
        rig.transport.answerJson("GET", "/v1/me/shares/tracks",
                                 Json::array({shareJson(Track(QStringLiteral("Boxenring"), 18.6), other)}));

        // A row's -1 turns into an empty optional, while 30 is passed on as 30 days.
        finished(rig.sharing().updateShare(kind, itemId, other, days < 0 ? std::nullopt : std::optional(days), revoke));
        const auto sent = rig.transport.callsTo(method, path);
        QCOMPARE(sent.size(), 1);
        // A request without a body compares as empty bytes, which is what the revoking rows
        // expect.
        QCOMPARE(sent[0]->request.body.value_or(QByteArray()), body);
        QCOMPARE(rig.transport.callsTo("GET", "/v1/me/shares/tracks").size(), reloads ? 1 : 0);
        // Nothing was loaded before the change, so an entry in the list can only come from the
        // reload, and the reload must be over when updateShare() finishes.
        QCOMPARE(rig.sharing().trackShares().size(), reloads ? 1 : 0);
    }

    void updateShareErrorsReachCaller()
    {
        SharingRig rig;
        const QString path = "/v1/me/shares/tracks/" + itemId + '/' + other;
        rig.transport.answer("PUT", path, 400, R"({"error":"username_unknown"})");
        // The refusal goes to the caller as a CloudError, whose message() turns the service's code
        // "username_unknown" into text for the user.
        auto refused = rig.sharing().updateShare(ShareKind::tracks, itemId, other, 7, false);
        try {
            finished(refused);
            QFAIL("no error");
        } catch (const CloudError& error) {
            QCOMPARE(error.message(), QStringLiteral("Dieser Benutzername wurde nicht gefunden."));
        }
        QVERIFY(rig.transport.callsTo("GET", "/v1/me/shares/tracks").isEmpty()); // no reload after a failure
        // The caller already has the error, so it must not appear a second time as the cloud's
        // message.
        QCOMPARE(rig.cloud->message(), QString());

        // A reload that fails after the change went through shows its text as the message.
        rig.transport.answerJson("PUT", path, Json::object());
        rig.transport.answer("GET", "/v1/me/shares/tracks", 500, "");
        // The share itself was changed, so the task succeeds despite the failed reload; throwing
        // would suggest that the change hadn't been made.
        finished(rig.sharing().updateShare(ShareKind::tracks, itemId, other, 7, false));
        QCOMPARE(rig.cloud->message(), defaultText);

        CloudRig signedOut;
        // The error is raised before anything is sent, as the empty list of calls shows.
        auto unauthenticated = signedOut.cloud->sharing().updateShare(ShareKind::garage, itemId, other, 1, false);
        QVERIFY_THROWS_EXCEPTION(CloudError, finished(unauthenticated));
        QVERIFY(signedOut.transport.calls().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstCloudSharing)
#include "tst_cloud_sharing.moc"
