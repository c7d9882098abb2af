/*
 * Moves races between the local library and the service, and holds the account's records,
 * participation and share link for display. A loop uploads races whose current revision is not yet
 * acknowledged, refreshes the records after a result went up, syncs the preferences and sleeps
 * until the next round. History runs the other way: it applies the account's exclusions and
 * imports results the library lacks. Saving, sharing and unsharing one race run as client actions
 * with the origin and token taken when they were called. Store, session and this object can change
 * during a wait, so the code checks again before it applies an answer.
 */
#include "services/cloud/cloud_results.h"
#include "platform/debug_log.h"
#include "services/cloud/area_support.h"
#include "services/cloud/cloud.h"
#include "services/cloud/cloud_preferences.h"
#include "services/race_store/race_store.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>
#include <variant>

namespace korvelin {

namespace {

// The session's account id; none without a session.
std::optional<QString> sessionAccount(const Cloud& cloud)
{
    if (const auto& session = cloud.session())
        return session->id;
    return std::nullopt;
}

// The archive in its order, then the current race unless it is archived too. The list
// shares the races, so the archive may change meanwhile.
QList<Race> racesToConsider(const Library& library)
{
    QList<Race> races = library.archive;
    if (const std::optional<Race>& current = library.current) {
        // With A and B archived, a current race B adds nothing, while a current race C gives A, B,
        // C. Without this test a race found in both places would be handled twice in a round.
        if (std::none_of(races.cbegin(), races.cend(), [&](const Race& race) { return race.id == current->id; }))
            races.append(*current);
    }
    return races;
}

bool hasDrivers(const Race& race)
{
    // Drivers who left the race count too, so a race whose present entries are all gone still has
    // a result to upload.
    return !race.entries.isEmpty() || (race.departedEntries && !race.departedEntries->isEmpty());
}

// The service acknowledged exactly this revision of the race.
bool acknowledged(const QMap<QString, std::int64_t>& map, const Race& race)
{
    const auto found = map.constFind(race.id);
    // Only an equal revision counts. With 7 acknowledged, revision 7 is skipped, and an edit that
    // raises the race to 8 makes it due again.
    return found != map.cend() && *found == race.revision;
}

// The "revision" of an upload's answer.
std::int64_t answeredRevision(const Json& answer)
{
    return readAnswer([&] { return readRequired(answer, "revision", asInt); });
}

// The address a share answer's path names on the origin; a path that leads anywhere
// else (an absolute address, one starting with "//") gives none.
std::optional<QUrl> linkOnOrigin(const QUrl& origin, const QString& path)
{
    if (path.startsWith(QStringLiteral("//")) || path.startsWith(QStringLiteral("\\")))
        return std::nullopt;
    const QUrl relative(path, QUrl::StrictMode);
    // A path like "/x/abc" has neither scheme nor authority and passes, while an address that
    // brings its own host stops here.
    if (!relative.isValid() || !relative.scheme().isEmpty() || !relative.authority().isEmpty())
        return std::nullopt;
    QUrl link = origin.resolved(relative);
    // The resolved address is compared as well, so scheme, host and port must equal the origin's
    // whatever the path contained. Without an explicit port both sides give -1, which also counts
    // as equal.
    if (link.scheme() != origin.scheme() || link.host() != origin.host() || link.port() != origin.port()
        || !link.userInfo().isEmpty())
        return std::nullopt;
    return link;
}

} // namespace

QCoro::Task<QByteArray> encodeRaceBody(Race race, bool withTrace)
{
    // An exception must not cross the thread boundary unknown to QFuture; it comes back as text.
    using Outcome = std::variant<QByteArray, QString>;
    // The race is moved into the task, so the worker encodes its own object while the calling
    // thread goes on and may change the library.
    QFuture<Outcome> encoded = QtConcurrent::run([race = std::move(race), withTrace]() -> Outcome {
        try {
            return QByteArray::fromStdString(encodeJson(race.toJson(withTrace)));
        } catch (const std::exception& error) {
            return QString::fromUtf8(error.what());
        }
    });
    Outcome outcome = co_await encoded;
    if (const auto* failure = std::get_if<QString>(&outcome)) {
        qCWarning(lcCloud) << "race not encoded:" << *failure;
        // The encoder's text goes to the log, and the caller gets the general unknown error
        // instead.
        throw CloudError::unknown();
    }
    co_return std::get<QByteArray>(std::move(outcome));
}

CloudResults::CloudResults(Cloud& cloud)
    : QObject(&cloud)
    , m_cloud(cloud)
{
    whenSignedOut(cloud, this, &CloudResults::signedOut);
}

void CloudResults::signedOut()
{
    // This test must name each field cleared below. A field missing here would survive a sign-out
    // in which it alone was set.
    const bool empty = m_participation.isEmpty() && !m_lastTrack && m_drivenTracks.isEmpty() && !m_lastRaceBest
        && m_trackRecords.isEmpty() && !m_shareLink;
    if (empty)
        return;
    m_participation.clear();
    m_lastTrack.reset();
    m_drivenTracks.clear();
    m_lastRaceBest.reset();
    m_trackRecords.clear();
    m_shareLink.reset();
    emit changed();
}

bool CloudResults::ownsLibrary(const RaceStore& store, const std::optional<QString>& accountId)
{
    return accountId && sameAccount(store.accountId(), *accountId);
}

// ---- the results loop -------------------------------------------------------------------

QCoro::Task<> CloudResults::maintainResults(RaceStore& store, CancelTokenPtr token)
{
    // The account is fixed for the whole loop. Each round compares store and session with it and
    // ends the loop on a difference, so no round starts under another account.
    const std::optional<QString> id = sessionAccount(m_cloud);
    if (!id || id->isEmpty() || !sameAccount(store.accountId(), *id))
        co_return;
    const ObjectGuard alive(this);
    const ObjectGuard storeAlive(&store);
    // Only as long as this loop: a new loop uploads everything once more.
    Acknowledged recordings;
    Acknowledged results;
    while (!token->cancelled()) {
        if (!sameAccount(store.accountId(), *id) || sessionAccount(m_cloud) != id)
            co_return;
        bool resultUploaded = false;
        const QList<Race> races = racesToConsider(store.library());
        for (const Race& race : races) {
            // A recording is due for a race in any phase whose revision is not yet acknowledged; a
            // result also needs an ended race with drivers. A finished race can therefore need two
            // uploads, which is why they are tracked in separate maps.
            const Uploads due {
                .recording = !acknowledged(recordings, race),
                .result = hasEnded(race.phase) && hasDrivers(race) && !acknowledged(results, race),
            };
            if (!due.recording && !due.result)
                continue;
            // The upload stands on the left of the "or" on purpose. The other way round, the first
            // success would short-circuit the expression, and later races would not be uploaded in
            // this round.
            resultUploaded = co_await upload(race, due, recordings, results, token) || resultUploaded;
            alive.check();
            storeAlive.check();
        }

        // One refresh serves all results of the round, and a round that uploaded only recordings
        // asks for none.
        if (resultUploaded && !token->cancelled()) {
            co_await refreshTrackRecords();
            alive.check();
        }
        try {
            co_await m_cloud.preferenceSync().runPreferenceSync(store, *id);
        } catch (const CancelledError&) {
            co_return;
        } catch (const std::exception& error) {
            // A failed sync is shown and the loop goes on, so the next round tries again after the
            // pause.
            m_cloud.showMessage(failureText(error));
        }
        alive.check();
        storeAlive.check();
        co_await m_cloud.timers().sleep(roundInterval);
        alive.check();
        storeAlive.check();
    }
}

// The recording goes first, and a failure there skips the result too, since the exception leaves
// the whole block. An entry is made only with an answer in hand, so whatever failed is still due
// in the next round. True means that a result was acknowledged; a recording alone gives false.
QCoro::Task<bool> CloudResults::upload(Race race, Uploads due, Acknowledged& recordings, Acknowledged& results,
                                       CancelTokenPtr token)
{
    const ObjectGuard alive(this);
    try {
        // Named arguments: GCC 12 destroys a temporary inside a co_await expression twice.
        if (due.recording) {
            QString collection = QStringLiteral("v1/recordings/");
            const std::int64_t revision = co_await put(std::move(collection), race, true, token);
            alive.check();
            recordings.insert(race.id, revision);
        }
        if (due.result) {
            QString collection = QStringLiteral("v1/results/");
            const std::int64_t revision = co_await put(std::move(collection), race, false, token);
            alive.check();
            results.insert(race.id, revision);
            co_return true;
        }
    } catch (const CancelledError&) {
        // Cancellation is passed on rather than shown. maintainResults has no handler around this
        // call, so it ends the loop.
        throw;
    } catch (const std::exception& error) {
        alive.check();
        qCDebug(lcCloud) << "upload of race" << race.id << "failed:" << errorTypeName(error);
        m_cloud.showMessage(failureText(error));
    }
    co_return false;
}

QCoro::Task<std::int64_t> CloudResults::put(QString collection, Race race, bool withTrace, CancelTokenPtr token)
{
    const ObjectGuard alive(this);
    // The race is passed as a copy because its id is still needed for the address.
    QByteArray body = co_await encodeRaceBody(race, withTrace);
    alive.check();
    // Encoding runs on another thread and may take a while, so a cancellation in the meantime
    // stops the upload before a request is made.
    if (token->cancelled())
        throw CancelledError();
    QString address = collection + race.id;
    OnlineOptions options {.cancel = token, .method = "PUT", .raw = std::move(body)};
    const Json answer = co_await m_cloud.online(std::move(address), std::move(options));
    co_return answeredRevision(answer);
}

// ---- records, history, participation ------------------------------------------------------

QCoro::Task<> CloudResults::refreshTrackRecords()
{
    if (!m_cloud.signedIn())
        co_return;
    // Each refresh takes the next number, and its answer counts only while that number is the
    // latest. If refresh 4 is waiting when refresh 5 starts, the answer to 4 is dropped whichever
    // arrives first, and a failure of 4 is not shown.
    const std::int64_t generation = ++m_recordsGeneration;
    const ObjectGuard alive(this);
    try {
        const Json answer = co_await m_cloud.online(QStringLiteral("v1/me/track-records"));
        alive.check();
        if (m_recordsGeneration != generation)
            co_return;
        applyTrackRecords(readAnswer([&] { return TrackRecordsAnswer::fromJson(answer); }));
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& error) {
        alive.check();
        if (m_recordsGeneration == generation)
            m_cloud.showMessage(failureText(error));
    }
}

void CloudResults::applyTrackRecords(TrackRecordsAnswer answer)
{
    // The four values are replaced together and signalled once, so a listener does not see the
    // records of one answer beside the last track of another.
    m_lastTrack = std::move(answer.lastTrack);
    m_drivenTracks = std::move(answer.drivenTracks);
    m_lastRaceBest = std::move(answer.lastRaceBest);
    m_trackRecords = std::move(answer.records);
    emit changed();
}

std::optional<PersonalTrackRecord> CloudResults::personalTrackRecord(const QString& trackId) const
{
    const auto found = m_trackRecords.constFind(trackId);
    if (found == m_trackRecords.cend())
        return std::nullopt;
    return *found;
}

QCoro::Task<> CloudResults::resetPersonalBest(RaceStore& store, std::optional<QString> trackId)
{
    // Without a track id the reset goes to the service's "unregistered" entry, whose local
    // counterpart is m_lastRaceBest.
    QString address = QStringLiteral("v1/me/track-records/") + trackId.value_or(QStringLiteral("unregistered"));
    // deleteForLibrary runs this step only after the service has deleted the record. The local
    // value goes first, so it disappears even when the refresh that follows fails.
    LibraryStep then = [this, trackId]() -> QCoro::Task<> {
        ++m_recordsGeneration; // answers of refreshes in flight are out of date
        if (trackId)
            m_trackRecords.remove(*trackId);
        else
            m_lastRaceBest.reset();
        emit changed();
        co_await refreshTrackRecords();
    };
    co_await deleteForLibrary(store, std::move(address), resetFailedPrefix, std::move(then));
}

QCoro::Task<> CloudResults::refreshHistory(RaceStore& store)
{
    const std::optional<QString> accountId = sessionAccount(m_cloud);
    if (!ownsLibrary(store, accountId))
        co_return;
    const ObjectGuard alive(this);
    const ObjectGuard storeAlive(&store);
    // This reads the store, so it may be called only after storeAlive has been checked. It tests
    // the session's account as well as the library's owner, since either can change during a
    // request.
    const auto stillOwned = [&] { return sessionAccount(m_cloud) == accountId && ownsLibrary(store, accountId); };

    // The races and laps the account took out of its history.
    try {
        const Json answer = co_await m_cloud.online(QStringLiteral("v1/me/history"));
        alive.check();
        storeAlive.check();
        if (!stillOwned())
            co_return;
        const HistoryAnswer history = readAnswer([&] { return HistoryAnswer::fromJson(answer); });
        store.applyHistoryExclusions(history.races, history.laps);
    } catch (const CloudError& error) {
        alive.check();
        // The code "not_found" is passed over in silence. After a CloudError of either kind the
        // results below are still loaded.
        if (error.code() != QLatin1String("not_found"))
            m_cloud.showMessage(error.message());
    }

    // The results the library lacks.
    try {
        const Json answer = co_await m_cloud.online(QStringLiteral("v1/results"));
        alive.check();
        storeAlive.check();
        if (!stillOwned())
            co_return;
        const QList<CloudResult> list = readAnswer([&] { return readCloudResults(answer); });
        emit changed();
        for (const CloudResult& result : list) {
            // Fetched anew for each result, because the library may have changed during the
            // previous pass, through its request or its import.
            const Library& library = store.library();
            if (library.hiddenRaces.contains(result.id))
                continue;
            // An archived race at the same or a later revision is kept. With revision 5 in the
            // archive, a listed 5 is skipped and a listed 6 is fetched.
            const bool current = std::any_of(library.archive.cbegin(), library.archive.cend(), [&](const Race& race) {
                return race.id == result.id && race.revision >= result.revision;
            });
            if (current)
                continue;
            QString address = QStringLiteral("v1/results/") + result.id;
            const Json raceJson = co_await m_cloud.online(std::move(address));
            alive.check();
            storeAlive.check();
            if (!stillOwned())
                co_return;
            const Race race = readAnswer([&] { return Race::fromJson(raceJson); });
            // The answer must be the race that was asked for, and it must have ended; otherwise it
            // is passed over without a message.
            if (race.id == result.id && hasEnded(race.phase))
                store.importResult(race);
        }
    } catch (const CancelledError&) {
        // Ends the imports without a word; the participation still loads.
    } catch (const std::exception& error) {
        alive.check();
        m_cloud.showMessage(failureText(error));
    }

    alive.check();
    co_await loadParticipation();
}

QCoro::Task<> CloudResults::removeHistoryRace(RaceStore& store, QString raceId)
{
    QString address = QStringLiteral("v1/me/history/races/") + raceId;
    LibraryStep then = [this, &store, raceId]() -> QCoro::Task<> {
        const ObjectGuard alive(this);
        // The exclusion goes to the store before the reloads, so it does not depend on their
        // success.
        store.applyHistoryExclusions({raceId});
        co_await refreshHistory(store);
        alive.check();
        co_await refreshTrackRecords();
    };
    co_await deleteForLibrary(store, std::move(address), removeFailedPrefix, std::move(then));
}

// Sends the deletion, then runs the given step only if the same session is still current and its
// account owns the library. Otherwise the service has deleted the item, but the local side is left
// alone. An error from the request or the step becomes an alert in the store with the given
// prefix, unless the session has changed.
QCoro::Task<> CloudResults::deleteForLibrary(RaceStore& store, QString address, QString alertPrefix, LibraryStep then)
{
    const std::shared_ptr<CloudSession> session = m_cloud.session();
    const ObjectGuard alive(this);
    const ObjectGuard storeAlive(&store);
    try {
        OnlineOptions options {.method = "DELETE"};
        co_await m_cloud.online(std::move(address), std::move(options));
        alive.check();
        storeAlive.check();
        if (m_cloud.session() != session || !session || !ownsLibrary(store, session->id))
            co_return;
        // The step lives in this coroutine's own parameter, so what it captured lasts until it has
        // finished.
        co_await then();
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& error) {
        alive.check();
        storeAlive.check();
        if (m_cloud.session() == session)
            store.setAlert(alertPrefix + failureText(error));
    }
}

QCoro::Task<> CloudResults::loadParticipation()
{
    const std::shared_ptr<CloudSession> session = m_cloud.session();
    const ObjectGuard alive(this);
    try {
        const Json answer = co_await m_cloud.online(QStringLiteral("v1/participation"));
        alive.check();
        // Compared by pointer, so a new session drops the answer even if it belongs to the same
        // account.
        if (m_cloud.session() != session)
            co_return;
        m_participation = readAnswer([&] { return readParticipation(answer); });
        emit changed();
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& error) {
        alive.check();
        m_cloud.showMessage(failureText(error));
    }
}

QList<Participation> CloudResults::visibleParticipation(const RaceStore& store) const
{
    QList<Participation> visible;
    const OrderedIdSet& hidden = store.library().hiddenRaces;
    // Hidden races are filtered on reading. The kept list stays complete, so an entry shows again
    // once its race is no longer hidden.
    std::copy_if(m_participation.cbegin(), m_participation.cend(), std::back_inserter(visible),
                 [&](const Participation& entry) { return !hidden.contains(entry.id); });
    return visible;
}

// ---- single results -------------------------------------------------------------------------

std::optional<CloudResults::SessionTarget> CloudResults::sessionTarget() const
{
    const std::shared_ptr<CloudSession>& session = m_cloud.session();
    if (!session)
        return std::nullopt;
    const std::optional<QUrl>& base = session->base;
    if (!base)
        return std::nullopt;
    // These are copies, so a request that uses them does not depend on the session staying in
    // place.
    return SessionTarget {*base, session->token};
}

// The race comes by reference and its id is read after the encoding, so the caller must keep it
// until this coroutine ends. Origin and token are passed in, which ties the upload to the session
// the action was called in.
QCoro::Task<std::int64_t> CloudResults::putResult(const Race& race, QUrl origin, QString token)
{
    QByteArray body = co_await encodeRaceBody(race, false);
    QString address = QStringLiteral("v1/results/") + race.id.toLower();
    RequestOptions options {.method = "PUT", .rawBody = std::move(body), .token = std::move(token)};
    const Json answer = co_await m_cloud.request(std::move(origin), std::move(address), std::move(options));
    co_return answeredRevision(answer);
}

QCoro::Task<> CloudResults::save(Race race)
{
    const std::optional<SessionTarget> target = sessionTarget();
    if (!target || !hasEnded(race.phase))
        co_return;
    const auto& [origin, token] = *target;
    // Origin and token are captured by value, so the upload and the listing after it use the same
    // pair even if the session changes in between.
    Cloud::Action action = [this, race = std::move(race), origin, token]() -> QCoro::Task<> {
        const ObjectGuard alive(this);
        const std::int64_t revision = co_await putResult(race, origin, token);
        alive.check();
        m_cloud.showMessage(QStringLiteral("Revision ") + QString::number(revision)
                            + QStringLiteral(" im Archiv gespeichert."));
        RequestOptions options {.token = token};
        const Json list = co_await m_cloud.request(origin, QStringLiteral("v1/results"), std::move(options));
        static_cast<void>(readAnswer([&] { return readCloudResults(list); }));
    };
    co_await m_cloud.run(std::move(action));
}

QCoro::Task<> CloudResults::share(Race race)
{
    const std::optional<SessionTarget> target = sessionTarget();
    if (!target || !hasEnded(race.phase))
        co_return;
    const auto& [origin, token] = *target;
    Cloud::Action action = [this, race = std::move(race), origin, token]() -> QCoro::Task<> {
        const ObjectGuard alive(this);
        // The result goes up before the share request, so the link is asked for a result the
        // service has already taken. If the upload fails, the exception ends the action and
        // nothing is shared.
        co_await putResult(race, origin, token);
        alive.check();
        QString address = QStringLiteral("v1/results/") + race.id.toLower() + QStringLiteral("/share");
        RequestOptions options {.method = "POST", .token = token};
        const Json answer = co_await m_cloud.request(origin, std::move(address), std::move(options));
        alive.check();
        const QString path = readAnswer([&] { return readRequired(answer, "path", asText); });
        const std::optional<QUrl> link = linkOnOrigin(origin, path);
        if (!link) {
            // A link elsewhere would send whoever opens it to a host the account never chose.
            qCWarning(lcCloud) << "share link off the service's origin refused";
            // An earlier link is withdrawn as well, so none stays on display after a refused one.
            // The error then goes on to the client that runs the action.
            m_shareLink.reset();
            emit changed();
            throw CloudError::unknown();
        }
        m_shareLink = *link;
        emit changed();
        m_cloud.showMessage(shareCreatedText);
    };
    co_await m_cloud.run(std::move(action));
}

QCoro::Task<> CloudResults::unshare(Race race)
{
    const std::optional<SessionTarget> target = sessionTarget();
    if (!target)
        co_return;
    const auto& [origin, token] = *target;
    // Only the lower-case id is captured, as no race body is sent. Unlike sharing, this does not
    // require the race to have ended.
    Cloud::Action action = [this, id = race.id.toLower(), origin, token]() -> QCoro::Task<> {
        const ObjectGuard alive(this);
        QString address = QStringLiteral("v1/results/") + id + QStringLiteral("/share");
        RequestOptions options {.method = "DELETE", .token = token};
        co_await m_cloud.request(origin, std::move(address), std::move(options));
        alive.check();
        // Cleared only after the service has answered; if the request fails, the link stays on
        // display.
        m_shareLink.reset();
        emit changed();
        m_cloud.showMessage(unsharedText);
    };
    co_await m_cloud.run(std::move(action));
}

} // namespace korvelin
