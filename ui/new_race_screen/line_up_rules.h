#pragma once
// The rules of the line-up that need no service: the free controllers, the guest's name
// as it is stored, and the car and controller a driver chose last in the local archive.

#include "services/race_store/library.h"
#include "ui/new_race_screen/new_race_types.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace korvelin::line_up {

inline constexpr int maxDrivers = 6;
inline constexpr std::int64_t firstChannel = 1;
inline constexpr std::int64_t lastChannel = 6;
inline constexpr qsizetype maxNameLength = 80; // code points

// The controllers 1 to 6, ascending, that no row of the line-up uses.
QList<std::int64_t> freeChannels(const QList<SelectedDriver>& lineup);

// The name without surrounding white space, cut to its first 80 code points: the service
// gets no lone half of a surrogate pair.
QString trimmedName(const QString& name);

// A car and controller remembered for a driver.
struct LastChoice {
    QString carId;
    std::int64_t channel = 0; // as stored: check it is free before using it
    bool operator==(const LastChoice&) const = default;
};

// The car and controller of the driver's last entry in the newest finished Control Unit
// race of the archive that has one with a car (hidden and simulated races skipped; the
// departed entries count before the current ones). Races are sorted by reference, so a
// pick stays cheap with thousands of archived races.
std::optional<LastChoice> localChoice(const Library& library, const QString& driverId);

} // namespace korvelin::line_up
