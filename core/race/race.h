#pragma once
// The race records: a race, its entries, laps, sector splits and incidents, with their
// JSON forms. Race records compare by their JSON text; copies are plain value copies,
// which write the same text as a JSON round trip (ids held in memory are upper case,
// dates are whole microseconds) and stay cheap through implicitly shared containers.

#include "core/instant.h"
#include "core/models/models.h"
#include "core/sorell_json/json_fwd.h"

#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

QT_FORWARD_DECLARE_CLASS(QDebug)

namespace korvelin {

// ---- enumerations (stored by name) ------------------------------------------

enum class RacePhase { staging, running, paused, finishing, finished, cancelled };
enum class RaceMode { laps, timed, practice };
enum class TimingSource { simulation, controlUnit, manual };

inline constexpr std::array<std::string_view, 6> racePhaseNames {"staging",   "running",  "paused",
                                                                 "finishing", "finished", "cancelled"};
inline constexpr std::array<std::string_view, 3> raceModeNames {"laps", "timed", "practice"};
inline constexpr std::array<std::string_view, 3> timingSourceNames {"simulation", "controlUnit", "manual"};

// The race clock runs: running or finishing.
constexpr bool isLive(RacePhase phase)
{
    return phase == RacePhase::running || phase == RacePhase::finishing;
}

// Over and archived: finished or cancelled.
constexpr bool hasEnded(RacePhase phase)
{
    return phase == RacePhase::finished || phase == RacePhase::cancelled;
}

// Started and not over: running, finishing or paused. Such a race keeps its place as the
// current race until it ends.
constexpr bool isUnderWay(RacePhase phase)
{
    return isLive(phase) || phase == RacePhase::paused;
}

std::string_view nameOf(RacePhase phase);
std::string_view nameOf(RaceMode mode);
std::string_view nameOf(TimingSource source);

// The German text shown for a phase.
QString label(RacePhase phase);

// "RacePhase.running" and the like, for logs.
QString debugText(RacePhase phase);
QString debugText(RaceMode mode);
QString debugText(TimingSource source);
QDebug operator<<(QDebug debug, RacePhase phase);
QDebug operator<<(QDebug debug, RaceMode mode);
QDebug operator<<(QDebug debug, TimingSource source);

// ---- SectorSplit ----------------------------------------------------------------

// One sector time of a lap.
struct SectorSplit {
    std::int64_t segment = 0; // position of the sector in the lap, from 1
    std::int64_t millis = 0;

    Json toJson() const;
    static SectorSplit fromJson(const Json& json);

    friend bool operator==(const SectorSplit& a, const SectorSplit& b);
};

// ---- Lap --------------------------------------------------------------------------

class Lap {
public:
    QString id;
    std::int64_t millis = 0;  // lap time
    std::int64_t elapsed = 0; // race time at the end of the lap
    bool valid = true;
    std::optional<QList<SectorSplit>> sectors;
    std::optional<QString> carID;
    std::optional<QString> carName;
    std::optional<QString> setupID; // the setup the lap was driven with
    std::optional<Instant> recordedAt;

    Lap(std::int64_t elapsed, std::int64_t millis, std::optional<Instant> recordedAt,
        std::optional<QString> carID = std::nullopt, std::optional<QString> carName = std::nullopt,
        std::optional<QString> id = std::nullopt, std::optional<QList<SectorSplit>> sectors = std::nullopt,
        std::optional<QString> setupID = std::nullopt, bool valid = true);

    Json toJson() const;
    static Lap fromJson(const Json& json);

    friend bool operator==(const Lap& a, const Lap& b);
};

// ---- LapList ----------------------------------------------------------------------

// The laps of an entry in driving order, valid or not. Keeps the figures over the valid
// laps up to date on every change, so that reading them costs nothing even with a
// hundred thousand laps; copies share the laps until one side changes.
class LapList {
public:
    using const_iterator = QList<Lap>::const_iterator;

    LapList() = default;
    explicit LapList(QList<Lap> laps);

    qsizetype size() const { return m_laps.size(); }
    bool isEmpty() const { return m_laps.isEmpty(); }
    // Throws std::out_of_range for an index outside the list.
    const Lap& at(qsizetype index) const;
    const Lap& back() const { return at(m_laps.size() - 1); }
    const_iterator begin() const { return m_laps.cbegin(); }
    const_iterator end() const { return m_laps.cend(); }
    const QList<Lap>& list() const { return m_laps; }

    void append(Lap lap);
    // Throws std::out_of_range for an index outside the list.
    void replace(qsizetype index, Lap lap);
    void setValid(qsizetype index, bool valid);
    void clear();

    qsizetype validCount() const { return m_validCount; }
    // Sum of the valid laps' millis. Kept modulo 2^64, so absurd stored lap times cannot
    // overflow; real lap times stay far below that.
    std::int64_t validMillisSum() const { return static_cast<std::int64_t>(m_validSum); }
    std::optional<std::int64_t> bestValidMillis() const { return m_best; }
    // The last valid lap, or nullptr; valid until the list changes.
    const Lap* lastValid() const { return m_lastValid < 0 ? nullptr : &m_laps.at(m_lastValid); }

private:
    void recomputeBest();

    QList<Lap> m_laps;
    qsizetype m_validCount = 0;
    std::uint64_t m_validSum = 0;
    std::optional<std::int64_t> m_best;
    qsizetype m_lastValid = -1;
};

// ---- RaceIncident -------------------------------------------------------------------

class RaceIncident {
public:
    QString id;
    std::optional<QString> entry; // the entry concerned; none for the whole race
    Instant at;
    QString message;
    bool resolved = false;
    std::optional<QString> chaosBy; // who raised the alarm

    RaceIncident(QString id, std::optional<QString> entry, Instant at, QString message, bool resolved = false,
                 std::optional<QString> chaosBy = std::nullopt);

    Json toJson() const;
    static RaceIncident fromJson(const Json& json);

    friend bool operator==(const RaceIncident& a, const RaceIncident& b);
};

// ---- RaceEntry ------------------------------------------------------------------------

// Sensor number to timestamp (ms), in the order the sensors were passed; a sensor occurs
// at most once.
using SectorTimestamps = QList<std::pair<std::int64_t, std::int64_t>>;

class RaceEntry {
public:
    QString id;
    // As built or read; the constructor of Race keeps only 1..6, stored races may hold
    // anything, so check the range before using it as an index.
    std::int64_t channel = 0;
    Driver driver;
    QString carName;
    std::optional<QString> carID;
    std::optional<Setup> setup;
    std::optional<QList<Setup>> previousSetups;
    LapList laps;
    std::optional<std::int64_t> fuel; // percent
    std::optional<bool> inPit;
    std::optional<SectorTimestamps> sectorTimestamps;
    std::int64_t penaltyMillis = 0;
    bool finished = false;
    std::optional<std::int64_t> previousCrossing; // timing-source timestamp, ms
    std::optional<std::int64_t> lapStartedAt;     // race time, ms
    std::optional<double> checkLaneSpeed;         // km/h

    // Takes the car's designation, id and a copy of its current setup; any channel.
    RaceEntry(std::int64_t channel, Driver driver, const std::optional<Car>& car = std::nullopt,
              std::optional<QString> id = std::nullopt);

    Json toJson() const;
    static RaceEntry fromJson(const Json& json);
    RaceEntry copy() const { return *this; }

    QList<Lap> validLaps() const;
    qsizetype count() const { return laps.validCount(); }
    std::optional<std::int64_t> last() const;
    std::optional<std::int64_t> best() const { return laps.bestValidMillis(); }
    // km/h over the valid laps of the given lap length; none without a positive length
    // or a positive time.
    std::optional<double> averageSpeed(double meters) const;

    friend bool operator==(const RaceEntry& a, const RaceEntry& b);
};

// Sum and difference of stored times (any number a file may hold) that saturate at the
// ends of the range instead of overflowing.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b);
std::int64_t saturatingSub(std::int64_t a, std::int64_t b);

// ---- GhostFigures ---------------------------------------------------------------------

// What the ghost cars (sharing one Control Unit address) have driven: counted by the race,
// shown by the live board. Laps are told apart only with a single ghost car.
struct GhostFigures {
    std::optional<std::int64_t> crossings;
    std::optional<std::int64_t> lapCount;
    std::optional<std::int64_t> lastLap;
    std::optional<std::int64_t> bestLap;

    bool operator==(const GhostFigures&) const = default;
};

// ---- Race -----------------------------------------------------------------------------

class Race {
public:
    static constexpr std::int64_t minTarget = 1;
    static constexpr std::int64_t maxTarget = 359'999;

    QString id;
    QString name;
    Track track; // as it was when the race was set up
    RaceMode mode;
    std::int64_t target; // laps, or seconds for a timed race
    TimingSource source;
    QList<RaceEntry> entries;
    std::optional<QList<RaceEntry>> departedEntries;
    std::optional<QList<Car>> ghostCars;
    GhostFigures ghost;
    std::optional<std::int64_t> lastGhostTimestamp;
    std::optional<std::int64_t> qualifyingDuration; // seconds
    std::optional<bool> serverRoom;
    std::optional<bool> serverPublic;
    std::optional<QString> serverHost;
    std::optional<bool> registeredTrack;
    std::optional<QString> bluetoothTrace;
    RacePhase phase = RacePhase::staging;
    Instant created;
    std::int64_t revision = 0;
    QList<RaceIncident> incidents;
    std::int64_t accumulated = 0; // ms
    std::optional<Instant> activeSince;
    std::optional<QString> pauseToken;
    std::optional<std::int64_t> closingElapsed;
    RacePhase resumePhase = RacePhase::running;
    std::optional<Instant> lastObservation;

    // Clamps the target to minTarget..maxTarget and keeps, in order, only entries on
    // channels 1..6 whose channel no earlier entry has taken.
    Race(QString name, Track track, RaceMode mode, std::int64_t target, TimingSource source,
         const QList<RaceEntry>& entries, Instant created, std::optional<QString> id = std::nullopt);

    Json toJson(bool includeBluetoothTrace = false) const;
    // Takes target and entries as stored: no clamp, no channel filter.
    static Race fromJson(const Json& json);
    Race copy() const { return *this; }

    // Compares the JSON without the trace.
    friend bool operator==(const Race& a, const Race& b);

    // ---- running the race --------------------------------------------------------------
    // Every operation takes the present instant from its caller. A refused operation, or
    // one with nothing to do, changes nothing; every change adds exactly 1 to revision.

    static constexpr std::int64_t penaltyStepMillis = 5000;
    static constexpr std::int64_t minLapMillis = 300;
    static constexpr std::int64_t maxLapMillis = 3'600'000;
    static constexpr std::int64_t closingMillis = 30'000;
    // Ranking key of an entry without valid laps.
    static constexpr std::int64_t noLapsKey = 9'007'199'254'740'991;

    // Race time in ms: the closed running periods plus the open one (at most a year).
    std::int64_t elapsed(Instant now) const;
    // Tank levels are indexed by channel - 1 (an element of none: no reading) and pit
    // bits by channel - 1; a channel outside 1..8 gets no reading.
    bool start(Instant now, const std::optional<QList<std::optional<std::int64_t>>>& initialFuel = std::nullopt,
               std::optional<std::int64_t> initialPitMask = std::nullopt);
    // The periodic check: time limit, closing phase, all entries flagged.
    void tick(Instant now);
    bool pause(Instant now, bool renew = false);
    bool resume(Instant now);
    void finish(Instant now, bool cancelled = false);
    // Pauses a race found running after the program ended unexpectedly, at its last
    // sign of life, and records an incident to check it.
    void recover(Instant now);
    void checkpoint(Instant now);
    void checkpointBluetooth(QString trace);
    bool incident(Instant at, QString message, std::optional<QString> entry = std::nullopt,
                  std::optional<QString> id = std::nullopt, std::optional<QString> chaosBy = std::nullopt);
    void resolve(const QString& incidentId);
    void penalize(const QString& entryId);
    void invalidate(const QString& lapId, const QString& entryId);
    // The entries (not the departed ones) in ranking order; the race keeps its order.
    QList<RaceEntry> standings() const;

    // ---- what the track reports ----------------------------------------------------------
    // A finish-line crossing; the completed lap, or none.
    std::optional<Lap> crossing(std::int64_t channel, std::int64_t timestamp, Instant now);
    // A check-lane passage (sensor 2 or 3).
    void sector(std::int64_t channel, std::int64_t sensor, std::int64_t timestamp);
    void updateFuel(std::int64_t channel, std::optional<std::int64_t> level, std::optional<bool> inPit = std::nullopt);
    void recordGhostCrossing(std::int64_t timestamp);

    // ---- the roster ----------------------------------------------------------------------
    // Takes an online room's roster; true when the entry list changed.
    bool mergeRoster(const QList<RaceEntry>& roster);
    void replaceStagingEntries(QList<RaceEntry> entries);

    // All laps as a table for spreadsheets, one line per lap.
    QString csv() const;

private:
    void bump();
    void clearCrossings();
    bool allFinished() const;
    RaceEntry* entryOnChannel(std::int64_t channel);
};
size_t qHash(const Race& race, size_t seed = 0) noexcept;

} // namespace korvelin
