#pragma once
// Tracks shared by and with the account, and who an item is shared with.
// Part of the service client: requests go through its transport and session, texts
// for users into its message.

#include "core/models/models.h"
#include "services/api_models/garage_records.h"
#include "services/tasks/tasks.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace korvelin {

class Cloud;
class RaceStore;

// What can be shared: a car of the garage or a track, each by its id.
enum class ShareKind { garage, tracks };

class CloudSharing : public QObject {
    Q_OBJECT

public:
    explicit CloudSharing(Cloud& cloud);

    // Tracks shared by or with the account, as last loaded.
    const QList<TrackSharing>& trackShares() const { return m_trackShares; }

    // Replaces the track shares with the service's list; signed out, nothing happens.
    // A failure shows its text as the client's message.
    QCoro::Task<> loadTrackSharing();
    QCoro::Task<> loadTrackSharing(CancelTokenPtr cancel);
    // The track shares that other accounts own (all of them while signed out).
    QList<TrackSharing> receivedTracks() const;
    // The tracks a race can run on: the library's, then each received track whose id
    // (ignoring case) is not among them yet.
    QList<Track> raceTracks(const RaceStore& store) const;
    // The accounts the item is shared with; errors reach the caller.
    QCoro::Task<QList<ShareRecipient>> shareRecipients(ShareKind kind, QString id);
    // Shares the item with the recipient for a number of days (none: no expiry) or
    // revokes the share; errors reach the caller. A change to a track reloads the
    // track shares.
    QCoro::Task<> updateShare(ShareKind kind, QString id, QString recipient, std::optional<std::int64_t> days,
                              bool revoke);

    // The kind as the service names it in paths.
    static QString nameOf(ShareKind kind);

signals:
    void changed();

private:
    // Empties what belongs to the signed-out account.
    void signedOut();

    Cloud& m_cloud;
    QList<TrackSharing> m_trackShares;
};

} // namespace korvelin
