#include "ui/new_race_screen/race_preparation.h"

#include "services/api_models/room_records.h"
#include "services/cloud/cloud.h"
#include "services/cloud/cloud_rooms.h"
#include "services/cloud/cloud_sharing.h"
#include "services/race_store/race_store.h"
#include "services/tasks/tasks.h"

#include <QPointer>

#include <utility>

namespace korvelin {

namespace {

// A race carries a plan of at most this many pieces; with a longer one it runs on the
// track's name and length alone.
constexpr qsizetype maxRacePlanPieces = 250;

QString raceName(RaceMode mode)
{
    switch (mode) {
    case RaceMode::laps:
        return QStringLiteral("Rundenrennen");
    case RaceMode::timed:
        return QStringLiteral("Zeitrennen");
    case RaceMode::practice:
        return QStringLiteral("Qualifying");
    }
    return QStringLiteral("Rundenrennen");
}

// The chosen profile as a copy, else a new default track; true when the profile was found.
std::pair<Track, bool> raceTrack(const std::optional<QString>& trackId, const RaceStore& store, Cloud& cloud)
{
    if (trackId) {
        const QList<Track> tracks = cloud.sharing().raceTracks(store);
        for (const Track& track : tracks)
            if (track.id == *trackId)
                return {track.copy(), true};
    }
    return {Track(QStringLiteral("Carrera-Bahn"), 0), false};
}

// The pieces and the measured check lane only: the template image and its contours stay
// with the profile.
std::optional<TrackPlan> racePlan(const std::optional<TrackPlan>& plan)
{
    if (!plan || plan->pieces.isEmpty() || plan->pieces.size() > maxRacePlanPieces)
        return std::nullopt;
    TrackPlan slim;
    slim.pieces = plan->pieces;
    slim.measuredCheckLaneMeters = plan->measuredCheckLaneMeters;
    return slim;
}

} // namespace

QCoro::Task<> prepareRace(NewRaceChoices choices, RaceStore& store, Cloud& cloud)
{
    auto [track, registered] = raceTrack(choices.trackId, store, cloud);
    track.plan = racePlan(track.plan);

    const TimingSource source = choices.simulate ? TimingSource::simulation : TimingSource::controlUnit;
    Race race(raceName(choices.mode), std::move(track), choices.mode, choices.target, source, {}, store.raceTime(),
              choices.raceId.isEmpty() ? std::nullopt : std::optional(choices.raceId));
    if (!choices.ghostCars.isEmpty())
        race.ghostCars = choices.ghostCars;
    race.serverRoom = true;
    race.serverPublic = choices.isPublic;
    if (const auto& session = cloud.session())
        race.serverHost = session->id;
    race.registeredTrack = registered;

    QList<StartAssignment> starts;
    QList<GuestAssignment> guests;
    for (const SelectedDriver& driver : std::as_const(choices.lineup)) {
        if (driver.accountId) {
            if (driver.car)
                starts.append(
                    StartAssignment {.owner = *driver.accountId, .car = driver.car->id, .channel = driver.channel});
            continue;
        }
        // A car found by article number is no car of the garage: the service takes it
        // from its catalogue.
        std::optional<QString> carId;
        if (driver.car && !driver.article)
            carId = driver.car->id;
        guests.append(
            GuestAssignment {.name = driver.name, .car = carId, .channel = driver.channel, .article = driver.article});
    }

    const QPointer<RaceStore> storeAlive(&store);
    const QPointer<Cloud> cloudAlive(&cloud);
    QCoro::Task<HostedRoom> creation =
        cloud.rooms().createRoom(race, std::move(starts), std::move(guests), choices.isPublic);
    const HostedRoom room = co_await creation;
    if (!storeAlive || !cloudAlive)
        throw CancelledError();

    race.replaceStagingEntries(cloud.rooms().raceEntries(room.seats));
    // A race still under way stays; the store says so in its alert, and the room waits
    // unused.
    store.prepare(std::move(race));
}

} // namespace korvelin
