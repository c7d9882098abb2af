#pragma once
// A stand-in for the Control Unit with its AppConnect adapter, reached through the
// fake Bluetooth LE central. It answers every request the track link sends, runs
// the start lights, lets cars lap past the finish line and the check lanes with
// falling tank levels, and can misbehave on purpose: go silent, answer garbage,
// drop the link. Serves the tests and the app's simulated track.

#include "core/wire/carrera.h"
#include "platform/clock.h"
#include "platform/fake_ble_central.h"
#include "platform/timers.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace korvelin {

class SimulatedControlUnit final
    : public QObject
    , public platform::FakeBleDevice {
    Q_OBJECT

public:
    // How replies travel: "$" form (data, check character, "$"), as the adapter
    // sends them, or echo form (the request's first byte, data, check character).
    enum class ReplyForm { Dollar, Echo };

    static constexpr auto lampInterval = std::chrono::seconds(1);

    // Starts advertising as "Control_Unit" with the adapter's service, under id.
    SimulatedControlUnit(platform::FakeBleCentral& central, const platform::Clock& clock, platform::TimerSource& timers,
                         QString id = QStringLiteral("C0:DE:00:00:00:01"), QObject* parent = nullptr);
    ~SimulatedControlUnit() override;

    QString id() const { return m_id; }

    void setReplyForm(ReplyForm form) { m_form = form; }
    void setFirmware(int version) { m_firmware = version; }
    void setFuelMode(bool on) { m_fuelMode = on; }
    void setPitLaneAdapter(bool present) { m_pitLaneAdapter = present; }
    // Tank nibble 0..15 of controller 1..8 (14 and 15 read as full).
    void setTank(int address, int level);
    int tank(int address);
    // Bit k: controller k + 1 is in the pit lane; reported with the pit-lane adapter only.
    void setPitMask(int mask) { m_pitMask = mask & 0xFF; }
    // Cars also pass the check lanes (sensors 2 and 3) at a third and two thirds of a lap.
    void setCheckLanes(bool on) { m_checkLanes = on; }
    // A car that laps in lapTime whenever the track is live (lights ready or released);
    // every lap on the finish line costs one tank step.
    void addCar(int address, std::chrono::milliseconds lapTime);

    // The Control Unit's millisecond timer reads value now and runs on from there
    // (backward jumps and the wrap at 2^32 included).
    void setTimer(std::uint32_t value);
    std::uint32_t timer() const;
    // Queues a crossing as given; "?" answers queued crossings before the status.
    void queueCrossing(const CarreraCrossing& crossing);
    // Raw start-light value (0 ready, 1 stopped, 2..6 lamps, 7 released, 8 false start).
    int light();
    // A car moves during the countdown.
    void falseStart();
    // The start button of the Control Unit itself (the start-button request does the same):
    // stopped starts the lamps; ready, released, a countdown or a false start stop the track.
    void pressStartButton();

    // Raw start-light value as if the Control Unit had switched to it by itself.
    void setLight(int raw);
    // Every request but the status (start button, timer reset, fill tank, firmware) arrives
    // but changes and answers nothing, as when the Control Unit misses it.
    void setIgnoringCommands(bool ignoring) { m_ignoringCommands = ignoring; }

    void setSilent(bool silent) { m_silent = silent; }
    // Every reply comes out as bytes nobody can read.
    void setGarbage(bool garbage) { m_garbage = garbage; }
    // The adapter drops its connection and stops advertising; advertises again after downtime.
    void dropLink(std::chrono::microseconds downtime);

    QList<platform::BleService> services() const override;
    void received(const QUuid& characteristic, const QByteArray& value) override;

    static QByteArray crossingFrame(const CarreraCrossing& crossing, ReplyForm form);

private:
    struct Car {
        int address = 0;
        std::chrono::microseconds lapTime {0};
        int segment = 0; // stretches passed in the current lap
        std::optional<std::chrono::microseconds> nextPass;
    };

    void advertise();
    QByteArray answer(const QByteArray& request);
    QByteArray statusFrame() const;
    // Runs the lights and the cars up to now.
    void advance();
    void stepLight(std::chrono::microseconds at);
    void pass(Car& car, std::chrono::microseconds at);
    void startCars(std::chrono::microseconds at);
    void stopCars();
    int segments() const { return m_checkLanes ? 3 : 1; }
    bool live() const { return m_light == 0 || m_light == 7; }
    std::uint32_t timerAt(std::chrono::microseconds at) const;
    static bool validAddress(int address) { return address >= 1 && address <= 8; }

    QPointer<platform::FakeBleCentral> m_central;
    const platform::Clock& m_clock;
    platform::TimerSource& m_timers;
    QString m_id;
    platform::TimerHandle m_readvertise;

    ReplyForm m_form = ReplyForm::Dollar;
    int m_firmware = 5337;
    bool m_fuelMode = true;
    bool m_pitLaneAdapter = true;
    bool m_checkLanes = false;
    bool m_silent = false;
    bool m_garbage = false;
    bool m_ignoringCommands = false;
    std::array<int, 8> m_tanks {15, 15, 15, 15, 15, 15, 15, 15};
    int m_pitMask = 0;
    int m_light = 0;
    std::optional<std::chrono::microseconds> m_nextLightStep;
    std::vector<Car> m_cars;
    QList<CarreraCrossing> m_crossings;
    std::uint32_t m_timerBase = 0;
    std::chrono::microseconds m_timerSetAt {0};
};

} // namespace korvelin
