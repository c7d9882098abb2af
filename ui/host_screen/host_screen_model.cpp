/*
 * Turns the store's running race, the link to the track and the cloud's room, garage and photos
 * into the texts and pictures a host page binds to. Signals of the two services drive it: the
 * follow methods recompute one area each, and readings and status notify only when their values
 * differ. The race is never kept between calls, only its id, which is how a switch to another race
 * is noticed. Photos take two routes, garage cars and drivers, and meet in followPhotos, which
 * hands both to the board rows. Texts that need no model state are built by the free functions at
 * the top.
 */
#include "ui/host_screen/host_screen_model.h"

#include "core/wire/carrera.h"
#include "services/api_models/room_records.h"
#include "services/cloud/cloud_garage.h"
#include "services/cloud/cloud_rooms.h"
#include "services/tasks/tasks.h"
#include "ui/host_screen/live_board_model.h"

#include <QLocale>
#include <QQmlEngine>

#include <algorithm>
#include <utility>

namespace korvelin {

// Works from a snapshot alone, so equal inputs give equal readings and the caller can compare
// them. A timed race, or practice with a qualifying duration, counts down; everything else,
// including practice without a duration, shows laps against the target.
HostHeaderReadings hostHeaderReadings(const Race& race, const LiveSnapshot& snapshot, const Display& display)
{
    HostHeaderReadings readings;
    readings.clock = Display::clock(snapshot.elapsed);
    const auto remaining = [&](std::int64_t seconds) {
        // Targets are in seconds, the elapsed time in milliseconds. A target of 600 with 90000
        // elapsed leaves 510000; with 615000 elapsed the difference is negative and is held at 0.
        return Display::clock(std::max<std::int64_t>(0, seconds * 1000 - snapshot.elapsed));
    };
    if (race.mode == RaceMode::timed) {
        readings.progressCaption = QStringLiteral("Verbleibend");
        readings.progress = remaining(race.target);
    } else if (race.mode == RaceMode::practice && race.qualifyingDuration) {
        readings.progressCaption = QStringLiteral("Verbleibend");
        readings.progress = remaining(*race.qualifyingDuration);
    } else {
        readings.progressCaption =
            race.mode == RaceMode::laps ? QStringLiteral("Runden") : QStringLiteral("Runden pro Fahrer");
        // The leader's laps stand for the race: rows with 12, 15 and 9 laps and a target of 20
        // read "15 / 20". Without rows it reads 0 of the target.
        std::int64_t most = 0;
        for (const LiveRow& row : snapshot.rows)
            most = std::max(most, row.laps);
        readings.progress = QString::number(most) + QStringLiteral(" / ") + QString::number(race.target);
    }
    // Stays empty until some row has a best lap, so a missing time is not mistaken for a lap of
    // zero.
    std::optional<std::int64_t> best;
    for (const LiveRow& row : snapshot.rows) {
        if (row.best && (!best || *row.best < *best))
            best = row.best;
    }
    readings.best = display.time(best);
    return readings;
}

QString hostTrackStatus(bool connected, std::optional<int> firmware, const QString& trackControl,
                        const QString& cuStatus)
{
    // An unknown firmware is compared as 0. The track control text needs both the link and a
    // firmware from appControlFirmware on; otherwise the control unit's own status is shown.
    return connected && firmware.value_or(0) >= appControlFirmware ? trackControl : cuStatus;
}

QString hostChaosLine(const Race& race)
{
    // Only the newest incident counts, and only during a pause. If it has no chaosBy the line is
    // empty, even when an earlier incident named someone.
    if (race.phase != RacePhase::paused || race.incidents.isEmpty())
        return {};
    const std::optional<QString>& by = race.incidents.last().chaosBy;
    return by ? QStringLiteral("Chaos ausgelöst von ") + *by : QString();
}

QString hostPublicLinkText(const Race& race, const std::optional<HostedRoom>& room)
{
    // The cloud may hold a room of another race, so its id must match before its public name is
    // shown.
    if (!room || room->id != race.id || !room->publicUsername)
        return {};
    return QStringLiteral("Öffentlich · @") + *room->publicUsername;
}

QUrl hostPublicLink(const QString& origin, const QString& raceId)
{
    QString base = origin;
    // Drops every trailing slash, so an origin ending in two of them still gets exactly one before
    // the path.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + QStringLiteral("/zuschauen/") + raceId.toLower());
}

HostScreenModel::HostScreenModel(QObject* parent)
    : QObject(parent)
    , m_display(QLocale()) // the system's, unless a test pins another
    , m_garageTask([this](CancelTokenPtr cancel) { return loadGarage(std::move(cancel)); }, this)
    , m_photoTask([this](CancelTokenPtr cancel) { return loadDriverPhotos(std::move(cancel)); }, this)
{ }

void HostScreenModel::setStore(RaceStore* store)
{
    if (store == m_store)
        return;
    // The old store's connections go first, otherwise its signals would keep driving this page
    // after the switch.
    for (const QMetaObject::Connection& subscription : std::as_const(m_storeSubscriptions))
        QObject::disconnect(subscription);
    m_storeSubscriptions.clear();
    m_store = store;
    if (m_store) {
        // Only the readings that run with the race clock follow the heartbeat.
        m_storeSubscriptions = {
            QObject::connect(m_store, &RaceStore::raceChanged, this, &HostScreenModel::followRace),
            QObject::connect(m_store, &RaceStore::libraryChanged, this, &HostScreenModel::followRace),
            QObject::connect(m_store, &RaceStore::linkChanged, this, &HostScreenModel::followStatus),
            QObject::connect(m_store, &RaceStore::tick, this, &HostScreenModel::followReadings),
        };
    }
    emit storeChanged();
    // Also brings readings and status up to date, so a new or removed store needs no further call.
    followRace();
}

void HostScreenModel::setCloud(Cloud* cloud)
{
    if (cloud == m_cloud)
        return;
    for (const QMetaObject::Connection& subscription : std::as_const(m_cloudSubscriptions))
        QObject::disconnect(subscription);
    m_cloudSubscriptions.clear();
    m_cloud = cloud;
    if (m_cloud) {
        m_cloudSubscriptions = {
            QObject::connect(&m_cloud->rooms(), &CloudRooms::changed, this, &HostScreenModel::publicLinkChanged),
            QObject::connect(m_cloud, &Cloud::sessionChanged, this, &HostScreenModel::followAccount),
            QObject::connect(&m_cloud->garage(), &CloudGarage::changed, this, &HostScreenModel::followGarage),
        };
    }
    emit cloudChanged();
    emit publicLinkChanged();
    // The garage photos already held by the new cloud are taken over before followAccount sets the
    // key for loading them. followRace comes last because it sets the driver photo key only once
    // m_cloud is in place.
    followGarage();
    followAccount();
    followRace();
}

void HostScreenModel::setSharer(platform::Sharer* sharer)
{
    if (sharer == m_sharer)
        return;
    m_sharer = sharer;
    emit sharerChanged();
}

void HostScreenModel::setRows(LiveBoardModel* rows)
{
    if (rows == m_rows)
        return;
    m_rows = rows;
    emit rowsChanged();
    followPhotos();
}

void HostScreenModel::followGarage()
{
    // Rebuilt from nothing each time, so a car that was removed or lost its photo leaves no old
    // address behind. Without a cloud or a photo library the map stays empty.
    m_garagePhotoUrls.clear();
    PhotoLibrary* library = photoLibrary();
    if (m_cloud && library) {
        for (const GarageVehicle& vehicle : m_cloud->garage().garage()) {
            if (vehicle.car.photo && !vehicle.car.photo->isEmpty())
                m_garagePhotoUrls.insert(vehicle.car.id, library->urlFor(*vehicle.car.photo));
        }
    }
    followPhotos();
}

PhotoLibrary* HostScreenModel::photoLibrary() const
{
    // A library set explicitly wins over the one belonging to the QML engine.
    return m_photoLibrary ? m_photoLibrary.data() : PhotoLibrary::of(qmlEngine(this));
}

void HostScreenModel::setPhotoLibrary(PhotoLibrary* library)
{
    m_photoLibrary = library;
    followGarage();
}

void HostScreenModel::componentComplete()
{
    // The engine's photo library is known once the page is made.
    followGarage();
}

void HostScreenModel::followPhotos()
{
    if (!m_rows)
        return;
    QHash<QString, QString> driverPhotos;
    if (PhotoLibrary* library = photoLibrary()) {
        // Entry ids are lowered here, while the garage map keeps the car ids as they are.
        for (auto photo = m_driverPhotos.cbegin(); photo != m_driverPhotos.cend(); ++photo)
            driverPhotos.insert(photo.key().toLower(), library->urlFor(photo.value()));
    }
    m_rows->setPhotos(driverPhotos, m_garagePhotoUrls);
}

void HostScreenModel::setWidth(double width)
{
    if (width == m_width)
        return;
    m_width = width;
    emit widthChanged();
}

bool HostScreenModel::projection() const
{
    return !isCompactBoard(m_width);
}

double HostScreenModel::boardScale() const
{
    // The namespace is needed: the member of the same name hides the free function that takes a
    // width.
    return korvelin::boardScale(m_width);
}

// Looked up anew on every call and null without a race, so callers test it and do not hold it
// across a suspension.
const Race* HostScreenModel::race() const
{
    return currentRace(m_store);
}

// The central update after a change of store, cloud, race or library. What belonged to the
// previous race is cleared before raceChanged goes out, so listeners do not see the new race with
// the old selection.
void HostScreenModel::followRace()
{
    const Race* current = race();
    const std::optional<QString> id = current ? std::optional(current->id) : std::nullopt;
    if (id != m_raceId) {
        // Another race: the selection and the photos belonged to the previous one, even
        // when the new race has an entry of the same id.
        m_raceId = id;
        // Clears the selection and yields the old one in a single step, so the signal is sent only
        // if something was selected.
        if (std::exchange(m_selectedEntryId, std::nullopt))
            emit selectionChanged();
        if (!m_driverPhotos.isEmpty()) {
            m_driverPhotos.clear();
            emit driverPhotosChanged();
            followPhotos();
        }
    }
    emit raceChanged();
    emit publicLinkChanged();
    followReadings();
    followStatus();
    // The photos are looked up again whenever the race, its entries or their cars change.
    QVariantList key;
    if (current) {
        key.append(current->id);
        for (const RaceEntry& entry : current->entries) {
            key.append(entry.id);
            // An entry without a car repeats its own id, which keeps two values per entry. Race r
            // with entry a in car c and entry b without a car gives r, a, c, b, b, and assigning b
            // a car changes the key.
            key.append(entry.carID.value_or(entry.id));
        }
    }
    if (m_cloud) // both services are set when the page is made; the lookup needs the cloud
        m_photoTask.setValue(current ? QVariant(key) : QVariant());
}

void HostScreenModel::followAccount()
{
    const bool signedIn = m_cloud && m_cloud->signedIn();
    // The account id is the key, so signing in as someone else changes it. The session is read
    // only when signed in.
    m_garageTask.setValue(signedIn ? QVariant(m_cloud->session()->id) : QVariant());
}

// Returns nothing itself: the cars reach the page through followGarage, which is connected to the
// garage's changed signal.
QCoro::Task<> HostScreenModel::loadGarage(CancelTokenPtr cancel)
{
    if (!m_cloud || !m_cloud->signedIn())
        co_return;
    try {
        // A failure only sets the garage's message, which this page does not show.
        QCoro::Task<> load = m_cloud->garage().loadGarage(std::move(cancel));
        co_await std::move(load);
    } catch (const std::exception&) {
        co_return;
    }
}

// Without a race, a cloud, a server room or entries the photos are cleared at once. A lookup that
// ends in an exception leaves the present ones untouched.
QCoro::Task<> HostScreenModel::loadDriverPhotos(CancelTokenPtr cancel)
{
    const Race* current = race();
    if (!current || !m_cloud || !current->serverRoom.value_or(false) || current->entries.isEmpty()) {
        setDriverPhotos({});
        co_return;
    }
    const ObjectGuard guard(this);
    // Copied before the await, because the race behind the pointer may be replaced while the
    // request runs.
    const QString raceId = current->id;
    QMap<QString, QByteArray> photos;
    try {
        QCoro::Task<QMap<QString, QByteArray>> request = m_cloud->rooms().driverPhotos(raceId);
        photos = co_await std::move(request);
        // Must come before any member is touched, since the page can be destroyed during the
        // await.
        guard.check();
    } catch (const std::exception&) {
        co_return; // the page is gone
    }
    // Only for the race the lookup began with, and only while its key stands.
    if (cancel->cancelled() || !race() || race()->id != raceId)
        co_return;
    setDriverPhotos(photos);
}

void HostScreenModel::followReadings()
{
    const Race* current = race();
    HostHeaderReadings readings;
    if (current)
        readings = hostHeaderReadings(*current, LiveSnapshot::of(*current, m_store->now()), m_display);
    // This runs on every tick of the store, so unchanged texts must not notify the bindings.
    if (readings == m_readings)
        return;
    m_readings = std::move(readings);
    emit readingsChanged();
}

void HostScreenModel::followStatus()
{
    // Built afresh, so without a store all texts become empty, and the fuel notice disappears once
    // the race is finished or cancelled.
    Status status;
    if (m_store) {
        const Race* current = race();
        const bool linked = m_store->linked();
        status.trackStatus =
            hostTrackStatus(linked, m_store->firmware(), m_store->trackControlText(), m_store->cuStatusText());
        if (current && current->phase != RacePhase::finished && current->phase != RacePhase::cancelled)
            status.fuelNotice = m_store->fuelHint().value_or(QString());
        status.buttonText = linked ? QStringLiteral("Bahn verbunden") : QStringLiteral("Carrera-Bahn verbinden");
        status.buttonSymbol =
            linked ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("antenna.radiowaves.left.and.right");
    }
    if (status == m_status)
        return;
    m_status = std::move(status);
    emit statusChanged();
}

bool HostScreenModel::hasRace() const
{
    return race() != nullptr;
}

QString HostScreenModel::raceId() const
{
    const Race* current = race();
    return current ? current->id : QString();
}

bool HostScreenModel::hasGhosts() const
{
    const Race* current = race();
    return current && current->ghostCars && !current->ghostCars->isEmpty();
}

QString HostScreenModel::raceName() const
{
    const Race* current = race();
    return current ? current->name : QString();
}

QString HostScreenModel::phase() const
{
    const Race* current = race();
    return current ? QString::fromUtf8(nameOf(current->phase)) : QString();
}

void HostScreenModel::toggleSelection(const QString& entryId)
{
    // Choosing the selected entry again deselects it; with nothing selected the comparison is
    // false and the entry is taken.
    if (m_selectedEntryId == entryId)
        m_selectedEntryId.reset();
    else
        m_selectedEntryId = entryId;
    emit selectionChanged();
}

QString HostScreenModel::publicLinkText() const
{
    const Race* current = race();
    if (!current || !m_cloud)
        return {};
    return hostPublicLinkText(*current, std::as_const(*m_cloud).rooms().room());
}

void HostScreenModel::sharePublicLink()
{
    const Race* current = race();
    // The link text doubles as the condition: it is empty unless the room belongs to this race and
    // has a public name, so nothing else can be shared.
    if (!m_sharer || !m_cloud || !current || publicLinkText().isEmpty())
        return;
    m_sharer->share(hostPublicLink(m_cloud->defaultOrigin(), current->id));
}

QString HostScreenModel::chaosLine() const
{
    const Race* current = race();
    return current ? hostChaosLine(*current) : QString();
}

bool HostScreenModel::showsTrackStatus() const
{
    const Race* current = race();
    return current && current->source == TimingSource::controlUnit;
}

int HostScreenModel::incidentCount() const
{
    const Race* current = race();
    return current ? static_cast<int>(current->incidents.size()) : 0;
}

QString HostScreenModel::incidentsTitle() const
{
    return QStringLiteral("Vorfälle · ") + QString::number(incidentCount());
}

void HostScreenModel::setIncidentsExpanded(bool expanded)
{
    if (expanded == m_incidentsExpanded)
        return;
    m_incidentsExpanded = expanded;
    emit incidentsExpandedChanged();
}

void HostScreenModel::demo()
{
    if (m_store)
        m_store->demo();
}

QString HostScreenModel::carIdOf(const QString& entryId) const
{
    const Race* current = race();
    if (!current)
        return {};
    const auto entry = std::ranges::find(current->entries, entryId, &RaceEntry::id);
    // An unknown entry and an entry without a car both give an empty string.
    return entry != current->entries.end() ? entry->carID.value_or(QString()) : QString();
}

// Applies only to races with a server room. The request runs detached, so this returns before the
// seat is gone.
void HostScreenModel::removeSeat(const QString& entryId)
{
    const Race* current = race();
    if (!m_cloud || !current || !current->serverRoom.value_or(false))
        return;
    // Failures show as the client's message; the board shows the room as the client holds it.
    runDetached(m_cloud->rooms().removeSeat(current->id, entryId), QStringLiteral("remove a seat"));
}

QByteArray HostScreenModel::driverPhoto(const QString& entryId) const
{
    return m_driverPhotos.value(entryId.toLower());
}

void HostScreenModel::setDriverPhotos(const QMap<QString, QByteArray>& photos)
{
    // An equal answer ends here, which spares the board a new set of photos after a repeated
    // lookup.
    if (photos == m_driverPhotos)
        return;
    m_driverPhotos = photos;
    emit driverPhotosChanged();
    followPhotos();
}

void HostScreenModel::setDisplay(const Display& display)
{
    m_display = display;
    // Formats the best lap again with the new display; the signal follows only if a text really
    // differs.
    followReadings();
}

} // namespace korvelin
