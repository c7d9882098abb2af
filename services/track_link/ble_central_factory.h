#pragma once
// The app's Bluetooth LE central: the radio, or for work without a track a
// simulated Control Unit behind the fake central.

#include "platform/ble_central.h"
#include "platform/clock.h"
#include "platform/timers.h"

#include <memory>

namespace korvelin {

// True when the environment variable KORVELIN_SIMULATED_TRACK is "1".
bool simulatedTrackRequested();

// The Qt Bluetooth central; with KORVELIN_SIMULATED_TRACK=1 instead a fake central
// owning a simulated Control Unit ("Control_Unit") with three cars lapping, tank
// function and pit-lane adapter. Clock and timers must outlive the central.
std::unique_ptr<platform::BleCentral> createBleCentral(const platform::Clock& clock, platform::TimerSource& timers);

} // namespace korvelin
