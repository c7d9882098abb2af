// The results loop, track records, history, participation and single results.

#include "services/cloud/cloud_results.h"
#include "tests/support/cloud_store_rig.h"

#include <QSet>
#include <QtTest>

using namespace korvelin;
using namespace korvelin::testing;
using namespace std::chrono_literals;

namespace {

// raceOf() puts this into each race, which lets a test tell a recording's body, which carries it,
// from a result's, which does not.
const QString trace = QStringLiteral("unix-ms direction hex; dropped 0\n1700000000000 TX 3f");
// Upper case on purpose: the scripted answers carry it in lower case, while lookups use this form.
const QString trackA = QStringLiteral("7A7A7A7A-0000-4000-8000-00000000000A");
// The text shown when an answer arrives but cannot be used, such as track records with a part
// missing or a share path that is refused.
const QString defaultText = QStringLiteral("Der Archivserver konnte die Anfrage nicht abschließen.");
const QByteArray serverError = R"({"error":"server_error"})";

// A race with two drivers (or none) in the given phase, with a trace and a revision.
Race raceOf(const QString& name, RacePhase phase, std::int64_t revision = 3, bool drivers = true)
{
    Race race = newRace();
    race.name = name;
    if (!drivers)
        race.entries.clear();
    // Set straight on the field, so a race can count as finished without having been run.
    race.phase = phase;
    race.revision = revision;
    race.bluetoothTrace = trace;
    return race;
}

// lastRaceBest may be absent, as here. drivenTracks may not: laterRefreshWins() shows that an
// answer without it fails.
Json emptyRecords()
{
    return Json {{"records", Json::object()}, {"drivenTracks", Json::array()}};
}

// The same time stands in both places, so one number tells which of several answers was taken in.
Json recordsWith(std::int64_t millis)
{
    return Json {{"lastRaceBest", Json {{"millis", millis}}},
                 {"records", Json {{trackA.toLower().toStdString(), Json {{"millis", millis}, {"carName", "RSR"}}}}},
                 {"drivenTracks", Json::array()}};
}

// Keeps the id of the given race, because the visible list is filtered by matching it against the
// hidden races. The car gets a new id on each call.
Json participationOf(const Race& race)
{
    return Json {{"id", race.id.toStdString()},
                 {"name", race.name.toStdString()},
                 {"car", Json {{"id", newId().toStdString()}, {"designation", "RSR"}}},
                 {"channel", 2}};
}

// Drives the results loop step by step. archive() and makeCurrent() set the scene, start()
// launches the loop, round() answers its uploads until the preference sync, and newCalls() tells
// what was sent since the last look. The GETs have standing answers; uploads are answered by hand,
// because the answer depends on the body. The wait between rounds runs on fake timers.
class ResultsRig : public CloudStoreRig {
public:
    // stop() cancels this very token, so a test that starts a second loop puts a fresh one here
    // first.
    CancelTokenPtr token = std::make_shared<CancelToken>();
    // Empty until start(), which lets stop() return at once in tests that never start the loop.
    std::optional<QCoro::Task<>> loop;
    QHash<QString, QString> names;     // race id -> name, for readable call lists
    QHash<QString, std::int64_t> echo; // race id -> revision the service answers instead of the sent one
    QSet<QString> failingRecordings;   // race ids whose recording the service refuses
    qsizetype seen = 0;                // calls already looked at by newCalls()
    // round() compares this with syncs(): a higher count there means that another round has
    // reached its end.
    qsizetype roundsSeen = 0;          // preference syncs of the rounds run so far

    // Scripted before a loop can start, since the loop asks for these on its own. Revision 0 with
    // no preferences matches the empty store, so the preference sync adds one GET to a round and
    // no upload.
    ResultsRig()
    {
        transport.answerJson("GET", "/v1/me/preferences", PreferenceRevision(0, AccountPreferences()).toJson());
        transport.answerJson("GET", "/v1/me/track-records", emptyRecords());
    }
    ResultsRig(const ResultsRig&) = delete;
    ResultsRig& operator=(const ResultsRig&) = delete;
    // The loop works on this rig's store and token, so it has to end before they are destroyed.
    ~ResultsRig() { stop(); }

    // Puts the ended race into the archive (newest first).
    void archive(const Race& race)
    {
        names.insert(race.id, race.name);
        // A failing QVERIFY leaves this helper only; the test is marked as failed but runs on.
        QVERIFY(store.importResult(race));
    }
    // Goes through the store's internals, so a race in whatever phase can become the current one.
    // One that has ended lands in the archive too, as currentRaceInTheArchiveCountsOnce() checks.
    void makeCurrent(const Race& race)
    {
        names.insert(race.id, race.name);
        QVERIFY(storeRig.internals().setRace(race));
    }
    // Throws on an unknown name, so a slip in a test stops it there. The reference points into the
    // archive and should be used before the archive changes.
    const Race& archived(const QString& name) const
    {
        for (const Race& race : store.library().archive) {
            if (race.name == name)
                return race;
        }
        throw std::logic_error("no such race");
    }

    // emplace() drops a loop still held here, so stop() comes before a second start().
    void start() { loop.emplace(cloud.results().maintainResults(store, token)); }
    qsizetype syncs() const { return transport.callsTo("GET", "/v1/me/preferences").size(); }

    // Answers open uploads as the service does: with the body's revision.
    void answerUploads()
    {
        const auto calls = transport.calls(); // answering may add calls
        for (const auto& call : calls) {
            // Answered calls are passed over, so this can run again and again while round() or
            // stop() polls.
            if (call->state != FakeHttpCall::State::open || call->request.method != "PUT")
                continue;
            // The loop puts race.id into the path as it stands, so this matches the keys of names,
            // echo and failingRecordings without a change of case.
            const QString id = call->path().section(u'/', -1);
            if (call->path().startsWith(QStringLiteral("/v1/recordings/")) && failingRecordings.contains(id))
                call->finish(500, serverError);
            else
                call->finishJson(Json {{"revision", echo.value(id, asInt(call->json()["revision"]))}});
        }
    }
    // Lets the loop run one round up to its wait for the next: the round ends with the
    // preference sync, which may come before this is called.
    bool round()
    {
        // Each answer lets the loop send its next upload, so the uploads are answered anew on
        // every poll. A loop that has ended stops the wait as well; true therefore does not prove
        // that a sync came.
        const bool done = QTest::qWaitFor(
            [&] {
                answerUploads();
                return syncs() > roundsSeen || (loop && loop->isReady());
            },
            20000);
        // Takes the count as the new mark. After the first round it is 1, and the next call waits
        // until it reaches 2.
        roundsSeen = syncs();
        return done;
    }
    // Expects the loop to be at its wait between rounds, where round() left it. Moving the fake
    // clock by one interval releases it without real time passing.
    bool nextRound()
    {
        cloudRig.timers.advance(CloudResults::roundInterval);
        return round();
    }
    // The calls since the last look, as "PUT recording A", "GET records", ...
    QStringList newCalls()
    {
        QStringList list;
        // seen outlives the call, so a test can also call this just to drop what has been sent so
        // far.
        for (; seen < transport.calls().size(); ++seen) {
            const auto& call = transport.calls().at(seen);
            QString path = call->path();
            const QString id = path.section(u'/', -1);
            // An id that was not registered under a name stays in the list as it is, so an
            // unexpected race still shows.
            path.replace(QStringLiteral("/v1/recordings/") + id, QStringLiteral("recording ") + names.value(id, id));
            path.replace(QStringLiteral("/v1/results/") + id, QStringLiteral("result ") + names.value(id, id));
            path.replace(QStringLiteral("/v1/me/track-records"), QStringLiteral("records"));
            path.replace(QStringLiteral("/v1/me/preferences"), QStringLiteral("preferences"));
            list.append(QString::fromLatin1(call->request.method) + u' ' + path);
        }
        return list;
    }
    // Ends the loop: cancelled, it ends when the next round would begin.
    void stop()
    {
        // Cancelling alone does not wake the loop. It has to get past its open uploads and its
        // wait first, which is why the poll below answers and moves the clock each time.
        token->cancel();
        if (!loop)
            return;
        static_cast<void>(QTest::qWaitFor(
            [&] {
                answerUploads();
                cloudRig.timers.advance(CloudResults::roundInterval);
                return loop->isReady();
            },
            20000));
    }
};

} // namespace

// The loop tests use ResultsRig, the others call one operation on a plain CloudStoreRig. Failures
// surface in two places: failed reads and uploads in the cloud's message, failed resets and
// removals in the store's alert.
class TstCloudResults : public QObject {
    Q_OBJECT

private slots:
    // ---- the results loop -------------------------------------------------------------
    void roundUploadsRecordingsThenResults()
    {
        ResultsRig rig;
        rig.archive(raceOf("A", RacePhase::finished));
        rig.archive(raceOf("B", RacePhase::cancelled, 2, false)); // no drivers: a recording only
        rig.makeCurrent(raceOf("D", RacePhase::staging, 1));      // not ended: a recording only
        rig.start();
        QVERIFY(rig.round());
        // Archived races go newest first, hence B before A, and the current race D comes last. A's
        // result follows its own recording. The records are read after the uploads because a
        // result went up, and the preference sync closes the round.
        QCOMPARE(rig.newCalls(),
                 (QStringList {"PUT recording B", "PUT recording A", "PUT result A", "PUT recording D", "GET records",
                               "GET preferences"}));

        // The wire: the race JSON, with the trace for the recording, without for the result.
        const Race& a = rig.archived("A");
        const auto recording = rig.transport.callsTo("PUT", "/v1/recordings/" + a.id).first();
        const auto result = rig.transport.callsTo("PUT", "/v1/results/" + a.id).first();
        QCOMPARE(*recording->request.body, QByteArray::fromStdString(encodeJson(a.toJson(true))));
        QCOMPARE(*result->request.body, QByteArray::fromStdString(encodeJson(a.toJson(false))));
        QCOMPARE(recording->json()["bluetoothTrace"], Json(trace.toStdString()));
        QVERIFY(!result->json().contains("bluetoothTrace"));
        QCOMPARE(recording->request.header("Authorization"), std::optional(QByteArray("Bearer token-1")));

        // Acknowledged: the next round sends nothing but the preference sync.
        QVERIFY(rig.nextRound());
        // No result went up this time, so the track records are not read again either.
        QCOMPARE(rig.newCalls(), QStringList {"GET preferences"});

        // A new revision of the current race goes up once more.
        QVERIFY(rig.storeRig.internals().update([](Race& race) {
            // The revision decides: 1 was acknowledged and the race is now at 2. It is still
            // staging, so its recording goes up without a result and the records are left alone.
            race.target += 1;
            ++race.revision;
        }));
        QVERIFY(rig.nextRound());
        QCOMPARE(rig.newCalls(), (QStringList {"PUT recording D", "GET preferences"}));
        QVERIFY(!rig.loop->isReady());
    }

    // C is both the current race and the newest in the archive. It must go up in its archive place
    // and not a second time at the end, where a current race outside the archive would come.
    void currentRaceInTheArchiveCountsOnce()
    {
        ResultsRig rig;
        rig.archive(raceOf("A", RacePhase::finished));
        rig.makeCurrent(raceOf("C", RacePhase::finished)); // archived as it has ended
        QCOMPARE(rig.store.library().archive.size(), 2);
        rig.start();
        QVERIFY(rig.round());
        QCOMPARE(rig.newCalls(),
                 (QStringList {"PUT recording C", "PUT result C", "PUT recording A", "PUT result A", "GET records",
                               "GET preferences"}));
    }

    // B's recording is refused, so its result is held back, while A still goes through. In the
    // next round B is sent in full and A, already acknowledged, is not.
    void failedRecordingWaitsForTheNextRound()
    {
        ResultsRig rig;
        rig.archive(raceOf("A", RacePhase::finished));
        rig.archive(raceOf("B", RacePhase::finished));
        rig.failingRecordings.insert(rig.archived("B").id);
        rig.start();
        QVERIFY(rig.round());
        QCOMPARE(
            rig.newCalls(),
            (QStringList {"PUT recording B", "PUT recording A", "PUT result A", "GET records", "GET preferences"}));
        QCOMPARE(rig.cloud.message(), cloudErrorMessage(QStringLiteral("server_error")));

        rig.failingRecordings.clear();
        QVERIFY(rig.nextRound());
        QCOMPARE(rig.newCalls(), (QStringList {"PUT recording B", "PUT result B", "GET records", "GET preferences"}));
    }

    // A is sent at revision 4 and answered with 3, so it does not count as acknowledged. B gets
    // its own 4 back and stays quiet after the first round.
    void otherRevisionAnsweredUploadsAgainEachRound()
    {
        ResultsRig rig;
        rig.archive(raceOf("A", RacePhase::finished, 4));
        rig.archive(raceOf("B", RacePhase::finished, 4));
        rig.echo.insert(rig.archived("A").id, 3); // the service holds another revision
        rig.start();
        QVERIFY(rig.round());
        rig.newCalls();
        // Two rounds, to tell an upload in each round from a single retry.
        for (int i = 0; i < 2; ++i) {
            QVERIFY(rig.nextRound());
            QCOMPARE(rig.newCalls(),
                     (QStringList {"PUT recording A", "PUT result A", "GET records", "GET preferences"}));
        }
    }

    void loopStops_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("store selects another account") << "store";
        QTest::newRow("another account signs in") << "session";
        QTest::newRow("signed out") << "sign-out";
        QTest::newRow("cancelled") << "cancel";
    }
    // The change comes while the loop waits between rounds. When the wait is over, the loop has to
    // notice it before sending anything.
    void loopStops()
    {
        QFETCH(QString, change);
        ResultsRig rig;
        rig.archive(raceOf("A", RacePhase::finished));
        rig.start();
        QVERIFY(rig.round());
        rig.newCalls();

        if (change == "store") {
            // Here the store moves and the session stays; the next branch does the reverse. Either
            // mismatch has to end the loop, or one account's races would go up under another.
            rig.store.selectAccount(QStringLiteral("5E5E5E5E-0000-4000-8000-000000000005"));
        } else if (change == "session") {
            rig.cloudRig.signIn(QStringLiteral("token-2"), QStringLiteral("5E5E5E5E-0000-4000-8000-000000000005"));
        } else if (change == "sign-out") {
            rig.transport.answerJson("DELETE", "/v1/session", Json::object());
            finished(rig.cloud.logOut(false));
            QVERIFY(!rig.cloud.signedIn());
        } else {
            rig.token->cancel();
        }
        // Drops the calls of the change itself, such as the DELETE of the signing out.
        rig.newCalls();
        rig.store.importResult(raceOf("E", RacePhase::finished)); // would be uploaded if the loop went on
        rig.cloudRig.timers.advance(CloudResults::roundInterval);
        // Checked without running the event loop, so advancing the timers has to carry the loop to
        // its end directly.
        QVERIFY(rig.loop->isReady());
        QCOMPARE(rig.newCalls(), QStringList());
    }

    // What has been acknowledged is remembered by the running loop, not by the store, so a new
    // loop sends A again although its revision is the same.
    void newLoopUploadsEverythingAgain()
    {
        ResultsRig rig;
        rig.archive(raceOf("A", RacePhase::finished));
        rig.start();
        QVERIFY(rig.round());
        QCOMPARE(rig.newCalls().size(), 4);

        // Signed out and in again: the app root cancels the loop and starts a new one.
        rig.stop();
        rig.transport.answerJson("DELETE", "/v1/session", Json::object());
        finished(rig.cloud.logOut(false));
        rig.cloudRig.signIn(QStringLiteral("token-3"), testAccount);
        rig.newCalls();
        // The old token stays cancelled, and a loop given it would not run.
        rig.token = std::make_shared<CancelToken>();
        rig.start();
        QVERIFY(rig.round());
        QCOMPARE(rig.newCalls(), (QStringList {"PUT recording A", "PUT result A", "GET records", "GET preferences"}));
    }

    void loopNeedsTheStoreOfTheSignedInAccount()
    {
        ResultsRig rig;
        rig.store.selectAccount(std::nullopt);
        // Kept in a local variable, so the rig has no loop of its own to stop. The task is done on
        // return and no request was made.
        auto loop = rig.cloud.results().maintainResults(rig.store, rig.token);
        QVERIFY(loop.isReady());
        QVERIFY(rig.transport.calls().isEmpty());
    }

    // The sync throws to its caller, and here the caller is the loop, which turns the error into a
    // message and goes on. round() still counts it, because it counts requests and not successes.
    void failedPreferenceSyncShowsItsText()
    {
        ResultsRig rig;
        rig.transport.answer("GET", "/v1/me/preferences", 500, serverError);
        rig.start();
        QVERIFY(rig.round());
        QCOMPARE(rig.cloud.message(), cloudErrorMessage(QStringLiteral("server_error")));
        QVERIFY(!rig.loop->isReady());
    }

    // ---- track records -----------------------------------------------------------------
    void laterRefreshWins_data()
    {
        QTest::addColumn<bool>("laterAnswersFirst");
        QTest::newRow("answers in order") << false;
        QTest::newRow("later answers first") << true;
    }
    // Two refreshes are open at once, and the one started last decides whatever the order of the
    // answers. 7000 belongs to the second; the 9000 or the failure of the first must leave no
    // trace.
    void laterRefreshWins()
    {
        QFETCH(bool, laterAnswersFirst);
        CloudStoreRig rig;
        CloudResults& results = rig.cloud.results();
        auto first = results.refreshTrackRecords();
        // Taken right after the refresh, since last() moves on with the next request.
        const auto firstCall = rig.transport.last();
        auto second = results.refreshTrackRecords();
        const auto secondCall = rig.transport.last();
        QCOMPARE(results.recordsGeneration(), 2);
        if (laterAnswersFirst) {
            secondCall->finishJson(recordsWith(7000));
            firstCall->finish(500, serverError); // a stale failure says nothing
        } else {
            firstCall->finishJson(recordsWith(9000));
            secondCall->finishJson(recordsWith(7000));
        }
        finished(first);
        finished(second);
        QCOMPARE(results.personalTrackRecord(trackA)->millis, 7000);
        QCOMPARE(results.personalTrackRecord(trackA)->carName, QStringLiteral("RSR"));
        QCOMPARE(results.lastRaceBest()->millis, 7000);
        // The answer's lower case key was turned to upper case on reading. The lookup itself does
        // not convert, so callers pass the id in upper case.
        QVERIFY(!results.personalTrackRecord(trackA.toLower()));
        QCOMPARE(rig.cloud.message(), QString());

        // The failure of the latest refresh shows.
        rig.transport.answer("GET", "/v1/me/track-records", 200, R"({"records":{}})");
        // Status 200, but drivenTracks is missing, so the answer counts as a failure. The records
        // held so far stay.
        finished(results.refreshTrackRecords());
        QCOMPARE(rig.cloud.message(), defaultText);
        QCOMPARE(results.lastRaceBest()->millis, 7000);
    }

    void resetPersonalBest_data()
    {
        QTest::addColumn<bool>("onTrack");
        QTest::addColumn<QString>("path");
        QTest::newRow("track outside the library") << false << "/v1/me/track-records/unregistered";
        QTest::newRow("a track") << true << "/v1/me/track-records/" + trackA;
    }
    // Without a track the reset concerns the last race's best alone; with one it concerns that
    // track's record alone. The DELETE path differs in the same way.
    void resetPersonalBest()
    {
        QFETCH(bool, onTrack);
        QFETCH(QString, path);
        CloudStoreRig rig;
        CloudResults& results = rig.cloud.results();
        rig.transport.answerJson("GET", "/v1/me/track-records", recordsWith(7000));
        finished(results.refreshTrackRecords());
        QVERIFY(results.lastRaceBest() && results.personalTrackRecord(trackA));

        // The refresh after the reset stays open: what is gone locally shows at once.
        rig.transport.clearAnswers();
        rig.transport.answerJson("DELETE", path, Json::object());
        auto reset = results.resetPersonalBest(rig.store, onTrack ? std::optional(trackA) : std::nullopt);
        QCOMPARE(rig.transport.callsTo("DELETE", path).size(), 1);
        // The refresh has not been answered yet, so this is the local removal. Without a track the
        // last best is gone and the record of trackA stays; with trackA it is the other way round.
        QCOMPARE(results.lastRaceBest().has_value(), onTrack);
        QCOMPARE(results.personalTrackRecord(trackA).has_value(), !onTrack);
        QCOMPARE(rig.transport.last()->path(), QStringLiteral("/v1/me/track-records"));
        rig.transport.last()->finishJson(emptyRecords());
        finished(reset);
        QVERIFY(!results.lastRaceBest() && !results.personalTrackRecord(trackA));

        rig.transport.answer("DELETE", path, 500, serverError);
        // The GET has no standing answer any more, so this call can end only because no refresh
        // follows a failed reset.
        finished(results.resetPersonalBest(rig.store, onTrack ? std::optional(trackA) : std::nullopt));
        QCOMPARE(rig.store.alert(),
                 std::optional(CloudResults::resetFailedPrefix + cloudErrorMessage(QStringLiteral("server_error"))));
    }

    // ---- history and participation ------------------------------------------------------
    void refreshHistory_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("hidden"); // the history hides race H
        QTest::addColumn<QString>("message");
        // A 404 means there is no history yet. It counts as nothing hidden and shows no text.
        QTest::newRow("history not found") << 404 << QByteArray(R"({"error":"not_found"})") << false << QString();
        // The body stays empty in the table because it needs the id of a race that the test
        // function creates; it is filled in there.
        QTest::newRow("history hides") << 200 << QByteArray() << true << QString();
        // The error shows, but the refresh goes on with the results and the participation, with
        // nothing hidden.
        QTest::newRow("history fails") << 500 << serverError << false
                                       << cloudErrorMessage(QStringLiteral("server_error"));
    }
    // The history comes first, so that hidden races are known before results are fetched. Then
    // follow the list, the results that are newer than the local ones or absent, and the
    // participation.
    void refreshHistory()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(bool, hidden);
        QFETCH(QString, message);
        CloudStoreRig rig;
        const Race same = raceOf("same", RacePhase::finished, 5);
        const Race older = raceOf("older", RacePhase::finished, 5);
        // A copy keeps the id, so this is the same race at revision 2 where the service has 5, and
        // it has to be fetched.
        Race olderLocal = older;
        olderLocal.revision = 2;
        const Race newer = raceOf("newer", RacePhase::finished, 9);
        const Race hiddenRace = raceOf("H", RacePhase::finished, 1);
        const Race running = raceOf("running", RacePhase::running, 1);
        QVERIFY(rig.store.importResult(same));
        QVERIFY(rig.store.importResult(olderLocal));
        const QString lap = QStringLiteral("1A1A1A1A-0000-4000-8000-00000000001A");
        // The race id is sent in lower case and has to match the upper case id in the store.
        if (answer.isEmpty())
            answer = QByteArray::fromStdString(
                encodeJson(Json {{"races", Json::array({hiddenRace.id.toLower().toStdString()})},
                                 {"laps", Json::array({lap.toStdString()})}}));
        rig.transport.answer("GET", "/v1/me/history", status, answer);
        Json list = Json::array();
        for (const Race* race : {&same, &older, &newer, &hiddenRace, &running})
            list.push_back(Json {{"id", race->id.toStdString()}, {"revision", race->revision}, {"name", nullptr}});
        list.push_back(Json {{"id", same.id.toStdString()}, {"revision", 4}, {"saved", 1.0}}); // older than local
        rig.transport.answerJson("GET", "/v1/results", list);
        // No result is scripted for the race called same, because neither of its list entries, 5
        // and 4, is above the local 5.
        for (const Race* race : {&older, &newer, &hiddenRace, &running})
            rig.transport.answerJson("GET", "/v1/results/" + race->id, race->toJson());
        rig.transport.answerJson("GET", "/v1/participation",
                                 Json::array({participationOf(newer), participationOf(hiddenRace)}));

        CloudResults& results = rig.cloud.results();
        finished(results.refreshHistory(rig.store));

        QCOMPARE(rig.cloud.message(), message);
        QCOMPARE(rig.store.library().hiddenRaces.contains(hiddenRace.id), hidden);
        QCOMPARE(rig.store.library().excludedBestLaps.contains(lap), hidden);
        QStringList fetched;
        for (const auto& call : rig.transport.calls()) {
            if (call->path().startsWith(QStringLiteral("/v1/results/")))
                fetched.append(call->path().section(u'/', -1));
        }
        // Follows the order of the list. With H hidden, three results are fetched, otherwise four.
        QStringList expected {older.id, newer.id};
        if (!hidden)
            expected.append(hiddenRace.id);
        expected.append(running.id); // fetched, but not imported: it has not ended
        QCOMPARE(fetched, expected);
        QStringList archived;
        for (const Race& race : rig.store.library().archive)
            archived.append(race.name + u'@' + QString::number(race.revision));
        // Newest import first. The older race at revision 5 takes the place of its revision 2 and
        // does not appear twice.
        QStringList expectedArchive {"newer@9", "older@5", "same@5"};
        if (!hidden)
            expectedArchive.prepend(QStringLiteral("H@1"));
        QCOMPARE(archived, expectedArchive);

        // Participation loaded last; the hidden race's is left out of the visible list.
        QCOMPARE(results.participation().size(), 2);
        // Filtered against the store's hidden races when asked for, while the list held by the
        // results keeps both entries.
        const QList<Participation> visible = results.visibleParticipation(rig.store);
        QCOMPARE(visible.size(), hidden ? 1 : 2);
        QCOMPARE(visible.first().id, newer.id);
    }

    // The history has an answer and the list does not, so the refresh is held in the middle while
    // the account changes. Going on would load one account's data into the library of another.
    void refreshHistoryStopsWhenTheAccountChanges()
    {
        CloudStoreRig rig;
        rig.transport.answerJson("GET", "/v1/me/history", Json {{"races", Json::array()}, {"laps", Json::array()}});
        auto refresh = rig.cloud.results().refreshHistory(rig.store);
        const auto listCall = rig.transport.last();
        QCOMPARE(listCall->path(), QStringLiteral("/v1/results"));
        rig.store.selectAccount(QStringLiteral("5E5E5E5E-0000-4000-8000-000000000005"));
        listCall->finishJson(Json::array());
        finished(refresh);
        QCOMPARE(rig.transport.calls().size(), 2); // no participation
    }

    // The scripted history is empty, so the hidden race comes from the removal itself, and the
    // refresh that follows must not bring it back.
    void removeHistoryRace()
    {
        CloudStoreRig rig;
        const Race race = raceOf("A", RacePhase::finished);
        QVERIFY(rig.store.importResult(race));
        const QString path = "/v1/me/history/races/" + race.id;
        rig.transport.answerJson("DELETE", path, Json::object());
        rig.transport.answerJson("GET", "/v1/me/history", Json {{"races", Json::array()}, {"laps", Json::array()}});
        rig.transport.answerJson("GET", "/v1/results", Json::array());
        rig.transport.answerJson("GET", "/v1/participation", Json::array());
        rig.transport.answerJson("GET", "/v1/me/track-records", emptyRecords());
        finished(rig.cloud.results().removeHistoryRace(rig.store, race.id));
        QVERIFY(rig.store.library().hiddenRaces.contains(race.id));
        QStringList paths;
        for (const auto& call : rig.transport.calls())
            paths.append(call->path());
        // The DELETE goes first, so that the reads after it show the new state. The track records
        // are read last, after the whole history refresh.
        QCOMPARE(paths,
                 (QStringList {path, "/v1/me/history", "/v1/results", "/v1/participation", "/v1/me/track-records"}));

        // The removal is asked for once more, now refused by the service; the text goes to the
        // alert with its prefix.
        rig.transport.answer("DELETE", path, 500, serverError);
        finished(rig.cloud.results().removeHistoryRace(rig.store, race.id));
        QCOMPARE(rig.store.alert(),
                 std::optional(CloudResults::removeFailedPrefix + cloudErrorMessage(QStringLiteral("server_error"))));
    }

    void participationFailureShowsItsText()
    {
        CloudStoreRig rig;
        // The status is 200, but the id is not a usable one, so the whole answer is refused and
        // the list stays empty. The wording of the message is left open here.
        rig.transport.answer("GET", "/v1/participation", 200, R"([{"id":"kein-rennen","car":{},"channel":1}])");
        finished(rig.cloud.results().loadParticipation());
        QVERIFY(rig.cloud.results().participation().isEmpty());
        QVERIFY(!rig.cloud.message().isEmpty());
    }

    void signOutEmptiesTheArchiveState()
    {
        CloudStoreRig rig;
        CloudResults& results = rig.cloud.results();
        rig.transport.answerJson("GET", "/v1/me/track-records", recordsWith(7000));
        rig.transport.answerJson("GET", "/v1/participation",
                                 Json::array({participationOf(raceOf("A", RacePhase::finished))}));
        finished(results.refreshTrackRecords());
        finished(results.loadParticipation());
        // Makes sure there is something to empty, or the checks after the sign-out would pass
        // without proving anything.
        QVERIFY(!results.trackRecords().isEmpty() && !results.participation().isEmpty());
        rig.transport.answerJson("DELETE", "/v1/session", Json::object());
        finished(rig.cloud.logOut(false));
        QVERIFY(results.trackRecords().isEmpty() && results.participation().isEmpty());
        QVERIFY(!results.lastRaceBest() && !results.lastTrack() && results.drivenTracks().isEmpty());
        QVERIFY(!results.shareLink());
    }

    // ---- single results -----------------------------------------------------------------
    void saveRunningRaceDoesNothing()
    {
        CloudStoreRig rig;
        // The phase is checked before anything starts: the task is done on return, with no request
        // and without marking the cloud as busy.
        auto save = rig.cloud.results().save(raceOf("A", RacePhase::running));
        QVERIFY(save.isReady());
        QVERIFY(rig.transport.calls().isEmpty());
        QVERIFY(!rig.cloud.busy());
    }

    void saveStoresTheResult()
    {
        CloudStoreRig rig;
        const Race race = raceOf("A", RacePhase::finished, 7);
        // Single results use the id in lower case in the path, unlike the uploads of the loop.
        const QString path = "/v1/results/" + race.id.toLower();
        rig.transport.answerJson("PUT", path, Json {{"revision", 7}});
        rig.transport.answerJson("GET", "/v1/results", Json::array());
        auto save = rig.cloud.results().save(race);
        QTRY_VERIFY(save.isReady());
        QVERIFY(!rig.cloud.busy());
        // The number comes with the answer to the upload. The list read afterwards succeeds here,
        // so the message stays.
        QCOMPARE(rig.cloud.message(), QStringLiteral("Revision 7 im Archiv gespeichert."));
        QCOMPARE(*rig.transport.callsTo("PUT", path).first()->request.body,
                 QByteArray::fromStdString(encodeJson(race.toJson(false))));
        QCOMPARE(rig.transport.last()->path(), QStringLiteral("/v1/results"));

        // The list read afterwards fails: its text replaces the message.
        rig.transport.answer("GET", "/v1/results", 200, R"([{"id":"x"}])");
        // The scripted PUT still answers, so the save itself works again and the change of text
        // can come only from the list.
        auto again = rig.cloud.results().save(race);
        QTRY_VERIFY(again.isReady());
        QVERIFY(rig.cloud.message() != QStringLiteral("Revision 7 im Archiv gespeichert."));
    }

    void shareGivesALinkOnTheOrigin_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("link"); // empty: refused
        QTest::newRow("absolute path") << "/ergebnis/abc" << CloudRig::origin + "/ergebnis/abc";
        QTest::newRow("relative path") << "ergebnis/abc?x=1" << CloudRig::origin + "/ergebnis/abc?x=1";
        // Steps above the root are dropped when the path is resolved, so two of them still end at
        // /ergebnis/abc.
        QTest::newRow("dot segments stay on the origin") << "../../ergebnis/abc" << CloudRig::origin + "/ergebnis/abc";
        QTest::newRow("another host") << "https://fremd.example/ergebnis/abc" << QString();
        // Even the right origin is refused: the service has to name a path, and the client puts
        // its own origin in front.
        QTest::newRow("the origin spelt out") << CloudRig::origin + "/ergebnis/abc" << QString();
        // A reference starting with two slashes names a host of its own and takes over just the
        // scheme, so it would leave the origin although it looks like a path.
        QTest::newRow("no scheme, another host") << "//fremd.example/ergebnis/abc" << QString();
        QTest::newRow("backslashes") << R"(\\fremd.example\ergebnis)" << QString();
        QTest::newRow("another scheme") << "javascript:alert(1)" << QString();
        QTest::newRow("plain http") << "http://127.0.0.1:8443/ergebnis/abc" << QString();
    }
    // The race is saved by PUT first, then shared by POST, so the link refers to a result that the
    // service holds.
    void shareGivesALinkOnTheOrigin()
    {
        QFETCH(QString, path);
        QFETCH(QString, link);
        CloudStoreRig rig;
        const Race race = raceOf("A", RacePhase::finished, 7);
        const QString resultPath = "/v1/results/" + race.id.toLower();
        rig.transport.answerJson("PUT", resultPath, Json {{"revision", 7}});
        rig.transport.answerJson("POST", resultPath + "/share", Json {{"path", path.toStdString()}});
        auto share = rig.cloud.results().share(race);
        QTRY_VERIFY(share.isReady());
        QVERIFY(!rig.transport.callsTo("POST", resultPath + "/share").first()->request.body);
        // A refused path is treated like an unusable answer: no link is kept and the default text
        // shows, although both requests succeeded.
        if (link.isEmpty()) {
            QVERIFY(!rig.cloud.results().shareLink());
            QCOMPARE(rig.cloud.message(), defaultText);
        } else {
            QCOMPARE(rig.cloud.results().shareLink(), std::optional(QUrl(link)));
            QCOMPARE(rig.cloud.message(), CloudResults::shareCreatedText);
        }
    }

    // The race is still running, which save() would turn away. Withdrawing a link does not look at
    // the phase and uploads nothing first.
    void unshareAnyRace()
    {
        CloudStoreRig rig;
        const Race race = raceOf("A", RacePhase::running);
        const QString path = "/v1/results/" + race.id.toLower() + "/share";
        rig.transport.answerJson("DELETE", path, Json::object());
        finished(rig.cloud.results().unshare(race));
        QCOMPARE(rig.transport.callsTo("DELETE", path).size(), 1);
        QVERIFY(!rig.cloud.results().shareLink());
        QCOMPARE(rig.cloud.message(), CloudResults::unsharedText);
    }
};

// Runs on a QCoreApplication, which gives the polling waits above an event loop without needing a
// display.
QTEST_GUILESS_MAIN(TstCloudResults)
#include "tst_cloud_results.moc"
