/*
 * Stateless rules that the line-up model builds on: which channels are free, how a guest's name is
 * stored and what a driver used last. For the last, localChoice picks the eligible races, orders
 * them newest first and asks lastEntryOf about one after another until a car and channel turn up.
 */
#include "ui/new_race_screen/line_up_rules.h"

#include <QStringView>

#include <algorithm>
#include <vector>

namespace korvelin::line_up {

QList<std::int64_t> freeChannels(const QList<SelectedDriver>& lineup)
{
    QList<std::int64_t> free;
    for (std::int64_t channel = firstChannel; channel <= lastChannel; ++channel) {
        const bool taken = std::any_of(lineup.cbegin(), lineup.cend(),
                                       [channel](const SelectedDriver& row) { return row.channel == channel; });
        if (!taken)
            free.append(channel);
    }
    return free;
}

QString trimmedName(const QString& name)
{
    const QString trimmed = name.trimmed();
    // Counts code points while end counts UTF-16 units, so the cut never splits a surrogate pair:
    // an emoji of two units uses up one of maxNameLength.
    qsizetype end = 0;
    for (qsizetype points = 0; points < maxNameLength && end < trimmed.size(); ++points) {
        const bool pair =
            trimmed.at(end).isHighSurrogate() && end + 1 < trimmed.size() && trimmed.at(end + 1).isLowSurrogate();
        end += pair ? 2 : 1;
    }
    return end == trimmed.size() ? trimmed : trimmed.left(end);
}

namespace {

// The driver's last entry with a car in the race: departed entries first, then current ones.
std::optional<LastChoice> lastEntryOf(const Race& race, const QString& driverId)
{
    // Each match overwrites the one before, so a current entry beats a departed one and a later
    // entry an earlier one.
    std::optional<LastChoice> found;
    const auto look = [&](const QList<RaceEntry>& entries) {
        for (const RaceEntry& entry : entries) {
            if (entry.driver.id == driverId && entry.carID && !entry.carID->isEmpty())
                found = LastChoice {*entry.carID, entry.channel};
        }
    };
    if (race.departedEntries)
        look(*race.departedEntries);
    look(race.entries);
    return found;
}

} // namespace

std::optional<LastChoice> localChoice(const Library& library, const QString& driverId)
{
    // Pointers into the archive avoid copying races and are used only during this call.
    std::vector<const Race*> races;
    races.reserve(static_cast<std::size_t>(library.archive.size()));
    for (const Race& race : library.archive) {
        if (race.phase == RacePhase::finished && race.source != TimingSource::simulation
            && !library.hiddenRaces.contains(race.id))
            races.push_back(&race);
    }
    // Stable: races of the same moment keep their archive order.
    std::stable_sort(races.begin(), races.end(), [](const Race* a, const Race* b) { return a->created > b->created; });
    // A newer race in which the driver is absent or had no car is passed over for an older one.
    for (const Race* race : races) {
        if (auto choice = lastEntryOf(*race, driverId))
            return choice;
    }
    return std::nullopt;
}

} // namespace korvelin::line_up
