/*
 * Drives the steps a signed-in user takes to join a room by code: pick a car from the garage, pick
 * a controller channel, then send the join. A task keyed by the sign-in loads the garage, applies
 * the remembered defaults and then polls for the free channels, moving the choice when its channel
 * is no longer offered. The poll also finds a seat the user already holds and then hands it to the
 * guest store, as a successful join does. Both coroutines can outlive the view or the client, so
 * they check both after waiting.
 */
#include "ui/room_screens/room_join_screen_model.h"

#include "core/sorell_json/sorell_json.h"
#include "services/cloud/cloud_garage.h"
#include "services/cloud/cloud_joining.h"
#include "services/cloud/cloud_rooms.h"
#include "ui/components/control_rules.h"

#include <QVariantMap>

#include <algorithm>
#include <exception>
#include <utility>

namespace korvelin {

namespace {

// Stands in for the garage while there is no client. It is static because callers bind a reference
// to it, which would dangle with a local list.
const QList<GarageVehicle>& noVehicles()
{
    static const QList<GarageVehicle> none;
    return none;
}

} // namespace

// The task is a child of the model. Its callback starts a fresh load with the token of that run,
// and load stops once this token is cancelled.
RoomJoinScreenModel::RoomJoinScreenModel(QObject* parent)
    : QObject(parent)
    , m_task(new TaskEffect([this](CancelTokenPtr token) { return load(std::move(token)); }, this))
{ }

RoomJoinScreenModel::~RoomJoinScreenModel() = default;

void RoomJoinScreenModel::setCloud(Cloud* cloud)
{
    if (cloud == m_cloud)
        return;
    m_cloud = cloud;
    // Must follow the assignment, as it connects to whatever m_cloud holds now.
    resubscribe();
    emit servicesChanged();
    emit stateChanged();
    emit messageChanged();
    rekey();
}

void RoomJoinScreenModel::setGuest(GuestStore* guest)
{
    if (guest == m_guest)
        return;
    m_guest = guest;
    emit servicesChanged();
}

void RoomJoinScreenModel::setCode(const QString& code)
{
    if (code == m_code)
        return;
    m_code = code;
    emit servicesChanged();
}

// Until this call rekey does nothing, so the setters may run in any order without starting a load
// on half-set properties.
void RoomJoinScreenModel::componentComplete()
{
    m_complete = true;
    rekey();
}

// Drops the old client's connections first, or its signals would go on changing this view. With no
// client the list stays empty.
void RoomJoinScreenModel::resubscribe()
{
    for (const auto& connection : std::as_const(m_subscriptions))
        QObject::disconnect(connection);
    m_subscriptions.clear();
    if (!m_cloud)
        return;
    m_subscriptions = {
        QObject::connect(m_cloud, &Cloud::sessionChanged, this,
                         [this] {
                             emit stateChanged();
                             rekey();
                         }),
        QObject::connect(m_cloud, &Cloud::busyChanged, this, &RoomJoinScreenModel::messageChanged),
        QObject::connect(&m_cloud->garage(), &CloudGarage::changed, this, &RoomJoinScreenModel::stateChanged),
    };
}

// An invalid value stands for signed out. A change of id or alias gives a different key.
QVariant RoomJoinScreenModel::signInKey() const
{
    if (!m_cloud || !m_cloud->session())
        return {};
    // The id as well as the alias: two accounts may share an alias.
    const CloudSession& session = *m_cloud->session();
    return QVariantList {session.id, session.alias};
}

void RoomJoinScreenModel::rekey()
{
    if (m_complete)
        m_task->setValue(signInKey());
}

// ---- what the view shows --------------------------------------------------------------

RoomJoinScreenModel::State RoomJoinScreenModel::state() const
{
    // The order matters: a signed-out user gets SignedOut whatever the garage holds, and an empty
    // garage hides both steps even if the channel step was open.
    if (!m_cloud || !m_cloud->signedIn())
        return State::SignedOut;
    if (m_cloud->garage().garage().isEmpty())
        return State::NoCar;
    return m_choosingChannel ? State::ChannelStep : State::CarStep;
}

QString RoomJoinScreenModel::stepTitle() const
{
    return m_choosingChannel ? QStringLiteral("Regler wählen") : QStringLiteral("Auto wählen");
}

QString RoomJoinScreenModel::stepSubtitle() const
{
    return m_choosingChannel ? QStringLiteral("Wähle die Nummer deines Reglers an der Bahn.")
                             : QStringLiteral("Wähle das Fahrzeug aus deiner Garage.");
}

QString RoomJoinScreenModel::stepSymbol() const
{
    return m_choosingChannel ? QStringLiteral("switch.2") : QStringLiteral("car.side.fill");
}

QVariantList RoomJoinScreenModel::carOptions() const
{
    QVariantList options {noCarPickerOption(QStringLiteral("Bitte auswählen"))};
    const QList<GarageVehicle>& vehicles = m_cloud ? m_cloud->garage().garage() : noVehicles();
    for (const GarageVehicle& vehicle : vehicles)
        options.append(carPickerOption(vehicle.car, vehicle.ownerAlias));
    return options;
}

// The pointer goes into the garage's own list, so use it at once and don't keep it across a wait
// or a reload. It is null when nothing is chosen, and also when the chosen car has left the garage
// while m_carId still names it.
const GarageVehicle* RoomJoinScreenModel::chosenVehicle() const
{
    if (!m_cloud || !m_carId)
        return nullptr;
    const QList<GarageVehicle>& vehicles = m_cloud->garage().garage();
    const auto found = std::find_if(vehicles.cbegin(), vehicles.cend(),
                                    [&](const GarageVehicle& vehicle) { return sameId(vehicle.car.id, *m_carId); });
    return found == vehicles.cend() ? nullptr : &*found;
}

QString RoomJoinScreenModel::carTitle() const
{
    const GarageVehicle* vehicle = chosenVehicle();
    return vehicle ? vehicle->car.designation : QString();
}

QString RoomJoinScreenModel::carSubtitle() const
{
    const GarageVehicle* vehicle = chosenVehicle();
    return vehicle ? vehicle->car.scale : QString();
}

QVariant RoomJoinScreenModel::carPhoto() const
{
    const GarageVehicle* vehicle = chosenVehicle();
    // No car, no photo and an empty photo all give the same invalid value, so the view has one
    // case to test.
    if (!vehicle || !vehicle->car.photo || vehicle->car.photo->isEmpty())
        return {};
    return *vehicle->car.photo;
}

QVariantList RoomJoinScreenModel::channelList() const
{
    QVariantList list;
    list.reserve(m_channels.size());
    for (const std::int64_t channel : m_channels)
        list.append(static_cast<int>(channel));
    return list;
}

bool RoomJoinScreenModel::joinEnabled() const
{
    // Channel 0 marks "none". With no free channels the list is empty, contains fails and the
    // button stays off.
    return !m_joining && carRowShown() && m_channels.contains(m_channel);
}

QString RoomJoinScreenModel::message() const
{
    return m_cloud ? m_cloud->message() : QString();
}

// ---- the user's choices ---------------------------------------------------------------

void RoomJoinScreenModel::chooseCar(const QVariant& value)
{
    // Invalid, null and empty values all become nullopt, so m_carId never holds an empty id from
    // here.
    const QString id = value.isValid() && !value.isNull() ? value.toString() : QString();
    std::optional<QString> chosen = id.isEmpty() ? std::nullopt : std::optional(id);
    if (chosen == m_carId)
        return;
    m_carId = std::move(chosen);
    emit stateChanged();
}

void RoomJoinScreenModel::proceed()
{
    if (!canContinue() || m_choosingChannel)
        return;
    m_choosingChannel = true;
    emit stateChanged();
}

void RoomJoinScreenModel::back()
{
    if (!backEnabled() || !m_choosingChannel)
        return;
    m_choosingChannel = false;
    emit stateChanged();
}

void RoomJoinScreenModel::chooseChannel(int channel)
{
    if (channel == m_channel)
        return;
    m_channel = channel;
    emit stateChanged();
}

void RoomJoinScreenModel::reloadGarage()
{
    if (m_cloud)
        runDetached(m_cloud->garage().loadGarage(), QStringLiteral("reload the garage to join a room"));
}

// ---- the keyed task ---------------------------------------------------------------------

void RoomJoinScreenModel::applyDefaults(const RaceDefaults& defaults)
{
    const QList<GarageVehicle>& vehicles = m_cloud ? m_cloud->garage().garage() : noVehicles();
    const auto remembered =
        !defaults.car ? vehicles.cend() : std::find_if(vehicles.cbegin(), vehicles.cend(), [&](const auto& vehicle) {
            return sameId(vehicle.car.id, *defaults.car);
        });
    // A remembered car counts only if it is still in the garage. Otherwise a garage of one car
    // selects that car, while with two or more the current choice stays as it is.
    if (remembered != vehicles.cend())
        m_carId = remembered->car.id;
    else if (vehicles.size() == 1)
        m_carId = vehicles.first().car.id;
    // Without a remembered channel this is 0, which the next takeChannels replaces with the first
    // free one.
    m_channel = defaults.channel.value_or(0);
    emit stateChanged();
}

void RoomJoinScreenModel::takeChannels(QList<std::int64_t> channels)
{
    m_channels = std::move(channels);
    // Keeps the user's choice while it is free. With channel 3 chosen and 2 and 5 free, it becomes
    // 2; with none free it becomes 0.
    if (!m_channels.contains(m_channel))
        m_channel = m_channels.isEmpty() ? 0 : m_channels.first();
    emit stateChanged();
}

QCoro::Task<> RoomJoinScreenModel::load(CancelTokenPtr token)
{
    const ObjectGuard alive(this);
    const QPointer<Cloud> cloud = m_cloud;
    if (!cloud || !cloud->signedIn())
        co_return;
    // Copied once, so every poll of this run asks about the same code.
    const QString code = m_code;
    platform::TimerSource& timers = cloud->timers();

    QCoro::Task<> garage = cloud->garage().loadGarage(token);
    co_await std::move(garage);
    alive.check();
    // The sign-in may have changed or the client gone during the wait, and a stale run must not
    // write its result into the model.
    if (token->cancelled() || !cloud)
        co_return;
    QCoro::Task<RaceDefaults> remembered = cloud->rooms().raceDefaults();
    const RaceDefaults defaults = co_await std::move(remembered);
    alive.check();
    if (token->cancelled() || !cloud)
        co_return;
    // Needs the garage loaded above, as the remembered car is looked up in it.
    applyDefaults(defaults);

    while (!token->cancelled()) {
        QCoro::Task<JoinChoices> poll = cloud->joining().joinChoices(code);
        JoinChoices choices = co_await std::move(poll);
        alive.check();
        if (token->cancelled() || !cloud)
            co_return;
        if (choices.existing) {
            // Clearing the code may tear this view down at once: only locals from here on.
            const QPointer<GuestStore> guest = m_guest;
            const QString seat = choices.existing->id;
            cloud->joining().setJoinCode(std::nullopt);
            if (guest && cloud)
                guest->join(seat, *cloud);
            co_return;
        }
        takeChannels(std::move(choices.channels));
        QCoro::Task<> pause = token->sleep(timers, pollInterval);
        co_await std::move(pause);
        alive.check();
    }
}

// ---- the join -------------------------------------------------------------------------------

void RoomJoinScreenModel::join()
{
    if (!joinEnabled() || !m_cloud)
        return;
    // Set before the request starts, so joinEnabled turns false and a second press sends nothing.
    m_joining = true;
    emit stateChanged();
    runDetached(runJoin(), QStringLiteral("join a room"));
}

QCoro::Task<> RoomJoinScreenModel::runJoin()
{
    const ObjectGuard alive(this);
    const QPointer<Cloud> cloud = m_cloud;
    const QPointer<GuestStore> guest = m_guest;
    std::optional<MySeat> seat;
    try {
        QCoro::Task<std::optional<MySeat>> request =
            cloud->joining().joinRoom(m_code, m_carId.value_or(QString()), m_channel);
        seat = co_await std::move(request);
    } catch (...) {
        // A failed join frees the button again if the view still exists, then passes the error on
        // to the detached runner.
        if (alive.alive()) {
            m_joining = false;
            emit stateChanged();
        }
        throw;
    }
    // The client cleared the join code before answering; the guest page drops this view
    // only after the current step, so a view still here makes the guest store follow.
    if (!alive.alive())
        co_return;
    if (seat && guest && cloud)
        guest->join(seat->id, *cloud);
    // Following the seat may have destroyed this view, so it is checked again before members are
    // touched.
    if (!alive.alive())
        co_return;
    m_joining = false;
    emit stateChanged();
}

} // namespace korvelin
