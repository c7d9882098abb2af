#include "ui/host_screen/invite_sheet_model.h"

#include "services/cloud/cloud_joining.h"
#include "services/cloud/cloud_rooms.h"

#include <utility>

namespace korvelin {

InviteSheetModel::InviteSheetModel(QObject* parent)
    : QObject(parent)
{ }

void InviteSheetModel::setStore(RaceStore* store)
{
    if (store == m_store)
        return;
    m_store = store;
    subscribe();
    emit servicesChanged();
    follow();
}

void InviteSheetModel::setCloud(Cloud* cloud)
{
    if (cloud == m_cloud)
        return;
    m_cloud = cloud;
    subscribe();
    emit servicesChanged();
    follow();
}

void InviteSheetModel::setSharer(platform::Sharer* sharer)
{
    if (sharer == m_sharer)
        return;
    // Only called on a tap; nothing shown depends on it.
    m_sharer = sharer;
    emit servicesChanged();
}

void InviteSheetModel::subscribe()
{
    for (const QMetaObject::Connection& subscription : std::as_const(m_subscriptions))
        QObject::disconnect(subscription);
    m_subscriptions.clear();
    // The race covers which race is current and whether it is a room race; the rooms
    // cover the held room; the busy concern carries the message.
    if (m_store)
        m_subscriptions.append(QObject::connect(m_store, &RaceStore::raceChanged, this, &InviteSheetModel::follow));
    if (m_cloud) {
        m_subscriptions.append(
            QObject::connect(&m_cloud->rooms(), &CloudRooms::changed, this, &InviteSheetModel::follow));
        m_subscriptions.append(QObject::connect(m_cloud, &Cloud::busyChanged, this, &InviteSheetModel::follow));
    }
}

InviteSheetModel::Shown InviteSheetModel::current() const
{
    if (!m_store || !m_cloud)
        return {};
    const std::optional<Race>& race = m_store->library().current;
    if (!race || !race->serverRoom.value_or(false))
        return {};
    Shown shown;
    shown.state = State::Preparing;
    shown.message = m_cloud->message();
    const std::optional<HostedRoom>& room = m_cloud->rooms().room();
    // The room loop fetches the room of the current race; until then, or while it still
    // holds the previous race's room, the invitation is being prepared.
    if (!room || room->id != race->id)
        return shown;
    shown.state = State::Ready;
    shown.link = CloudJoining::roomInvite(*room);
    shown.shortCode = room->shortCode.value_or(QString());
    return shown;
}

void InviteSheetModel::follow()
{
    const Shown shown = current();
    const Shown before = std::exchange(m_shown, shown);
    if (shown.state != before.state || shown.link != before.link || shown.shortCode != before.shortCode)
        emit inviteChanged();
    if (shown.message != before.message)
        emit messageChanged();
}

void InviteSheetModel::share()
{
    if (m_sharer && m_shown.state == State::Ready)
        m_sharer->share(m_shown.link);
}

} // namespace korvelin
