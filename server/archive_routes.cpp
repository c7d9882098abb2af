/*
 * Answers requests about stored results: lists, single results, shared pages, the history, races
 * driven in other accounts, and track records. Handlers authenticate the call first, except for
 * the shared page, where the token in the path takes the place of a session. Lists and records
 * come from the index tables, and a stored race is read back only where its details are needed. A
 * record reset deletes no laps: resetRecord stores an instant, and trackRecords leaves out older
 * laps when it reads.
 */
#include "server/archive.h"
#include "server/result_page.h"
#include "server/routes.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

namespace korvelin::server {

namespace {

// The "unregistered" reset: the last race's best on a track the library does
// not hold.
const QString kUnregistered = QStringLiteral("UNREGISTERED");
// Resets are stored in seconds but laps in microseconds, so a reset is multiplied by this before
// the two are compared.
constexpr qint64 kMicrosPerSecond = 1'000'000;
// Participations listed at most, newest first.
constexpr int kMaxParticipations = 50;

// The stored result of `accountId`, read back as a race; none without one.
std::optional<Race> storedResult(Store& store, const QString& accountId, const QString& raceId)
{
    QSqlQuery query =
        store.exec(QStringLiteral("SELECT body FROM uploads WHERE account_id = ? AND kind = 'result' AND race_id = ?"),
                   {accountId, raceId});
    if (!query.next())
        return std::nullopt;
    return Race::fromJson(storedJson(query.value(0)));
}

Reply results(AccountContext& c, const Call& call)
{
    const Session session = c.accounts.authenticate(call);
    // The left join keeps an upload that has no index row; its name is then sent as null. The race
    // id settles the order of races created at the same instant.
    QSqlQuery query = c.accounts.store().exec(
        QStringLiteral("SELECT u.race_id, u.revision, i.name, u.updated FROM uploads u LEFT JOIN result_index i ON "
                       "i.account_id = u.account_id AND i.race_id = u.race_id WHERE u.account_id = ? AND "
                       "u.kind = 'result' ORDER BY i.created DESC, u.race_id"),
        {session.accountId});
    Json list = Json::array();
    while (query.next())
        list.push_back(Json {{"id", toJson(query.value(0).toString())},
                             {"revision", query.value(1).toLongLong()},
                             {"name", query.value(2).isNull() ? Json() : toJson(query.value(2).toString())},
                             {"saved", query.value(3).toLongLong()}});
    return Reply {std::move(list)};
}

Reply result(AccountContext& c, const Call& call)
{
    const Session session = c.accounts.authenticate(call);
    // The search is limited to the session's account, so a race held by another account gets the
    // same not_found as one that does not exist.
    QSqlQuery query = c.accounts.store().exec(
        QStringLiteral("SELECT body FROM uploads WHERE account_id = ? AND kind = 'result' AND race_id = ?"),
        {session.accountId, uuidArgument(call, 0)});
    if (!query.next())
        throw ApiError(Status::NotFound, "not_found");
    // Sent as it was stored.
    return Reply {Status::Ok, Document {"application/json", query.value(0).toByteArray().toStdString(), {}}};
}

Reply share(AccountContext& c, const Call& call)
{
    const Session session = c.accounts.authenticate(call);
    const QString raceId = uuidArgument(call, 0);
    Store& store = c.accounts.store();
    // The check, the insert and the read belong to one transaction. The first call stores a new
    // token. A later call runs into the existing row, drops its fresh token and returns the stored
    // one, so a link already handed out stays valid.
    return store.transaction([&] {
        // Without this check a token could be stored for a race the account does not hold.
        QSqlQuery held =
            store.exec(QStringLiteral("SELECT 1 FROM uploads WHERE account_id = ? AND kind = 'result' AND race_id = ?"),
                       {session.accountId, raceId});
        if (!held.next())
            throw ApiError(Status::NotFound, "not_found");
        store.exec(QStringLiteral("INSERT INTO result_shares (token, account_id, race_id) VALUES (?, ?, ?) "
                                  "ON CONFLICT (account_id, race_id) DO NOTHING"),
                   {QString::fromLatin1(randomSecret()), session.accountId, raceId});
        QSqlQuery token = store.exec(QStringLiteral("SELECT token FROM result_shares WHERE account_id = ? AND "
                                                    "race_id = ?"),
                                     {session.accountId, raceId});
        // The row was either just inserted or already there, so its absence is a fault of the
        // store and not of the caller.
        if (!token.next())
            throw StoreError("Freigabe fehlt nach dem Anlegen");
        return Reply {Json {{"path", "ergebnis/" + token.value(0).toString().toStdString()}}};
    });
}

Reply unshare(AccountContext& c, const Call& call)
{
    const Session session = c.accounts.authenticate(call);
    // sharedPage reaches a race only through its token, so deleting the row is enough to end the
    // share. Without a share nothing is deleted and the reply is the same. Sharing again later
    // creates a new token.
    c.accounts.store().exec(QStringLiteral("DELETE FROM result_shares WHERE account_id = ? AND race_id = ?"),
                            {session.accountId, uuidArgument(call, 0)});
    return Reply {};
}

Reply sharedPage(AccountContext& c, const Call& call)
{
    // Whoever has the token sees the page. An unknown token and a share whose upload is gone both
    // end in the same "missing" page with NotFound.
    Store& store = c.accounts.store();
    QSqlQuery shared = store.exec(QStringLiteral("SELECT account_id, race_id FROM result_shares WHERE token = ?"),
                                  {call.arguments.value(0)});
    std::optional<Race> race;
    if (shared.next()) {
        // Both ids are copied out before finish() gives up the row, and the query is closed before
        // storedResult runs its own.
        const QString accountId = shared.value(0).toString();
        const QString raceId = shared.value(1).toString();
        shared.finish();
        race = storedResult(store, accountId, raceId);
    }
    if (!race)
        return Reply {Status::NotFound, missingResultPage()};
    return Reply {Status::Ok, resultPage(*race)};
}

Reply history(AccountContext& c, const Call& call)
{
    const Session session = c.accounts.authenticate(call);
    QSqlQuery query = c.accounts.store().exec(
        QStringLiteral("SELECT kind, item_id FROM history_exclusions WHERE account_id = ? ORDER BY added, item_id"),
        {session.accountId});
    Json races = Json::array();
    Json laps = Json::array();
    // The choice yields a reference to one of the two arrays, so the id lands in the list itself.
    // Whatever is not a "race" goes to the laps.
    while (query.next())
        (query.value(0).toString() == QLatin1String("race") ? races : laps)
            .push_back(toJson(query.value(1).toString()));
    return Reply {Json {{"races", std::move(races)}, {"laps", std::move(laps)}}};
}

Reply removeHistoryRace(AccountContext& c, const Call& call)
{
    const Session session = c.accounts.authenticate(call);
    // Only an exclusion is noted; the stored result stays. Removing the same race again keeps the
    // first row, and with it the time that sets its place in the history list.
    c.accounts.store().exec(QStringLiteral("INSERT INTO history_exclusions (account_id, kind, item_id, added) VALUES "
                                           "(?, 'race', ?, ?) ON CONFLICT (account_id, kind, item_id) DO NOTHING"),
                            {session.accountId, uuidArgument(call, 0), c.accounts.now()});
    return Reply {};
}

Json ranking(std::int64_t position, const RaceEntry& entry)
{
    return Json {{"position", position}, {"name", toJson(entry.driver.name)}, {"millis", entry.best().value_or(0)}};
}

// One race of another account in which `entryId` drove: positions by the
// race's standings, times by best lap; only entries with a valid lap rank.
std::optional<Json> participation(const Race& race, const QString& entryId)
{
    // Used both to find the driver's own entry and to recognise it in the standings.
    const auto sameId = [&](const RaceEntry& entry) { return entry.id.compare(entryId, Qt::CaseInsensitive) == 0; };
    // Departed entries are searched too, so a driver who is listed only there still gets the race.
    QList<RaceEntry> all = race.entries;
    all += race.departedEntries.value_or(QList<RaceEntry>());
    // as_const gives a const iterator that fits cend() and keeps the list from detaching. The
    // entry taken from it points into the list, which must stay unchanged until the answer is
    // built.
    const auto own = std::ranges::find_if(std::as_const(all), sameId);
    if (own == all.cend())
        return std::nullopt;
    const RaceEntry& entry = *own;

    Json leaders = Json::array();
    // Stays null when the driver's own entry has no best lap or does not appear in the standings.
    Json personal;
    std::int64_t position = 0;
    // Entries without a best lap take up no position: if the second of three has none, the third
    // is ranked 2. The loop goes on after the three leaders because the driver's own entry may
    // come later.
    for (const RaceEntry& ranked : race.standings()) {
        if (!ranked.best())
            continue;
        ++position;
        if (position <= 3)
            leaders.push_back(ranking(position, ranked));
        if (sameId(ranked))
            personal = ranking(position, ranked);
    }
    // Without a car id the entry's id is used in its place. The setup list is always present, with
    // one setup or none.
    const Car car(entry.carName, QString(), QString(), entry.carID.value_or(entry.id), std::nullopt,
                  entry.setup ? std::optional(QList<Setup> {*entry.setup}) : std::optional(QList<Setup>()));
    Json laps = Json::array();
    for (const Lap& lap : entry.laps)
        laps.push_back(lap.toJson());
    JsonObject answer;
    answer.put("id", toJson(race.id));
    answer.put("seatID", toJson(entry.id));
    answer.put("name", toJson(race.name));
    answer.put("car", car.toJson());
    answer.put("laps", std::move(laps));
    answer.put("leaders", std::move(leaders));
    answer.put("personalResult", std::move(personal));
    answer.put("channel", entry.channel);
    answer.put("track", race.track.toJson());
    return answer.map;
}

Reply participations(AccountContext& c, const Call& call)
{
    const Session session = c.accounts.authenticate(call);
    Store& store = c.accounts.store();
    // The account id is bound twice: once as the driver to look for, once to leave out the
    // account's own results. The limit is a constant of this file, so it can be written into the
    // text.
    QSqlQuery query = store.exec(
        QStringLiteral("SELECT e.account_id, e.race_id, e.entry_id FROM result_entries e JOIN result_index i ON "
                       "i.account_id = e.account_id AND i.race_id = e.race_id WHERE e.driver_id = ? AND "
                       "e.account_id <> ? ORDER BY i.created DESC, e.race_id LIMIT %1")
            .arg(kMaxParticipations),
        {session.accountId, session.accountId});
    struct Seat {
        QString accountId;
        QString raceId;
        QString entryId;
    };
    // The seats are gathered and the query is closed first, because each race is then loaded by a
    // query of its own.
    QList<Seat> seats;
    while (query.next())
        seats.push_back(Seat {query.value(0).toString(), query.value(1).toString(), query.value(2).toString()});
    query.finish();
    Json list = Json::array();
    // A seat whose upload or entry can no longer be found is passed over, so the list can be
    // shorter than the limit.
    for (const Seat& seat : seats)
        if (const auto race = storedResult(store, seat.accountId, seat.raceId))
            if (auto item = participation(*race, seat.entryId))
                list.push_back(std::move(*item));
    return Reply {std::move(list)};
}

Json recordJson(std::int64_t millis, const QString& carName)
{
    return Json {{"millis", millis}, {"carName", toJson(carName)}};
}

// The account's results, newest first: the last race, and each registered
// track with the newest race on it.
struct RaceOrder {
    std::optional<QString> lastRace;
    bool lastRegistered = false;
    QList<std::pair<QString, QString>> drivenTracks; // track id, race id
};

RaceOrder raceOrder(Store& store, const QString& accountId)
{
    QSqlQuery races = store.exec(QStringLiteral("SELECT race_id, track_id, registered FROM result_index WHERE "
                                                "account_id = ? ORDER BY created DESC, race_id"),
                                 {accountId});
    RaceOrder order;
    // Rows come newest first, so the first one is the last race, and the first registered race on
    // a track is the newest there. Take C on track 1, B on unregistered track 2 and A on track 1:
    // the last race is C, and the driven tracks hold only track 1 with C.
    while (races.next()) {
        const QString raceId = races.value(0).toString();
        const QString trackId = races.value(1).toString();
        const bool registered = races.value(2).toLongLong() != 0;
        if (!order.lastRace) {
            order.lastRace = raceId;
            order.lastRegistered = registered;
        }
        if (registered
            && std::ranges::none_of(order.drivenTracks, [&](const auto& seen) { return seen.first == trackId; }))
            order.drivenTracks.push_back({trackId, raceId});
    }
    return order;
}

Reply trackRecords(AccountContext& c, const Call& call)
{
    const Session session = c.accounts.authenticate(call);
    Store& store = c.accounts.store();

    // The records are worked out in one pass over the laps. The resets and the last race must be
    // known before it, since both decide which laps count.
    std::map<QString, qint64> resets; // track key -> microseconds
    QSqlQuery resetQuery = store.exec(QStringLiteral("SELECT track_key, reset FROM record_resets WHERE account_id = ?"),
                                      {session.accountId});
    while (resetQuery.next())
        resets[resetQuery.value(0).toString()] = resetQuery.value(1).toLongLong() * kMicrosPerSecond;
    // A key that was never reset gets the smallest possible instant, so no lap is too old for it.
    const auto resetOf = [&](const QString& key) {
        const auto found = resets.find(key);
        return found == resets.end() ? std::numeric_limits<qint64>::min() : found->second;
    };

    const RaceOrder order = raceOrder(store, session.accountId);
    const std::optional<QString>& lastRace = order.lastRace;
    const bool lastRegistered = order.lastRegistered;

    struct Best {
        std::int64_t millis;
        QString carName;
    };
    std::map<QString, Best> records;
    std::optional<Best> lastRaceBest;
    // Laps come oldest first and only a faster one replaces the holder, so of two equal times the
    // earlier lap keeps the record.
    QSqlQuery laps = store.exec(QStringLiteral("SELECT race_id, track_id, millis, recorded, car_name FROM result_laps "
                                               "WHERE account_id = ? ORDER BY recorded, race_id"),
                                {session.accountId});
    while (laps.next()) {
        const QString raceId = laps.value(0).toString();
        const QString trackId = laps.value(1).toString();
        const Best lap {laps.value(2).toLongLong(), laps.value(4).toString()};
        const qint64 recorded = laps.value(3).toLongLong();
        // With a reset at second 15, a lap of 80000 from second 10 is skipped, and one of 81000
        // from second 20 can become the record. A lap at exactly the reset still counts.
        if (recorded < resetOf(trackId))
            continue;
        const auto held = records.find(trackId);
        if (held == records.end() || lap.millis < held->second.millis)
            records.insert_or_assign(trackId, lap);
        // A last race on a registered track has already passed its track's reset above. On an
        // unregistered track the lap must also be no older than the "UNREGISTERED" reset.
        const bool counts = lastRegistered || recorded >= resetOf(kUnregistered);
        // Without a last race the comparison with the empty optional is false, so no best is set.
        if (raceId == lastRace && counts && (!lastRaceBest || lap.millis < lastRaceBest->millis))
            lastRaceBest = lap;
    }
    // Closed before trackOf runs further queries on the same store.
    laps.finish();

    const auto trackOf = [&](const QString& raceId) {
        QSqlQuery track =
            store.exec(QStringLiteral("SELECT track FROM result_index WHERE account_id = ? AND race_id = ?"),
                       {session.accountId, raceId});
        return track.next() ? storedJson(track.value(0)) : Json();
    };
    // Records take in tracks that are not registered as well, while drivenTracks lists registered
    // ones only.
    Json recordMap = Json::object();
    for (const auto& [trackId, best] : records)
        recordMap[trackId.toStdString()] = recordJson(best.millis, best.carName);
    Json driven = Json::array();
    for (const auto& [trackId, raceId] : order.drivenTracks)
        driven.push_back(trackOf(raceId));
    // lastTrack is null after a race on an unregistered track, but lastRaceBest can still be set
    // for it.
    return Reply {
        Json {{"lastTrack", lastRace && lastRegistered ? trackOf(*lastRace) : Json()},
              {"lastRaceBest", lastRaceBest ? recordJson(lastRaceBest->millis, lastRaceBest->carName) : Json()},
              {"records", std::move(recordMap)},
              {"drivenTracks", std::move(driven)}}};
}

Reply resetRecord(AccountContext& c, const Call& call)
{
    const Session session = c.accounts.authenticate(call);
    const QString argument = call.arguments.value(0);
    // The word is accepted in any case but stored in one spelling, because trackRecords looks it
    // up by exactly that key.
    const QString key =
        argument.compare(kUnregistered, Qt::CaseInsensitive) == 0 ? kUnregistered : uuidArgument(call, 0);
    // Each key has one row per account, so a new reset moves the instant forward to now instead of
    // adding a second row.
    c.accounts.store().exec(QStringLiteral("INSERT INTO record_resets (account_id, track_key, reset) VALUES (?, ?, ?) "
                                           "ON CONFLICT (account_id, track_key) DO UPDATE SET reset = excluded.reset"),
                            {session.accountId, key, c.accounts.now()});
    return Reply {};
}

} // namespace

// The handlers keep a reference to the context, so it must outlive the routes. Each "<>" in a path
// becomes an argument of the call, read by its index.
void addArchiveRoutes(Api& api, AccountContext& c)
{
    api.route(Method::Get, "/v1/results", [&c](const Call& call) { return results(c, call); });
    api.route(Method::Get, "/v1/results/<>", [&c](const Call& call) { return result(c, call); });
    api.route(Method::Post, "/v1/results/<>/share", [&c](const Call& call) { return share(c, call); });
    api.route(Method::Delete, "/v1/results/<>/share", [&c](const Call& call) { return unshare(c, call); });
    api.route(Method::Get, "/ergebnis/<>", [&c](const Call& call) { return sharedPage(c, call); });
    api.route(Method::Get, "/v1/me/history", [&c](const Call& call) { return history(c, call); });
    api.route(Method::Delete, "/v1/me/history/races/<>", [&c](const Call& call) { return removeHistoryRace(c, call); });
    api.route(Method::Get, "/v1/participation", [&c](const Call& call) { return participations(c, call); });
    api.route(Method::Get, "/v1/me/track-records", [&c](const Call& call) { return trackRecords(c, call); });
    api.route(Method::Delete, "/v1/me/track-records/<>", [&c](const Call& call) { return resetRecord(c, call); });
}

} // namespace korvelin::server
