#pragma once
// The new-race sheet's last step: the choices become a race, its online room is created,
// the room's seats become the race's entries and the race store stages the race.

#include "core/models/models.h"
#include "core/race/race.h"
#include "ui/new_race_screen/new_race_types.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace korvelin {

class Cloud;
class RaceStore;

// What the sheet hands over.
struct NewRaceChoices {
    QString raceId; // one id per opening of the sheet, so a retry finds the room it made
    RaceMode mode = RaceMode::laps;
    std::int64_t target = 0; // seconds of a timed race, else laps; 0 when not a number
    std::optional<QString> trackId;
    bool simulate = false;
    bool isPublic = true;
    QList<SelectedDriver> lineup; // in the order of adding
    QList<Car> ghostCars;
};

// Throws what the service or the store fails with; CancelledError when the sign-in changed
// meanwhile or the services went away, which the sheet ends silently.
QCoro::Task<> prepareRace(NewRaceChoices choices, RaceStore& store, Cloud& cloud);

} // namespace korvelin
