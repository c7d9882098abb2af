/*
 * Loads car photos in the background over a fixed number of lanes, in each of which a fetch waits
 * for the one before it. preload() deals the cars out to the lanes, and fetchInLane() stores each
 * outcome in the shared State before it wakes the waiters and emits the signal. The coroutines
 * hold State only weakly, so once the cache is destroyed the fetches still queued end without a
 * request.
 */
#include "services/roster_car_photos/roster_car_photos.h"

#include "platform/debug_log.h"
#include "services/cloud/cloud.h"
#include "services/cloud/cloud_rooms.h"

namespace korvelin {

RosterCarPhotos::RosterCarPhotos(Cloud& cloud, QObject* parent)
    : RosterCarPhotos(
        [&cloud](QString owner, QString car) { return cloud.rooms().rosterCarPhoto(std::move(owner), std::move(car)); },
        parent)
{ }

RosterCarPhotos::RosterCarPhotos(Fetch fetch, QObject* parent)
    : QObject(parent)
    , m_state(std::make_shared<State>())
{
    m_state->fetch = std::move(fetch);
    // Each lane starts with a resolved tail, so its first fetch finds something to wait on and
    // runs at once.
    for (auto& lane : m_state->lanes) {
        lane = std::make_shared<Tail>();
        lane->resolve();
    }
}

RosterCarPhotos::~RosterCarPhotos() = default;

void RosterCarPhotos::preload(const std::optional<QString>& owner, const QList<Car>& cars)
{
    if (!owner)
        return;
    for (const Car& car : cars) {
        if (car.photo && !car.photo->isEmpty())
            continue;
        Key key {*owner, car.id};
        // The key stays after a failed fetch too, so this cache asks only once per car.
        if (m_state->photos.contains(key))
            continue;
        // Lanes are taken in turn, not by load: five cars go to lanes 0, 1, 2, 3 and 0, and the
        // fifth waits for the first.
        auto& lane = m_state->lanes.at(static_cast<std::size_t>(m_state->nextLane % laneCount));
        ++m_state->nextLane;
        auto result = std::make_shared<PendingPhoto>();
        m_state->photos.insert(key, result);
        auto done = std::make_shared<Tail>();
        auto before = std::exchange(lane, done);
        runDetached(
            fetchInLane(m_state, QPointer(this), std::move(before), std::move(done), std::move(result), std::move(key)),
            QStringLiteral("Fahrzeugfoto"));
    }
}

QCoro::Task<> RosterCarPhotos::fetchInLane(std::weak_ptr<State> state, QPointer<RosterCarPhotos> cache,
                                           std::shared_ptr<Tail> before, std::shared_ptr<Tail> done,
                                           std::shared_ptr<PendingPhoto> result, Key key)
{
    co_await before->wait(); // a tail never fails
    Fetch fetch;
    // The function is copied out so that no strong reference to State is held during the fetch.
    if (const auto live = state.lock())
        fetch = live->fetch; // not started once the cache is gone
    std::optional<QByteArray> photo;
    if (fetch) {
        // Errors end here, because the tail below must resolve or the rest of the lane would wait
        // forever.
        try {
            photo = co_await fetch(key.first, key.second);
        } catch (const std::exception& error) {
            qCDebug(lcCloud).noquote() << QStringLiteral("Fahrzeugfoto nicht geladen:") << errorTypeName(error);
        } catch (...) {
            qCDebug(lcCloud) << "Fahrzeugfoto nicht geladen";
        }
    }
    // Stored before result resolves, so that whoever wakes up already finds it through photo().
    if (const auto live = state.lock())
        live->arrived.insert(key, photo);
    result->resolve(photo);
    done->resolve();
    if (cache)
        emit cache->photoArrived(key.first, key.second);
}

std::shared_ptr<RosterCarPhotos::PendingPhoto> RosterCarPhotos::pending(const QString& owner, const QString& car) const
{
    return m_state->photos.value(Key {owner, car});
}

std::optional<QByteArray> RosterCarPhotos::photo(const QString& owner, const QString& car) const
{
    return m_state->arrived.value(Key {owner, car});
}

} // namespace korvelin
