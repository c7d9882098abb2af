// The results archive of the service: uploads and their refusals, the results
// list, the shared page, history, participation, track records and the
// preference revision, against a service running in this process.

#include "core/race/race.h"
#include "core/wire/preferences.h"
#include "tests/server/service_client.h"

#include <QTest>

using namespace korvelin;
using namespace korvelin::server;

namespace {

// Drives one service over HTTP: races are built by finishedRace, uploaded as JSON and read back
// through the list, the shared page, participation and track records. The tests share that service
// and its clock, so each registers accounts of its own and takes expected times from now() or sets
// them itself. Text fields are read through a helper that gives an empty string for any other JSON
// type, so a wrong type shows up as a failed comparison.
QString textOf(const Json& value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// Takes the same seconds that the service's now() gives, so a test can place laps before or after
// a moment on the service's clock.
Instant atUnix(qint64 seconds)
{
    return Instant(std::chrono::seconds(seconds));
}

// The tests fill this by position, so the order of the fields matters. A driver's place in the
// list decides the channel, and an empty list of laps gives an entry that never completed one.
struct Driven {
    QString driverId;
    QString name;
    QList<qint64> laps;    // valid lap times
    qint64 invalidLap = 0; // a faster lap that does not count, when not 0
};

// A finished race on `track` whose laps were recorded from `start` on, one per
// ten seconds.
Race finishedRace(const QString& name, const Track& track, qint64 start, const QList<Driven>& drivers,
                  qint64 revision = 3)
{
    QList<RaceEntry> entries;
    std::int64_t channel = 0;
    for (const Driven& driven : drivers) {
        ++channel;
        // Channels count from 1, the third argument of Driver from 0. The car is named after the
        // channel, which is why the second driver is expected with "Wagen 2".
        RaceEntry entry(channel, Driver(driven.driverId, driven.name, channel - 1),
                        Car(QStringLiteral("Wagen %1").arg(channel), QString(), QStringLiteral("1:32")));
        // Both counters begin again for each driver. With start 1000 and laps of 5000 and 5100 ms,
        // the laps are recorded at 1010 and 1020, with 5000 and 10100 ms elapsed; the recording
        // times do not depend on the lap times.
        qint64 at = start;
        qint64 elapsed = 0;
        for (const qint64 millis : driven.laps) {
            elapsed += millis;
            entry.laps.append(Lap(elapsed, millis, atUnix(at += 10)));
        }
        // The lap that does not count comes last and still adds to the elapsed time: after 6000
        // and 6100 ms, one of 3000 ms ends at 15100. The closing false is what marks it.
        if (driven.invalidLap > 0)
            entry.laps.append(Lap(elapsed + driven.invalidLap, driven.invalidLap, atUnix(at += 10), std::nullopt,
                                  std::nullopt, std::nullopt, std::nullopt, std::nullopt, false));
        entries.push_back(entry);
    }
    Race race(name, track, RaceMode::laps, 10, TimingSource::simulation, entries, atUnix(start));
    race.phase = RacePhase::finished;
    race.revision = revision;
    return race;
}

// The flag puts the Bluetooth trace into the JSON. The upload over the size limit needs it,
// because its bulk sits in that field.
Json body(const Race& race, bool trace = false)
{
    return race.toJson(trace);
}

} // namespace

// Qt Test runs initTestCase once before the other slots, so they use m_local without a check. A
// call of advance() in one test also moves the clock for the tests after it.
class ArchiveTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<LocalService> m_local;
    // Goes into the email address of each new account, so that no two registrations clash, even
    // across the rows of a data-driven test.
    int m_accounts = 0;

    ServiceClient& client() { return m_local->client(); }

    // A new account: its token and id.
    std::pair<QByteArray, QString> account(const QString& firstName = QStringLiteral("Anna"))
    {
        // Registering also signs in: the token for the later calls comes out of the same answer as
        // the id.
        const Answer answer =
            client().call("POST", QStringLiteral("v1/auth/register"),
                          Json {{"password", kPassword.toStdString()},
                                {"firstName", firstName.toStdString()},
                                {"lastName", "Berg"},
                                {"email", QStringLiteral("a%1@example.org").arg(++m_accounts).toStdString()}});
        return {tokenOf(answer), textOf(answer.body["id"])};
    }

    // For values that are valid JSON. Bodies that must go out byte for byte use send() or a raw
    // connection instead.
    Answer put(const QString& path, const Json& value, const QByteArray& token)
    {
        return client().call("PUT", path, value, token);
    }

private slots:
    void initTestCase() { m_local = std::make_unique<LocalService>(); }

    void uploadsAnswerTheRevisionTheyStore()
    {
        const auto [token, id] = account();
        const Race race = finishedRace(QStringLiteral("Abend"), Track(QStringLiteral("Keller"), 12), m_local->now(),
                                       {{id, QStringLiteral("Anna"), {5000}}}, 7);
        // Sent again unchanged, as on every start of the app, or changed.
        Race changed = race;
        changed.revision = 8;
        // Each kind keeps its own revision: results accepts 7 although recordings has already
        // reached 8. Within one kind, the same revision may be sent again, but an older one is a
        // conflict.
        for (const QString& kind : {QStringLiteral("recordings"), QStringLiteral("results")}) {
            for (const Race& sent : {race, race, changed}) {
                // The id is in lower case in the path and unchanged in the body, so the service
                // has to compare the two without regard to case.
                const Answer answer =
                    put(QStringLiteral("v1/%1/%2").arg(kind, race.id.toLower()), body(sent, true), token);
                QCOMPARE(answer.status, 200);
                QCOMPARE(jsonText(answer.body), QStringLiteral(R"({"revision":%1})").arg(sent.revision));
            }
        }
        // Reads under the id as the race holds it and expects the last upload, revision 8, not the
        // first.
        QCOMPARE(Race::fromJson(client().call("GET", QStringLiteral("v1/results/") + race.id, token).body), changed);
    }

    void refusedUploadsChangeNothing_data()
    {
        // An empty path stands for the stored race's own id. An empty body stands for the changed
        // race at revision 9, "revision:2" and "large" are markers for bodies built in the test,
        // and other bytes are sent as they are.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        // Never uploaded; it only lends a well-formed id that differs from the one in the body.
        const Race other = finishedRace(QStringLiteral("Anderes"), Track(QStringLiteral("T"), 1), 0, {});
        // The body is a valid newer revision here, so the path alone is the reason for the
        // refusal.
        QTest::newRow("id not a UUID") << QStringLiteral("race-1") << QByteArray() << 400
                                       << QStringLiteral("invalid_request");
        QTest::newRow("older revision") << QString() << QByteArray("revision:2") << 409
                                        << QStringLiteral("revision_conflict");
        QTest::newRow("another race's id") << other.id << QByteArray() << 400 << QStringLiteral("invalid_request");
        QTest::newRow("not a race") << QString() << QByteArray(R"({"revision":9})") << 400
                                    << QStringLiteral("invalid_request");
        QTest::newRow("over the limit") << QString() << QByteArray("large") << 413
                                        << QStringLiteral("request_too_large");
    }

    void refusedUploadsChangeNothing()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, sent);
        QFETCH(int, status);
        QFETCH(QString, code);
        const auto [token, id] = account();
        // Each row starts from a stored revision 3, which makes 2 older and 9 acceptable unless
        // something else is wrong.
        Race race = finishedRace(QStringLiteral("Abend"), Track(QStringLiteral("Keller"), 12), m_local->now(),
                                 {{id, QStringLiteral("Anna"), {5000}}}, 3);
        QCOMPARE(put(QStringLiteral("v1/results/") + race.id, body(race), token).status, 200);
        const QString stored = jsonText(body(race));

        Race changed = race;
        // With another name and revision, an upload that got through by mistake would differ from
        // the stored text compared at the end.
        changed.name = QStringLiteral("Geändert");
        changed.revision = 9;
        QByteArray bytes = QByteArray::fromStdString(encodeJson(body(changed)));
        if (sent == "revision:2") {
            changed.revision = 2;
            // The bytes were encoded with revision 9 and do not follow the change to the race, so
            // they are encoded again.
            bytes = QByteArray::fromStdString(encodeJson(body(changed)));
        } else if (sent == "large") {
            // The trace alone is as long as the limit, so the JSON around it takes the body over.
            changed.bluetoothTrace = QString(kUploadBodyBytes, QLatin1Char('x'));
            bytes = QByteArray::fromStdString(encodeJson(body(changed, true)));
        } else if (!sent.isEmpty()) {
            bytes = sent;
        }
        const QString target = QStringLiteral("v1/results/") + (path.isEmpty() ? race.id : path);
        if (sent == "large") {
            // Refused from its declared length, while the body is still coming.
            RawConnection raw(m_local->port(), client().sslConfiguration());
            QVERIFY(raw.connected());
            // The header declares the full size but only 4096 bytes follow. A service that waited
            // for the whole body would not get to answer.
            raw.send("PUT /" + target.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token
                     + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(bytes.size())
                     + "\r\n\r\n" + bytes.first(4096));
            const auto answer = raw.next();
            // Must come before the answer is dereferenced, since next() can come back with
            // nothing.
            QVERIFY(answer);
            QCOMPARE(answer->status, status);
            QCOMPARE(textOf(parseJson(answer->body.toStdString())["error"]), code);
        } else {
            const Answer refused = client().send("PUT", target, bytes, token);
            QCOMPARE(refused.status, status);
            QCOMPARE(refused.error(), code);
        }
        // Asked after both kinds of refusal: the race must still be there at revision 3 with its
        // old name.
        const Answer held = client().call("GET", QStringLiteral("v1/results/") + race.id, token);
        QCOMPARE(held.status, 200);
        QCOMPARE(jsonText(held.body), stored);
    }

    void resultsAreListedAndReadInEitherCase()
    {
        const auto [token, id] = account();
        const Race older = finishedRace(QStringLiteral("Früh"), Track(QStringLiteral("Keller"), 12), 1000,
                                        {{id, QStringLiteral("Anna"), {5000}}}, 4);
        const Race newer = finishedRace(QStringLiteral("Spät"), Track(QStringLiteral("Keller"), 12), 2000,
                                        {{id, QStringLiteral("Anna"), {5100}}}, 5);
        QCOMPARE(put(QStringLiteral("v1/results/") + newer.id.toLower(), body(newer), token).status, 200);
        // Sets the two save times 60 seconds apart, so the list shows whether each race kept its
        // own.
        m_local->advance(60);
        QCOMPARE(put(QStringLiteral("v1/results/") + older.id, body(older), token).status, 200);

        const Answer list = client().call("GET", QStringLiteral("v1/results"), token);
        QCOMPARE(list.status, 200);
        // The race that started at 2000 comes first although it was saved earlier, so the list
        // does not put the latest upload on top. The ids appear as the races hold them, even for
        // the one uploaded under a lower-case path.
        QCOMPARE(jsonText(list.body),
                 QStringLiteral(R"([{"id":"%1","revision":5,"name":"Spät","saved":%2},)"
                                R"({"id":"%3","revision":4,"name":"Früh","saved":%4}])")
                     .arg(newer.id)
                     .arg(m_local->now() - 60)
                     .arg(older.id)
                     .arg(m_local->now()));
        const Answer lower = client().call("GET", QStringLiteral("v1/results/") + older.id.toLower(), token);
        QCOMPARE(Race::fromJson(lower.body), older);

        // Another account sees none of it.
        const auto [otherToken, otherId] = account();
        QCOMPARE(jsonText(client().call("GET", QStringLiteral("v1/results"), otherToken).body), QStringLiteral("[]"));
        // The same error as for a race that does not exist, so the answer does not reveal that
        // another account holds this id.
        QCOMPARE(client().call("GET", QStringLiteral("v1/results/") + older.id, otherToken).error(),
                 QStringLiteral("not_found"));
    }

    void sharedResultIsAPlainPageUntilUnshared()
    {
        const auto [token, id] = account();
        // The race and driver names contain markup, an ampersand and quotes, so the page can only
        // pass if it escapes both.
        const Race race = finishedRace(QStringLiteral("<b>Finale</b> & \"Gäste\""), Track(QStringLiteral("Keller"), 12),
                                       m_local->now(),
                                       {{id, QStringLiteral("<script>alert(1)</script>"), {61234, 9870}},
                                        {newId(), QStringLiteral("Berta"), {9999}}});
        const QString lower = race.id.toLower();
        // Asked before the upload: only a stored result can be shared.
        QCOMPARE(client().call("POST", QStringLiteral("v1/results/%1/share").arg(lower), token).error(),
                 QStringLiteral("not_found"));
        QCOMPARE(put(QStringLiteral("v1/results/") + lower, body(race), token).status, 200);
        const Answer shared = client().call("POST", QStringLiteral("v1/results/%1/share").arg(lower), token);
        QCOMPARE(shared.status, 200);
        const QString path = textOf(shared.body["path"]);
        // The prefix takes 9 characters, so at least 32 are left for the part that tells one
        // shared page from another. The page needs no token, which makes knowing the path enough
        // to read it.
        QVERIFY2(path.startsWith(QStringLiteral("ergebnis/")) && path.size() > 40, qPrintable(path));
        // Sharing again, now with the id in its other case, must give the same path, so links
        // already passed on keep working.
        QCOMPARE(textOf(client().call("POST", QStringLiteral("v1/results/%1/share").arg(race.id), token).body["path"]),
                 path);

        const Answer page = client().call("GET", path);
        QCOMPARE(page.status, 200);
        QByteArray contentType;
        QByteArray policy;
        // HTTP header names are compared without regard to case. A header that is absent leaves
        // its value empty and fails the checks below.
        for (const auto& [name, value] : page.headers) {
            if (name.compare("Content-Type", Qt::CaseInsensitive) == 0)
                contentType = value;
            if (name.compare("Content-Security-Policy", Qt::CaseInsensitive) == 0)
                policy = value;
        }
        QCOMPARE(contentType, QByteArray("text/html; charset=utf-8"));
        // The policy blocks everything but a style with a matching hash. Only the beginning is
        // compared, because the hash changes with the style.
        QVERIFY(policy.startsWith("default-src 'none'; style-src 'sha256-"));
        const QString html = QString::fromUtf8(page.raw);
        QVERIFY(html.contains(QStringLiteral("&lt;b&gt;Finale&lt;/b&gt; &amp; &quot;Gäste&quot;")));
        QVERIFY(html.contains(QStringLiteral("&lt;script&gt;alert(1)&lt;/script&gt;")));
        QVERIFY(!html.contains(QStringLiteral("<script")) && !html.contains(QStringLiteral("<b>")));
        // Standings: the driver with two laps first, the best lap of each.
        const qsizetype first = html.indexOf(QStringLiteral("&lt;script&gt;"));
        // The first driver leads with two laps although they took 71104 ms together, against 9999
        // ms for Berta's single lap: the count goes before the time.
        QVERIFY(first >= 0 && first < html.indexOf(QStringLiteral("Berta")));
        QVERIFY(html.contains(QStringLiteral("9,870 s")) && html.contains(QStringLiteral("9,999 s")));
        // 61234 ms is one minute and 1234 ms. Below a minute the minutes are left out, as in 9,870
        // s, and the decimal sign is a comma.
        QVERIFY(html.contains(QStringLiteral("1:01,234 s")));

        QCOMPARE(client().call("DELETE", QStringLiteral("v1/results/%1/share").arg(race.id), token).status, 200);
        // The path stops working at once; the page is not served from an earlier copy.
        QCOMPARE(client().call("GET", path).status, 404);
    }

    void historyListsRemovedRaces()
    {
        const auto [token, id] = account();
        // A new account gets empty lists, not null and not an error.
        QCOMPARE(jsonText(client().call("GET", QStringLiteral("v1/me/history"), token).body),
                 QStringLiteral(R"({"races":[],"laps":[]})"));
        // No race with this id was uploaded, yet its removal is recorded: the history does not
        // depend on a stored result.
        const QString race = newId();
        // Removing twice succeeds both times and leaves a single entry, so a device may repeat the
        // call.
        for (int i = 0; i < 2; ++i)
            QCOMPARE(client().call("DELETE", QStringLiteral("v1/me/history/races/") + race.toLower(), token).status,
                     200);
        QCOMPARE(jsonText(client().call("GET", QStringLiteral("v1/me/history"), token).body),
                 QStringLiteral(R"({"races":["%1"],"laps":[]})").arg(race));
        // An id that is not a UUID is refused instead of being recorded.
        QCOMPARE(client().call("DELETE", QStringLiteral("v1/me/history/races/x"), token).status, 400);
    }

    void participationShowsRacesOfOtherAccounts()
    {
        const auto [host, hostId] = account(QStringLiteral("Hanna"));
        const auto [guest, guestId] = account(QStringLiteral("Gero"));
        // The guest drove third fastest but second in the standings (more laps).
        const Race race =
            finishedRace(QStringLiteral("Gastrennen"), Track(QStringLiteral("Dachboden"), 14), m_local->now(),
                         {{hostId, QStringLiteral("Hanna"), {4000, 4100}},
                          {guestId.toLower(), QStringLiteral("Gero"), {6000, 6100}, 3000},
                          {newId(), QStringLiteral("Ida"), {5000}},
                          {newId(), QStringLiteral("Ohne"), {}}});
        QCOMPARE(put(QStringLiteral("v1/results/") + race.id, body(race), host).status, 200);

        const Answer seen = client().call("GET", QStringLiteral("v1/participation"), guest);
        QCOMPARE(seen.status, 200);
        QCOMPARE(seen.body.size(), std::size_t(1));
        const Json& item = seen.body[0];
        QCOMPARE(textOf(item["id"]), race.id);
        // The seat is named by the id of the race entry, not by the driver's id.
        QCOMPARE(textOf(item["seatID"]), race.entries[1].id);
        QCOMPARE(textOf(item["name"]), QStringLiteral("Gastrennen"));
        QCOMPARE(textOf(item["car"]["designation"]), QStringLiteral("Wagen 2"));
        // The list holds the lap that does not count as well, two valid and one invalid.
        QCOMPARE(item["laps"].size(), std::size_t(3));
        QCOMPARE(item["channel"].get<int>(), 2);
        QCOMPARE(textOf(item["track"]["name"]), QStringLiteral("Dachboden"));
        // Gero is ahead of Ida with two laps to one, although her 5000 ms beat his 6000. The time
        // shown is the best valid lap, so his 3000 ms stays out, and Ohne, without a lap, does not
        // appear.
        QCOMPARE(jsonText(item["leaders"]),
                 QStringLiteral(R"([{"position":1,"name":"Hanna","millis":4000},)"
                                R"({"position":2,"name":"Gero","millis":6000},)"
                                R"({"position":3,"name":"Ida","millis":5000}])"));
        // The guest's own row of the standings, repeated so that it can be found without knowing
        // the name.
        QCOMPARE(jsonText(item["personalResult"]), QStringLiteral(R"({"position":2,"name":"Gero","millis":6000})"));
        // The host's own race is no participation of the host.
        QCOMPARE(jsonText(client().call("GET", QStringLiteral("v1/participation"), host).body), QStringLiteral("[]"));
    }

    void trackRecordsCountValidLapsSinceTheirReset()
    {
        const auto [token, id] = account();
        // Both tracks are made once and passed to several races, because records are kept under
        // the track's id.
        const Track hall(QStringLiteral("Halle"), 20);
        const Track cellar(QStringLiteral("Keller"), 12);
        const qint64 now = m_local->now();
        // The lap of 1000 ms is faster than both others but invalid, so 6500 has to be the record.
        const Race first =
            finishedRace(QStringLiteral("Eins"), hall, now - 1000, {{id, QStringLiteral("Anna"), {7000, 6500}, 1000}});
        const Race second =
            finishedRace(QStringLiteral("Zwei"), cellar, now - 500, {{id, QStringLiteral("Anna"), {5500, 5400}}});
        for (const Race& race : {first, second})
            QCOMPARE(put(QStringLiteral("v1/results/") + race.id, body(race), token).status, 200);

        const auto records = [&] { return client().call("GET", QStringLiteral("v1/me/track-records"), token).body; };
        Json answer = records();
        // The last track and the best of the last race come from the race at now - 500, not from
        // the one at now - 1000.
        QCOMPARE(textOf(answer["lastTrack"]["id"]), cellar.id);
        QCOMPARE(jsonText(answer["lastRaceBest"]), QStringLiteral(R"({"millis":5400,"carName":"Wagen 1"})"));
        QCOMPARE(jsonText(answer["records"][hall.id.toStdString()]),
                 QStringLiteral(R"({"millis":6500,"carName":"Wagen 1"})"));
        QCOMPARE(answer["drivenTracks"].size(), std::size_t(2));
        // The track driven most recently comes first, here the cellar.
        QCOMPARE(textOf(answer["drivenTracks"][0]["id"]), cellar.id);
        QCOMPARE(textOf(answer["drivenTracks"][1]["id"]), hall.id);

        // Reset: earlier laps no longer count, a later slower one does.
        QCOMPARE(client().call("DELETE", QStringLiteral("v1/me/track-records/") + hall.id.toLower(), token).status,
                 200);
        answer = records();
        // A reset removes the track's entry altogether instead of leaving a null, and does not
        // touch other tracks.
        QVERIFY(!answer["records"].contains(hall.id.toStdString()));
        QVERIFY(answer["records"].contains(cellar.id.toStdString()));
        // The reset was made at now. This race's lap is dated now - 1990 and lies before it,
        // although it is uploaded afterwards; the lap of the next race is dated now + 15.
        const Race third =
            finishedRace(QStringLiteral("Drei"), hall, now - 2000, {{id, QStringLiteral("Anna"), {9000}}});
        Race later = finishedRace(QStringLiteral("Vier"), hall, now + 5, {{id, QStringLiteral("Anna"), {8000}}});
        for (const Race& race : {third, later})
            QCOMPARE(put(QStringLiteral("v1/results/") + race.id, body(race), token).status, 200);
        answer = records();
        // 8000 ms stands although 6500 was once driven here, because that lap is older than the
        // reset.
        QCOMPARE(jsonText(answer["records"][hall.id.toStdString()]),
                 QStringLiteral(R"({"millis":8000,"carName":"Wagen 1"})"));

        // A race on a track the library does not hold: no last track, its best
        // until the "unregistered" reset.
        Race loose = finishedRace(QStringLiteral("Lose"), Track(QStringLiteral("Platzhalter"), 0), now + 100,
                                  {{id, QStringLiteral("Anna"), {4400}}});
        // Its lap at now + 110 is the latest of all, so this becomes the last race even though its
        // track is only a placeholder.
        loose.registeredTrack = false;
        QCOMPARE(put(QStringLiteral("v1/results/") + loose.id, body(loose), token).status, 200);
        answer = records();
        // The answer does not fall back to the hall, the last track that was registered.
        QVERIFY(answer["lastTrack"].is_null());
        QCOMPARE(answer["lastRaceBest"]["millis"].get<int>(), 4400);
        // The lap is dated now + 110, ahead of the service's clock. Without this step the reset
        // would lie before the lap and its best would remain.
        m_local->advance(1000);
        QCOMPARE(client().call("DELETE", QStringLiteral("v1/me/track-records/unregistered"), token).status, 200);
        // With the last race reset, no older race takes its place.
        QVERIFY(records()["lastRaceBest"].is_null());
    }

    void preferencesGoByVersion()
    {
        const auto [token, id] = account();
        const auto get = [&] { return client().call("GET", QStringLiteral("v1/me/preferences"), token); };
        // An account that has stored nothing is at version 0 with empty lists, so a first upload
        // has a version to build on.
        QCOMPARE(jsonText(get().body), QStringLiteral(R"({"version":0,"preferences":{"drivers":[],"tracks":[]}})"));

        const AccountPreferences mine({Driver(newId(), QStringLiteral("Anna"), 2)},
                                      {Track(QStringLiteral("Keller"), 12)});
        // An upload names the version it was based on, and the service stores it as the next: 0
        // becomes 1. The answer carries the whole new state.
        const Answer first = put(QStringLiteral("v1/me/preferences"), PreferenceRevision(0, mine).toJson(), token);
        QCOMPARE(first.status, 200);
        QCOMPARE(PreferenceRevision::fromJson(first.body), PreferenceRevision(1, mine));
        QCOMPARE(PreferenceRevision::fromJson(get().body), PreferenceRevision(1, mine));

        // Another device, still on version 0, is told to take the service's first.
        const Answer stale =
            put(QStringLiteral("v1/me/preferences"), PreferenceRevision(0, AccountPreferences()).toJson(), token);
        // Version 0 is behind the stored 1. Accepting the upload would have replaced Anna and the
        // cellar with empty lists.
        QCOMPARE(stale.status, 409);
        QCOMPARE(stale.error(), QStringLiteral("preference_conflict"));
        QCOMPARE(PreferenceRevision::fromJson(get().body), PreferenceRevision(1, mine));
        // The same empty preferences are accepted once they are based on version 1, so clearing
        // everything is a valid change.
        const Answer second =
            put(QStringLiteral("v1/me/preferences"), PreferenceRevision(1, AccountPreferences()).toJson(), token);
        QCOMPARE(PreferenceRevision::fromJson(second.body), PreferenceRevision(2, AccountPreferences()));

        // Version 2 is the current one, so the refusal can only come from drivers being a string
        // instead of a list.
        const Answer malformed = put(QStringLiteral("v1/me/preferences"),
                                     Json {{"version", 2}, {"preferences", {{"drivers", "keine"}}}}, token);
        QCOMPARE(malformed.error(), QStringLiteral("invalid_request"));
        // A refused upload must not use up a version number.
        QCOMPARE(get().body["version"].get<int>(), 2);
    }
};

QTEST_GUILESS_MAIN(ArchiveTest)
#include "tst_archive.moc"
