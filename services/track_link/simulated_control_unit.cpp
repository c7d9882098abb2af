/*
 * Simulates a Control Unit on demand: nothing ticks in the background, and advance replays the
 * light steps and car passes that fell due since the last call. Requests arrive in received, which
 * brings the state up to now, lets answer build the reply and sends it as a notification. Passes
 * fill the crossing queue, which status requests empty one by one. Methods that change or read
 * lights, tanks, cars or the timer base call advance first, so that earlier events are settled
 * under the old state.
 */
#include "services/track_link/simulated_control_unit.h"

#include "services/track_link/track_link.h"

#include <algorithm>
#include <stdexcept>

namespace korvelin {

using std::chrono::microseconds;

namespace {

// Crossings nobody asks for are dropped beyond this many, oldest first.
constexpr qsizetype maxQueuedCrossings = 64;

char nibble(int value)
{
    // Only the low four bits count, so 10 becomes 0x3A (':') and 15 becomes 0x3F ('?'), not a
    // hexadecimal letter.
    return static_cast<char>(0x30 + (value & 0x0F));
}

char checkCharacter(const QByteArray& bytes)
{
    int sum = 0;
    for (const char byte : bytes)
        sum += static_cast<unsigned char>(byte);
    // The sum modulo 16, as nibble drops the higher bits.
    return nibble(sum);
}

// Echo form: the request's first byte, the data, a check character over both.
// "$" form: the data, a check character over the data, "$".
QByteArray frame(QByteArray data, char echo, SimulatedControlUnit::ReplyForm form)
{
    // Firmware digits "5337" travel as "053372" in echo form: the five bytes add up to 258, which
    // leaves 2. In "$" form they become "53372$", from a sum of 210, which also leaves 2.
    if (form == SimulatedControlUnit::ReplyForm::Echo) {
        data.prepend(echo);
        return data + checkCharacter(data);
    }
    return data + checkCharacter(data) + '$';
}

void requireAddress(int address)
{
    if (address < 1 || address > 8)
        throw std::out_of_range("controller address outside 1..8");
}

} // namespace

SimulatedControlUnit::SimulatedControlUnit(platform::FakeBleCentral& central, const platform::Clock& clock,
                                           platform::TimerSource& timers, QString id, QObject* parent)
    : QObject(parent)
    , m_central(&central)
    , m_clock(clock)
    , m_timers(timers)
    , m_id(std::move(id))
    , m_timerSetAt(clock.monotonic())
{
    advertise();
}

SimulatedControlUnit::~SimulatedControlUnit()
{
    // When the central is the parent, its QObject destructor clears this QPointer before it
    // deletes its children, so null is a normal case here.
    if (m_central)
        m_central->stopAdvertising(m_id);
}

void SimulatedControlUnit::advertise()
{
    if (m_central)
        m_central->advertise({m_id, QStringLiteral("Control_Unit"), -50, {TrackLink::_service}}, this);
}

void SimulatedControlUnit::dropLink(microseconds downtime)
{
    // Only the advertising stops. Lights, cars and queued crossings stay, and the next advance
    // catches up on the downtime.
    if (m_central)
        m_central->stopAdvertising(m_id);
    m_readvertise = m_timers.singleShot(downtime, [this] { advertise(); });
}

QList<platform::BleService> SimulatedControlUnit::services() const
{
    return {{TrackLink::_service, {{TrackLink::_write, true, true, false}, {TrackLink::_notify, false, false, true}}}};
}

void SimulatedControlUnit::received(const QUuid& characteristic, const QByteArray& value)
{
    // A silent unit returns before answer, so a command sent to it has no effect either.
    if (characteristic != TrackLink::_write || m_silent)
        return;
    advance();
    QByteArray reply = answer(value);
    // The request has already taken effect in answer; only the reply is replaced, even where there
    // would have been none.
    if (m_garbage)
        reply = QByteArray("\x01?garbage!\xff", 11);
    if (!reply.isEmpty() && m_central)
        m_central->sendNotification(m_id, TrackLink::_notify, reply);
}

QByteArray SimulatedControlUnit::answer(const QByteArray& request)
{
    // Handled before the ignore switch, so status requests and crossings keep working while
    // commands are missed. A crossing leaves the queue with its reply and is not sent twice.
    if (request == CarreraCommand::status()) {
        if (m_crossings.isEmpty())
            return statusFrame();
        return crossingFrame(m_crossings.takeFirst(), m_form);
    }
    if (m_ignoringCommands)
        return {};
    if (request == CarreraCommand::firmware()) {
        // Always four digits: 42 goes out as "0042", and values outside 0..9999 are clamped.
        const QByteArray digits = QByteArray::number(std::clamp(m_firmware, 0, 9999)).rightJustified(4, '0');
        return frame(digits, '0', m_form);
    }
    if (request == CarreraCommand::startButton()) {
        pressStartButton();
        return m_form == ReplyForm::Echo ? QByteArray("T") : QByteArray("$");
    }
    // Confirmations are the bare command letter in either form.
    if (request == CarreraCommand::resetTimer()) {
        setTimer(0);
        return QByteArray("=");
    }
    // Matches the request against the command for each channel; tanks 7 and 8 cannot be filled
    // this way.
    for (int channel = 1; channel <= 6; ++channel) {
        if (request == CarreraCommand::fillTank(channel)) {
            m_tanks[channel - 1] = 15;
            return QByteArray("J");
        }
    }
    // An unknown request gets an empty reply, for which received sends no notification.
    return {};
}

QByteArray SimulatedControlUnit::statusFrame() const
{
    // Order of the data: ':', eight tank levels, light, mode bits, pit mask low nibble first, and
    // a zero. With full tanks, light 0, fuel mode and the adapter, the mode nibble is 1 | 4 = 5;
    // controller 5 in the pit lane (mask 0x10) gives the pit nibbles '0' and '1'.
    QByteArray data(1, ':');
    for (const int level : m_tanks)
        data += nibble(level);
    data += nibble(m_light);
    data += nibble((m_fuelMode ? 1 : 0) | (m_pitLaneAdapter ? 4 : 0));
    const int pits = m_pitLaneAdapter ? m_pitMask : 0;
    data += nibble(pits);
    data += nibble(pits >> 4);
    data += nibble(0);
    return frame(data, '?', m_form);
}

QByteArray SimulatedControlUnit::crossingFrame(const CarreraCrossing& crossing, ReplyForm form)
{
    // Address 1, time 0x1234 and sensor 1 give "1000021431": the time bytes 00 00 12 34 appear as
    // 00 00 21 43.
    QByteArray data(1, nibble(crossing.address));
    // Each byte of the time, most significant first, low nibble first.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const int byte = static_cast<int>((crossing.time >> shift) & 0xFF);
        data += nibble(byte);
        data += nibble(byte >> 4);
    }
    data += nibble(crossing.sensor);
    return frame(data, '?', form);
}

void SimulatedControlUnit::setTank(int address, int level)
{
    requireAddress(address);
    // Laps finished before now must cost fuel from the old level, not from the one set here.
    advance();
    m_tanks[static_cast<std::size_t>(address - 1)] = std::clamp(level, 0, 15);
}

int SimulatedControlUnit::tank(int address)
{
    requireAddress(address);
    advance();
    return m_tanks[static_cast<std::size_t>(address - 1)];
}

void SimulatedControlUnit::addCar(int address, std::chrono::milliseconds lapTime)
{
    requireAddress(address);
    if (lapTime <= std::chrono::milliseconds::zero())
        throw std::invalid_argument("lap time must be positive");
    advance();
    Car car {address, lapTime, 0, std::nullopt};
    // On a live track the car is due one segment from now. Otherwise nextPass stays empty until
    // startCars sets it.
    if (live())
        car.nextPass = m_clock.monotonic() + car.lapTime / segments();
    m_cars.push_back(car);
}

void SimulatedControlUnit::setTimer(std::uint32_t value)
{
    // Crossings due before now still get their time from the old base; without this call they
    // would be stamped with the new one.
    advance();
    m_timerBase = value;
    m_timerSetAt = m_clock.monotonic();
}

std::uint32_t SimulatedControlUnit::timer() const
{
    return timerAt(m_clock.monotonic());
}

std::uint32_t SimulatedControlUnit::timerAt(microseconds at) const
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(at - m_timerSetAt).count();
    // Unsigned arithmetic wraps at 2^32 as the Control Unit's timer does.
    return m_timerBase + static_cast<std::uint32_t>(elapsed);
}

void SimulatedControlUnit::queueCrossing(const CarreraCrossing& crossing)
{
    // Passes already due are queued ahead of this crossing. The queue limit is applied in pass,
    // not here.
    advance();
    m_crossings.append(crossing);
}

void SimulatedControlUnit::setLight(int raw)
{
    advance();
    m_light = std::clamp(raw, 0, 15);
    m_nextLightStep.reset();
    // A live value restarts every car from the finish line, even if the track was live before.
    if (live())
        startCars(m_clock.monotonic());
    else
        stopCars();
}

int SimulatedControlUnit::light()
{
    advance();
    return m_light;
}

void SimulatedControlUnit::falseStart()
{
    advance();
    // Only a running countdown can become a false start. The value 8 then stays until the button
    // or setLight changes it, as no further step is due.
    if (m_light >= 2 && m_light <= 6) {
        m_light = 8;
        m_nextLightStep.reset();
    }
}

void SimulatedControlUnit::pressStartButton()
{
    advance();
    const auto now = m_clock.monotonic();
    if (m_light == 1) {
        // Stopped: the five lamps light one by one, then the track is released.
        m_light = 2;
        // Pressed at second 0, the light shows 2 at once, 3 to 6 at seconds 1 to 4, and 7,
        // released, at second 5.
        m_nextLightStep = now + lampInterval;
        return;
    }
    // From ready, released, a countdown or a false start: the track stops.
    m_light = 1;
    m_nextLightStep.reset();
    stopCars();
}

void SimulatedControlUnit::advance()
{
    const auto now = m_clock.monotonic();
    // Events in time order, so crossings carry the timer of their moment.
    for (;;) {
        // Picks the earliest event among the light step and all cars. The strict comparison lets
        // the light step win a tie, and then the car added first. Each handled event moves its own
        // due time forward or clears it, so the loop ends once nothing is due.
        std::optional<microseconds> next = m_nextLightStep;
        Car* passing = nullptr;
        for (Car& car : m_cars) {
            if (car.nextPass && (!next || *car.nextPass < *next)) {
                next = car.nextPass;
                passing = &car;
            }
        }
        if (!next || *next > now)
            return;
        if (passing)
            pass(*passing, *next);
        else
            stepLight(*next);
    }
}

void SimulatedControlUnit::stepLight(microseconds at)
{
    ++m_light;
    if (m_light < 7) {
        // Counted from the due time and not from now, so a late advance keeps the one-second
        // rhythm.
        m_nextLightStep = at + lampInterval;
        return;
    }
    m_nextLightStep.reset();
    startCars(at);
}

void SimulatedControlUnit::startCars(microseconds at)
{
    for (Car& car : m_cars) {
        car.segment = 0;
        car.nextPass = at + car.lapTime / segments();
    }
}

void SimulatedControlUnit::stopCars()
{
    for (Car& car : m_cars)
        car.nextPass.reset();
}

void SimulatedControlUnit::pass(Car& car, microseconds at)
{
    const int stretches = segments();
    // With three segments a car goes through segments 1, 2, 0 and so reports sensors 2, 3, 1; with
    // one segment each pass is sensor 1.
    car.segment = (car.segment + 1) % stretches;
    // The lap ends on the finish line; with check lanes, sensors 2 and 3 come first.
    const int sensor = car.segment == 0 ? 1 : car.segment + 1;
    if (m_crossings.size() >= maxQueuedCrossings)
        m_crossings.removeFirst();
    m_crossings.append({car.address, timerAt(at), sensor});
    if (sensor == 1 && m_fuelMode) {
        int& level = m_tanks[static_cast<std::size_t>(car.address - 1)];
        // An empty tank stays at 0 and the car keeps lapping.
        level = std::max(0, level - 1);
    }
    car.nextPass = at + car.lapTime / stretches;
}

} // namespace korvelin
