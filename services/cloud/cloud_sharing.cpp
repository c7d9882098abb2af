/*
 * Keeps the last loaded list of track shares and derives from it the tracks a race can use, while
 * requests about a single shared item go straight to the service and give their errors to the
 * caller. The list is replaced by a completed load and emptied by a sign-out, and both report it
 * through changed(). A load that brings no list leaves the old one standing. After a change to a
 * track share the whole list is loaded again, not patched locally.
 */
#include "services/cloud/cloud_sharing.h"
#include "services/cloud/area_support.h"
#include "services/cloud/cloud.h"
#include "services/race_store/race_store.h"

#include <QSet>

#include <utility>

namespace korvelin {

CloudSharing::CloudSharing(Cloud& cloud)
    : QObject(&cloud)
    , m_cloud(cloud)
{
    whenSignedOut(cloud, this, &CloudSharing::signedOut);
}

void CloudSharing::signedOut()
{
    if (m_trackShares.isEmpty())
        return;
    m_trackShares.clear();
    emit changed();
}

QString CloudSharing::nameOf(ShareKind kind)
{
    return kind == ShareKind::garage ? QStringLiteral("garage") : QStringLiteral("tracks");
}

QCoro::Task<> CloudSharing::loadTrackSharing()
{
    co_await loadTrackSharing(CancelTokenPtr());
}

QCoro::Task<> CloudSharing::loadTrackSharing(CancelTokenPtr cancel)
{
    if (!m_cloud.signedIn())
        co_return;
    // Taken before the wait, because this object can be destroyed while the request is out. The
    // guard has to be asked before m_trackShares is touched.
    const ObjectGuard alive(this);
    QString path = QStringLiteral("v1/me/shares/tracks");
    std::optional<QList<TrackSharing>> shares =
        co_await loadList<TrackSharing>(m_cloud, this, std::move(path), std::move(cancel));
    if (!shares || !alive.alive())
        co_return;
    m_trackShares = std::move(*shares);
    emit changed();
}

QList<TrackSharing> CloudSharing::receivedTracks() const
{
    const auto& session = m_cloud.session();
    if (!session)
        return m_trackShares;
    // Both ids are lowered before comparing, so the owner "AB1" counts as the account "ab1" and
    // that share is left out.
    const QString self = session->id.toLower();
    QList<TrackSharing> received;
    for (const TrackSharing& share : m_trackShares) {
        if (share.owner.toLower() != self)
            received.append(share);
    }
    return received;
}

QList<Track> CloudSharing::raceTracks(const RaceStore& store) const
{
    const QList<Track>& own = store.library().tracks;
    QSet<QString> seen;
    seen.reserve(own.size());
    for (const Track& track : own)
        seen.insert(track.id.toLower());
    QList<Track> tracks = own;
    for (const TrackSharing& share : receivedTracks()) {
        const QString id = share.track.id.toLower();
        if (seen.contains(id))
            continue;
        // Received ids join the set too, so a track shared twice appears once: with "A1" in the
        // library and "a1", "b2", "B2" received, the result is "A1", "b2".
        seen.insert(id);
        tracks.append(share.track);
    }
    return tracks;
}

QCoro::Task<QList<ShareRecipient>> CloudSharing::shareRecipients(ShareKind kind, QString id)
{
    // pathSegment throws for an empty id, "." or "..", so such an id fails before a request is
    // made.
    const QString path = QStringLiteral("v1/me/shares/") + nameOf(kind) + u'/' + pathSegment(id);
    const Json answer = co_await m_cloud.online(path);
    co_return readAnswer([&] { return decodeList(answer, ShareRecipient::fromJson); });
}

QCoro::Task<> CloudSharing::updateShare(ShareKind kind, QString id, QString recipient, std::optional<std::int64_t> days,
                                        bool revoke)
{
    const QString path =
        QStringLiteral("v1/me/shares/") + nameOf(kind) + u'/' + pathSegment(id) + u'/' + pathSegment(recipient);
    OnlineOptions options {.method = revoke ? QByteArray("DELETE") : QByteArray("PUT")};
    if (!revoke) {
        // The member is there even without an expiry.
        Json body = Json::object();
        body["days"] = days ? Json(*days) : Json(nullptr);
        options.data = std::move(body);
    }
    const ObjectGuard alive(this);
    co_await m_cloud.online(path, std::move(options));
    alive.check();
    if (kind == ShareKind::tracks)
        co_await loadTrackSharing();
}

} // namespace korvelin
