#pragma once
// The sounds a race plays. Each is stored and played under its name ("fuel_low" plays
// "sounds/fuel_low.wav"), so the names are part of the files and must not change.

#include <QString>

#include <array>
#include <string_view>

namespace korvelin {

enum class RaceSignal { beep, go, pause, falseStart, best, finish, alarm, fuelFull, fuelLow, fuelEmpty };

inline constexpr std::array<std::string_view, 10> raceSignalNames {
    "beep", "go", "pause", "false_start", "best", "finish", "alarm", "fuel_full", "fuel_low", "fuel_empty"};

QString nameOf(RaceSignal signal);
// Playback volume, 0..1: the tank warnings loudest, then the alarm.
double volumeOf(RaceSignal signal);
// A warning about the tank: full, low or empty.
constexpr bool isFuelSignal(RaceSignal signal)
{
    return signal == RaceSignal::fuelFull || signal == RaceSignal::fuelLow || signal == RaceSignal::fuelEmpty;
}

} // namespace korvelin
