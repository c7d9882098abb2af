#pragma once
// The Control Unit's frames: the requests we send, the replies we decode and the
// start-light states. Frames are short ASCII byte strings; data travel as nibble
// bytes 0x30..0x3F carrying their low four bits.

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace korvelin {

// A car passed a sensor.
struct CarreraCrossing {
    int address = 0;        // 1..6 the controllers, 7 the ghost car, 8 belongs to no entry
    std::uint32_t time = 0; // the Control Unit's millisecond timer; wraps at 2^32
    int sensor = 0;         // 1 finish line, 2 and 3 the check lanes

    bool operator==(const CarreraCrossing&) const = default;
};
size_t qHash(const CarreraCrossing& crossing, size_t seed = 0) noexcept;

// Tank levels in percent of controllers 1..8 (index = controller - 1).
using TankLevels = std::array<std::optional<int>, 8>;

// The answer to the status request.
struct CarreraStatus {
    std::optional<TankLevels> fuel; // none when the tank function is off or no level is known
    int light = 0;                  // raw start-light value, read with CarreraLight::raw
    std::optional<int> pitMask;     // bit k: controller k + 1 is in the pit lane; none without adapter
    bool fuelMode = false;          // the tank function is on

    // The reading of one channel; a channel outside 1..8 has none.
    std::optional<int> fuelLevel(int channel) const;
    std::optional<bool> inPit(int channel) const;

    bool operator==(const CarreraStatus&) const = default;
};
size_t qHash(const CarreraStatus& status, size_t seed = 0) noexcept;

// A decoded reply: a crossing or a status. (A wrapper rather than a bare
// std::variant, whose unconstrained operator< breaks QMetaType registration.)
class CarreraPacket {
public:
    CarreraPacket(CarreraCrossing crossing)
        : m_value(crossing)
    { }
    CarreraPacket(CarreraStatus status)
        : m_value(status)
    { }

    // Accepts both reply forms: "?" + data + check (the check counts the "?"),
    // and data + check + "$". Anything malformed gives none.
    static std::optional<CarreraPacket> decode(const QByteArray& reply);

    // Exactly one of the two is set.
    const CarreraCrossing* crossing() const { return std::get_if<CarreraCrossing>(&m_value); }
    const CarreraStatus* status() const { return std::get_if<CarreraStatus>(&m_value); }

    bool operator==(const CarreraPacket&) const = default;

private:
    std::variant<CarreraCrossing, CarreraStatus> m_value;
};

// The Control Unit takes commands from the app (the start button among them) from this firmware on.
inline constexpr int appControlFirmware = 5330;

// The request frames and the tests of their short replies.
class CarreraCommand {
public:
    CarreraCommand() = delete;

    static QByteArray status();      // "?": answered by a status or a crossing
    static QByteArray startButton(); // "T26": a press of the start button
    static QByteArray resetTimer();  // "=10>"
    static QByteArray firmware();    // "0"
    // Fills the tank of controller 1..6; throws std::out_of_range for any other channel.
    static QByteArray fillTank(int channel);

    // A programming frame, as fillTank() builds: its reply is confirmsProgramming().
    static bool isProgramming(const QByteArray& frame);

    static bool confirmsTimerReset(const QByteArray& reply);
    static bool confirmsProgramming(const QByteArray& reply);
    // The answer to startButton(): its echo "T…", or a short reply in the "$" form.
    static bool confirmsStartButton(const QByteArray& reply);
    // The four-digit version from the answer to firmware(), in either reply form.
    static std::optional<int> firmwareVersion(const QByteArray& reply);
};

struct LightReady {
    bool operator==(const LightReady&) const = default;
};
struct LightStopped {
    bool operator==(const LightStopped&) const = default;
};
struct LightCountdown {
    int lamps = 1; // lit lamps, 1..5
    bool operator==(const LightCountdown&) const = default;
};
struct LightRunning {
    bool operator==(const LightRunning&) const = default;
};
struct LightFalseStart {
    bool operator==(const LightFalseStart&) const = default;
};
struct LightUnknown {
    bool operator==(const LightUnknown&) const = default;
};

// The start-light state.
class CarreraLight {
public:
    using State = std::variant<LightReady, LightStopped, LightCountdown, LightRunning, LightFalseStart, LightUnknown>;

    template <typename S>
    requires std::is_constructible_v<State, S> CarreraLight(S state)
        : m_state(std::move(state))
    { }

    static CarreraLight raw(int value);
    QString label() const;

    template <typename S>
    bool is() const
    {
        return std::holds_alternative<S>(m_state);
    }
    const State& state() const { return m_state; }

    // Same state, and for a countdown the same lamps.
    bool operator==(const CarreraLight&) const = default;

private:
    State m_state;
};
// Equal lights hash alike; countdowns share one hash whatever their lamps.
size_t qHash(const CarreraLight& light, size_t seed = 0) noexcept;

} // namespace korvelin
