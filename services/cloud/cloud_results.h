#pragma once
// The account's archive on the service: the results loop, history, track records,
// participation and result links. Part of the service client: requests go through its
// transport and session, texts for users into its message.

#include "core/models/models.h"
#include "core/race/race.h"
#include "services/api_models/archive_records.h"
#include "services/tasks/tasks.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace korvelin {

class Cloud;
class RaceStore;

class CloudResults : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds roundInterval {5};
    static inline const QString resetFailedPrefix = QStringLiteral("Bestzeit konnte nicht zurückgesetzt werden. ");
    static inline const QString removeFailedPrefix = QStringLiteral("Löschen fehlgeschlagen. ");
    static inline const QString shareCreatedText = QStringLiteral("Ergebnislink erstellt.");
    static inline const QString unsharedText = QStringLiteral("Ergebnisfreigabe widerrufen.");

    explicit CloudResults(Cloud& cloud);

    // ---- state ------------------------------------------------------------------
    // Races of other hosts in which the account drove.
    const QList<Participation>& participation() const { return m_participation; }
    const std::optional<Track>& lastTrack() const { return m_lastTrack; }
    const QList<Track>& drivenTracks() const { return m_drivenTracks; }
    // The account's best lap of its last race on a track outside the library.
    const std::optional<PersonalTrackRecord>& lastRaceBest() const { return m_lastRaceBest; }
    // By track id, upper case.
    const QMap<QString, PersonalTrackRecord>& trackRecords() const { return m_trackRecords; }
    // Counts the track-record refreshes started; only the answer of the last one applies.
    std::int64_t recordsGeneration() const { return m_recordsGeneration; }
    // The public address of the result shared last.
    const std::optional<QUrl>& shareLink() const { return m_shareLink; }

    // ---- the results loop -------------------------------------------------------
    // While the signed-in account's library is the store's, uploads every race as a
    // recording (with its trace) and every ended race with drivers as a result, each
    // until the service acknowledges its revision; then refreshes the track records and
    // syncs the preferences; every roundInterval. Ends when the token is cancelled or
    // the account changes.
    QCoro::Task<> maintainResults(RaceStore& store, CancelTokenPtr token);

    // ---- records, history, participation ------------------------------------------
    // Errors go to the message; a later refresh wins over one still in flight.
    QCoro::Task<> refreshTrackRecords();
    std::optional<PersonalTrackRecord> personalTrackRecord(const QString& trackId) const;
    // Without a track: the best of the last race on a track outside the library.
    // Errors go to the store's alert.
    QCoro::Task<> resetPersonalBest(RaceStore& store, std::optional<QString> trackId);
    // Takes the service's exclusions into the store, imports results it lacks, then
    // loads the participation. Errors go to the message.
    QCoro::Task<> refreshHistory(RaceStore& store);
    // Errors go to the store's alert.
    QCoro::Task<> removeHistoryRace(RaceStore& store, QString raceId);
    // Errors go to the message.
    QCoro::Task<> loadParticipation();
    // The participation whose race the store's library does not hide, as of this call.
    QList<Participation> visibleParticipation(const RaceStore& store) const;

    // ---- single results (busy actions) ----------------------------------------------
    // An ended race into the archive of the service.
    QCoro::Task<> save(Race race);
    // An ended race into the archive and a public link to it.
    QCoro::Task<> share(Race race);
    // Takes the public link of any race back.
    QCoro::Task<> unshare(Race race);

    // Whether the store holds the library of the account (ids compare ignoring case).
    static bool ownsLibrary(const RaceStore& store, const std::optional<QString>& accountId);

signals:
    void changed();

private:
    friend class CloudResultsTestAccess;

    // The uploads one race may need in a round.
    struct Uploads {
        bool recording = false;
        bool result = false;
    };
    using Acknowledged = QMap<QString, std::int64_t>;

    // Uploads what the race needs; an error leaves the rest for the next round.
    // True when a result went up.
    QCoro::Task<bool> upload(Race race, Uploads due, Acknowledged& recordings, Acknowledged& results,
                             CancelTokenPtr token);
    // One race into the collection ("v1/recordings/" or "v1/results/"), encoded off the
    // UI thread; gives the revision the service answered.
    QCoro::Task<std::int64_t> put(QString collection, Race race, bool withTrace, CancelTokenPtr token);
    // The race JSON (no trace) to the service's archive with the session taken at the
    // call; gives the revision it answered.
    QCoro::Task<std::int64_t> putResult(const Race& race, QUrl origin, QString token);
    // What follows a deletion on the service while its account's library is the store's.
    using LibraryStep = std::function<QCoro::Task<>()>;
    // DELETE on the service; then, while the session is the one that asked and the store
    // holds its library, the step. A failure other than a cancel goes into the store's
    // alert after the prefix, unless the session changed meanwhile.
    QCoro::Task<> deleteForLibrary(RaceStore& store, QString address, QString alertPrefix, LibraryStep then);
    // Single results go to the session's origin with its token as they were at the call.
    struct SessionTarget {
        QUrl origin;
        QString token;
    };
    std::optional<SessionTarget> sessionTarget() const;
    // Empties what belongs to the signed-out account.
    void signedOut();
    void applyTrackRecords(TrackRecordsAnswer answer);

    Cloud& m_cloud;
    QList<Participation> m_participation;
    std::optional<Track> m_lastTrack;
    QList<Track> m_drivenTracks;
    std::optional<PersonalTrackRecord> m_lastRaceBest;
    QMap<QString, PersonalTrackRecord> m_trackRecords;
    std::int64_t m_recordsGeneration = 0;
    std::optional<QUrl> m_shareLink;
};

// The race JSON as the service takes it, encoded on a worker thread so that a long
// race with its trace does not hold up the UI thread.
QCoro::Task<QByteArray> encodeRaceBody(Race race, bool withTrace);

} // namespace korvelin
