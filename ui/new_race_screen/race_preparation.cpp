#include "ui/new_race_screen/race_preparation.h"

#include <stdexcept>

namespace korvelin {

QCoro::Task<> prepareRace(NewRaceChoices /*choices*/, RaceStore& /*store*/, Cloud& /*cloud*/)
{
    throw std::logic_error("the race preparation is not built yet");
    co_return;
}

} // namespace korvelin
