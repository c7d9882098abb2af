#pragma once
// Photos of the cars a line-up offers for registered players: those cars reach this
// device without their photos, so a screen's cache fetches them on demand, at most four
// at a time. One cache per screen, dropped when the screen closes.

#include "core/models/models.h"
#include "services/tasks/tasks.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace korvelin {

class Cloud;

class RosterCarPhotos : public QObject {
    Q_OBJECT

public:
    // The photo of an owner's car from the service; none when it has none. May fail.
    using Fetch = std::function<QCoro::Task<std::optional<QByteArray>>(QString owner, QString car)>;
    // Completes with the photo, or with none when there is none or the fetch failed.
    using PendingPhoto = AsyncResult<std::optional<QByteArray>>;

    static constexpr int laneCount = 4;

    explicit RosterCarPhotos(Fetch fetch, QObject* parent = nullptr);
    // Fetches through the client's car photo lookup; the client outlives every screen.
    explicit RosterCarPhotos(Cloud& cloud, QObject* parent = nullptr);
    ~RosterCarPhotos() override;

    // Starts the fetches still missing for the owner's cars that carry no photo of their
    // own (or an empty one); returns at once. Without an owner nothing happens.
    void preload(const std::optional<QString>& owner, const QList<Car>& cars);
    // The fetch started for the pair (ids compared exactly); null when none was started.
    std::shared_ptr<PendingPhoto> pending(const QString& owner, const QString& car) const;
    // The fetched photo once it arrived; none while pending, without one, or without a fetch.
    std::optional<QByteArray> photo(const QString& owner, const QString& car) const;

signals:
    // The fetch for the pair completed, with a photo or without.
    void photoArrived(const QString& owner, const QString& car);

private:
    using Key = std::pair<QString, QString>; // owner id, car id
    using Tail = AsyncResult<>;

    // Shared with the fetches in flight, which may outlive the cache.
    struct State {
        Fetch fetch;
        QHash<Key, std::shared_ptr<PendingPhoto>> photos;
        QHash<Key, std::optional<QByteArray>> arrived;
        std::array<std::shared_ptr<Tail>, laneCount> lanes;
        std::int64_t nextLane = 0;
    };

    // Waits for the lane's tail, then fetches unless the cache is gone meanwhile.
    static QCoro::Task<> fetchInLane(std::weak_ptr<State> state, QPointer<RosterCarPhotos> cache,
                                     std::shared_ptr<Tail> before, std::shared_ptr<Tail> done,
                                     std::shared_ptr<PendingPhoto> result, Key key);

    std::shared_ptr<State> m_state;
};

} // namespace korvelin
