#include "services/race_store/race_store.h"

#include "platform/debug_log.h"

#include <QPointer>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace korvelin {

namespace {

std::optional<QString> upper(const std::optional<QString>& id)
{
    return id ? std::optional(id->toUpper()) : std::nullopt;
}

} // namespace

// ---- fuel cues --------------------------------------------------------------------------

std::optional<RaceSignal> fuelCue(std::optional<std::int64_t> before, std::optional<std::int64_t> after)
{
    if (!before || !after)
        return std::nullopt;
    if (*after == 100 && *before < 100)
        return RaceSignal::fuelFull;
    if (*before >= 1 && *after == 0)
        return RaceSignal::fuelEmpty;
    if (*before >= 21 && *after <= 20)
        return RaceSignal::fuelLow;
    return std::nullopt;
}

std::optional<RaceSignal> fuelCue(const Race& before, const Race& after)
{
    std::optional<RaceSignal> first;
    for (const RaceEntry& entry : after.entries) {
        const auto old = std::find_if(before.entries.cbegin(), before.entries.cend(),
                                      [&](const RaceEntry& candidate) { return candidate.id == entry.id; });
        if (old == before.entries.cend())
            continue;
        const std::optional<RaceSignal> cue = fuelCue(old->fuel, entry.fuel);
        if (cue == RaceSignal::fuelEmpty)
            return cue;
        if (!first)
            first = cue;
    }
    return first;
}

// ---- construction -----------------------------------------------------------------------

RaceStore::RaceStore(Platform platform, QObject* parent)
    : QObject(parent)
    , m_platform(platform)
    , m_clockBase(platform.clock.now())
    , m_clockWatch(platform.clock)
    , m_document(platform.storage)
    , m_now(m_clockBase)
    , m_simulator(platform.randomSeed.value_or(std::random_device {}()))
    , m_link(std::make_unique<TrackLink>(platform.central, platform.clock, platform.timers))
{
    m_link->onStatus = [this](const QString& text, bool linked) { trackStatus(text, linked); };
    m_link->onCandidates = [this](const QList<TrackCandidate>& candidates) {
        m_candidates = candidates;
        notify(Concern::link);
    };
    m_link->onPacket = [this](const CarreraPacket& packet) { receive(packet); };
    m_link->onFrame = [this](const QString& direction, const QByteArray& frame) {
        logBluetoothFrame(direction, frame);
    };
    m_link->onFirmware = [this](int version) {
        m_firmware = version;
        notify(Concern::link);
    };
    m_link->onTimerReset = [this] { m_track.timerReset(); };
    m_heartbeat = m_platform.timers.periodic(heartbeatInterval, [this] { heartbeat(); });
    readMuted();
}

RaceStore::~RaceStore()
{
    m_heartbeat.cancel();
    // The link may still report while it goes; nobody is listening any more.
    m_link->onStatus = nullptr;
    m_link->onCandidates = nullptr;
    m_link->onPacket = nullptr;
    m_link->onFrame = nullptr;
    m_link->onFirmware = nullptr;
    m_link->onTimerReset = nullptr;
}

QCoro::Task<> RaceStore::readMuted()
{
    QPointer<RaceStore> self(this);
    platform::AsyncPreferences& preferences = m_platform.preferences;
    const QString key = mutedKey;
    std::optional<bool> stored;
    try {
        stored = co_await preferences.flag(key);
    } catch (const std::exception& error) {
        qCDebug(lcStore).noquote() << QStringLiteral("Stummschaltung konnte nicht gelesen werden: ")
                + QString::fromUtf8(error.what());
        co_return;
    }
    if (!self)
        co_return;
    m_muted = stored.value_or(false);
    notify();
}

QCoro::Task<> RaceStore::storeMuted(bool muted)
{
    platform::AsyncPreferences& preferences = m_platform.preferences;
    const QString key = mutedKey;
    try {
        co_await preferences.setFlag(key, muted);
    } catch (const std::exception& error) {
        qCDebug(lcStore).noquote() << QStringLiteral("Stummschaltung konnte nicht gespeichert werden: ")
                + QString::fromUtf8(error.what());
    }
}

// ---- setters ----------------------------------------------------------------------------

void RaceStore::setAlert(std::optional<QString> alert)
{
    m_alert = std::move(alert);
    notify();
}

void RaceStore::setAlertText(const QString& alert)
{
    setAlert(alert.isEmpty() ? std::nullopt : std::optional(alert));
}

void RaceStore::setMuted(bool muted)
{
    m_muted = muted;
    storeMuted(muted);
    notify();
}

void RaceStore::setAutomaticTrackControl(bool on)
{
    m_automaticTrackControl = on;
    notify(Concern::link);
}

// ---- notifications ----------------------------------------------------------------------

void RaceStore::notify(Concerns concerns)
{
    const std::optional<Race>& race = m_document.library.current;
    auto seen = race ? std::optional(std::pair(race->id, race->revision)) : std::nullopt;
    if (seen != m_notifiedRace) {
        m_notifiedRace = std::move(seen);
        emit raceChanged(race ? race->revision : 0);
    }
    if (concerns.testFlag(Concern::library))
        emit libraryChanged();
    if (concerns.testFlag(Concern::link))
        emit linkChanged();
    if (m_alert != m_notifiedAlert) {
        m_notifiedAlert = m_alert;
        emit alertChanged();
    }
    if (concerns.testFlag(Concern::heartbeat))
        emit tick();
    emit changed();
}

// ---- the commit path --------------------------------------------------------------------

Instant RaceStore::raceTime() const
{
    return m_clockBase + m_clockWatch.elapsed();
}

bool RaceStore::update(const std::function<void(Race&)>& mutation)
{
    if (!m_document.library.current)
        return false;
    Race race = m_document.library.current->copy();
    const std::int64_t revision = race.revision;
    mutation(race);
#ifdef KORVELIN_CHECKS
    // A change without a new revision would be dropped here unseen; a new revision without
    // a change would be written and notified for nothing.
    Race unrevised = race;
    unrevised.revision = revision;
    const bool changedJson = encodeJson(unrevised.toJson(true)) != encodeJson(m_document.library.current->toJson(true));
    if (changedJson != (race.revision != revision))
        qFatal("Race revision %lld -> %lld does not match the change of the race (%s)",
               static_cast<long long>(revision), static_cast<long long>(race.revision),
               changedJson ? "changed" : "unchanged");
#endif
    return race.revision != revision && setRace(std::move(race));
}

bool RaceStore::setRace(Race race)
{
    const std::optional<Race> old = m_document.library.current;
    LibraryDocument::Snapshot before = m_document.snapshot();
    const bool sameRace = old && old->id == race.id;
    const bool ended = hasEnded(race.phase) && !(old && hasEnded(old->phase));
    const bool phaseChanged = !old || old->phase != race.phase;

    // The stored trace is complete at every pause and at the end.
    if (sameRace && phaseChanged && !m_trace.isEmpty())
        race.bluetoothTrace = bluetoothTrace();

    m_document.library.current = race;
    if (hasEnded(race.phase))
        m_document.putInArchive(race);
    if (!m_document.saveRace(sameRace, m_alert)) {
        m_document.restore(std::move(before));
        return false;
    }

    if (phaseChanged)
        updateSleepPrevention(isLive(race.phase));
    if (!ended && sameRace && isLive(old->phase) && isLive(race.phase)) {
        if (const std::optional<RaceSignal> cue = fuelCue(*old, race))
            playSignal(*cue);
    }
    if (ended) {
        playSignal(RaceSignal::finish);
        brakeTrackIfEnabled();
    }
    notify(hasEnded(race.phase) ? Concern::library : Concerns());
    return true;
}

// ---- account and library ----------------------------------------------------------------

void RaceStore::selectAccount(const std::optional<QString>& id)
{
    if (upper(m_accountId) == upper(id))
        return;
    if (m_document.library.current && isLive(m_document.library.current->phase))
        pause(); // saved into the old account's file
    m_link->disconnect();
    m_countdownEnd.reset();
    m_simulator.reset();
    m_lastCheckpointAt.reset();
    restoreBluetoothTrace(std::nullopt);
    m_alert.reset();
    m_accountId = id;
    updateSleepPrevention(false);
    loadLibrary();
    notify(Concern::library | Concern::link);
}

void RaceStore::loadLibrary()
{
    m_alert = m_document.open(m_accountId);
    Library& library = m_document.library;
    if (m_document.secondInstance()) {
        // The instance that holds the lock runs the race; this one only shows it.
        m_alert = secondInstanceText;
    } else if (library.current && hasEnded(library.current->phase)) {
        library.current.reset(); // already archived
        save();
    } else if (library.current && isLive(library.current->phase)) {
        // The app ended during the race: it stays paused at its last sign of life.
        Race recovered = library.current->copy();
        recovered.recover(m_platform.clock.now());
        library.current = std::move(recovered);
        save();
    }
    restoreBluetoothTrace(library.current ? library.current->bluetoothTrace : std::nullopt);
}

template <class Record>
void RaceStore::put(QList<Record>& records, const Record& record)
{
    const auto found =
        std::find_if(records.begin(), records.end(), [&](const Record& existing) { return existing.id == record.id; });
    if (found != records.end())
        *found = record;
    else
        records.append(record);
    save();
    notify(Concern::library);
}

template <class Record>
void RaceStore::remove(QList<Record>& records, const QString& id)
{
    records.removeIf([&](const Record& existing) { return existing.id == id; });
    save();
    notify(Concern::library);
}

void RaceStore::addDriver(const Driver& driver)
{
    put(m_document.library.drivers, driver);
}
void RaceStore::addCar(const Car& car)
{
    put(m_document.library.cars, car);
}
void RaceStore::addTrack(const Track& track)
{
    put(m_document.library.tracks, track);
}
void RaceStore::deleteDriver(const QString& id)
{
    remove(m_document.library.drivers, id);
}
void RaceStore::deleteCar(const QString& id)
{
    remove(m_document.library.cars, id);
}
void RaceStore::deleteTrack(const QString& id)
{
    remove(m_document.library.tracks, id);
}

AccountPreferences RaceStore::preferences() const
{
    QList<Driver> drivers;
    for (const Driver& driver : m_document.library.drivers)
        drivers.append(driver.copy());
    QList<Track> tracks;
    for (const Track& track : m_document.library.tracks)
        tracks.append(track.copy());
    return AccountPreferences(std::move(drivers), std::move(tracks));
}

void RaceStore::applyPreferences(const PreferenceRevision& revision, bool apply)
{
    m_document.library.preferenceBackup = revision;
    if (apply) {
        m_document.library.drivers.clear();
        for (const Driver& driver : revision.preferences.drivers)
            m_document.library.drivers.append(driver.copy());
        m_document.library.tracks.clear();
        for (const Track& track : revision.preferences.tracks)
            m_document.library.tracks.append(track.copy());
    }
    save();
    notify(Concern::library);
}

bool RaceStore::importResult(const Race& race)
{
    if (!hasEnded(race.phase))
        return false;
    const auto found = std::find_if(m_document.library.archive.cbegin(), m_document.library.archive.cend(),
                                    [&](const Race& archived) { return archived.id == race.id; });
    if (found != m_document.library.archive.cend()) {
        if (*found == race)
            return true;
        if (found->revision >= race.revision)
            return false;
    }
    LibraryDocument::Snapshot before = m_document.snapshot();
    m_document.putInArchive(race);
    if (!save()) {
        m_document.restore(std::move(before));
        return false;
    }
    notify(Concern::library);
    return true;
}

void RaceStore::applyHistoryExclusions(const QList<QString>& raceIds, const QList<QString>& laps)
{
    bool grew = false;
    for (const QString& id : raceIds)
        grew = m_document.library.hiddenRaces.insert(id) || grew;
    for (const QString& id : laps)
        grew = m_document.library.excludedBestLaps.insert(id) || grew;
    if (!grew)
        return;
    save();
    notify(Concern::library);
}

QCoro::Task<bool> RaceStore::hasWelcomeConsent(QString accountId) const
{
    return m_platform.storage.hasWelcomeConsent(std::move(accountId));
}

QCoro::Task<> RaceStore::saveWelcomeConsent(QString accountId) const
{
    return m_platform.storage.saveWelcomeConsent(std::move(accountId));
}

// ---- signals ---------------------------------------------------------------------------

void RaceStore::playSignal(RaceSignal signal)
{
    if (m_muted)
        return;
    // A warning about the tank or an alarm is not cut short by a less urgent signal.
    if (m_platform.player.isPlaying() && m_lastSignal) {
        if (signal == RaceSignal::best
            && (*m_lastSignal == RaceSignal::fuelEmpty || *m_lastSignal == RaceSignal::fuelLow))
            return;
        if (*m_lastSignal == RaceSignal::alarm && signal != RaceSignal::alarm)
            return;
    }
    m_lastSignal = signal;
    m_platform.player.play(nameOf(signal), volumeOf(signal));
}

void RaceStore::updateSleepPrevention(bool on)
{
    m_platform.wakeLock.keepDisplayOn(on);
}

} // namespace korvelin
