/*
 * Exercises a RaceStore end to end on top of manual clocks, fake timers and recorded sounds, with
 * a library file in a real directory. A test usually selects an account, changes the library
 * through the store or its internals, and then compares what the store holds in memory with the
 * bytes on disk, the alert text, the played signals and the number of change notifications. Time
 * moves only when a test advances the clock or the timers. Write failures are provoked by a
 * directory in place of the file or by a file size limit, and one test forks because the check it
 * expects aborts the process.
 */
#include "platform/clock.h"
#include "platform/fake_ble_central.h"
#include "platform/preferences.h"
#include "platform/timers.h"
#include "services/library_storage_io/library_storage.h"
#include "services/race_store/race_store.h"
#include "services/track_link/simulated_control_unit.h"
#include "tests/support/fake_tasks.h"
#include "tests/support/race_store_rig.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <optional>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace korvelin;
using namespace korvelin::platform;
using korvelin::testing::bytesOf;
using namespace std::chrono_literals;

namespace {

// A second account to switch to. It has the form of a UUID because the store refuses ids that are
// none.
const QString otherAccount = QStringLiteral("9A0C0305-4F89-41D3-3F25-04E0E82C3302");

// Lowers the file size limit for this process; writes beyond it fail with EFBIG
// instead of raising SIGXFSZ. Failures come from limits and the shape of the tree,
// never from permissions: the tests may run as root.
class FileSizeLimit {
public:
    // The order matters: the old limit is read first so it can be put back, and the signal is
    // ignored before the limit drops, so no write in between can end the process. Only the soft
    // limit is lowered; the hard limit stays, which lets an unprivileged process raise the soft
    // one again.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_previous);
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Not copyable, because a copy would restore the limit and handler a second time, possibly
    // while another limit is in force.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // Runs also when a failing QCOMPARE returns from the middle of a block, so the limit does not
    // leak into later tests. The limit is lifted before the old signal handler returns, the
    // reverse of the constructor.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }

private:
    rlimit m_previous {};
    void (*m_previousHandler)(int) = nullptr;
};

// The signal played under the name; the names are those of the sound files.
RaceSignal signalNamed(const QString& name)
{
    // Relies on the enumerators counting up from 0 without gaps, in step with raceSignalNames. An
    // unknown name ends the run through qFatal, which does not return, so no value is needed after
    // the loop.
    for (std::size_t i = 0; i < raceSignalNames.size(); ++i) {
        if (nameOf(static_cast<RaceSignal>(i)) == name)
            return static_cast<RaceSignal>(i);
    }
    qFatal("no race signal named %s", qPrintable(name));
}

// An empty signal stays empty, so a test can also compare against "no signal".
std::optional<QString> signalName(std::optional<RaceSignal> signal)
{
    return signal ? std::optional(nameOf(*signal)) : std::nullopt;
}

Race namedRace(QString name)
{
    Race race = testing::newRace();
    race.name = std::move(name);
    return race;
}

// Goes through start() and finish() rather than setting the phase, so the race carries the
// revisions of a real one. It ends 60 s after the given instant.
Race finishedRace(QString name, Instant at)
{
    Race race = namedRace(std::move(name));
    race.start(at);
    race.finish(at + 60s);
    return race;
}

// Creates the parent folders too. QVERIFY and QCOMPARE return only from this helper: a failure is
// recorded for the test, but the calling test function carries on.
void put(const QString& path, const QByteArray& bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Keeps the order of the list, so the archive tests check position as well as content.
QStringList names(const QList<Race>& races)
{
    QStringList result;
    for (const Race& race : races)
        result.append(race.name);
    return result;
}

} // namespace

// Qt Test runs the private slots as tests, apart from init() and cleanup(), which surround them,
// and the slots ending in _data, which supply the rows for the slot of the same name.
class TstRaceStore : public QObject {
    Q_OBJECT

    std::unique_ptr<testing::RaceStoreRig> m_rig;

    QString root() const { return m_rig->root(); }
    QString folder() const { return m_rig->folder(); }
    QString libraryFile() const { return m_rig->libraryFile(); }
    // The copies the store sets aside when it cannot load a library file. The names are relative
    // to folder(), so callers put the folder in front before reading one.
    QStringList backups() const
    {
        return QDir(folder()).entryList({QStringLiteral("garage-beschaedigt-*")}, QDir::Files);
    }

    void makeStore() { m_rig->makeStore(); }

    // The file holds exactly what encoding the library in memory gives.
    void verifyFileMatchesLibrary() const
    {
        // Compares bytes rather than parsed libraries, so member order and formatting have to
        // agree as well.
        QCOMPARE(bytesOf(libraryFile()), QByteArray::fromStdString(encodeJson(m_rig->store->library().toJson())));
    }

    Library stored() const { return m_rig->stored(); }

    // Writes through the storage directly, past the RaceStore. Tests call it before
    // selectAccount(), which then finds the prepared file.
    void store(const Library& library) const
    {
        m_rig->storage->write(testing::testAccount, QString::fromStdString(encodeJson(library.toJson())));
    }

    void selectWithRace(const Race& race) { m_rig->selectWithRace(race); }
    // Puts a directory where the library file belongs, so writing fails even for root.
    // unblockLibraryFile() takes it away and reports whether that worked.
    void blockLibraryFile() const { m_rig->blockLibraryFile(); }

private slots:
    // Runs before each test and each data row, so no account, file or recorded signal carries
    // over.
    void init() { m_rig = std::make_unique<testing::RaceStoreRig>(); }
    // Called even after a failed test, so the rig is torn down in any case.
    void cleanup() { m_rig.reset(); }

    void startsIdleWithItsHeartbeat()
    {
        QCOMPARE(m_rig->store->linkText(), QStringLiteral("AppConnect getrennt"));
        QCOMPARE(m_rig->store->trackControlText(), QStringLiteral("Bahnbetrieb vor Ort"));
        QVERIFY(!m_rig->store->linked());
        QVERIFY(!m_rig->store->accountId());
        QCOMPARE(m_rig->store->now(), m_rig->clock->now());
        // The heartbeat is already scheduled although no account has been selected.
        QVERIFY(m_rig->timers->pendingCount() >= 1);
        // The race clock follows monotonic time, not steps of the wall clock.
        m_rig->clock->advance(1500ms);
        // Only the wall clock steps back here. Race time must still read the start plus the 1.5 s
        // advanced above, not an hour less.
        m_rig->clock->setNow(m_rig->clock->now() - 1h);
        QCOMPARE(m_rig->internals().raceTime(), ManualClock::defaultStart + 1500ms);
    }

    void mutedFollowsThePreference()
    {
        QVERIFY(!m_rig->store->muted());
        testing::finished(m_rig->preferences->setFlag(RaceStore::mutedKey, true));
        // The flag was written past the existing store, so a new one has to be made to show that
        // the value is read from the preferences.
        makeStore();
        QVERIFY(m_rig->store->muted());

        // Attached after makeStore(), because a spy watches one particular store object.
        QSignalSpy spy(m_rig->store.get(), &RaceStore::changed);
        m_rig->store->setMuted(false);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(testing::finished(m_rig->preferences->flag(RaceStore::mutedKey)), std::optional(false));

        // From here writing preferences fails. The store still becomes muted in memory, while the
        // saved flag keeps the false written before, so the two differ on purpose.
        m_rig->preferences->setFailing(true);
        m_rig->store->setMuted(true); // the failure stays inside
        QVERIFY(m_rig->store->muted());
        m_rig->preferences->setFailing(false);
        QCOMPARE(testing::finished(m_rig->preferences->flag(RaceStore::mutedKey)), std::optional(false));

        // A muted store plays nothing.
        selectWithRace(testing::newRace());
        m_rig->internals().update([&](Race& race) { race.start(m_rig->internals().raceTime()); });
        // Pausing a running race would play "pause" in an unmuted store, so the empty list below
        // really shows the muting.
        m_rig->store->pause();
        QVERIFY(m_rig->raceSignals->played.isEmpty());
    }

    void unchangedMutationWritesAndNotifiesNothing()
    {
        selectWithRace(testing::newRace());
        // With the file gone, any write would bring it back, so its absence at the end proves that
        // nothing was saved.
        QVERIFY(QFile::remove(libraryFile()));
        QSignalSpy spy(m_rig->store.get(), &RaceStore::changed);
        // A fresh id matches no incident, so resolve() leaves the race equal to what it was and
        // the store has nothing to commit.
        m_rig->internals().update([](Race& race) { race.resolve(newId()); });
        QCOMPARE(spy.count(), 0);
        QVERIFY(!QFile::exists(libraryFile()));
    }

    void changeCommitsSavesAndNotifiesOnce()
    {
        selectWithRace(testing::newRace());
        // A copy taken before the change, checked at the end to see that the commit did not reach
        // into it.
        const Race before = *m_rig->store->library().current;
        QSignalSpy spy(m_rig->store.get(), &RaceStore::changed);
        m_rig->internals().update([&](Race& race) { race.start(m_rig->internals().raceTime()); });
        QCOMPARE(spy.count(), 1);
        QCOMPARE(m_rig->store->library().current->phase, RacePhase::running);
        QCOMPARE(stored().current->phase, RacePhase::running);
        // The last display request tells whether the screen is kept on: true while the race runs,
        // false once it is paused or finished.
        QCOMPARE(m_rig->raceSignals->display.last(), true);
        // Holders of the old race keep their snapshot.
        QCOMPARE(before.phase, RacePhase::staging);
    }

    // Separates three notifications: raceChanged carries the new revision, tick marks the
    // heartbeat of a running race, and libraryChanged reports changes such as a grown archive.
    void raceChangedFollowsRevisionsNotTheHeartbeat()
    {
        selectWithRace(testing::newRace());
        RaceStore& store = *m_rig->store;
        QList<qint64> revisions;
        int ticks = 0;
        int library = 0;
        connect(&store, &RaceStore::raceChanged, this, [&](qint64 revision) { revisions.append(revision); });
        connect(&store, &RaceStore::tick, this, [&] { ++ticks; });
        connect(&store, &RaceStore::libraryChanged, this, [&] { ++library; });
        store.start();
        // Lets the countdown run out and adds one more heartbeat of 200 ms, after which the race
        // must be running.
        m_rig->timers->advance(RaceStore::countdownLength + 200ms);
        QCOMPARE(m_rig->current().phase, RacePhase::running);

        // Running: the simulated laps and checkpoints, one notification for each revision.
        revisions.clear();
        ticks = 0;
        // The base for the count below. With a first revision of 4 and three changes, the signals
        // must carry 5, 6 and 7, with no gap and no repeat.
        const std::int64_t first = m_rig->current().revision;
        m_rig->timers->advance(25s);
        // Asks for at least four new revisions, so the comparisons that follow cannot pass on an
        // empty list.
        QVERIFY(m_rig->current().revision > first + 3);
        QCOMPARE(revisions.size(), qsizetype(m_rig->current().revision - first));
        for (qsizetype i = 0; i < revisions.size(); ++i)
            QCOMPARE(revisions.at(i), first + i + 1);
        // 25 s at one tick per 200 ms gives 125. More ticks than revisions are expected, since a
        // tick need not change the race.
        QCOMPARE(ticks, 125);
        QCOMPARE(library, 0);

        // Paused: the heartbeat goes on, the race does not move and nobody hears of it.
        store.pause();
        // Cleared after pause(), because pausing is itself a change with its own revision.
        revisions.clear();
        ticks = 0;
        m_rig->timers->advance(10s);
        QVERIFY(revisions.isEmpty());
        QCOMPARE(ticks, 0);

        // Another race becoming current, or none, is news too.
        store.stop(false);
        QCOMPARE(library, 1); // archived
        revisions.clear();
        // Afterwards there is no current race, which raceChanged reports as revision 0.
        store.dismissFinishedRace();
        QCOMPARE(revisions, QList<qint64> {0});
    }

    void revisionMustFollowTheChange_data()
    {
        // The kind picks one of the three branches in the child process below; stops says whether
        // the check must abort there.
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("stops");
        QTest::newRow("change with a new revision") << 0 << false;
        QTest::newRow("change without a new revision") << 1 << true;
        QTest::newRow("new revision without a change") << 2 << true;
    }

    // Builds the rig first, so the forked child inherits a store with a current race. The child
    // runs one mutation and ends, and the parent judges it by its exit status alone.
    void revisionMustFollowTheChange()
    {
#ifndef KORVELIN_CHECKS
        QSKIP("built without KORVELIN_CHECKS");
#endif
        QFETCH(int, kind);
        QFETCH(bool, stops);
        selectWithRace(testing::newRace());
        const Instant now = m_rig->internals().raceTime();
        // The check stops the program, so it runs in a child of this one.
        std::fflush(nullptr);
        // The streams were flushed just before, since output still buffered at the fork would be
        // written by both processes.
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // Plain Qt and C behaviour: the message on stderr and the abort, no test report.
            qInstallMessageHandler(nullptr);
            std::signal(SIGABRT, SIG_DFL);
            m_rig->internals().update([&](Race& race) {
                if (kind == 0)
                    race.start(now);
                else if (kind == 1)
                    race.name = QStringLiteral("Nachtrennen");
                else
                    race.revision += 1;
            });
            // Reached only if the check let the change pass. _exit skips destructors and exit
            // handlers, so the child neither tidies up what the parent still uses nor prints a
            // test report.
            _exit(0);
        }
        int status = 0;
        // Blocks until the child has ended. status may be decoded only after this call has
        // returned the child's id.
        QCOMPARE(waitpid(child, &status, 0), child);
        if (stops)
            QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
        else
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    void endedRaceIsArchivedOncePerId()
    {
        const Instant t = m_rig->clock->now();
        selectWithRace(namedRace(QStringLiteral("A")));
        QVERIFY(m_rig->store->importResult(finishedRace(QStringLiteral("B"), t)));
        // B is already archived when A starts. A joins the archive on finishing and goes in front,
        // which gives A, B.
        m_rig->internals().update([&](Race& race) { race.start(m_rig->internals().raceTime()); });
        m_rig->internals().update([&](Race& race) { race.finish(m_rig->internals().raceTime()); });
        QCOMPARE(names(m_rig->store->library().archive), QStringList({"A", "B"}));
        QCOMPARE(m_rig->raceSignals->played, QStringList({"finish"}));
        QCOMPARE(m_rig->raceSignals->display.last(), false);

        // Committed as finished a second time: replaced in place, no second "finish".
        Race again = *m_rig->store->library().current;
        again.name = QStringLiteral("A2");
        // The changed name needs a new revision, because the store insists that the two go
        // together. The id stays the same, so the archive entry is replaced where it stands.
        ++again.revision;
        QVERIFY(m_rig->internals().setRace(again));
        QCOMPARE(names(m_rig->store->library().archive), QStringList({"A2", "B"}));
        QCOMPARE(names(stored().archive), QStringList({"A2", "B"}));
        QCOMPARE(m_rig->raceSignals->played, QStringList({"finish"}));
        verifyFileMatchesLibrary();

        // Reloaded, replaced once more and joined by another race: still the same bytes.
        m_rig->store->selectAccount(otherAccount);
        m_rig->store->selectAccount(testing::testAccount);
        m_rig->store->addDriver(Driver(newId(), QStringLiteral("Mara"), 0));
        verifyFileMatchesLibrary();
        ++again.revision;
        again.name = QStringLiteral("A3");
        // Loading dropped the finished race as the current one but kept it in the archive, where
        // it is found again by its id.
        QVERIFY(m_rig->internals().setRace(again));
        QVERIFY(m_rig->store->importResult(finishedRace(QStringLiteral("C"), t)));
        // The new import goes to the front, while A3 keeps its place before B.
        QCOMPARE(names(m_rig->store->library().archive), QStringList({"C", "A3", "B"}));
        verifyFileMatchesLibrary();
    }

    // Finishing a race changes the current race, the archive and the sound together. When the
    // write fails, none of them may happen, and the same step must succeed once the file can be
    // written again.
    void failedWriteWhileFinishingRollsBack()
    {
        selectWithRace(testing::newRace());
        m_rig->internals().update([&](Race& race) { race.start(m_rig->internals().raceTime()); });
        // The whole race is kept for comparison, so a rollback that restored the phase but not the
        // times or revision would be noticed.
        const Race running = *m_rig->store->library().current;
        blockLibraryFile();
        QSignalSpy spy(m_rig->store.get(), &RaceStore::changed);
        m_rig->internals().update([&](Race& race) { race.finish(m_rig->internals().raceTime()); });
        QCOMPARE(spy.count(), 0);
        QCOMPARE(*m_rig->store->library().current, running);
        QVERIFY(m_rig->store->library().archive.isEmpty());
        QVERIFY(!m_rig->raceSignals->played.contains(QStringLiteral("finish")));
        QVERIFY(m_rig->store->alert()->startsWith(RaceStore::writeFailurePrefix));
        // Longer than the prefix, so a reason for the failure follows it.
        QVERIFY(m_rig->store->alert()->size() > RaceStore::writeFailurePrefix.size());
        QVERIFY(QFileInfo(libraryFile()).isDir());

        QVERIFY(m_rig->unblockLibraryFile());
        m_rig->internals().update([&](Race& race) { race.finish(m_rig->internals().raceTime()); });
        QCOMPARE(m_rig->store->library().archive.size(), 1);
        QCOMPARE(m_rig->raceSignals->played, QStringList({"finish"}));
        verifyFileMatchesLibrary();
    }

    void fuelCueOnlyWhileTheRaceRunsOn()
    {
        selectWithRace(testing::newRace(TimingSource::manual));
        m_rig->internals().update([&](Race& race) {
            // The step that starts the race also fills the tanks with 50 and 22, and must give no
            // cue. A start made through update() plays no "go" either, so the list below holds
            // nothing but the later cue.
            race.start(m_rig->internals().raceTime(), QList<std::optional<std::int64_t>> {50, 22});
        });
        // Both updates belong to one mutation, and one mutation plays at most one fuel cue here:
        // "fuel_full".
        m_rig->internals().update([](Race& race) {
            race.updateFuel(1, 100);
            race.updateFuel(2, 20);
        });
        QCOMPARE(m_rig->raceSignals->played, QStringList({"fuel_full"}));
    }

    // The cue depends on the step, not on the level alone: it sounds when a mark is reached, not
    // while the level rests there. The rows pin the marks at 0, 20 and 100.
    void fuelCue_data()
    {
        QTest::addColumn<std::optional<std::int64_t>>("before");
        QTest::addColumn<std::optional<std::int64_t>>("after");
        QTest::addColumn<std::optional<QString>>("cue");
        // An unknown level, as before the first reading. Going from unknown to 100 is not a refill
        // and stays silent.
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
        // 21 is still above the mark, so even a large drop that stops there gives no cue.
        QTest::newRow("30 to 21") << std::optional<std::int64_t>(30) << std::optional<std::int64_t>(21)
                                  << std::optional<QString>();
    }

    void fuelCue()
    {
        QFETCH(std::optional<std::int64_t>, before);
        QFETCH(std::optional<std::int64_t>, after);
        QFETCH(std::optional<QString>, cue);
        QCOMPARE(signalName(korvelin::fuelCue(before, after)), cue);
    }

    // Entry 0 falls from 22 to 20, which is low, and entry 1 from 5 to 0, which is empty. The
    // empty tank wins although it comes second. With entry 1 resting at 5, the low cue is left.
    void emptyTankWinsARaceStep()
    {
        Race before = testing::newRace(TimingSource::manual);
        before.entries[0].fuel = 22;
        before.entries[1].fuel = 5;
        Race after = before;
        after.entries[0].fuel = 20;
        after.entries[1].fuel = 0;
        QCOMPARE(korvelin::fuelCue(before, after), std::optional(RaceSignal::fuelEmpty));
        after.entries[1].fuel = 5;
        QCOMPARE(korvelin::fuelCue(before, after), std::optional(RaceSignal::fuelLow));
    }

    void urgentSignalsAreNotCutShort_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<bool>("stillPlaying");
        QTest::addColumn<QString>("next");
        QTest::addColumn<bool>("plays");
        // "best" must wait for the two urgent fuel cues, but not for "fuel_full".
        QTest::newRow("best during fuel_low") << "fuel_low" << true << "best" << false;
        QTest::newRow("best during fuel_empty") << "fuel_empty" << true << "best" << false;
        QTest::newRow("best after fuel_low") << "fuel_low" << false << "best" << true;
        // "go" may interrupt a fuel cue, since a start cannot wait. An alarm yields to neither
        // "go" nor "fuel_empty".
        QTest::newRow("go during fuel_low") << "fuel_low" << true << "go" << true;
        QTest::newRow("best during fuel_full") << "fuel_full" << true << "best" << true;
        QTest::newRow("go during alarm") << "alarm" << true << "go" << false;
        QTest::newRow("fuel_empty during alarm") << "alarm" << true << "fuel_empty" << false;
        // An alarm may cut off an alarm, so a repeated one is heard again.
        QTest::newRow("alarm during alarm") << "alarm" << true << "alarm" << true;
        QTest::newRow("go after alarm") << "alarm" << false << "go" << true;
    }
    void urgentSignalsAreNotCutShort()
    {
        QFETCH(QString, first);
        QFETCH(bool, stillPlaying);
        QFETCH(QString, next);
        QFETCH(bool, plays);
        m_rig->store->playSignal(signalNamed(first));
        // Sets by hand whether the first sound is still running, which decides whether the second
        // is weighed against it.
        m_rig->raceSignals->playing = stillPlaying;
        m_rig->store->playSignal(signalNamed(next));
        QCOMPARE(m_rig->raceSignals->played, plays ? QStringList({first, next}) : QStringList({first}));
        // A signal held back must not become the last signal either, or the next decision would be
        // made against a sound that was not played.
        QCOMPARE(signalName(m_rig->store->lastSignal()), plays ? next : first);
    }

    void signalVolumeFollowsTheName()
    {
        // Listed in enumerator order, so position i also belongs to volume i below: six at 0.36,
        // the alarm at 0.65 and the three fuel cues at 1.0.
        const QStringList names {"beep",   "go",    "pause",     "false_start", "best",
                                 "finish", "alarm", "fuel_full", "fuel_low",    "fuel_empty"};
        for (std::size_t i = 0; i < raceSignalNames.size(); ++i) {
            // Marks the previous sound as over. Otherwise the alarm would hold back fuel cues that
            // follow it.
            m_rig->raceSignals->playing = false;
            m_rig->store->playSignal(static_cast<RaceSignal>(i));
        }
        QCOMPARE(m_rig->raceSignals->played, names); // the stored and played names
        QCOMPARE(m_rig->raceSignals->volumes, QList<double>({0.36, 0.36, 0.36, 0.36, 0.36, 0.36, 0.65, 1.0, 1.0, 1.0}));
    }

    void mutedStorePlaysNothingAndKeepsTheLastSignal()
    {
        m_rig->store->playSignal(RaceSignal::go);
        m_rig->store->setMuted(true);
        m_rig->store->playSignal(RaceSignal::alarm);
        QCOMPARE(m_rig->raceSignals->played, QStringList({"go"}));
        QCOMPARE(m_rig->store->lastSignal(), std::optional(RaceSignal::go));
    }

    void sameAccountInOtherCaseDoesNothing()
    {
        selectWithRace(testing::newRace());
        // Serves as a marker: it has to survive, as must the current race, if the store treats
        // both spellings as the same account.
        m_rig->store->setAlert(QStringLiteral("Hinweis"));
        QSignalSpy spy(m_rig->store.get(), &RaceStore::changed);
        m_rig->store->selectAccount(testing::testAccount.toLower());
        QCOMPARE(spy.count(), 0);
        QVERIFY(m_rig->store->library().current);
        QCOMPARE(m_rig->store->alert(), std::optional<QString>("Hinweis"));
    }

    void withoutAccountEditsStayInMemory()
    {
        m_rig->store->selectAccount(testing::testAccount);
        m_rig->store->addDriver(Driver(newId(), QStringLiteral("Mara"), 0));
        QVERIFY(QFile::exists(libraryFile()));
        // The file of the account about to be left, kept to show that Leo, added without an
        // account, does not end up in it.
        const QByteArray saved = bytesOf(libraryFile());

        QSignalSpy spy(m_rig->store.get(), &RaceStore::changed);
        m_rig->store->selectAccount(std::nullopt);
        QVERIFY(spy.count() >= 1);
        QVERIFY(!m_rig->store->accountId());
        QVERIFY(m_rig->store->library().drivers.isEmpty());
        m_rig->store->addDriver(Driver(newId(), QStringLiteral("Leo"), 1));
        QCOMPARE(m_rig->store->library().drivers.size(), 1);
        QVERIFY(!m_rig->store->alert());
        // The folder bears the id in lower case. A second entry would mean that the edits without
        // an account had been given a folder of their own.
        QCOMPARE(QDir(root() + QStringLiteral("/accounts")).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList({testing::testAccount.toLower()}));
        QCOMPARE(bytesOf(libraryFile()), saved);
    }

    void switchingAccountsPausesTheRunningRace()
    {
        selectWithRace(testing::newRace());
        m_rig->internals().update([&](Race& race) { race.start(m_rig->internals().raceTime()); });
        m_rig->clock->advance(5s);
        // The running race must be paused and saved under the old account before the new one is
        // loaded. 5 s of running give 5000 ms accumulated, read back from the first account's
        // file.
        m_rig->store->selectAccount(otherAccount);
        QCOMPARE(stored().current->phase, RacePhase::paused);
        QCOMPARE(stored().current->accumulated, 5000);
        QCOMPARE(m_rig->raceSignals->played, QStringList({"pause"}));
        QCOMPARE(m_rig->raceSignals->display.last(), false);
        QVERIFY(!m_rig->store->library().current);
        QCOMPARE(m_rig->store->accountId(), std::optional(otherAccount));
    }

    // A race stored as running was cut off, and how long it really ran is unknown. It counts up to
    // its last checkpoint, 42 s or 42,000 ms, and not for the whole hour since the start. The gap
    // is noted as an incident at the time of loading, and the recovered race is written back at
    // once.
    void loadingRecoversAnInterruptedRace()
    {
        Library library;
        Race race = testing::newRace();
        const Instant started = m_rig->clock->now() - 1h;
        race.start(started);
        race.checkpoint(started + 42s);
        library.current = race;
        store(library);

        m_rig->store->selectAccount(testing::testAccount);
        const Race& loaded = *m_rig->store->library().current;
        QCOMPARE(loaded.phase, RacePhase::paused);
        QCOMPARE(loaded.accumulated, 42'000);
        QCOMPARE(loaded.incidents.size(), 1);
        QCOMPARE(loaded.incidents.first().at, m_rig->clock->now());
        QCOMPARE(*stored().current, loaded);
        QVERIFY(!m_rig->store->alert());
    }

    void loadingDropsAFinishedCurrentRace()
    {
        Library library;
        const Race race = finishedRace(QStringLiteral("A"), m_rig->clock->now());
        // The race is both archived and current, as after a finish that nobody dismissed. Loading
        // may drop only the current one, and saves that.
        library.archive = {race};
        library.current = race;
        store(library);

        m_rig->store->selectAccount(testing::testAccount);
        QVERIFY(!m_rig->store->library().current);
        QCOMPARE(m_rig->store->library().archive.size(), 1);
        QVERIFY(!stored().current);
    }

    // The stored text has a header, a count of dropped lines and then the lines. There are 8195
    // lines, 0 to 8194, for a capacity of 8192, so the three oldest go and the count rises from 12
    // to 15. The first line left is number 3.
    void loadingRestoresTheTrace()
    {
        QStringList lines;
        for (int i = 0; i < RaceStore::traceCapacity + 3; ++i)
            lines.append(QStringLiteral("%1 RX 3f").arg(i));
        Library library;
        Race race = testing::newRace(TimingSource::controlUnit);
        race.start(m_rig->clock->now());
        // Stored as paused, so loading has nothing to recover and resume() below is a valid phase
        // change.
        race.pause(m_rig->clock->now() + 1s);
        race.bluetoothTrace = RaceStore::traceHeader + QStringLiteral("12\n") + lines.join(u'\n');
        library.current = race;
        store(library);

        m_rig->store->selectAccount(testing::testAccount);
        // The next phase change stores the trace as restored: the newest lines, the rest dropped.
        m_rig->internals().update([&](Race& current) { current.resume(m_rig->internals().raceTime()); });
        const QString trace = *m_rig->store->library().current->bluetoothTrace;
        QVERIFY(trace.startsWith(RaceStore::traceHeader + QStringLiteral("15\n3 RX 3f\n")));
        QVERIFY(trace.endsWith(QStringLiteral("\n8194 RX 3f")));
        // 8192 lines have 8191 breaks between them, and the one after the count makes 8192.
        QCOMPARE(trace.count(u'\n'), RaceStore::traceCapacity);
        QCOMPARE(stored().current->bluetoothTrace, trace);
    }

    // The rows fail at different stages: broken syntax, valid JSON of the wrong shape at the top
    // or inside, and a byte that cannot occur in UTF-8.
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
        m_rig->store->selectAccount(testing::testAccount);
        QCOMPARE(m_rig->store->alert(), std::optional(RaceStore::setAsideText));
        QVERIFY(m_rig->store->library().drivers.isEmpty());
        QCOMPARE(backups().size(), 1);
        // The copy must equal the original byte for byte, even where it is not valid text.
        QCOMPARE(bytesOf(folder() + u'/' + backups().first()), content);

        // With its copy safe, the file may be replaced.
        m_rig->store->addDriver(Driver(newId(), QStringLiteral("Mara"), 0));
        QCOMPARE(stored().drivers.size(), 1);
        // Still one copy: the later save replaces a file that has already been set aside.
        QCOMPARE(backups().size(), 1);
    }

    void fileNeitherLoadedNorCopiedIsNeverOverwritten()
    {
        // The spaces leave the JSON valid and the member wrong, but make the file larger than the
        // 16 KiB allowed below. The copy therefore fails, while a new small library could be
        // written, so only the store's own refusal keeps the old content.
        const QByteArray damaged = "{\"drivers\": 3}" + QByteArray(qsizetype(64) * 1024, ' ');
        put(libraryFile(), damaged);
        {
            FileSizeLimit limit(rlim_t(16) * 1024); // the copy fails, a small library would fit
            m_rig->store->selectAccount(testing::testAccount);
            QCOMPARE(m_rig->store->alert(), std::optional(RaceStore::unreadableText));
            // Cleared so that the alert checked after the next edit must come from that edit.
            m_rig->store->setAlert(std::nullopt);

            QSignalSpy spy(m_rig->store.get(), &RaceStore::changed);
            m_rig->store->addDriver(Driver(newId(), QStringLiteral("Mara"), 0));
            QCOMPARE(spy.count(), 1);
            QCOMPARE(m_rig->store->library().drivers.size(), 1); // kept in memory
            QCOMPARE(m_rig->store->alert(), std::optional(RaceStore::unreadableText));
            // Unlike a driver edit, which stays in memory, a race that cannot be saved is refused
            // and not made current.
            QVERIFY(!m_rig->internals().setRace(testing::newRace()));
            QVERIFY(!m_rig->store->library().current);
            QCOMPARE(bytesOf(libraryFile()), damaged);
            QVERIFY(backups().isEmpty());
        }
        // Once the copy can be made, saving goes on.
        m_rig->store->addDriver(Driver(newId(), QStringLiteral("Leo"), 1));
        QCOMPARE(backups().size(), 1);
        QCOMPARE(bytesOf(folder() + u'/' + backups().first()), damaged);
        // Mara was added while saving was refused and Leo afterwards. Both reach the file, so the
        // edits held in memory were not lost.
        QCOMPARE(stored().drivers.size(), 2);
    }

    void unreadableFileIsNeverOverwritten()
    {
        QVERIFY(QDir().mkpath(libraryFile())); // a folder where the file must be
        m_rig->store->selectAccount(testing::testAccount);
        QCOMPARE(m_rig->store->alert(), std::optional(RaceStore::unreadableText));
        m_rig->store->addDriver(Driver(newId(), QStringLiteral("Mara"), 0));
        QCOMPARE(m_rig->store->alert(), std::optional(RaceStore::unreadableText));
        QVERIFY(QFileInfo(libraryFile()).isDir());
        // Nothing was written into the folder, and the listing below shows that no copy or
        // temporary file was left beside it.
        QVERIFY(QDir(libraryFile()).isEmpty());
        QCOMPARE(QDir(folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"garage.json"}));
    }

    void accountIdThatIsNoUuidTouchesNoFile()
    {
        // Used as part of a path, this id would lead out of the accounts folder. The store must
        // not touch the disk at all, so the rig's directory stays empty, while the edit lives on
        // in memory.
        m_rig->store->selectAccount(QStringLiteral("../../elsewhere"));
        QCOMPARE(m_rig->store->alert(), std::optional(RaceStore::unreadableText));
        m_rig->store->addDriver(Driver(newId(), QStringLiteral("Mara"), 0));
        QCOMPARE(m_rig->store->library().drivers.size(), 1);
        QVERIFY(m_rig->store->alert());
        QCOMPARE(QDir(m_rig->dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    void importResult()
    {
        const Instant t = m_rig->clock->now();
        m_rig->store->selectAccount(testing::testAccount);
        QVERIFY(m_rig->store->importResult(finishedRace(QStringLiteral("B"), t)));
        const Race a = finishedRace(QStringLiteral("A"), t);
        // Created after B was imported, so the counts below start with A.
        QSignalSpy spy(m_rig->store.get(), &RaceStore::changed);

        QVERIFY(!m_rig->store->importResult(testing::newRace())); // not ended
        QVERIFY(m_rig->store->importResult(a));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(names(stored().archive), QStringList({"A", "B"}));

        // Removed so that a write by any of the next three calls would show.
        QVERIFY(QFile::remove(libraryFile()));
        QVERIFY(m_rig->store->importResult(a)); // the same race: nothing to write
        Race sameRevision = a;
        sameRevision.name = QStringLiteral("A-alt");
        // Same revision but different content: there is no telling which is right, so the archived
        // race stays. An older revision is refused as well.
        QVERIFY(!m_rig->store->importResult(sameRevision));
        Race older = sameRevision;
        --older.revision;
        QVERIFY(!m_rig->store->importResult(older));
        QCOMPARE(spy.count(), 1);
        QVERIFY(!QFile::exists(libraryFile()));

        Race newer = sameRevision;
        ++newer.revision;
        // One revision higher is enough to replace the archived race, in its old place before B.
        QVERIFY(m_rig->store->importResult(newer));
        QCOMPARE(names(stored().archive), QStringList({"A-alt", "B"}));
        QCOMPARE(spy.count(), 2);

        blockLibraryFile();
        QVERIFY(!m_rig->store->importResult(finishedRace(QStringLiteral("C"), t)));
        QCOMPARE(names(m_rig->store->library().archive), QStringList({"A-alt", "B"}));
        QCOMPARE(spy.count(), 2);

        // After the rolled-back import the next save writes the archive as it stands.
        QVERIFY(m_rig->unblockLibraryFile());
        // Hiding a race adds to a set and so forces a save. The race remains in the archive, and
        // C, whose import was rolled back, must not turn up in the file.
        m_rig->store->applyHistoryExclusions({a.id});
        QCOMPARE(names(stored().archive), QStringList({"A-alt", "B"}));
        verifyFileMatchesLibrary();
    }

    void libraryEditsReplaceInPlaceAndDeleteEveryMatch()
    {
        Library library;
        const Driver mara(newId(), QStringLiteral("Mara"), 0);
        const Driver leo(newId(), QStringLiteral("Leo"), 1);
        // Mara is listed twice on purpose, so that deleting by id has more than one match to
        // remove.
        library.drivers = {mara, leo, mara};
        const Car car(QStringLiteral("BMW M4 GT3"), QString(), QStringLiteral("1:32"));
        library.cars = {car};
        store(library);
        m_rig->store->selectAccount(testing::testAccount);

        QSignalSpy spy(m_rig->store.get(), &RaceStore::changed);
        // Leo's id with a new name replaces the second entry where it stands; the unknown id of
        // the next driver is appended.
        m_rig->store->addDriver(Driver(leo.id, QStringLiteral("Leonie"), 2));
        m_rig->store->addDriver(Driver(newId(), QStringLiteral("Niko"), 3));
        QStringList driverNames;
        for (const Driver& driver : stored().drivers)
            driverNames.append(driver.name);
        QCOMPARE(driverNames, QStringList({"Mara", "Leonie", "Mara", "Niko"}));

        m_rig->store->deleteDriver(mara.id);
        // Four entries less both Maras leave two.
        QCOMPARE(stored().drivers.size(), 2);
        m_rig->store->addTrack(Track(QStringLiteral("Boxenring"), 18.6));
        m_rig->store->addCar(car);
        m_rig->store->deleteCar(car.id);
        QCOMPARE(stored().tracks.size(), 1);
        QVERIFY(stored().cars.isEmpty());
        // One for each of the six edits above, including addCar() with a car that was already
        // there.
        QCOMPARE(spy.count(), 6);

        // A failed write keeps the edit and says why.
        blockLibraryFile();
        // Library edits are kept when the write fails, unlike finishing a race, which is rolled
        // back. The change is therefore still announced, as the seventh.
        m_rig->store->deleteTrack(m_rig->store->library().tracks.first().id);
        QVERIFY(m_rig->store->library().tracks.isEmpty());
        QVERIFY(m_rig->store->alert()->startsWith(RaceStore::writeFailurePrefix));
        QCOMPARE(spy.count(), 7);
    }

    void preferencesAndTheirRevision()
    {
        m_rig->store->selectAccount(testing::testAccount);
        m_rig->store->addDriver(Driver(newId(), QStringLiteral("Mara"), 0));
        const AccountPreferences local = m_rig->store->preferences();
        QCOMPARE(local.drivers.size(), 1);

        const PreferenceRevision remote(7,
                                        AccountPreferences({Driver(newId(), QStringLiteral("Leo"), 1)},
                                                           {Track(QStringLiteral("Boxenring"), 18.6)}));
        // With false, the remote revision is only stored as the backup and the local lists stay.
        // With true, further down, its drivers and tracks replace them, in a single notification.
        m_rig->store->applyPreferences(remote, false);
        QCOMPARE(m_rig->store->preferences(), local);
        QCOMPARE(stored().preferenceBackup, std::optional(remote));

        QSignalSpy spy(m_rig->store.get(), &RaceStore::changed);
        m_rig->store->applyPreferences(remote, true);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(m_rig->store->preferences(), remote.preferences);
        // Read back from the file, so the replaced lists were saved and not merely shown.
        QCOMPARE(AccountPreferences(stored().drivers, stored().tracks), remote.preferences);
    }

    void historyExclusionsSaveOnlyWhenASetGrows()
    {
        m_rig->store->selectAccount(testing::testAccount);
        const QString race = newId();
        const QString lap = newId();
        QSignalSpy spy(m_rig->store.get(), &RaceStore::changed);
        m_rig->store->applyHistoryExclusions({race}, {lap});
        QCOMPARE(spy.count(), 1);
        QCOMPARE(stored().hiddenRaces.values(), QList<QString>({race}));
        QCOMPARE(stored().excludedBestLaps.values(), QList<QString>({lap}));

        QVERIFY(QFile::remove(libraryFile()));
        // Both ids are already in their sets, so neither call may save or notify. The missing file
        // and the unchanged count prove it.
        m_rig->store->applyHistoryExclusions({race}, {lap});
        m_rig->store->applyHistoryExclusions({race});
        QCOMPARE(spy.count(), 1);
        QVERIFY(!QFile::exists(libraryFile()));
    }

    void linkReportsReachTheStore()
    {
        SimulatedControlUnit unit(*m_rig->central, *m_rig->clock, *m_rig->timers);
        unit.setFirmware(5337);
        m_rig->store->setAutomaticTrackControl(true);
        QSignalSpy spy(m_rig->store.get(), &RaceStore::changed);
        // The returned value is not needed, because the outcome reaches the store through the
        // link's reports. Those arrive only as the timers are advanced: 5 ms for the scan, then 1
        // s for connecting.
        static_cast<void>(m_rig->store->link().scan());
        m_rig->timers->advance(5ms);
        QCOMPARE(m_rig->store->candidates().size(), 1);
        static_cast<void>(m_rig->store->link().connect(unit.id()));
        m_rig->timers->advance(1s);
        QVERIFY(m_rig->store->linked());
        QCOMPARE(m_rig->store->firmware(), std::optional(5337));
        QCOMPARE(m_rig->store->linkText(), QStringLiteral("Bahn verbunden"));
        // A lower bound, since the test does not fix how many steps the link reports on its way to
        // being connected.
        QVERIFY(spy.count() >= 3);

        // Leaving the account ends the link, and with it what the track reported.
        m_rig->store->selectAccount(otherAccount);
        QVERIFY(!m_rig->store->linked());
        QVERIFY(!m_rig->store->firmware());
        QVERIFY(!m_rig->store->automaticTrackControl());
        QCOMPARE(m_rig->store->trackControlText(), QStringLiteral("Bahnbetrieb vor Ort"));
    }

    void welcomeConsentIsForwarded()
    {
        QVERIFY(!testing::finished(m_rig->store->hasWelcomeConsent(testing::testAccount)));
        testing::finished(m_rig->store->saveWelcomeConsent(testing::testAccount));
        // Asked for in lower case, so the consent must be found whatever the spelling of the
        // account id.
        QVERIFY(testing::finished(m_rig->store->hasWelcomeConsent(testing::testAccount.toLower())));
    }
};

// Gives the tests an event loop without needing a display. The include after it is required
// because the Q_OBJECT class lives in a source file, so moc's output has to be compiled here.
QTEST_GUILESS_MAIN(TstRaceStore)
#include "tst_race_store.moc"
