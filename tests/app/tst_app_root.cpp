// The app's root on fakes: what the gate shows, the appearance it restores, which of
// its tasks a change restarts, and how it routes links and channel calls.

#include "app/app_root.h"
#include "platform/app_channel.h"
#include "services/cloud/cloud_joining.h"
#include "tests/support/fake_cloud_rig.h"
#include "tests/support/fake_tasks.h"
#include "tests/support/race_store_rig.h"

#include <QtTest>

using namespace korvelin;
using namespace korvelin::testing;
using Gate = AppRoot::Gate;

namespace {

// Holds the fakes that an AppRoot works on, and the AppRoot itself. Member order matters: the
// guest store borrows the store rig's clock and timers, and the root is declared last so that it
// is destroyed first, while everything it refers to still exists. The work callbacks capture this
// rig's address, so a rig must stay where it was built once make() has run.
struct RootRig {
    CloudRig cloudRig;
    RaceStoreRig storeRig;
    GuestStore guest {*storeRig.clock, *storeRig.timers};
    platform::RecordingAppChannel channel;
    platform::MemoryAsyncPreferences preferences;
    // Names of the tasks in the order they started. Tests clear this list between steps but leave
    // the two token lists alone, so an index into those counts starts since make().
    QStringList started;
    QList<CancelTokenPtr> roomTokens;
    QList<CancelTokenPtr> resultTokens;
    std::unique_ptr<AppRoot> root;

    Cloud& cloud() { return *cloudRig.cloud; }

    // Kept apart from construction so that a test can first fill the preferences or prepare
    // channel answers, which the root may read as soon as it starts. Both callbacks end at once; a
    // restart therefore shows only as a new entry in the lists, and a cancellation only on the
    // stored token.
    void make()
    {
        AppRoot::Work work {
            [this](CancelTokenPtr token) -> QCoro::Task<> {
                started.append(QStringLiteral("room"));
                roomTokens.append(std::move(token));
                co_return;
            },
            [this](CancelTokenPtr token) -> QCoro::Task<> {
                started.append(QStringLiteral("results"));
                resultTokens.append(std::move(token));
                co_return;
            },
        };
        root = std::make_unique<AppRoot>(AppRoot::Services {*storeRig.store, guest, cloud(), preferences, channel},
                                         std::move(work));
        settle();
    }

    // Queued gate runs, task starts and the store's account switch.
    static void settle()
    {
        // Handling one queued step can queue the next, so a few rounds are run. The number is
        // fixed and nothing is waited for: a longer chain of steps would be seen half done by the
        // checks that follow.
        for (int pass = 0; pass < 4; ++pass)
            QCoreApplication::processEvents();
    }

    // Signs in with the lower-case spelling of the account id, which lets other tests present the
    // same account in capitals, and returns only after the queued reactions have run.
    void signIn()
    {
        cloudRig.signIn(QStringLiteral("token-1"), testAccount.toLower());
        settle();
    }

    void signOut()
    {
        // The answer has to be in place before logOut() runs, since the fake transport can only
        // give what was prepared for it.
        cloudRig.transport.answerJson("DELETE", "/v1/session", Json::object());
        finished(cloud().logOut(false));
        settle();
    }
};

} // namespace

// Qt Test runs each private slot as a test, once per row where a slot of the same name with the
// suffix _data exists. Tests that need a root build their own RootRig, so neither sign-ins nor
// stored preferences carry over from one to the next.
class TstAppRoot : public QObject {
    Q_OBJECT

private slots:
    // A null QString stands for "no account". The rows fix the precedence: without a finished
    // restore the loader wins even when both ids match; after it, welcome needs two ids that agree
    // apart from case, and the other rows give login.
    void gateTable_data()
    {
        QTest::addColumn<bool>("restored");
        QTest::addColumn<QString>("signedIn");
        QTest::addColumn<QString>("storeAccount");
        QTest::addColumn<Gate>("gate");
        const QString id = testAccount;
        QTest::newRow("not restored, with a session") << false << id << id << Gate::loader;
        QTest::newRow("not restored, signed out") << false << QString() << QString() << Gate::loader;
        QTest::newRow("ids differ only in case") << true << id.toLower() << id << Gate::welcome;
        QTest::newRow("the same id") << true << id << id << Gate::welcome;
        QTest::newRow("store without account") << true << id << QString() << Gate::login;
        QTest::newRow("signed out, store still on an account") << true << QString() << id << Gate::login;
        QTest::newRow("another account") << true << id << QStringLiteral("8A3A1D2C-0000-4000-8000-000000000001")
                                         << Gate::login;
    }

    void gateTable()
    {
        QFETCH(bool, restored);
        QFETCH(QString, signedIn);
        QFETCH(QString, storeAccount);
        QFETCH(Gate, gate);
        const auto optional = [](const QString& text) {
            // Tests for null, not for empty, because QString() is what the rows use for a missing
            // id; an empty but non-null text would be passed on as an id.
            return text.isNull() ? std::nullopt : std::optional<QString>(text);
        };
        QCOMPARE(AppRoot::gateFor(restored, optional(signedIn), optional(storeAccount)), gate);
    }

    // Sign-in: the login gate stays until the account task has switched the store to the
    // account; sign-out shows it again. The gate moves only after the notifying event.
    void gateFollowsSignInAndSignOut()
    {
        RootRig rig;
        rig.make();
        QCOMPARE(rig.root->gate(), Gate::login);
        QCOMPARE(rig.root->tourSession(), QString());
        QSignalSpy changes(rig.root.get(), &AppRoot::gateChanged);

        // Calls the cloud rig directly because RootRig::signIn() also settles, which would skip
        // the moment between the notification and the gate change that the next two checks look
        // at.
        rig.cloudRig.signIn(QStringLiteral("token-1"), testAccount.toLower());
        QCOMPARE(rig.root->gate(), Gate::login); // not while the cloud is still notifying
        QVERIFY(changes.isEmpty());
        RootRig::settle();
        QCOMPARE(rig.storeRig.store->accountId(), std::optional<QString>(testAccount.toLower()));
        QCOMPARE(rig.root->gate(), Gate::welcome);
        QCOMPARE(rig.root->accountId(), testAccount.toLower());
        // The key carries the id in capitals although accountId() keeps the spelling of the
        // sign-in, so two spellings of one account give the same key.
        QCOMPARE(rig.root->gateKey(), QStringLiteral("welcome:") + testAccount.toUpper());
        QCOMPARE(rig.root->tourSession(), rig.cloud().tourSession().value());

        rig.signOut();
        QCOMPARE(rig.root->gate(), Gate::login);
        QCOMPARE(rig.root->accountId(), QString());
        QCOMPARE(rig.root->tourSession(), QString());
        QCOMPARE(rig.storeRig.store->accountId(), std::nullopt);
    }

    // Profile names are matched exactly: "ocean" is restored, while "Ocean", an unknown name, a
    // missing entry and a failed read all end at the korvelin profile.
    void appearanceRestore_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("failing");
        QTest::addColumn<AppearanceProfile>("profile");
        QTest::newRow("ocean") << QStringLiteral("ocean") << false << AppearanceProfile::ocean;
        QTest::newRow("white") << QStringLiteral("white") << false << AppearanceProfile::white;
        QTest::newRow("capital letter") << QStringLiteral("Ocean") << false << AppearanceProfile::korvelin;
        QTest::newRow("no profile") << QStringLiteral("xyz") << false << AppearanceProfile::korvelin;
        QTest::newRow("missing") << QString() << false << AppearanceProfile::korvelin;
        QTest::newRow("read fails") << QStringLiteral("ocean") << true << AppearanceProfile::korvelin;
    }

    void appearanceRestore()
    {
        QFETCH(QString, stored);
        QFETCH(bool, failing);
        QFETCH(AppearanceProfile, profile);
        RootRig rig;
        // A null text writes nothing, so the "missing" row really runs without an entry for the
        // key.
        if (!stored.isNull())
            finished(rig.preferences.setText(AppRoot::appearanceKey, stored));
        // Switched on only after the write, so in the "read fails" row a valid "ocean" is stored
        // and the fallback to korvelin can come only from the failing read.
        rig.preferences.setFailing(failing);
        rig.make();
        QCOMPARE(rig.root->profile(), profile);
    }

    void selectingAProfileStoresItsName()
    {
        RootRig rig;
        rig.make();
        QSignalSpy changes(rig.root.get(), &AppRoot::profileChanged);
        rig.root->selectAppearance(static_cast<int>(AppearanceProfile::violet));
        QCOMPARE(rig.root->profile(), AppearanceProfile::violet);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(finished(rig.preferences.text(AppRoot::appearanceKey)), std::optional<QString>(u"violet"_qs));
        // The parameter is a plain int, so a number without a profile can arrive; it leaves the
        // current choice as it was.
        rig.root->selectAppearance(99); // no such profile
        QCOMPARE(rig.root->profile(), AppearanceProfile::violet);
    }

    // The room task follows the race and the account, the account and push tasks the
    // account only; together they start in the order room, account.
    void tasksRestartOnTheirValuesOnly()
    {
        RootRig rig;
        rig.make();
        QCOMPARE(rig.started, QStringList({u"room"_qs, u"results"_qs}));

        rig.started.clear();
        rig.signIn();
        QCOMPARE(rig.started, QStringList({u"room"_qs, u"results"_qs}));
        // The first tokens belong to the runs started by make() while signed out. Signing in
        // replaces those runs, and the replaced ones must see their token cancelled.
        QVERIFY(rig.roomTokens.first()->cancelled());
        QVERIFY(rig.resultTokens.first()->cancelled());

        rig.started.clear();
        // Changes the race but not the account, so only the room task may start again.
        rig.storeRig.store->prepare(newRace());
        RootRig::settle();
        QCOMPARE(rig.started, QStringList({u"room"_qs}));

        rig.started.clear();
        rig.storeRig.store->selectAccount(testAccount.toUpper()); // the same account in other letters
        RootRig::settle();
        QCOMPARE(rig.started, QStringList());

        rig.started.clear();
        rig.signOut();
        // Selecting no account empties the library: the race goes, and the room task follows it.
        QCOMPARE(rig.started, QStringList({u"room"_qs, u"results"_qs, u"room"_qs}));
        // The result tokens so far are 0 from make(), 1 from the sign-in and 2 from the sign-out;
        // the new race and the respelled account added none. Index 1 is thus the signed-in run,
        // which must be cancelled, while the signed-out run that replaced it stays live.
        QVERIFY(rig.resultTokens[1]->cancelled());
        QVERIFY(!rig.resultTokens.last()->cancelled());
    }

    void shutDownEndsTheTasksForGood()
    {
        RootRig rig;
        rig.make();
        rig.signIn();
        rig.root->shutDown();
        QVERIFY(rig.roomTokens.last()->cancelled());
        QVERIFY(rig.resultTokens.last()->cancelled());
        rig.started.clear();
        // A new race normally restarts the room task, as tasksRestartOnTheirValuesOnly() shows, so
        // an empty list here proves that the root no longer reacts after shutDown().
        rig.storeRig.store->prepare(newRace());
        RootRig::settle();
        QCOMPARE(rig.started, QStringList());
    }

    void pushTokenWhileSignedOutIsRegisteredAfterSignIn()
    {
        RootRig rig;
        rig.channel.answer(u"pushEnvironment"_qs, u"development"_qs);
        rig.cloudRig.transport.answerJson("PUT", u"/v1/me/push-device"_qs, Json::object());
        rig.make();
        finished(rig.channel.call(u"pushToken"_qs, u"device-token"_qs));
        QCOMPARE(rig.root->pushToken(), std::optional<QString>(u"device-token"_qs));
        // While signed out the token is only remembered: the native side is not even asked for its
        // environment until an account is there.
        QVERIFY(rig.channel.calls().isEmpty());

        rig.signIn();
        QCOMPARE(rig.channel.methods(), QStringList({u"pushEnvironment"_qs}));
        const auto calls = rig.cloudRig.transport.callsTo("PUT", u"/v1/me/push-device"_qs);
        QCOMPARE(calls.size(), 1);
        const Json body = calls.first()->json();
        QCOMPARE(body.at("token"), Json("device-token"));
        QCOMPARE(body.at("environment"), Json("development"));
    }

    // The "answered" column separates two cases that share an empty QVariant: a native side that
    // replies with nothing, and one that has no reply prepared, so that the call itself fails.
    void pushEnvironmentFallsBackToProduction_data()
    {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QString>("environment");
        QTest::newRow("text") << QVariant(u"development"_qs) << true << u"development"_qs;
        QTest::newRow("none") << QVariant() << true << u"production"_qs;
        // A QVariant holding 7 could be converted to the text "7"; the row makes sure that the
        // type is checked and no such conversion is used.
        QTest::newRow("not a text") << QVariant(7) << true << u"production"_qs;
        QTest::newRow("no native side") << QVariant() << false << u"production"_qs;
    }

    void pushEnvironmentFallsBackToProduction()
    {
        QFETCH(QVariant, answer);
        QFETCH(bool, answered);
        QFETCH(QString, environment);
        platform::RecordingAppChannel channel;
        if (answered)
            channel.answer(u"pushEnvironment"_qs, answer);
        AppBridge bridge(channel);
        QCOMPARE(finished(bridge.pushEnvironment()), environment);
    }

    void pushRaceWhileSignedIn()
    {
        RootRig rig;
        // An empty answer is enough for the acknowledgement to succeed; with none prepared the
        // call throws, which the next test relies on.
        rig.channel.answer(u"acknowledgePushRace"_qs, QVariant());
        rig.make();
        rig.signIn();
        finished(rig.channel.call(u"pushRace"_qs, u"ab12cd"_qs));
        QCOMPARE(rig.cloud().pushRoom(), std::optional<QString>(u"AB12CD"_qs));
        QCOMPARE(rig.channel.calls().last().method, u"acknowledgePushRace"_qs);
        // The cloud gets the code in capitals, "AB12CD", but the acknowledgement returns it
        // exactly as it came in, "ab12cd".
        QCOMPARE(rig.channel.calls().last().argument, QVariant(u"ab12cd"_qs));
    }

    // Without a native side the acknowledgement fails, and the failure reaches the caller.
    void pushRaceAcknowledgementFailureReachesTheCaller()
    {
        RootRig rig;
        rig.make();
        rig.signIn();
        QVERIFY_THROWS_EXCEPTION(platform::ChannelError, finished(rig.channel.call(u"pushRace"_qs, u"ab12cd"_qs)));
        // The room is set before the acknowledgement is sent and is not taken back when that
        // fails.
        QCOMPARE(rig.cloud().pushRoom(), std::optional<QString>(u"AB12CD"_qs));
    }

    void pushRaceThatChangesNothing_data()
    {
        QTest::addColumn<QVariant>("argument");
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("none") << QVariant() << true;
        QTest::newRow("signed out") << QVariant(u"ab12cd"_qs) << false;
    }

    void pushRaceThatChangesNothing()
    {
        QFETCH(QVariant, argument);
        QFETCH(bool, signedIn);
        RootRig rig;
        rig.make();
        if (signedIn)
            rig.signIn();
        // Must finish without an exception: an empty argument is accepted for pushRace, whereas
        // openURL and pushToken refuse it.
        finished(rig.channel.call(u"pushRace"_qs, argument));
        QCOMPARE(rig.cloud().pushRoom(), std::nullopt);
        QVERIFY(!rig.channel.methods().contains(u"acknowledgePushRace"_qs));
    }

    void wrongArgumentTypesAreRefused_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("argument");
        QTest::newRow("openURL with a number") << u"openURL"_qs << QVariant(3);
        QTest::newRow("openURL with none") << u"openURL"_qs << QVariant();
        QTest::newRow("pushToken with none") << u"pushToken"_qs << QVariant();
        QTest::newRow("pushRace with a list") << u"pushRace"_qs << QVariant(QVariantList {u"x"_qs});
    }

    void wrongArgumentTypesAreRefused()
    {
        QFETCH(QString, method);
        QFETCH(QVariant, argument);
        RootRig rig;
        rig.make();
        // Signed in first, so that pushRace cannot be passed over merely for want of an account
        // and the refusal has to come from the argument's type.
        rig.signIn();
        QVERIFY_THROWS_EXCEPTION(ChannelTypeError, finished(rig.channel.call(method, argument)));
        QCOMPARE(rig.root->pushToken(), std::nullopt);
        QCOMPARE(rig.cloud().pushRoom(), std::nullopt);
    }

    void unknownMethodsDoNothing()
    {
        RootRig rig;
        rig.make();
        finished(rig.channel.call(u"somethingElse"_qs, QVariant(5)));
        QVERIFY(rig.channel.calls().isEmpty());
    }

    // Only the korvelin scheme together with the google-sign-in host, both in any case, leads to
    // the Google return. Everything else counts as an invitation, even text that is no link, so
    // this route says nothing about whether a code is valid.
    void linkRoutes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<AppRoot::LinkRoute>("route");
        using Route = AppRoot::LinkRoute;
        QTest::newRow("google return") << u"korvelin://google-sign-in/t?grant=g"_qs << Route::googleReturn;
        QTest::newRow("google return in capitals") << u"KORVELIN://GOOGLE-SIGN-IN/t?grant=g"_qs << Route::googleReturn;
        QTest::newRow("invitation link") << u"korvelin://race/ABC"_qs << Route::roomInvite;
        QTest::newRow("bare code") << u"123456"_qs << Route::roomInvite;
        QTest::newRow("no link at all") << u"%%%"_qs << Route::roomInvite;
        QTest::newRow("another scheme, same host") << u"https://google-sign-in/t"_qs << Route::roomInvite;
    }

    void linkRoutes()
    {
        QFETCH(QString, text);
        QFETCH(AppRoot::LinkRoute, route);
        QCOMPARE(AppRoot::linkRoute(text), route);
    }

    // Unlike pushRace, which capitalizes its code, an invitation keeps its mixed case. A later
    // text that holds no code raises no error and leaves the earlier code in place.
    void openUrlHandsAnInvitationToTheClientUnchanged()
    {
        RootRig rig;
        rig.make();
        rig.signIn();
        finished(rig.channel.call(u"openURL"_qs, u"korvelin://race/aBcDeFgHiJkLmNoPqRsTuVwXyZ012345"_qs));
        QCOMPARE(rig.cloud().joining().joinCode(), std::optional<QString>(u"aBcDeFgHiJkLmNoPqRsTuVwXyZ012345"_qs));
        finished(rig.channel.call(u"openURL"_qs, u"%%%"_qs)); // not a code: nothing changes
        QCOMPARE(rig.cloud().joining().joinCode(), std::optional<QString>(u"aBcDeFgHiJkLmNoPqRsTuVwXyZ012345"_qs));
    }
};

// Supplies main() with a QCoreApplication and no GUI; settle() needs that application object to
// process events. The moc include after it is required because the Q_OBJECT class is defined in
// this source file.
QTEST_GUILESS_MAIN(TstAppRoot)
#include "tst_app_root.moc"
