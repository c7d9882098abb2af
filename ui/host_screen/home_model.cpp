/*
 * Fills the start page: the account, the personal best, the latest result, the last car, the track
 * plan and the label of the host button. The race store and the service client can arrive in
 * either order, and each setter runs subscribe(), which reconnects both and refreshes everything.
 * After that follow() rebuilds the cards on library, session, results and garage changes, while
 * followRace() handles only the button. Loading and resetting are started in the background, and
 * their results return through the same signals.
 */
#include "ui/host_screen/home_model.h"

#include "core/sorell_json/sorell_json.h"
#include "services/cloud/cloud_garage.h"
#include "services/cloud/cloud_results.h"
#include "services/tasks/tasks.h"

#include <algorithm>
#include <utility>

namespace korvelin {

namespace {

QString timeText(const Display& display, std::int64_t millis)
{
    return display.time(millis) + QStringLiteral(" s");
}

// The archived race shown without participation: the latest created; among equal
// dates the first in archive order.
std::optional<Race> latestLocalRace(const Library& library)
{
    std::optional<Race> latest;
    for (Race& race : library.visibleArchive()) {
        // Only a strictly later date replaces the choice: of three races dated 3, 5 and 5, the
        // second stays.
        if (!latest || race.created > latest->created)
            latest = std::move(race);
    }
    return latest;
}

// The three fastest entries of a race (departed ones too) by their best valid lap;
// equal laps by driver name in character-code order.
QList<HomeResultRow> topOfRace(const Race& race)
{
    QList<HomeResultRow> ranked;
    const auto take = [&ranked](const QList<RaceEntry>& entries) {
        for (const RaceEntry& entry : entries) {
            // An entry without a valid lap has no best time and is left out of the ranking.
            if (const std::optional<std::int64_t> best = entry.best())
                ranked.append({.name = entry.driver.name, .millis = *best});
        }
    };
    take(race.entries);
    if (race.departedEntries)
        take(*race.departedEntries);
    // Rows equal in both time and name keep the order they were added in, so a current entry
    // stands before a departed one.
    std::stable_sort(ranked.begin(), ranked.end(), [](const HomeResultRow& a, const HomeResultRow& b) {
        if (a.millis != b.millis)
            return a.millis < b.millis;
        return a.name < b.name;
    });
    // The minimum keeps the list from growing: with two ranked entries a plain resize to 3 would
    // append an empty row.
    ranked.resize(std::min<qsizetype>(ranked.size(), 3));
    // Places are simply counted, so two equal laps of 8000 ms get the places 1 and 2, not a shared
    // one.
    for (qsizetype place = 0; place < ranked.size(); ++place)
        ranked[place].position = place + 1;
    return ranked;
}

} // namespace

HomeResultList::HomeResultList(QObject* parent)
    : KeyedListModel(parent)
{ }

QVariant HomeResultList::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const HomeResultRow& row = at(index.row());
    switch (role) {
    case PositionRole:
        return QString::number(row.position) + QLatin1Char('.');
    case NameRole:
    case Qt::DisplayRole:
        return row.name;
    case TimeRole:
        return timeText(m_display, row.millis);
    case PersonalRole:
        return row.personal;
    default:
        return {};
    }
}

QHash<int, QByteArray> HomeResultList::roleNames() const
{
    return {{PositionRole, "position"}, {NameRole, "name"}, {TimeRole, "time"}, {PersonalRole, "personal"}};
}

HomeModel::HomeModel(QObject* parent)
    : QObject(parent)
{ }

// The signal comes last, when subscribe() has already brought the cards in line with the new
// store.
void HomeModel::setStore(RaceStore* store)
{
    if (store == m_store)
        return;
    m_store = store;
    subscribe();
    emit servicesChanged();
}

void HomeModel::setCloud(Cloud* cloud)
{
    if (cloud == m_cloud)
        return;
    m_cloud = cloud;
    subscribe();
    emit servicesChanged();
}

// The connections to both services share one list, so a change of either service drops and renews
// them all. Without this step, signals of the previous service would still arrive.
void HomeModel::subscribe()
{
    for (const QMetaObject::Connection& subscription : std::as_const(m_subscriptions))
        QObject::disconnect(subscription);
    m_subscriptions.clear();
    // The cards read the library and the service's state, which the race's revisions
    // never touch; only the button follows the current race.
    if (m_store) {
        m_subscriptions.append(QObject::connect(m_store, &RaceStore::libraryChanged, this, &HomeModel::follow));
        m_subscriptions.append(QObject::connect(m_store, &RaceStore::raceChanged, this, &HomeModel::followRace));
    }
    if (m_cloud) {
        m_subscriptions.append(QObject::connect(m_cloud, &Cloud::sessionChanged, this, &HomeModel::follow));
        m_subscriptions.append(QObject::connect(&m_cloud->results(), &CloudResults::changed, this, &HomeModel::follow));
        m_subscriptions.append(QObject::connect(&m_cloud->garage(), &CloudGarage::changed, this, &HomeModel::follow));
    }
    // These run even when a service is missing, so that the cards fall back to their empty texts
    // and the button to its default label.
    follow();
    followRace();
}

QString HomeModel::hostLabel() const
{
    return m_hostLabel;
}

void HomeModel::followRace()
{
    const std::optional<Race>* race = m_store ? &m_store->library().current : nullptr;
    // A race that has ended counts like no race, and the button then offers hosting again.
    const bool underWay = race && race->has_value() && !hasEnded((*race)->phase);
    QString label = underWay ? backToRaceText : hostText;
    if (label != m_hostLabel) {
        m_hostLabel = std::move(label);
        emit hostLabelChanged();
    }
}

// The plan belongs to the last track the service knows. The plan stored with that track comes
// first, then the one of the local track with the same id.
std::optional<TrackPlan> HomeModel::currentPlan() const
{
    if (!m_cloud)
        return std::nullopt;
    const std::optional<Track>& last = m_cloud->results().lastTrack();
    if (!last)
        return std::nullopt;
    if (last->plan)
        return last->plan;
    if (!m_store)
        return std::nullopt;
    for (const Track& track : m_store->library().tracks) {
        // The first track with this id decides, even if it has no plan itself.
        if (sameId(track.id, last->id))
            return track.plan;
    }
    return std::nullopt;
}

// With a last track the card is about that track, even if no record exists for it yet. Without one
// it shows the best of the last race and leaves bestTrackId unset, which resetMessage() and
// resetBest() rely on later.
void HomeModel::showBest(Shown& shown) const
{
    const CloudResults* results = m_cloud ? &m_cloud->results() : nullptr;
    const std::optional<Track> lastTrack = results ? results->lastTrack() : std::nullopt;
    std::optional<PersonalTrackRecord> record;
    if (lastTrack) {
        record = results->personalTrackRecord(lastTrack->id);
        shown.bestCaption = lastTrack->name;
        shown.bestTrackId = lastTrack->id;
        shown.bestTrackName = lastTrack->name;
    } else {
        if (results)
            record = results->lastRaceBest();
        shown.bestCaption = noTrackCaption;
    }
    shown.bestRecord = record.has_value();
    if (!record) {
        shown.bestValue = Display::missing;
        shown.bestNote = noRecordNote;
        return;
    }
    shown.bestValue = timeText(m_display, record->millis);
    shown.bestNote = record->carName.isEmpty() ? unknownCarNote : record->carName;
}

// Exactly one source fills the card. A participation without leaders shows the note about missing
// valid laps and does not fall back to a race of the local archive.
void HomeModel::showLatest(Shown& shown, const std::optional<Participation>& last, QList<HomeResultRow>& rows) const
{
    if (last) {
        shown.latestHeading = last->name;
        if (!last->leaders || last->leaders->isEmpty()) {
            shown.latestNote = noValidLapNote;
            return;
        }
        for (const ParticipationRanking& leader : *last->leaders)
            rows.append({.position = leader.position, .name = leader.name, .millis = leader.millis});
        // The personal row is added after the leaders whatever its position, so a seventh place
        // follows directly below the third.
        if (const std::optional<ParticipationRanking>& personal = last->personalResult) {
            rows.append(
                {.position = personal->position, .name = personalName, .millis = personal->millis, .personal = true});
        }
        return;
    }
    const std::optional<Race> race = m_store ? latestLocalRace(m_store->library()) : std::nullopt;
    if (!race) {
        shown.latestHeading = noRaceHeading;
        return;
    }
    shown.latestHeading = race->name;
    rows = topOfRace(*race);
}

// The car comes from the participation alone; when the latest result is a local race, the card
// shows the text for no car.
void HomeModel::showCar(Shown& shown, const std::optional<Participation>& last) const
{
    if (!last || !m_cloud) {
        shown.carText = noCarText;
        return;
    }
    shown.hasCar = true;
    shown.carText = last->car.designation;
    for (const GarageVehicle& vehicle : m_cloud->garage().garage()) {
        // A garage car without a photo does not end the search. If none is found, the card keeps
        // the designation and has no photo.
        if (sameId(vehicle.car.id, last->car.id) && vehicle.car.photo) {
            shown.carPhoto = *vehicle.car.photo;
            return;
        }
    }
}

// The rows are handed out separately because they go into the list model, while the returned state
// is compared field by field in follow().
HomeModel::Shown HomeModel::current(QList<HomeResultRow>& rows) const
{
    Shown shown;
    if (m_cloud && m_cloud->session()) {
        shown.signedIn = true;
        shown.alias = m_cloud->session()->alias;
    }
    showBest(shown);
    // A participation wins over any race of the local archive.
    std::optional<Participation> last;
    // Both services are needed because the client filters its participations with the help of the
    // store. With only one of them the latest result can come from the local archive alone.
    if (m_cloud && m_store) {
        const QList<Participation> participation = m_cloud->results().visibleParticipation(*m_store);
        if (!participation.isEmpty())
            last = participation.constFirst();
    }
    showLatest(shown, last, rows);
    showCar(shown, last);
    return shown;
}

void HomeModel::follow()
{
    std::optional<TrackPlan> plan = currentPlan();
    // A plan of the same content keeps its object, so the start grid is not redrawn.
    if (!plan ? m_plan != nullptr : !m_plan || m_plan->toJson() != plan->toJson()) {
        // Reached when a plan appears, disappears or differs in its JSON text.
        m_plan = plan ? std::make_shared<const TrackPlan>(std::move(*plan)) : nullptr;
        emit planChanged();
    }

    QList<HomeResultRow> rows;
    Shown shown = current(rows);
    // Compared before setItems(), because afterwards the model holds the new rows and the
    // difference is gone.
    const bool rowsChanged = rows != m_latestRows.items();
    m_latestRows.setItems(rows);
    // The new state is in place before the first signal, so a binding on any card reads current
    // values. A new field of Shown needs a place in one of the comparisons below, or its change
    // goes unnoticed.
    const Shown before = std::exchange(m_shown, std::move(shown));
    if (m_shown.signedIn != before.signedIn || m_shown.alias != before.alias)
        emit accountChanged();
    if (m_shown.bestCaption != before.bestCaption || m_shown.bestValue != before.bestValue
        || m_shown.bestNote != before.bestNote || m_shown.bestRecord != before.bestRecord
        || m_shown.bestTrackId != before.bestTrackId || m_shown.bestTrackName != before.bestTrackName)
        emit bestChanged();
    if (rowsChanged || m_shown.latestHeading != before.latestHeading || m_shown.latestNote != before.latestNote)
        emit latestChanged();
    if (m_shown.hasCar != before.hasCar || m_shown.carText != before.carText || m_shown.carPhoto != before.carPhoto)
        emit carChanged();
}

// The wording follows the record on display: without a track id it was driven without a stored
// track, otherwise the text names the track.
QString HomeModel::resetMessage() const
{
    if (!m_shown.bestTrackId)
        return QStringLiteral("Erst eine neu gefahrene gültige Runde ohne hinterlegte Strecke zählt wieder.");
    return QStringLiteral("Erst eine neu gefahrene gültige Runde auf „%1“ zählt wieder als Bestzeit.")
        .arg(m_shown.bestTrackName);
}

void HomeModel::refresh()
{
    // The history request takes the store, so with only one service nothing is loaded at all, not
    // even the garage.
    if (!m_store || !m_cloud)
        return;
    // Started together; each finishes on its own and reports through the client.
    runDetached(m_cloud->results().refreshHistory(*m_store), QStringLiteral("home: history"));
    runDetached(m_cloud->results().refreshTrackRecords(), QStringLiteral("home: track records"));
    runDetached(m_cloud->garage().loadGarage(), QStringLiteral("home: garage"));
}

void HomeModel::resetBest()
{
    // Without a record on the card there is nothing to reset. An unset track id is passed on as it
    // is and stands for the best driven without a track.
    if (!m_store || !m_cloud || !m_shown.bestRecord)
        return;
    // The track the card showed; the outcome comes back through the client.
    runDetached(m_cloud->results().resetPersonalBest(*m_store, m_shown.bestTrackId), QStringLiteral("home: reset"));
}

// QML calls this after the initial properties are set, so services bound in the declaration are
// available for the first load. A service set later refreshes the cards but loads nothing until
// refresh() is called.
void HomeModel::componentComplete()
{
    refresh();
}

} // namespace korvelin
