#pragma once
// The race engine's enumerations as QML enums (RacePhase.Running, RaceMode.Laps,
// TimingSource.ControlUnit), with the engine's own values, so views compare and
// pass them as numbers instead of stored names.

#include "core/race/race.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace korvelin::qml_race_phase {
Q_NAMESPACE
QML_NAMED_ELEMENT(RacePhase)
enum Value : int {
    Staging = static_cast<int>(RacePhase::staging),
    Running = static_cast<int>(RacePhase::running),
    Paused = static_cast<int>(RacePhase::paused),
    Finishing = static_cast<int>(RacePhase::finishing),
    Finished = static_cast<int>(RacePhase::finished),
    Cancelled = static_cast<int>(RacePhase::cancelled),
};
Q_ENUM_NS(Value)
} // namespace korvelin::qml_race_phase

namespace korvelin::qml_race_mode {
Q_NAMESPACE
QML_NAMED_ELEMENT(RaceMode)
enum Value : int {
    Laps = static_cast<int>(RaceMode::laps),
    Timed = static_cast<int>(RaceMode::timed),
    Practice = static_cast<int>(RaceMode::practice),
};
Q_ENUM_NS(Value)
} // namespace korvelin::qml_race_mode

namespace korvelin::qml_timing_source {
Q_NAMESPACE
QML_NAMED_ELEMENT(TimingSource)
enum Value : int {
    Simulation = static_cast<int>(TimingSource::simulation),
    ControlUnit = static_cast<int>(TimingSource::controlUnit),
    Manual = static_cast<int>(TimingSource::manual),
};
Q_ENUM_NS(Value)
} // namespace korvelin::qml_timing_source

namespace korvelin {
// Every engine value has its QML name: a new enumerator needs one here too.
static_assert(racePhaseNames.size() == qml_race_phase::Cancelled + 1);
static_assert(raceModeNames.size() == qml_race_mode::Practice + 1);
static_assert(timingSourceNames.size() == qml_timing_source::Manual + 1);

// A number from QML as a phase; out of range is staging.
RacePhase racePhaseFromQml(int value);
} // namespace korvelin
