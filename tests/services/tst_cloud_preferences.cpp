// The preference sync: which side wins, the conflict, the single flight.

#include "services/cloud/cloud_preferences.h"
#include "tests/support/cloud_store_rig.h"

#include <QtTest>

using namespace korvelin;
using namespace korvelin::testing;

namespace {

// Drivers by name, each with an id of its own that stays the same across devices.
Driver driver(const QString& name)
{
    // Built on the first call and kept for later ones. value() returns a default QString for a
    // name missing here, without failing, so a new test name needs a row in this table first.
    static const QHash<QString, QString> ids {
        {QStringLiteral("Ada"), QStringLiteral("0A0A0A0A-0000-4000-8000-000000000001")},
        {QStringLiteral("Mara"), QStringLiteral("0A0A0A0A-0000-4000-8000-000000000002")},
        {QStringLiteral("Leo"), QStringLiteral("0A0A0A0A-0000-4000-8000-000000000003")},
    };
    return Driver(ids.value(name), name, 1);
}

// Goes through driver(), so the same names give the same ids whether they stand for the device or
// for the service, and the sync can find both sides equal.
AccountPreferences preferencesOf(const QStringList& names)
{
    QList<Driver> drivers;
    for (const QString& name : names)
        drivers.append(driver(name));
    return AccountPreferences(drivers);
}

// Keeps the list order, so comparing the result checks the order of the drivers as well as who is
// in the list. Ids are left out.
QStringList namesOf(const QList<Driver>& drivers)
{
    QStringList names;
    for (const Driver& entry : drivers)
        names.append(entry.name);
    return names;
}

// Serves as the scripted answer and as the expected upload body. Both go through toJson(), so a
// change of its format moves both sides together and the key names are not pinned here.
Json revisionJson(std::int64_t version, const QStringList& names)
{
    return PreferenceRevision(version, preferencesOf(names)).toJson();
}

const QString preferencesPath = QStringLiteral("/v1/me/preferences");

} // namespace

// A sync reads the service's revision and compares it with the local drivers and with
// preferenceBackup, the revision both sides last agreed on. From these three it takes the
// service's side, uploads, records an agreement or reports a conflict. Each test scripts the
// answers on a rig of its own, then checks the calls, the library or the message.
class TstCloudPreferences : public QObject {
    Q_OBJECT

private slots:
    // A row gives the three inputs, then the expected outcome. In "uploads on 3" the backup is 3
    // with Ada, the device has Ada and Mara and the service is still at 3, so the upload carries
    // 3, the answer is 4 and the backup ends at 4.
    void rule_data()
    {
        QTest::addColumn<int>("backupVersion"); // -1: none, a fresh device
        QTest::addColumn<QStringList>("backup");
        QTest::addColumn<QStringList>("local");
        QTest::addColumn<int>("remoteVersion");
        QTest::addColumn<QStringList>("remote");
        QTest::addColumn<int>("putVersion"); // -1: no upload
        QTest::addColumn<bool>("conflict");
        QTest::addColumn<QStringList>("localAfter");
        QTest::addColumn<int>("backupAfter"); // -1: none

        const QStringList none;
        const QStringList ada {"Ada"};
        const QStringList adaMara {"Ada", "Mara"};
        const QStringList adaLeo {"Ada", "Leo"};
        QTest::newRow("fresh device, empty, takes the service's")
            << -1 << none << none << 2 << ada << -1 << false << ada << 2;
        // Version 0 is a real agreement with a service that holds nothing yet, unlike -1, so even
        // two empty sides leave a backup behind.
        QTest::newRow("fresh device, empty, empty service")
            << -1 << none << none << 0 << none << -1 << false << none << 0;
        QTest::newRow("fresh device with drivers uploads at version 0")
            << -1 << none << adaMara << 0 << none << 0 << false << adaMara << 1;
        // Without a backup nothing tells which side is the newer one. Both hold drivers and they
        // differ, so neither is overwritten and no backup is recorded.
        QTest::newRow("fresh device with drivers, service at 3: conflict")
            << -1 << none << adaMara << 3 << ada << -1 << true << adaMara << -1;
        QTest::newRow("unchanged, service moved on: takes it")
            << 3 << ada << ada << 4 << adaLeo << -1 << false << adaLeo << 4;
        QTest::newRow("unchanged, service the same: nothing") << 3 << ada << ada << 3 << ada << -1 << false << ada << 3;
        // The content counts as well as the version: equal numbers alone must not stop the device
        // from taking other drivers.
        QTest::newRow("unchanged, same version other content: takes it")
            << 3 << ada << ada << 3 << adaLeo << -1 << false << adaLeo << 3;
        QTest::newRow("changed, service not moved: uploads on 3")
            << 3 << ada << adaMara << 3 << ada << 3 << false << adaMara << 4;
        // Both sides reached the same drivers on their own, so version 4 is recorded as agreed
        // without an upload.
        QTest::newRow("same change on both sides")
            << 3 << ada << adaMara << 4 << adaMara << -1 << false << adaMara << 4;
        // The backup stays at 3. Moving it to 4 would make the local edit look like a change on
        // top of the service's, and the next sync would upload over it.
        QTest::newRow("both changed differently: conflict")
            << 3 << ada << adaMara << 4 << adaLeo << -1 << true << adaMara << 3;
    }
    void rule()
    {
        QFETCH(int, backupVersion);
        QFETCH(QStringList, backup);
        QFETCH(QStringList, local);
        QFETCH(int, remoteVersion);
        QFETCH(QStringList, remote);
        QFETCH(int, putVersion);
        QFETCH(bool, conflict);
        QFETCH(QStringList, localAfter);
        QFETCH(int, backupAfter);

        CloudStoreRig rig;
        if (backupVersion >= 0)
            rig.store.applyPreferences(PreferenceRevision(backupVersion, preferencesOf(backup)), true);
        for (const QString& name : local)
            rig.store.addDriver(driver(name));
        // Guards the setup: Ada may be in the backup and in the local list, yet she must appear
        // once, or the row would test another state than its name says.
        QCOMPARE(namesOf(rig.store.library().drivers), local);
        rig.transport.answerJson("GET", preferencesPath, revisionJson(remoteVersion, remote));
        // The service stores the upload as the next version.
        rig.transport.answerJson("PUT", preferencesPath, revisionJson(putVersion + 1, local));

        finished(rig.cloud.preferenceSync().syncPreferences(rig.store, testAccount));

        const auto puts = rig.transport.callsTo("PUT", preferencesPath);
        // With putVersion -1 the PUT answer scripted above stays unused, and an unwanted upload
        // would show in this count.
        QCOMPARE(puts.size(), putVersion >= 0 ? 1 : 0);
        // The body names the version the upload builds on, not the one it becomes: 3 goes up and 4
        // comes back.
        if (putVersion >= 0)
            QCOMPARE(puts.first()->json(), revisionJson(putVersion, local));
        QCOMPARE(rig.cloud.message(), conflict ? CloudPreferences::conflictText : QString());
        QCOMPARE(namesOf(rig.store.library().drivers), localAfter);
        const auto& agreed = rig.store.library().preferenceBackup;
        // Folds the optional into the -1 of the data table. The cast is needed because QCOMPARE
        // wants the same type on both sides.
        QCOMPARE(agreed ? int(agreed->version) : -1, backupAfter);
        // After a conflict a kept backup differs from the local drivers on purpose, Ada against
        // Ada and Mara, so the contents are not compared then.
        if (agreed && !conflict) {
            QCOMPARE(agreed->preferences, preferencesOf(localAfter));
            QCOMPARE(rig.storeRig.stored().preferenceBackup->version, agreed->version); // saved
        }
    }

    void conflictComesBackUntilResolved()
    {
        CloudStoreRig rig;
        rig.store.addDriver(driver("Mara"));
        rig.transport.answerJson("GET", preferencesPath, revisionJson(3, {"Ada"}));
        auto& sync = rig.cloud.preferenceSync();
        finished(sync.syncPreferences(rig.store, testAccount));
        QCOMPARE(rig.cloud.message(), CloudPreferences::conflictText);
        // Cleared so that the next check cannot pass on the text left by the first sync.
        rig.cloud.showMessage(QString());
        finished(sync.syncPreferences(rig.store, testAccount));
        QCOMPARE(rig.cloud.message(), CloudPreferences::conflictText);

        // The user makes the drivers those of the service: the next sync records its revision.
        rig.store.deleteDriver(driver("Mara").id);
        rig.store.addDriver(driver("Ada"));
        rig.cloud.showMessage(QString());
        finished(sync.syncPreferences(rig.store, testAccount));
        QCOMPARE(rig.cloud.message(), QString());
        // Recorded at the service's version without an upload, because the drivers are now equal.
        QCOMPARE(rig.store.library().preferenceBackup->version, 3);
        QVERIFY(rig.transport.callsTo("PUT", preferencesPath).isEmpty());
    }

    void localEditAfterAgreementUploads()
    {
        // The texts compared are cached; an edit of the library must be seen all the same.
        CloudStoreRig rig;
        rig.transport.answerJson("GET", preferencesPath, revisionJson(1, {"Ada"}));
        auto& sync = rig.cloud.preferenceSync();
        finished(sync.syncPreferences(rig.store, testAccount));
        QCOMPARE(rig.store.library().preferenceBackup->version, 1);
        // A sync with nothing changed goes through the comparison once more before the edit, so
        // that a stale cached text would show afterwards.
        finished(sync.syncPreferences(rig.store, testAccount));
        QVERIFY(rig.transport.callsTo("PUT", preferencesPath).isEmpty());

        rig.store.addDriver(driver("Leo"));
        rig.transport.answerJson("PUT", preferencesPath, revisionJson(2, {"Ada", "Leo"}));
        // The scripted GET still answers version 1, so the service has not moved since the
        // agreement and the edit may go up on 1.
        finished(sync.syncPreferences(rig.store, testAccount));
        const auto puts = rig.transport.callsTo("PUT", preferencesPath);
        QCOMPARE(puts.size(), 1);
        QCOMPARE(puts.first()->json(), revisionJson(1, {"Ada", "Leo"}));
        QCOMPARE(rig.store.library().preferenceBackup->version, 2);
    }

    // The read says version 0, so the device uploads, and the service then refuses as if another
    // device had written in between. The backup must stay empty, or the next sync would take the
    // refused drivers for agreed ones.
    void refusedUploadReachesTheCaller()
    {
        CloudStoreRig rig;
        rig.store.addDriver(driver("Mara"));
        rig.transport.answerJson("GET", preferencesPath, revisionJson(0, {}));
        rig.transport.answer("PUT", preferencesPath, 409, R"({"error":"preference_conflict"})");
        auto sync = rig.cloud.preferenceSync().syncPreferences(rig.store, testAccount);
        // Caught by hand because the code and the text are checked too, while
        // QVERIFY_THROWS_EXCEPTION looks at the type alone.
        try {
            finished(sync);
            QFAIL("no error");
        } catch (const CloudError& error) {
            QCOMPARE(error.code(), QStringLiteral("preference_conflict"));
            QCOMPARE(error.message(), cloudErrorMessage(QStringLiteral("preference_conflict")));
        }
        QVERIFY(!rig.store.library().preferenceBackup);
    }

    // The service offers Ada, which an empty device would take, so the empty library shows that
    // the account was checked and not that there was nothing to take.
    void otherAccountsLibraryIsLeftAlone()
    {
        CloudStoreRig rig;
        rig.transport.answerJson("GET", preferencesPath, revisionJson(2, {"Ada"}));
        finished(rig.cloud.preferenceSync().syncPreferences(rig.store, QStringLiteral("ANOTHER-ACCOUNT")));
        QVERIFY(rig.store.library().drivers.isEmpty());
        QVERIFY(!rig.store.library().preferenceBackup);
    }

    // No answer is scripted for the GET, so the first sync stays open until the test finishes the
    // call.
    void singleFlight()
    {
        CloudStoreRig rig;
        auto& sync = rig.cloud.preferenceSync();
        auto first = sync.runPreferenceSync(rig.store, testAccount);
        // On the sync object this getter tells whether a sync is running; on the cloud the same
        // name returns the sync object itself.
        QVERIFY(sync.preferenceSync());
        // Another caller, even for another account, joins the running one.
        auto second = sync.runPreferenceSync(rig.store, QStringLiteral("ANOTHER-ACCOUNT"));
        QCOMPARE(rig.transport.callsTo("GET", preferencesPath).size(), 1);
        rig.transport.last()->finish(500, R"({"error":"server_error"})");
        QVERIFY_THROWS_EXCEPTION(CloudError, finished(first));
        QVERIFY_THROWS_EXCEPTION(CloudError, finished(second));
        // A failure must free the slot too, or later callers would join a sync that has already
        // ended.
        QVERIFY(!sync.preferenceSync());

        // The next call starts a sync of its own.
        auto third = sync.runPreferenceSync(rig.store, testAccount);
        QCOMPARE(rig.transport.callsTo("GET", preferencesPath).size(), 2);
        rig.transport.last()->finishJson(revisionJson(1, {"Ada"}));
        finished(third);
        QCOMPARE(namesOf(rig.store.library().drivers), QStringList {"Ada"});
    }

    void trackSharingWaitsThenSyncsOnceMore()
    {
        CloudStoreRig rig;
        auto& sync = rig.cloud.preferenceSync();
        auto running = sync.runPreferenceSync(rig.store, testAccount);
        auto sharing = sync.syncTrackSharingPreferences(rig.store);
        QCOMPARE(rig.transport.callsTo("GET", preferencesPath).size(), 1);
        rig.transport.last()->finishJson(revisionJson(1, {"Ada"}));
        finished(running);
        // Joining the running sync alone would make this ready by now.
        QVERIFY(!sharing.isReady());
        // The second sync, after the running one.
        QCOMPARE(rig.transport.callsTo("GET", preferencesPath).size(), 2);
        rig.transport.last()->finishJson(revisionJson(1, {"Ada"}));
        finished(sharing);

        // Signed out: nothing.
        CloudRig signedOut;
        // The store still belongs to testAccount, so it is the missing session of this second rig
        // that makes the call end without a request.
        auto nothing = signedOut.cloud->preferenceSync().syncTrackSharingPreferences(rig.store);
        finished(nothing);
        QVERIFY(signedOut.transport.calls().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstCloudPreferences)
#include "tst_cloud_preferences.moc"
