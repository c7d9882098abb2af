/*
 * Backs the host's controls for an online room: removing seats, adding guests, recalling known
 * drivers and assigning searched players. The room is not stored here but read from the cloud
 * client each time; the client's change signal leads through roomMoved() to new seat lines, a new
 * key for the channel task and the signals for the views. An action sets its busy mark, then
 * starts a detached coroutine that drops the mark after its request. Searching and loading known
 * drivers run as keyed tasks, whose late answers are discarded once their token is cancelled.
 */
#include "ui/room_screens/room_host_controls_model.h"

#include "core/sorell_json/sorell_json.h"
#include "services/cloud/cloud.h"
#include "services/cloud/cloud_garage.h"
#include "services/cloud/cloud_rooms.h"
#include "services/roster_car_photos/roster_car_photos.h"
#include "ui/components/control_rules.h"
#include "ui/new_race_screen/race_article_picker_model.h"

#include <QVariantMap>

#include <algorithm>
#include <exception>
#include <utility>

namespace korvelin {

// ---- lists ------------------------------------------------------------------------------

QVariant RoomSeatLines::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const SeatLine& line = at(index.row());
    switch (role) {
    case IdRole:
        return line.id;
    case TextRole:
    case Qt::DisplayRole:
        return line.text;
    case RemovingRole:
        return line.removing;
    default:
        return {};
    }
}

QHash<int, QByteArray> RoomSeatLines::roleNames() const
{
    // The id goes out as seatId because QML reserves the name id.
    return {{IdRole, "seatId"}, {TextRole, "text"}, {RemovingRole, "removing"}};
}

QVariant RoomDriverButtons::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const DriverButton& button = at(index.row());
    switch (role) {
    case IdRole:
        return button.id;
    case LabelRole:
    case Qt::DisplayRole:
        return button.label;
    case BusyRole:
        return button.busy;
    default:
        return {};
    }
}

QHash<int, QByteArray> RoomDriverButtons::roleNames() const
{
    return {{IdRole, "driverId"}, {LabelRole, "label"}, {BusyRole, "busy"}};
}

// ---- the model --------------------------------------------------------------------------

RoomHostControlsModel::RoomHostControlsModel(QObject* parent)
    : QObject(parent)
    , m_searchTask(new TaskEffect([this](CancelTokenPtr token) { return search(std::move(token)); }, this))
    , m_channelTask(new TaskEffect([this](CancelTokenPtr token) { return loadKnownDrivers(std::move(token)); }, this))
{ }

RoomHostControlsModel::~RoomHostControlsModel() = default;

void RoomHostControlsModel::setCloud(Cloud* cloud)
{
    // The same client is skipped only while its photo source exists. A null client passes through
    // the teardown below and leaves neither connections nor photos.
    if (cloud == m_cloud && m_photos)
        return;
    // Without this, changes of the former client would still refresh this model.
    for (const auto& connection : std::as_const(m_subscriptions))
        QObject::disconnect(connection);
    m_subscriptions.clear();
    // Built on the former client, so it goes now instead of living on as a child of this model.
    delete m_photos;
    m_photos = nullptr;
    m_cloud = cloud;
    emit cloudChanged();
    if (!cloud)
        return;
    m_photos = new RosterCarPhotos(*cloud, this);
    m_subscriptions = {
        QObject::connect(&cloud->rooms(), &CloudRooms::changed, this, [this] { roomMoved(); }),
        // The garage's cars are the guest's choices.
        QObject::connect(&cloud->garage(), &CloudGarage::changed, this, [this] { emit guestChanged(); }),
        // The player's choices carry the fetched photos.
        QObject::connect(m_photos, &RosterCarPhotos::photoArrived, this, [this] { emit playerChanged(); }),
    };
    m_searchTask->setValue(m_query);
    // The connections report later changes only; this call takes over the room the client already
    // holds.
    roomMoved();
}

std::optional<HostedRoom> RoomHostControlsModel::room() const
{
    if (!m_cloud)
        return std::nullopt;
    return m_cloud->rooms().room();
}

std::optional<QString> RoomHostControlsModel::roomId() const
{
    if (!m_cloud)
        return std::nullopt;
    // Taken by reference, so asking for the id does not copy the seats as room() does.
    const std::optional<HostedRoom>& held = m_cloud->rooms().room();
    if (!held)
        return std::nullopt;
    return held->id;
}

QList<std::int64_t> RoomHostControlsModel::freeChannels() const
{
    // Without a room no channel counts as taken, so the list is then full and callers that need a
    // room check roomId() themselves. The order is ascending: with seats on 1 and 2 it starts at
    // 3, and first() is the lowest free controller.
    const std::optional<HostedRoom> held = room();
    QList<std::int64_t> free;
    for (std::int64_t channel = 1; channel <= channelCount; ++channel) {
        const bool taken = held && std::any_of(held->seats.cbegin(), held->seats.cend(), [&](const RoomSeat& seat) {
                               return seat.channel == channel;
                           });
        if (!taken)
            free.append(channel);
    }
    return free;
}

QString RoomHostControlsModel::header() const
{
    const std::optional<HostedRoom> held = room();
    // A locked room shows the confirmation in place of the number of seats.
    if (held && held->locked)
        return QStringLiteral("Startplätze bestätigt");
    return QStringLiteral("Fahrer · %1").arg(held ? held->seats.size() : 0);
}

bool RoomHostControlsModel::addShown() const
{
    const std::optional<HostedRoom> held = room();
    return held && held->seats.size() < maxSeats;
}

QVariantList RoomHostControlsModel::freeChannelList() const
{
    QVariantList channels;
    for (const std::int64_t channel : freeChannels())
        channels.append(static_cast<int>(channel));
    return channels;
}

void RoomHostControlsModel::setGuestName(const QString& name)
{
    if (name == m_guestName)
        return;
    m_guestName = name;
    emit guestChanged();
}

void RoomHostControlsModel::setGuestCarText(const QString& carId)
{
    // The picker says "no car" with an empty text, the model with an unset optional; they are
    // translated here so that an empty id is never stored.
    std::optional<QString> chosen;
    if (!carId.isEmpty())
        chosen = carId;
    if (chosen == m_guestCarId)
        return;
    m_guestCarId = std::move(chosen);
    emit guestChanged();
}

QVariantList RoomHostControlsModel::guestCarOptions() const
{
    QVariantList options {noCarPickerOption(noCarText)};
    if (m_cloud) {
        for (const GarageVehicle& vehicle : m_cloud->garage().garage())
            options.append(carPickerOption(vehicle.car, vehicle.ownerAlias));
    }
    // Offered after the garage's cars, since setCatalogueCar() preselects its id and the picker
    // needs an option to go with it.
    if (m_catalogueCar)
        options.append(carPickerOption(*m_catalogueCar, std::nullopt));
    return options;
}

void RoomHostControlsModel::setGuestChannelNumber(int channel)
{
    if (channel == m_guestChannel)
        return;
    m_guestChannel = channel;
    emit guestChanged();
}

bool RoomHostControlsModel::canAddGuest() const
{
    // Channel 0, which stands for no free controller, is never in freeChannels() and so blocks the
    // add. A car is not asked for, as a guest may start without one.
    return !m_addingGuest && roomId() && !m_guestName.trimmed().isEmpty() && freeChannels().contains(m_guestChannel);
}

void RoomHostControlsModel::setQuery(const QString& query)
{
    if (query == m_query)
        return;
    // Stored before the task is told, because search() reads m_query itself and is not given the
    // text.
    m_query = query;
    m_searchTask->setValue(m_query);
    emit queryChanged();
}

QString RoomHostControlsModel::playerLabel() const
{
    return m_player ? QStringLiteral("%1 · @%2").arg(m_player->alias, m_player->username) : QString();
}

void RoomHostControlsModel::setPlayerCarText(const QString& carId)
{
    std::optional<QString> chosen;
    if (!carId.isEmpty())
        chosen = carId;
    if (chosen == m_playerCarId)
        return;
    m_playerCarId = std::move(chosen);
    emit playerChanged();
}

QVariantList RoomHostControlsModel::playerCarOptions() const
{
    if (!m_player)
        return {};
    QVariantList options {noCarPickerOption(QStringLiteral("Bitte auswählen"))};
    for (const Car& car : m_player->cars) {
        // The photo that came with the car goes first, then one fetched by m_photos. If neither is
        // there the option has an empty photo until photoArrived signals playerChanged and the
        // options are read again.
        QByteArray photo = car.photo.value_or(QByteArray());
        if (photo.isEmpty() && m_photos)
            photo = m_photos->photo(m_player->id, car.id).value_or(QByteArray());
        options.append(carPickerOption(car.id, car.designation, carSubtitle(car, std::nullopt), photo));
    }
    return options;
}

void RoomHostControlsModel::setPlayerChannelNumber(int channel)
{
    if (channel == m_playerChannel)
        return;
    m_playerChannel = channel;
    emit playerChanged();
}

bool RoomHostControlsModel::canAssign() const
{
    // Unlike a guest, a player needs a chosen car.
    return !m_assigning && roomId() && m_player && m_playerCarId && freeChannels().contains(m_playerChannel);
}

void RoomHostControlsModel::takeArticleCar(const QVariant& car)
{
    if (const std::optional<Car> picked = RaceArticlePickerModel::pickedCar(car))
        setCatalogueCar(*picked);
}

void RoomHostControlsModel::setCatalogueCar(const Car& car)
{
    // One catalogue car is held at a time: a new one replaces the former option and becomes the
    // guest's choice at once.
    m_catalogueCar = car;
    m_guestCarId = car.id;
    emit guestChanged();
}

void RoomHostControlsModel::removeSeat(const QString& seatId)
{
    const std::optional<QString> id = roomId();
    // The marks are kept per seat, so different seats can be removed side by side while a second
    // request for the same one is ignored.
    if (!id || m_removing.contains(seatId))
        return;
    // Set before the coroutine is called, because a QCoro task starts running at the call and not
    // at the first await.
    m_removing.insert(seatId);
    refreshSeats();
    runDetached(sendRemoval(*id, seatId), QStringLiteral("seat removal"));
}

void RoomHostControlsModel::addGuest()
{
    if (!canAddGuest())
        return;
    // canAddGuest() reads this mark, so a second call is turned away while the first is under way.
    m_addingGuest = true;
    emit guestChanged();
    // canAddGuest() holds: the room is there.
    runDetached(sendGuest(roomId().value_or(QString())), QStringLiteral("guest driver"));
}

void RoomHostControlsModel::recall(const QString& driverId)
{
    const std::optional<QString> id = roomId();
    if (!id || m_recalling.contains(driverId))
        return;
    // Kept per driver, as for the seats: the other buttons stay usable during one recall.
    m_recalling.insert(driverId);
    refreshKnownButtons();
    runDetached(sendRecall(*id, driverId), QStringLiteral("known driver"));
}

void RoomHostControlsModel::choosePlayer(const QString& id)
{
    const auto found = std::find_if(m_results.cbegin(), m_results.cend(),
                                    [&](const RoomPlayer& candidate) { return candidate.id == id; });
    if (found == m_results.cend())
        return;
    // Copied out, because found points into m_results, which is emptied below.
    RoomPlayer chosen = *found;
    if (m_photos)
        m_photos->preload(chosen.id, chosen.cars);
    // Refers into chosen, so everything that reads it must come before chosen is moved into
    // m_player.
    const std::optional<RaceDefaults>& last = chosen.lastChoice;
    // Drops the car of a player chosen earlier. The last choice is taken over only if that car is
    // still among this player's cars; otherwise the host has to pick one.
    m_playerCarId.reset();
    if (last && last->car) {
        const auto car = std::find_if(chosen.cars.cbegin(), chosen.cars.cend(),
                                      [&](const Car& candidate) { return candidate.id == *last->car; });
        if (car != chosen.cars.cend())
            m_playerCarId = car->id;
    }
    const QList<std::int64_t> free = freeChannels();
    // The last controller is kept if it is free, else the lowest free one is taken. With a last
    // channel of 4, free channels 2 and 4 give 4, free channels 2 and 5 give 2, and none free
    // gives 0, which canAssign() refuses.
    if (last && last->channel && free.contains(*last->channel))
        m_playerChannel = *last->channel;
    else
        m_playerChannel = free.isEmpty() ? 0 : free.first();
    m_player = std::move(chosen);
    // The choice is made, so the result buttons go; a new search text brings up others and drops
    // this player.
    m_results.clear();
    refreshResultButtons();
    emit playerChanged();
}

void RoomHostControlsModel::assign()
{
    if (!canAssign())
        return;
    m_assigning = true;
    emit playerChanged();
    runDetached(sendAssignment(roomId().value_or(QString())), QStringLiteral("player assignment"));
}

// ---- requests ---------------------------------------------------------------------------

QCoro::Task<> RoomHostControlsModel::sendRemoval(QString roomId, QString seatId)
{
    // The model can be destroyed during the wait, so members are touched again only after the
    // check below. The ids are parameters by value and outlive the caller's strings.
    const ObjectGuard alive(this);
    QPointer<Cloud> cloud = m_cloud;
    if (cloud) {
        QCoro::Task<> removal = cloud->rooms().removeSeat(roomId, seatId);
        co_await std::move(removal);
    }
    alive.check();
    m_removing.remove(seatId);
    refreshSeats();
}

QCoro::Task<> RoomHostControlsModel::sendGuest(QString roomId)
{
    const ObjectGuard alive(this);
    QPointer<Cloud> cloud = m_cloud;
    // The car found by article number goes to the service by its article number.
    std::optional<QString> carId = m_guestCarId;
    std::optional<QString> article;
    // Applies only while the catalogue car is still the chosen one. If the host has since switched
    // to a garage car, that car's id goes out and no article number does.
    if (m_catalogueCar && m_guestCarId == m_catalogueCar->id) {
        carId.reset();
        article = m_catalogueCar->article;
    }
    bool added = false;
    if (cloud) {
        QCoro::Task<bool> request =
            cloud->rooms().addManualDriver(roomId, m_guestName, std::move(carId), m_guestChannel, std::move(article));
        added = co_await std::move(request);
    }
    alive.check();
    m_addingGuest = false;
    // A refused guest keeps name and car in the form for another try. The channel is not reset
    // here: once the new seat has taken it, loadKnownDrivers() moves it to a free one.
    if (added) {
        m_guestName.clear();
        m_guestCarId.reset();
    }
    emit guestChanged();
}

QCoro::Task<> RoomHostControlsModel::sendRecall(QString roomId, QString driverId)
{
    const ObjectGuard alive(this);
    QPointer<Cloud> cloud = m_cloud;
    if (cloud) {
        QCoro::Task<> request = cloud->rooms().recallDriver(roomId, driverId);
        co_await std::move(request);
    }
    alive.check();
    // Asked again because the client may have gone during the first request. The reload replaces
    // the buttons' source with the service's list after the recall.
    if (cloud) {
        QCoro::Task<QList<KnownDriver>> reload = cloud->rooms().knownDrivers(roomId);
        QList<KnownDriver> known = co_await std::move(reload);
        alive.check();
        m_knownDrivers = std::move(known);
    }
    // Dropped after the new list is in place, so the button stays busy through both requests.
    m_recalling.remove(driverId);
    refreshKnownButtons();
}

QCoro::Task<> RoomHostControlsModel::sendAssignment(QString roomId)
{
    const ObjectGuard alive(this);
    QPointer<Cloud> cloud = m_cloud;
    // Player, car and channel are read before the first wait, so a choice changed while the
    // request runs does not alter what is sent.
    if (cloud && m_player && m_playerCarId) {
        QCoro::Task<> request = cloud->rooms().assignPlayer(roomId, m_player->id, *m_playerCarId, m_playerChannel);
        co_await std::move(request);
    }
    alive.check();
    m_assigning = false;
    emit playerChanged();
}

// ---- keyed tasks ------------------------------------------------------------------------

QCoro::Task<> RoomHostControlsModel::search(CancelTokenPtr token)
{
    const ObjectGuard alive(this);
    // A new text drops the chosen player and the old results straight away, before the pause and
    // also when nothing will be searched.
    m_player.reset();
    setResults({});
    emit playerChanged();
    const QString text = m_query.trimmed();
    QPointer<Cloud> cloud = m_cloud;
    // A lone @ is just the sign that the buttons put before a username, so there is no name to
    // search for.
    if (text.isEmpty() || text == QStringLiteral("@") || !cloud)
        co_return;
    QList<RoomPlayer> found;
    try {
        // A keystroke within the pause cancels the token; the sleep then ends the task.
        QCoro::Task<> pause = token->sleep(cloud->timers(), searchPause);
        co_await std::move(pause);
        alive.check();
        // The client is held weakly and may have gone during the pause.
        if (!cloud)
            co_return;
        QCoro::Task<QList<RoomPlayer>> request = cloud->rooms().searchDrivers(text, token);
        found = co_await std::move(request);
    } catch (const std::exception&) {
        // Failures, the cancel included, leave the results empty and say nothing.
        co_return;
    }
    alive.check();
    // A newer text has taken over; its run owns the results now.
    if (token->cancelled())
        co_return;
    // Read after the wait, so a player seated while the search ran is left out too.
    const std::optional<HostedRoom> held = room();
    if (held) {
        found.removeIf([&](const RoomPlayer& player) {
            return std::any_of(held->seats.cbegin(), held->seats.cend(),
                               [&](const RoomSeat& seat) { return sameId(seat.owner, player.id); });
        });
    }
    setResults(std::move(found));
}

QCoro::Task<> RoomHostControlsModel::loadKnownDrivers(CancelTokenPtr token)
{
    const ObjectGuard alive(this);
    const QList<std::int64_t> free = freeChannels();
    // Keeps a channel that is free, else takes the lowest free one, else 0. With 2 and 5 free, 5
    // stays 5 and 3 becomes 2. This runs before the room is asked for, so both forms are corrected
    // even when no known drivers can be loaded.
    const auto fixed = [&](std::int64_t channel) {
        return free.contains(channel) ? channel : free.isEmpty() ? std::int64_t {0} : free.first();
    };
    const std::int64_t guestChannel = fixed(m_guestChannel);
    const std::int64_t playerChannel = fixed(m_playerChannel);
    // Signalled only if the channel moved, so a choice that is still free causes no update.
    if (guestChannel != m_guestChannel) {
        m_guestChannel = guestChannel;
        emit guestChanged();
    }
    if (playerChannel != m_playerChannel) {
        m_playerChannel = playerChannel;
        emit playerChanged();
    }
    const std::optional<QString> id = roomId();
    QPointer<Cloud> cloud = m_cloud;
    if (!id || !cloud)
        co_return;
    QCoro::Task<QList<KnownDriver>> request = cloud->rooms().knownDrivers(*id);
    QList<KnownDriver> known = co_await std::move(request);
    alive.check();
    // The seats have changed again since the request; the list of the later run must not be
    // overwritten by this one.
    if (token->cancelled())
        co_return;
    m_knownDrivers = std::move(known);
    refreshKnownButtons();
}

// ---- views ------------------------------------------------------------------------------

void RoomHostControlsModel::roomMoved()
{
    refreshSeats();
    // The key is the room's id followed by the seats' channels in order: room r with channels 1
    // and 4 gives [r, 1, 4]. Other changes, such as the lock, leave it equal. Without a room it is
    // empty.
    QVariantList key;
    if (const std::optional<HostedRoom> held = room()) {
        key.append(held->id);
        for (const RoomSeat& seat : held->seats)
            key.append(QVariant::fromValue(seat.channel));
    }
    m_channelTask->setValue(key);
    emit roomChanged();
    // The free controllers decide both add buttons.
    emit guestChanged();
    emit playerChanged();
}

void RoomHostControlsModel::refreshSeats()
{
    QList<SeatLine> lines;
    if (const std::optional<HostedRoom> held = room()) {
        for (const RoomSeat& seat : held->seats) {
            const QString car = seat.car ? seat.car->designation : noCarText;
            // One arg() call fills alias and car in a single pass. With two calls, an alias
            // containing %3 would have the car's name put into it.
            lines.append({seat.id, QStringLiteral("#%1 · %2 · %3").arg(seat.channel).arg(seat.alias, car),
                          m_removing.contains(seat.id)});
        }
    }
    m_seats.setItems(lines);
}

void RoomHostControlsModel::refreshKnownButtons()
{
    // Built anew from m_knownDrivers and the marks in m_recalling, so it has to be called after
    // either changes.
    QList<DriverButton> buttons;
    for (const KnownDriver& driver : std::as_const(m_knownDrivers))
        buttons.append({driver.id, QStringLiteral("%1 hinzufügen").arg(driver.alias), m_recalling.contains(driver.id)});
    m_knownButtons.setItems(buttons);
}

void RoomHostControlsModel::refreshResultButtons()
{
    QList<DriverButton> buttons;
    for (const RoomPlayer& player : std::as_const(m_results))
        buttons.append({player.id, QStringLiteral("@%1").arg(player.username), false});
    m_resultButtons.setItems(buttons);
}

void RoomHostControlsModel::setResults(QList<RoomPlayer> players)
{
    // Results and buttons are replaced together, because choosePlayer() looks up a button's id in
    // m_results and ignores one it does not find.
    m_results = std::move(players);
    refreshResultButtons();
}

} // namespace korvelin
