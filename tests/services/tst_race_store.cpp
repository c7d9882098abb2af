#include "platform/clock.h"
#include "platform/fake_ble_central.h"
#include "platform/preferences.h"
#include "platform/timers.h"
#include "services/library_storage_io/library_storage.h"
#include "services/race_store/race_store.h"
#include "services/track_link/simulated_control_unit.h"
#include "tests/support/fake_tasks.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <optional>

#include <sys/resource.h>

using namespace korvelin;
using namespace korvelin::platform;
using namespace std::chrono_literals;

namespace {

const QString account = QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
const QString otherAccount = QStringLiteral("9A0C0305-4F89-41D3-3F25-04E0E82C3302");

// Records what the store asks to be played and whether the display should stay on.
class RecordingSignals final : public RaceSignals {
public:
    QStringList played;
    QList<bool> display;

    void play(const QString& name) override { played.append(name); }
    void keepDisplayOn(bool on) override { display.append(on); }
};

// Opens the commit path to the tests; race control arrives through it.
class TestStore final : public RaceStore {
public:
    using RaceStore::RaceStore;
    using RaceStore::_raceTime;
    using RaceStore::_setRace;
    using RaceStore::_update;
};

// Lowers the file size limit for this process; writes beyond it fail with EFBIG
// instead of raising SIGXFSZ. Failures come from limits and the shape of the tree,
// never from permissions: the tests may run as root.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_previous);
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = nullptr;
};

Race newRace(TimingSource source = TimingSource::simulation, QString name = QStringLiteral("Abendrennen"))
{
    return Race(std::move(name), Track(QStringLiteral("Boxenring"), 18.6), RaceMode::laps, 12, source,
                {RaceEntry(1, Driver(newId(), QStringLiteral("Mara"), 0)),
                 RaceEntry(2, Driver(newId(), QStringLiteral("Leo"), 1))});
}

Race finishedRace(QString name, Instant at)
{
    Race race = newRace(TimingSource::simulation, std::move(name));
    race.start(at);
    race.finish(at + 60s);
    return race;
}

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void put(const QString& path, const QByteArray& bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QStringList names(const QList<Race>& races)
{
    QStringList result;
    for (const Race& race : races)
        result.append(race.name);
    return result;
}

} // namespace

class TstRaceStore : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<ManualTimerSource> m_timers;
    std::unique_ptr<FakeBleCentral> m_central;
    std::unique_ptr<MemoryAsyncPreferences> m_preferences;
    std::unique_ptr<RecordingSignals> m_signals;
    std::unique_ptr<LibraryStorage> m_storage;
    std::unique_ptr<TestStore> m_store;

    QString root() const { return m_dir->path() + QStringLiteral("/Korvelin"); }
    QString folder() const { return root() + QStringLiteral("/accounts/") + account.toLower(); }
    QString libraryFile() const { return folder() + QStringLiteral("/garage.json"); }
    QStringList backups() const
    {
        return QDir(folder()).entryList({QStringLiteral("garage-beschaedigt-*")}, QDir::Files);
    }

    void makeStore()
    {
        m_store.reset();
        m_store = std::make_unique<TestStore>(
            RaceStore::Platform{*m_storage, *m_central, *m_clock, *m_timers, *m_preferences, *m_signals});
    }

    // The file holds exactly what encoding the library in memory gives.
    void verifyFileMatchesLibrary() const
    {
        QCOMPARE(bytesOf(libraryFile()), QByteArray::fromStdString(encodeJson(m_store->library().toJson())));
    }

    Library stored() const { return Library::fromJson(parseJson(bytesOf(libraryFile()).toStdString())); }

    void store(const Library& library) const
    {
        m_storage->write(account, QString::fromStdString(encodeJson(library.toJson())));
    }

    // Selects the account with a race of its own current.
    void selectWithRace(const Race& race)
    {
        m_store->selectAccount(account);
        QVERIFY(m_store->_setRace(race));
    }

    // Puts a folder where the library file must go: every later write fails.
    void blockLibraryFile() const
    {
        QFile::remove(libraryFile());
        QVERIFY(QDir().mkpath(libraryFile()));
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_clock = std::make_unique<ManualClock>();
        m_timers = std::make_unique<ManualTimerSource>(*m_clock);
        m_central = std::make_unique<FakeBleCentral>(*m_timers);
        m_preferences = std::make_unique<MemoryAsyncPreferences>();
        m_signals = std::make_unique<RecordingSignals>();
        m_storage = std::make_unique<LibraryStorage>(root());
        makeStore();
    }

    void cleanup()
    {
        m_store.reset();
        m_central.reset();
    }

    void startsIdleWithItsHeartbeat()
    {
        QCOMPARE(m_store->linkText(), QStringLiteral("AppConnect getrennt"));
        QCOMPARE(m_store->trackControlText(), QStringLiteral("Bahnbetrieb vor Ort"));
        QVERIFY(!m_store->linked());
        QVERIFY(!m_store->accountId());
        QCOMPARE(m_store->now(), m_clock->now());
        QVERIFY(m_timers->pendingCount() >= 1);
        // The race clock follows monotonic time, not steps of the wall clock.
        m_clock->advance(1500ms);
        m_clock->setNow(m_clock->now() - 1h);
        QCOMPARE(m_store->_raceTime(), ManualClock::defaultStart + 1500ms);
    }

    void mutedFollowsThePreference()
    {
        QVERIFY(!m_store->muted());
        testing::finished(m_preferences->setFlag(RaceStore::mutedKey, true));
        makeStore();
        QVERIFY(m_store->muted());

        QSignalSpy spy(m_store.get(), &RaceStore::changed);
        m_store->setMuted(false);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(testing::finished(m_preferences->flag(RaceStore::mutedKey)), std::optional(false));

        m_preferences->setFailing(true);
        m_store->setMuted(true); // the failure stays inside
        QVERIFY(m_store->muted());
        m_preferences->setFailing(false);
        QCOMPARE(testing::finished(m_preferences->flag(RaceStore::mutedKey)), std::optional(false));

        // A muted store plays nothing.
        selectWithRace(newRace());
        m_store->_update([&](Race& race) { race.start(m_store->_raceTime()); });
        m_store->pause();
        QVERIFY(m_signals->played.isEmpty());
    }

    void unchangedMutationWritesAndNotifiesNothing()
    {
        selectWithRace(newRace());
        QVERIFY(QFile::remove(libraryFile()));
        QSignalSpy spy(m_store.get(), &RaceStore::changed);
        m_store->_update([](Race& race) { race.resolve(newId()); });
        QCOMPARE(spy.count(), 0);
        QVERIFY(!QFile::exists(libraryFile()));
    }

    void changeCommitsSavesAndNotifiesOnce()
    {
        selectWithRace(newRace());
        const Race before = *m_store->library().current;
        QSignalSpy spy(m_store.get(), &RaceStore::changed);
        m_store->_update([&](Race& race) { race.start(m_store->_raceTime()); });
        QCOMPARE(spy.count(), 1);
        QCOMPARE(m_store->library().current->phase, RacePhase::running);
        QCOMPARE(stored().current->phase, RacePhase::running);
        QCOMPARE(m_signals->display.last(), true);
        // Holders of the old race keep their snapshot.
        QCOMPARE(before.phase, RacePhase::staging);
    }

    void endedRaceIsArchivedOncePerId()
    {
        const Instant t = m_clock->now();
        selectWithRace(newRace(TimingSource::simulation, QStringLiteral("A")));
        QVERIFY(m_store->importResult(finishedRace(QStringLiteral("B"), t)));
        m_store->_update([&](Race& race) { race.start(m_store->_raceTime()); });
        m_store->_update([&](Race& race) { race.finish(m_store->_raceTime()); });
        QCOMPARE(names(m_store->library().archive), QStringList({"A", "B"}));
        QCOMPARE(m_signals->played, QStringList({"finish"}));
        QCOMPARE(m_signals->display.last(), false);

        // Committed as finished a second time: replaced in place, no second "finish".
        Race again = *m_store->library().current;
        again.name = QStringLiteral("A2");
        ++again.revision;
        QVERIFY(m_store->_setRace(again));
        QCOMPARE(names(m_store->library().archive), QStringList({"A2", "B"}));
        QCOMPARE(names(stored().archive), QStringList({"A2", "B"}));
        QCOMPARE(m_signals->played, QStringList({"finish"}));
        verifyFileMatchesLibrary();

        // Reloaded, replaced once more and joined by another race: still the same bytes.
        m_store->selectAccount(otherAccount);
        m_store->selectAccount(account);
        m_store->addDriver(Driver(newId(), QStringLiteral("Mara"), 0));
        verifyFileMatchesLibrary();
        ++again.revision;
        again.name = QStringLiteral("A3");
        QVERIFY(m_store->_setRace(again));
        QVERIFY(m_store->importResult(finishedRace(QStringLiteral("C"), t)));
        QCOMPARE(names(m_store->library().archive), QStringList({"C", "A3", "B"}));
        verifyFileMatchesLibrary();
    }

    void failedWriteWhileFinishingRollsBack()
    {
        selectWithRace(newRace());
        m_store->_update([&](Race& race) { race.start(m_store->_raceTime()); });
        const Race running = *m_store->library().current;
        blockLibraryFile();
        QSignalSpy spy(m_store.get(), &RaceStore::changed);
        m_store->_update([&](Race& race) { race.finish(m_store->_raceTime()); });
        QCOMPARE(spy.count(), 0);
        QCOMPARE(*m_store->library().current, running);
        QVERIFY(m_store->library().archive.isEmpty());
        QVERIFY(!m_signals->played.contains(QStringLiteral("finish")));
        QVERIFY(m_store->alert()->startsWith(RaceStore::writeFailurePrefix));
        QVERIFY(m_store->alert()->size() > RaceStore::writeFailurePrefix.size());
        QVERIFY(QFileInfo(libraryFile()).isDir());

        QVERIFY(QDir(libraryFile()).removeRecursively());
        m_store->_update([&](Race& race) { race.finish(m_store->_raceTime()); });
        QCOMPARE(m_store->library().archive.size(), 1);
        QCOMPARE(m_signals->played, QStringList({"finish"}));
        verifyFileMatchesLibrary();
    }

    void fuelCueOnlyWhileTheRaceRunsOn()
    {
        selectWithRace(newRace(TimingSource::manual));
        m_store->_update([&](Race& race) { race.start(m_store->_raceTime(), QList<std::optional<std::int64_t>>{50, 22}); });
        m_store->_update([](Race& race) {
            race.updateFuel(1, 100);
            race.updateFuel(2, 20);
        });
        QCOMPARE(m_signals->played, QStringList({"fuel_full"}));
    }

    void fuelCue_data()
    {
        QTest::addColumn<std::optional<std::int64_t>>("before");
        QTest::addColumn<std::optional<std::int64_t>>("after");
        QTest::addColumn<std::optional<QString>>("cue");
        const std::optional<std::int64_t> none;
        QTest::newRow("22 to 20") << std::optional<std::int64_t>(22) << std::optional<std::int64_t>(20)
                                  << std::optional<QString>("fuel_low");
        QTest::newRow("21 to 21") << std::optional<std::int64_t>(21) << std::optional<std::int64_t>(21)
                                  << std::optional<QString>();
        QTest::newRow("5 to 0") << std::optional<std::int64_t>(5) << std::optional<std::int64_t>(0)
                                << std::optional<QString>("fuel_empty");
        QTest::newRow("0 to 0") << std::optional<std::int64_t>(0) << std::optional<std::int64_t>(0)
                                << std::optional<QString>();
        QTest::newRow("99 to 100") << std::optional<std::int64_t>(99) << std::optional<std::int64_t>(100)
                                   << std::optional<QString>("fuel_full");
        QTest::newRow("none to 100") << none << std::optional<std::int64_t>(100) << std::optional<QString>();
        QTest::newRow("30 to 21") << std::optional<std::int64_t>(30) << std::optional<std::int64_t>(21)
                                  << std::optional<QString>();
    }

    void fuelCue()
    {
        QFETCH(std::optional<std::int64_t>, before);
        QFETCH(std::optional<std::int64_t>, after);
        QFETCH(std::optional<QString>, cue);
        QCOMPARE(korvelin::fuelCue(before, after), cue);
    }

    void emptyTankWinsARaceStep()
    {
        Race before = newRace(TimingSource::manual);
        before.entries[0].fuel = 22;
        before.entries[1].fuel = 5;
        Race after = before;
        after.entries[0].fuel = 20;
        after.entries[1].fuel = 0;
        QCOMPARE(korvelin::fuelCue(before, after), std::optional<QString>("fuel_empty"));
        after.entries[1].fuel = 5;
        QCOMPARE(korvelin::fuelCue(before, after), std::optional<QString>("fuel_low"));
    }

    void sameAccountInOtherCaseDoesNothing()
    {
        selectWithRace(newRace());
        m_store->setAlert(QStringLiteral("Hinweis"));
        QSignalSpy spy(m_store.get(), &RaceStore::changed);
        m_store->selectAccount(account.toLower());
        QCOMPARE(spy.count(), 0);
        QVERIFY(m_store->library().current);
        QCOMPARE(m_store->alert(), std::optional<QString>("Hinweis"));
    }

    void withoutAccountEditsStayInMemory()
    {
        m_store->selectAccount(account);
        m_store->addDriver(Driver(newId(), QStringLiteral("Mara"), 0));
        QVERIFY(QFile::exists(libraryFile()));
        const QByteArray saved = bytesOf(libraryFile());

        QSignalSpy spy(m_store.get(), &RaceStore::changed);
        m_store->selectAccount(std::nullopt);
        QVERIFY(spy.count() >= 1);
        QVERIFY(!m_store->accountId());
        QVERIFY(m_store->library().drivers.isEmpty());
        m_store->addDriver(Driver(newId(), QStringLiteral("Leo"), 1));
        QCOMPARE(m_store->library().drivers.size(), 1);
        QVERIFY(!m_store->alert());
        QCOMPARE(QDir(root() + QStringLiteral("/accounts")).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList({account.toLower()}));
        QCOMPARE(bytesOf(libraryFile()), saved);
    }

    void switchingAccountsPausesTheRunningRace()
    {
        selectWithRace(newRace());
        m_store->_update([&](Race& race) { race.start(m_store->_raceTime()); });
        m_clock->advance(5s);
        m_store->selectAccount(otherAccount);
        QCOMPARE(stored().current->phase, RacePhase::paused);
        QCOMPARE(stored().current->accumulated, 5000);
        QCOMPARE(m_signals->played, QStringList({"pause"}));
        QCOMPARE(m_signals->display.last(), false);
        QVERIFY(!m_store->library().current);
        QCOMPARE(m_store->accountId(), std::optional(otherAccount));
    }

    void loadingRecoversAnInterruptedRace()
    {
        Library library;
        Race race = newRace();
        const Instant started = m_clock->now() - 1h;
        race.start(started);
        race.checkpoint(started + 42s);
        library.current = race;
        store(library);

        m_store->selectAccount(account);
        const Race& loaded = *m_store->library().current;
        QCOMPARE(loaded.phase, RacePhase::paused);
        QCOMPARE(loaded.accumulated, 42'000);
        QCOMPARE(loaded.incidents.size(), 1);
        QCOMPARE(loaded.incidents.first().at, m_clock->now());
        QCOMPARE(*stored().current, loaded);
        QVERIFY(!m_store->alert());
    }

    void loadingDropsAFinishedCurrentRace()
    {
        Library library;
        const Race race = finishedRace(QStringLiteral("A"), m_clock->now());
        library.archive = {race};
        library.current = race;
        store(library);

        m_store->selectAccount(account);
        QVERIFY(!m_store->library().current);
        QCOMPARE(m_store->library().archive.size(), 1);
        QVERIFY(!stored().current);
    }

    void loadingRestoresTheTrace()
    {
        QStringList lines;
        for (int i = 0; i < RaceStore::traceCapacity + 3; ++i)
            lines.append(QStringLiteral("%1 RX 3f").arg(i));
        Library library;
        Race race = newRace(TimingSource::controlUnit);
        race.start(m_clock->now());
        race.pause(m_clock->now() + 1s);
        race.bluetoothTrace = RaceStore::traceHeader + QStringLiteral("12\n") + lines.join(u'\n');
        library.current = race;
        store(library);

        m_store->selectAccount(account);
        // The next phase change stores the trace as restored: the newest lines, the rest dropped.
        m_store->_update([&](Race& current) { current.resume(m_store->_raceTime()); });
        const QString trace = *m_store->library().current->bluetoothTrace;
        QVERIFY(trace.startsWith(RaceStore::traceHeader + QStringLiteral("15\n3 RX 3f\n")));
        QVERIFY(trace.endsWith(QStringLiteral("\n8194 RX 3f")));
        QCOMPARE(trace.count(u'\n'), RaceStore::traceCapacity);
        QCOMPARE(stored().current->bluetoothTrace, trace);
    }

    void damagedFileIsSetAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON") << QByteArray("{\"drivers\": [");
        QTest::newRow("not an object") << QByteArray("[]");
        QTest::newRow("wrong member type") << QByteArray("{\"drivers\": 3}");
        QTest::newRow("not UTF-8") << QByteArray("{\"drivers\": [\xff]}");
    }

    void damagedFileIsSetAside()
    {
        QFETCH(QByteArray, content);
        put(libraryFile(), content);
        m_store->selectAccount(account);
        QCOMPARE(m_store->alert(), std::optional(RaceStore::setAsideText));
        QVERIFY(m_store->library().drivers.isEmpty());
        QCOMPARE(backups().size(), 1);
        QCOMPARE(bytesOf(folder() + u'/' + backups().first()), content);

        // With its copy safe, the file may be replaced.
        m_store->addDriver(Driver(newId(), QStringLiteral("Mara"), 0));
        QCOMPARE(stored().drivers.size(), 1);
        QCOMPARE(backups().size(), 1);
    }

    void fileNeitherLoadedNorCopiedIsNeverOverwritten()
    {
        const QByteArray damaged = "{\"drivers\": 3}" + QByteArray(64 * 1024, ' ');
        put(libraryFile(), damaged);
        {
            FileSizeLimit limit(16 * 1024); // the copy fails, a small library would fit
            m_store->selectAccount(account);
            QCOMPARE(m_store->alert(), std::optional(RaceStore::unreadableText));
            m_store->setAlert(std::nullopt);

            QSignalSpy spy(m_store.get(), &RaceStore::changed);
            m_store->addDriver(Driver(newId(), QStringLiteral("Mara"), 0));
            QCOMPARE(spy.count(), 1);
            QCOMPARE(m_store->library().drivers.size(), 1); // kept in memory
            QCOMPARE(m_store->alert(), std::optional(RaceStore::unreadableText));
            QVERIFY(!m_store->_setRace(newRace()));
            QVERIFY(!m_store->library().current);
            QCOMPARE(bytesOf(libraryFile()), damaged);
            QVERIFY(backups().isEmpty());
        }
        // Once the copy can be made, saving goes on.
        m_store->addDriver(Driver(newId(), QStringLiteral("Leo"), 1));
        QCOMPARE(backups().size(), 1);
        QCOMPARE(bytesOf(folder() + u'/' + backups().first()), damaged);
        QCOMPARE(stored().drivers.size(), 2);
    }

    void unreadableFileIsNeverOverwritten()
    {
        QVERIFY(QDir().mkpath(libraryFile())); // a folder where the file must be
        m_store->selectAccount(account);
        QCOMPARE(m_store->alert(), std::optional(RaceStore::unreadableText));
        m_store->addDriver(Driver(newId(), QStringLiteral("Mara"), 0));
        QCOMPARE(m_store->alert(), std::optional(RaceStore::unreadableText));
        QVERIFY(QFileInfo(libraryFile()).isDir());
        QVERIFY(QDir(libraryFile()).isEmpty());
        QCOMPARE(QDir(folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"garage.json"}));
    }

    void accountIdThatIsNoUuidTouchesNoFile()
    {
        m_store->selectAccount(QStringLiteral("../../elsewhere"));
        QCOMPARE(m_store->alert(), std::optional(RaceStore::unreadableText));
        m_store->addDriver(Driver(newId(), QStringLiteral("Mara"), 0));
        QCOMPARE(m_store->library().drivers.size(), 1);
        QVERIFY(m_store->alert());
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    void importResult()
    {
        const Instant t = m_clock->now();
        m_store->selectAccount(account);
        QVERIFY(m_store->importResult(finishedRace(QStringLiteral("B"), t)));
        const Race a = finishedRace(QStringLiteral("A"), t);
        QSignalSpy spy(m_store.get(), &RaceStore::changed);

        QVERIFY(!m_store->importResult(newRace())); // not ended
        QVERIFY(m_store->importResult(a));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(names(stored().archive), QStringList({"A", "B"}));

        QVERIFY(QFile::remove(libraryFile()));
        QVERIFY(m_store->importResult(a)); // the same race: nothing to write
        Race sameRevision = a;
        sameRevision.name = QStringLiteral("A-alt");
        QVERIFY(!m_store->importResult(sameRevision));
        Race older = sameRevision;
        --older.revision;
        QVERIFY(!m_store->importResult(older));
        QCOMPARE(spy.count(), 1);
        QVERIFY(!QFile::exists(libraryFile()));

        Race newer = sameRevision;
        ++newer.revision;
        QVERIFY(m_store->importResult(newer));
        QCOMPARE(names(stored().archive), QStringList({"A-alt", "B"}));
        QCOMPARE(spy.count(), 2);

        blockLibraryFile();
        QVERIFY(!m_store->importResult(finishedRace(QStringLiteral("C"), t)));
        QCOMPARE(names(m_store->library().archive), QStringList({"A-alt", "B"}));
        QCOMPARE(spy.count(), 2);

        // After the rolled-back import the next save writes the archive as it stands.
        QVERIFY(QDir(libraryFile()).removeRecursively());
        m_store->applyHistoryExclusions({a.id});
        QCOMPARE(names(stored().archive), QStringList({"A-alt", "B"}));
        verifyFileMatchesLibrary();
    }

    void libraryEditsReplaceInPlaceAndDeleteEveryMatch()
    {
        Library library;
        const Driver mara(newId(), QStringLiteral("Mara"), 0);
        const Driver leo(newId(), QStringLiteral("Leo"), 1);
        library.drivers = {mara, leo, mara};
        const Car car(QStringLiteral("BMW M4 GT3"), QString(), QStringLiteral("1:32"));
        library.cars = {car};
        store(library);
        m_store->selectAccount(account);

        QSignalSpy spy(m_store.get(), &RaceStore::changed);
        m_store->addDriver(Driver(leo.id, QStringLiteral("Leonie"), 2));
        m_store->addDriver(Driver(newId(), QStringLiteral("Niko"), 3));
        QStringList driverNames;
        for (const Driver& driver : stored().drivers)
            driverNames.append(driver.name);
        QCOMPARE(driverNames, QStringList({"Mara", "Leonie", "Mara", "Niko"}));

        m_store->deleteDriver(mara.id);
        QCOMPARE(stored().drivers.size(), 2);
        m_store->addTrack(Track(QStringLiteral("Boxenring"), 18.6));
        m_store->addCar(car);
        m_store->deleteCar(car.id);
        QCOMPARE(stored().tracks.size(), 1);
        QVERIFY(stored().cars.isEmpty());
        QCOMPARE(spy.count(), 6);

        // A failed write keeps the edit and says why.
        blockLibraryFile();
        m_store->deleteTrack(m_store->library().tracks.first().id);
        QVERIFY(m_store->library().tracks.isEmpty());
        QVERIFY(m_store->alert()->startsWith(RaceStore::writeFailurePrefix));
        QCOMPARE(spy.count(), 7);
    }

    void preferencesAndTheirRevision()
    {
        m_store->selectAccount(account);
        m_store->addDriver(Driver(newId(), QStringLiteral("Mara"), 0));
        const AccountPreferences local = m_store->preferences();
        QCOMPARE(local.drivers.size(), 1);

        const PreferenceRevision remote(
            7, AccountPreferences({Driver(newId(), QStringLiteral("Leo"), 1)}, {Track(QStringLiteral("Boxenring"), 18.6)}));
        m_store->applyPreferences(remote, false);
        QCOMPARE(m_store->preferences(), local);
        QCOMPARE(stored().preferenceBackup, std::optional(remote));

        QSignalSpy spy(m_store.get(), &RaceStore::changed);
        m_store->applyPreferences(remote, true);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(m_store->preferences(), remote.preferences);
        QCOMPARE(AccountPreferences(stored().drivers, stored().tracks), remote.preferences);
    }

    void historyExclusionsSaveOnlyWhenASetGrows()
    {
        m_store->selectAccount(account);
        const QString race = newId();
        const QString lap = newId();
        QSignalSpy spy(m_store.get(), &RaceStore::changed);
        m_store->applyHistoryExclusions({race}, {lap});
        QCOMPARE(spy.count(), 1);
        QCOMPARE(stored().hiddenRaces.values(), QList<QString>({race}));
        QCOMPARE(stored().excludedBestLaps.values(), QList<QString>({lap}));

        QVERIFY(QFile::remove(libraryFile()));
        m_store->applyHistoryExclusions({race}, {lap});
        m_store->applyHistoryExclusions({race});
        QCOMPARE(spy.count(), 1);
        QVERIFY(!QFile::exists(libraryFile()));
    }

    void linkReportsReachTheStore()
    {
        SimulatedControlUnit unit(*m_central, *m_clock, *m_timers);
        unit.setFirmware(5337);
        m_store->setAutomaticTrackControl(true);
        QSignalSpy spy(m_store.get(), &RaceStore::changed);
        static_cast<void>(m_store->link().scan());
        m_timers->advance(5ms);
        QCOMPARE(m_store->candidates().size(), 1);
        static_cast<void>(m_store->link().connect(unit.id()));
        m_timers->advance(1s);
        QVERIFY(m_store->linked());
        QCOMPARE(m_store->firmware(), std::optional(5337));
        QCOMPARE(m_store->linkText(), QStringLiteral("Bahn verbunden"));
        QVERIFY(spy.count() >= 3);

        // Leaving the account ends the link, and with it what the track reported.
        m_store->selectAccount(otherAccount);
        QVERIFY(!m_store->linked());
        QVERIFY(!m_store->firmware());
        QVERIFY(!m_store->automaticTrackControl());
        QCOMPARE(m_store->trackControlText(), QStringLiteral("Bahnbetrieb vor Ort"));
    }

    void welcomeConsentIsForwarded()
    {
        QVERIFY(!testing::finished(m_store->hasWelcomeConsent(account)));
        testing::finished(m_store->saveWelcomeConsent(account));
        QVERIFY(testing::finished(m_store->hasWelcomeConsent(account.toLower())));
    }
};

QTEST_GUILESS_MAIN(TstRaceStore)
#include "tst_race_store.moc"
