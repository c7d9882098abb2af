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
    , m_now(m_clockBase)
    , m_random(platform.randomSeed.value_or(std::random_device {}()))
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
    m_link->onTimerReset = [this] {
        if (m_pendingAction == TrackAction::resetTimer)
            m_timerResetConfirmed = true;
    };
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
    const std::optional<Race>& race = m_library.current;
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

bool RaceStore::save()
{
    if (!m_accountId)
        return true;
    if (m_secondInstance) {
        m_alert = secondInstanceText;
        return false;
    }
    if (m_fileUnsafe) {
        // The file on disk is the only copy of a library we could not read.
        if (!m_platform.storage.backup(*m_accountId)) {
            m_alert = unreadableText;
            return false;
        }
        m_fileUnsafe = false;
    }
    try {
        const EncodedLibrary encoded = encodeLibrary();
        m_platform.storage.write(*m_accountId, encoded.parts());
        // The library holds the current race now; an older companion would only be set aside.
        m_platform.storage.removeCompanion(*m_accountId);
        m_fullWriteDue = false;
        return true;
    } catch (const std::exception& error) {
        m_alert = writeFailurePrefix + QString::fromUtf8(error.what());
        m_fullWriteDue = true;
        return false;
    }
}

bool RaceStore::saveCurrentRace()
{
    if (!m_accountId)
        return true;
    if (m_secondInstance) {
        m_alert = secondInstanceText;
        return false;
    }
    if (m_fileUnsafe || !m_library.current)
        return save();
    try {
        const std::string text = encodeJson(m_library.current->toJson(true));
        m_platform.storage.writeCompanion(*m_accountId, {QByteArrayView(text)});
        return true;
    } catch (const std::exception& error) {
        m_alert = writeFailurePrefix + QString::fromUtf8(error.what());
        m_fullWriteDue = true;
        return false;
    }
}

bool RaceStore::update(const std::function<void(Race&)>& mutation)
{
    if (!m_library.current)
        return false;
    Race race = m_library.current->copy();
    const std::int64_t revision = race.revision;
    mutation(race);
#ifdef KORVELIN_CHECKS
    // A change without a new revision would be dropped here unseen; a new revision without
    // a change would be written and notified for nothing.
    Race unrevised = race;
    unrevised.revision = revision;
    const bool changedJson = encodeJson(unrevised.toJson(true)) != encodeJson(m_library.current->toJson(true));
    if (changedJson != (race.revision != revision))
        qFatal("Race revision %lld -> %lld does not match the change of the race (%s)",
               static_cast<long long>(revision), static_cast<long long>(race.revision),
               changedJson ? "changed" : "unchanged");
#endif
    return race.revision != revision && setRace(std::move(race));
}

bool RaceStore::setRace(Race race)
{
    const std::optional<Race> old = m_library.current;
    const QList<Race> archive = m_library.archive;
    const auto archiveJson = m_archiveJson;
    const bool sameRace = old && old->id == race.id;
    const bool ended = hasEnded(race.phase) && !(old && hasEnded(old->phase));
    const bool phaseChanged = !old || old->phase != race.phase;

    // The stored trace is complete at every pause and at the end.
    if (sameRace && phaseChanged && !m_traceLines.isEmpty())
        race.bluetoothTrace = bluetoothTrace();

    m_library.current = race;
    if (hasEnded(race.phase))
        putInArchive(race);
    // A step of the same race changes nothing else of the library: only the companion file
    // is written, never the archive. Anything else rewrites the library with the race inside.
    // After a failed write the next one rewrites both files, whatever the failure left of them.
    const bool onlyTheRace = sameRace && !hasEnded(race.phase) && !m_fullWriteDue;
    if (!(onlyTheRace ? saveCurrentRace() : save())) {
        m_library.current = old;
        m_library.archive = archive;
        m_archiveJson = archiveJson;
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
    if (m_library.current && isLive(m_library.current->phase))
        pause(); // saved into the old account's file
    m_link->disconnect();
    m_countdownEnd.reset();
    m_simulatedLapDue.clear();
    m_lastCheckpointAt.reset();
    restoreBluetoothTrace(std::nullopt);
    m_alert.reset();
    m_library = Library();
    m_archiveJson.clear();
    m_accountId = id;
    m_fileUnsafe = false;
    m_fullWriteDue = false;
    m_secondInstance = false;
    m_lock = AccountLock();
    updateSleepPrevention(false);
    if (id)
        loadLibrary();
    notify(Concern::library | Concern::link);
}

void RaceStore::loadLibrary()
{
    if (!m_accountId)
        return;
    // One instance writes an account's files; a second one shows them and writes nothing.
    m_secondInstance = m_platform.storage.lock(*m_accountId, m_lock) == LibraryStorage::LockResult::heldElsewhere;
    if (!m_secondInstance)
        m_platform.storage.removeStaleTemporaries(*m_accountId);
    readLibraryFile();
    takeCompanion();
    if (m_secondInstance) {
        // The instance that holds the lock runs the race; this one only shows it.
    } else if (m_library.current && hasEnded(m_library.current->phase)) {
        m_library.current.reset(); // already archived
        save();
    } else if (m_library.current && isLive(m_library.current->phase)) {
        // The app ended during the race: it stays paused at its last sign of life.
        Race recovered = m_library.current->copy();
        recovered.recover(m_platform.clock.now());
        m_library.current = std::move(recovered);
        save();
    }
    restoreBluetoothTrace(m_library.current ? m_library.current->bluetoothTrace : std::nullopt);
    if (m_secondInstance)
        m_alert = secondInstanceText;
}

void RaceStore::readLibraryFile()
{
    std::optional<QString> text;
    try {
        text = m_platform.storage.read(*m_accountId);
    } catch (const std::exception&) {
        setAsideUnreadable();
        return;
    }
    if (!text)
        return;
    try {
        m_library = Library::fromJson(parseJson(text->toStdString()));
        m_archiveJson = QList<std::shared_ptr<const std::string>>(m_library.archive.size());
    } catch (const std::exception&) {
        setAsideUnreadable();
    }
}

void RaceStore::takeCompanion()
{
    std::optional<QString> text;
    bool readable = true;
    try {
        text = m_platform.storage.readCompanion(*m_accountId);
    } catch (const std::exception&) {
        readable = false;
    }
    if (readable && !text)
        return;
    std::optional<Race> race;
    try {
        if (text)
            race = Race::fromJson(parseJson(text->toStdString()));
    } catch (const std::exception&) {
        race.reset();
    }
    const std::optional<Race>& current = m_library.current;
    if (race && current && race->id == current->id) {
        if (race->revision > current->revision) {
            m_library.current = std::move(race); // the laps since the library was last written
            return;
        }
        if (race->revision == current->revision && *race == *current
            && race->bluetoothTrace == current->bluetoothTrace) {
            // Written into the library already; only its removal did not happen.
            if (!m_secondInstance) {
                try {
                    m_platform.storage.removeCompanion(*m_accountId);
                } catch (const std::exception&) {
                    // It is set aside as older at the next load, or removed by the next write.
                }
            }
            return;
        }
    }
    // Unreadable, another race's or older: kept beside the library, never deleted, since it
    // may hold the only copy of laps.
    if (!m_secondInstance && m_platform.storage.setAsideCompanion(*m_accountId)) {
        m_alert = companionSetAsideText;
    } else {
        // The first problem found keeps its alert (an unusable account folder, say).
        if (!m_alert)
            m_alert = companionUnsafeText;
        m_fileUnsafe = true;
    }
}

void RaceStore::putInArchive(const Race& race)
{
    const auto found = std::find_if(m_library.archive.cbegin(), m_library.archive.cend(),
                                    [&](const Race& archived) { return archived.id == race.id; });
    if (found == m_library.archive.cend()) {
        m_library.archive.prepend(race);
        m_archiveJson.prepend(nullptr);
        return;
    }
    const qsizetype index = found - m_library.archive.cbegin();
    m_library.archive[index] = race;
    m_archiveJson[index] = nullptr;
}

QList<QByteArrayView> RaceStore::EncodedLibrary::parts() const
{
    static constexpr std::string_view separator = ",";
    const std::string_view text(document);
    QList<QByteArrayView> result;
    result.reserve(races.size() * 2 + 2);
    result.append(QByteArrayView(text.substr(0, archiveAt)));
    for (qsizetype i = 0; i < races.size(); ++i) {
        if (i > 0)
            result.append(QByteArrayView(separator));
        result.append(QByteArrayView(*races.at(i)));
    }
    result.append(QByteArrayView(text.substr(archiveAt)));
    return result;
}

RaceStore::EncodedLibrary RaceStore::encodeLibrary()
{
    Library shell = m_library; // shares its lists until the archive is emptied below
    shell.archive.clear();
    EncodedLibrary encoded;
    encoded.document = encodeJson(shell.toJson());
    // Only the document itself has an archive member; the hidden races always follow it.
    static constexpr std::string_view emptyArchive = R"(,"archive":[],"hiddenRaces":)";
    const std::size_t at = encoded.document.find(emptyArchive);
    if (at == std::string::npos)
        throw std::logic_error("library JSON without its archive member");
    encoded.archiveAt = at + std::string_view(R"(,"archive":[)").size();

    if (m_archiveJson.size() != m_library.archive.size()) // never expected; encode afresh
        m_archiveJson = QList<std::shared_ptr<const std::string>>(m_library.archive.size());
    for (qsizetype i = 0; i < m_library.archive.size(); ++i) {
        if (!m_archiveJson.at(i))
            m_archiveJson[i] = std::make_shared<const std::string>(encodeJson(m_library.archive.at(i).toJson(true)));
    }
    encoded.races = m_archiveJson;
    return encoded;
}

void RaceStore::setAsideUnreadable()
{
    if (m_platform.storage.backup(*m_accountId)) {
        m_alert = setAsideText;
    } else {
        m_alert = unreadableText;
        m_fileUnsafe = true;
    }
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
    put(m_library.drivers, driver);
}
void RaceStore::addCar(const Car& car)
{
    put(m_library.cars, car);
}
void RaceStore::addTrack(const Track& track)
{
    put(m_library.tracks, track);
}
void RaceStore::deleteDriver(const QString& id)
{
    remove(m_library.drivers, id);
}
void RaceStore::deleteCar(const QString& id)
{
    remove(m_library.cars, id);
}
void RaceStore::deleteTrack(const QString& id)
{
    remove(m_library.tracks, id);
}

AccountPreferences RaceStore::preferences() const
{
    QList<Driver> drivers;
    for (const Driver& driver : m_library.drivers)
        drivers.append(driver.copy());
    QList<Track> tracks;
    for (const Track& track : m_library.tracks)
        tracks.append(track.copy());
    return AccountPreferences(std::move(drivers), std::move(tracks));
}

void RaceStore::applyPreferences(const PreferenceRevision& revision, bool apply)
{
    m_library.preferenceBackup = revision;
    if (apply) {
        m_library.drivers.clear();
        for (const Driver& driver : revision.preferences.drivers)
            m_library.drivers.append(driver.copy());
        m_library.tracks.clear();
        for (const Track& track : revision.preferences.tracks)
            m_library.tracks.append(track.copy());
    }
    save();
    notify(Concern::library);
}

bool RaceStore::importResult(const Race& race)
{
    if (!hasEnded(race.phase))
        return false;
    const auto found = std::find_if(m_library.archive.cbegin(), m_library.archive.cend(),
                                    [&](const Race& archived) { return archived.id == race.id; });
    if (found != m_library.archive.cend()) {
        if (*found == race)
            return true;
        if (found->revision >= race.revision)
            return false;
    }
    const QList<Race> archive = m_library.archive;
    const auto archiveJson = m_archiveJson;
    putInArchive(race);
    if (!save()) {
        m_library.archive = archive;
        m_archiveJson = archiveJson;
        return false;
    }
    notify(Concern::library);
    return true;
}

void RaceStore::applyHistoryExclusions(const QList<QString>& raceIds, const QList<QString>& laps)
{
    bool grew = false;
    for (const QString& id : raceIds)
        grew = m_library.hiddenRaces.insert(id) || grew;
    for (const QString& id : laps)
        grew = m_library.excludedBestLaps.insert(id) || grew;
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
