/*
 * Chooses the Bluetooth LE central once, at creation, from an environment variable. The simulated
 * branch returns the fake central as sole owner of everything it set up.
 */
#include "services/track_link/ble_central_factory.h"

#include "platform/fake_ble_central.h"
#include "platform/qt_ble_central.h"
#include "services/track_link/simulated_control_unit.h"

namespace korvelin {

bool simulatedTrackRequested()
{
    return qEnvironmentVariable("KORVELIN_SIMULATED_TRACK") == QStringLiteral("1");
}

std::unique_ptr<platform::BleCentral> createBleCentral(const platform::Clock& clock, platform::TimerSource& timers)
{
    if (!simulatedTrackRequested())
        return std::make_unique<platform::QtBleCentral>();
    using namespace std::chrono_literals;
    auto central = std::make_unique<platform::FakeBleCentral>(timers);
    central->setLatency(5ms);
    // A child of the central: goes with it.
    auto* unit = new SimulatedControlUnit(*central, clock, timers, QStringLiteral("C0:DE:00:00:00:01"), central.get());
    // Set before the cars join, because addCar divides the lap by the number of segments: car 1
    // first passes a sensor after 5200 ms / 3, about 1733 ms.
    unit->setCheckLanes(true);
    unit->addCar(1, 5200ms);
    unit->addCar(2, 5650ms);
    unit->addCar(3, 6100ms);
    return central;
}

} // namespace korvelin
