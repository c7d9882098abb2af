// The race store's files: the companion file of the running race, what loading makes of
// it, the lock against a second instance, failed and killed writes.
#include "core/sorell_json/sorell_json.h"
#include "services/library_storage_io/library_storage.h"
#include "services/race_store/race_store.h"
#include "tests/support/library_storage_test_access.h"
#include "tests/support/race_store_rig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>

#include <sys/wait.h>
#include <unistd.h>

using namespace korvelin;
using namespace std::chrono_literals;
using korvelin::testing::bytesOf;

namespace {

using Step = LibraryStorage::Step;

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray companionOf(const Race& race)
{
    return QByteArray::fromStdString(encodeJson(race.toJson(true)));
}

// A finished race with a full trace, about a quarter of a megabyte in the library.
Race archivedRace(Instant at, int number)
{
    Race race = testing::newRace(TimingSource::controlUnit, RaceMode::laps, 12, at);
    race.name = QStringLiteral("Archiv %1").arg(number);
    race.start(at);
    for (std::int64_t lap = 0; lap <= 12; ++lap) {
        race.crossing(1, 1000 + lap * 5000, at + std::chrono::milliseconds(lap * 5000));
        race.crossing(2, 1100 + lap * 5100, at + std::chrono::milliseconds(lap * 5100));
    }
    race.finish(at + 2min);
    QStringList lines {QStringLiteral("unix-ms direction hex; dropped 0")};
    for (int line = 0; line < 4000; ++line)
        lines.append(
            QStringLiteral("%1 RX 3a 3f 3f 3f 3f 3f 3f 3f 3f 30 35 30 30 30 37 24").arg(1'767'225'600'000 + line));
    race.checkpointBluetooth(lines.join(u'\n'));
    return race;
}

} // namespace

class TstRaceStoreFiles : public QObject {
    Q_OBJECT

    std::unique_ptr<testing::RaceStoreRig> m_rig;

    RaceStore& store() { return *m_rig->store; }
    const Race& current() const { return m_rig->current(); }
    QStringList temporaries() const
    {
        return QDir(m_rig->folder()).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden | QDir::System);
    }
    QStringList setAsideFiles() const
    {
        return QDir(m_rig->folder()).entryList({QStringLiteral("laufendes-rennen-beiseite-*.json")}, QDir::Files);
    }
    // A running race of the test account, written into the library.
    void selectWithRunningRace()
    {
        m_rig->selectWithRace(testing::newRace(TimingSource::manual));
        const Instant now = m_rig->internals().raceTime();
        QVERIFY(m_rig->internals().update([&](Race& race) { race.start(now); }));
        store().addDriver(Driver(newId(), QStringLiteral("Mara"), 0)); // the library holds the running race
        QVERIFY(!QFile::exists(m_rig->companionFile()));
    }
    // The next finish-line crossing of car 1, 5 s after its last.
    bool lap()
    {
        const std::int64_t timestamp = current().entries.at(0).previousCrossing.value_or(0) + 5000;
        const Instant now = m_rig->internals().raceTime();
        return m_rig->internals().update([&](Race& race) { race.crossing(1, timestamp, now); });
    }

private slots:
    void init() { m_rig = std::make_unique<testing::RaceStoreRig>(); }
    void cleanup() { m_rig.reset(); }

    void lapCommitWritesOnlyTheRunningRace()
    {
        selectWithRunningRace();
        const QByteArray library = bytesOf(m_rig->libraryFile());
        QVERIFY(lap());
        QVERIFY(lap());
        store().pause(); // a phase of the same race, still only the race
        QCOMPARE(bytesOf(m_rig->libraryFile()), library);
        QCOMPARE(bytesOf(m_rig->companionFile()), companionOf(current()));

        // A library edit writes the library with the race inside and drops the companion.
        store().addCar(Car(QStringLiteral("Porsche 917"), QStringLiteral("30371"), QStringLiteral("1:32")));
        QVERIFY(!QFile::exists(m_rig->companionFile()));
        QCOMPARE(*m_rig->stored().current, current());
        QCOMPARE(m_rig->stored().current->revision, current().revision);

        // So does the end of the race, which archives it.
        store().resume();
        QVERIFY(lap());
        QVERIFY(QFile::exists(m_rig->companionFile()));
        store().stop(false);
        QVERIFY(!QFile::exists(m_rig->companionFile()));
        QCOMPARE(m_rig->stored().archive.size(), 1);
        QCOMPARE(m_rig->stored().archive.first(), current());
        QVERIFY(temporaries().isEmpty());
    }

    void loading_data()
    {
        QTest::addColumn<QString>("companion");
        QTest::addColumn<bool>("wins");
        QTest::addColumn<bool>("setAside");
        QTest::newRow("newer: wins") << "newer" << true << false;
        QTest::newRow("older: set aside") << "older" << false << true;
        QTest::newRow("other race: set aside") << "other" << false << true;
        QTest::newRow("unreadable: set aside") << "unreadable" << false << true;
        QTest::newRow("not UTF-8: set aside") << "bytes" << false << true;
        QTest::newRow("missing: library as is") << "missing" << false << false;
        QTest::newRow("same revision: written already") << "same" << false << false;
    }

    void loading()
    {
        QFETCH(QString, companion);
        QFETCH(bool, wins);
        QFETCH(bool, setAside);
        m_rig->selectWithRace(testing::newRace(TimingSource::manual));
        store().penalize(current().entries.at(0).id);
        store().addDriver(Driver(newId(), QStringLiteral("Mara"), 0));
        const Race inLibrary = current();
        store().selectAccount(std::nullopt);

        Race written = inLibrary;
        QByteArray bytes;
        if (companion == u"newer" || companion == u"older") {
            written.name = QStringLiteral("Nachtrennen");
            written.revision += companion == u"newer" ? 1 : -1;
        } else if (companion == u"other") {
            written.id = newId();
            written.revision += 5;
        }
        if (companion == u"unreadable")
            bytes = R"({"id":)";
        else if (companion == u"bytes")
            bytes = "\xff\xfe{";
        else if (companion != u"missing")
            bytes = companionOf(written);
        if (!bytes.isEmpty())
            QVERIFY(writeBytes(m_rig->companionFile(), bytes));

        m_rig->makeStore();
        store().selectAccount(testing::testAccount);
        QCOMPARE(current(), wins ? written : inLibrary);
        QCOMPARE(store().alert(), setAside ? std::optional(RaceStore::companionSetAsideText) : std::nullopt);
        // Set aside byte for byte, never deleted; a winner stays until the next full write.
        const QStringList aside = setAsideFiles();
        QCOMPARE(aside.size(), setAside ? 1 : 0);
        if (setAside)
            QCOMPARE(bytesOf(m_rig->folder() + u'/' + aside.first()), bytes);
        QCOMPARE(QFile::exists(m_rig->companionFile()), wins);
        // The library file itself is untouched by any of it.
        QCOMPARE(*Library::fromJson(parseJson(bytesOf(m_rig->libraryFile()).toStdString())).current, inLibrary);
    }

    void newerCompanionOfAnInterruptedRaceIsRecovered()
    {
        selectWithRunningRace();
        QVERIFY(lap());
        QVERIFY(lap());
        const Race running = current();
        m_rig->makeStore(); // as after a crash: the laps are only in the companion file
        store().selectAccount(testing::testAccount);
        QCOMPARE(current().phase, RacePhase::paused);
        QCOMPARE(current().entries.at(0).laps.size(), running.entries.at(0).laps.size());
        QCOMPARE(current().incidents.last().message, QStringLiteral("Aufzeichnung nach unerwartetem Ende prüfen"));
        // The recovery went into the library, and the companion with it.
        QVERIFY(!QFile::exists(m_rig->companionFile()));
        QCOMPARE(*m_rig->stored().current, current());
    }

    void secondInstanceShowsTheLibraryAndWritesNothing()
    {
        selectWithRunningRace();
        LibraryStorage otherStorage(m_rig->root());
        auto other = std::make_unique<RaceStore>(RaceStore::Platform {otherStorage, *m_rig->central, *m_rig->clock,
                                                                      *m_rig->timers, *m_rig->preferences,
                                                                      *m_rig->raceSignals, *m_rig->raceSignals, 1});
        other->selectAccount(testing::testAccount);
        QCOMPARE(other->alert(), std::optional(RaceStore::secondInstanceText));
        QCOMPARE(*other->library().current, current());
        const QByteArray library = bytesOf(m_rig->libraryFile());
        other->addDriver(Driver(newId(), QStringLiteral("Leo"), 1));
        other->pause();
        QCOMPARE(other->alert(), std::optional(RaceStore::secondInstanceText));
        QCOMPARE(bytesOf(m_rig->libraryFile()), library);
        QVERIFY(!QFile::exists(m_rig->companionFile()));

        // The first instance writes on; once it lets go, the next one may write.
        QVERIFY(lap());
        store().selectAccount(std::nullopt);
        other.reset();
        m_rig->makeStore();
        store().selectAccount(testing::testAccount);
        QCOMPARE(store().alert(), std::nullopt);
        store().addDriver(Driver(newId(), QStringLiteral("Leo"), 1));
        QCOMPARE(m_rig->stored().drivers.size(), 2);
    }

    void staleTemporariesAreRemovedAtLoad()
    {
        selectWithRunningRace();
        store().selectAccount(std::nullopt);
        const QString outside = m_rig->dir->path() + QStringLiteral("/anderswo.txt");
        QVERIFY(writeBytes(outside, "bleibt"));
        QVERIFY(writeBytes(m_rig->libraryFile() + QStringLiteral(".0A1B.tmp"), QByteArray(4096, 'x')));
        QVERIFY(writeBytes(m_rig->companionFile() + QStringLiteral(".2C3D.tmp"), "{"));
        QVERIFY(QFile::link(outside, m_rig->folder() + QStringLiteral("/verweis.tmp")));
        QCOMPARE(temporaries().size(), 3);

        store().selectAccount(testing::testAccount);
        QVERIFY(temporaries().isEmpty());
        QCOMPARE(bytesOf(outside), QByteArray("bleibt")); // a link goes, never its target
        QVERIFY(store().library().current);
    }

    void linkPlantedAtTheTemporaryNameIsNotFollowed()
    {
        selectWithRunningRace();
        const QString outside = m_rig->dir->path() + QStringLiteral("/anderswo.txt");
        QVERIFY(writeBytes(outside, "bleibt"));
        const QByteArray library = bytesOf(m_rig->libraryFile());
        const Race before = current();
        LibraryStorageTestAccess::beforeStep(*m_rig->storage, [&](Step step, const QString& path) {
            if (step == Step::create)
                QFile::link(outside, path); // planted between the name's choice and its creation
            return std::optional<QString>();
        });
        QVERIFY(!lap());
        store().addDriver(Driver(newId(), QStringLiteral("Leo"), 1));
        LibraryStorageTestAccess::beforeStep(*m_rig->storage, nullptr);

        QCOMPARE(bytesOf(outside), QByteArray("bleibt"));
        QCOMPARE(current(), before); // rolled back
        QVERIFY(store().alert()->startsWith(RaceStore::writeFailurePrefix));
        QVERIFY(!QFileInfo(m_rig->libraryFile()).isSymLink());
        QCOMPARE(bytesOf(m_rig->libraryFile()), library);
        QVERIFY(!QFile::exists(m_rig->companionFile()));
    }

    void failedWriteAtEveryStep_data()
    {
        QTest::addColumn<bool>("library");
        QTest::addColumn<int>("step");
        for (const Step step : {Step::create, Step::write, Step::flush, Step::rename, Step::flushFolder})
            QTest::addRow("companion, step %d", int(step)) << false << int(step);
        for (const Step step : {Step::create, Step::write, Step::flush, Step::rename, Step::flushFolder, Step::remove})
            QTest::addRow("library, step %d", int(step)) << true << int(step);
    }

    // A full disk, a broken flush: the race rolls back with the alert, the files stay
    // whole, and commits go through again once the failure is gone.
    void failedWriteAtEveryStep()
    {
        QFETCH(bool, library);
        QFETCH(int, step);
        selectWithRunningRace();
        QVERIFY(lap());
        const Race before = current();
        LibraryStorageTestAccess::beforeStep(*m_rig->storage, [&](Step at, const QString&) {
            return at == Step(step) ? std::optional(QStringLiteral("Kein Speicherplatz mehr")) : std::nullopt;
        });
        if (library)
            store().stop(false); // archives: a full write
        else
            QVERIFY(!lap());
        LibraryStorageTestAccess::beforeStep(*m_rig->storage, nullptr);

        QCOMPARE(current(), before);
        QVERIFY(store().library().archive.isEmpty());
        QVERIFY(store().alert()->startsWith(RaceStore::writeFailurePrefix));
        QVERIFY(store().alert()->contains(QStringLiteral("Kein Speicherplatz mehr")));
        QVERIFY(temporaries().isEmpty());
        // Both files read, whatever step failed; a new start finds the committed race or the
        // one whose write was under way.
        const Library stored = m_rig->stored();
        QVERIFY(stored.current);
        QVERIFY(stored.current->revision == before.revision || stored.current->revision == before.revision + 1);

        QVERIFY(lap());
        QCOMPARE(*m_rig->stored().current, current());
        store().stop(false);
        QCOMPARE(m_rig->stored().archive.size(), 1);
        QVERIFY(!QFile::exists(m_rig->companionFile()));
    }

    // A child process commits laps (and now and then a library edit) against a library of a
    // few megabytes and is killed at random moments, and at every step of both writes.
    void killedCommitsLoseNothingCommitted()
    {
        const Instant t0 = m_rig->clock->now();
#ifdef __SANITIZE_ADDRESS__
        constexpr qsizetype archived = 1; // the sanitized build parses ten times slower
#else
        constexpr qsizetype archived = 5;
#endif
        store().selectAccount(testing::testAccount);
        for (int number = 0; number < archived; ++number)
            QVERIFY(store().importResult(archivedRace(t0 - std::chrono::hours(number + 1), number)));
        QVERIFY(QFileInfo(m_rig->libraryFile()).size() > archived * 200'000);
        QVERIFY(m_rig->internals().setRace(testing::newRace(TimingSource::manual, RaceMode::laps, Race::maxTarget)));
        store().selectAccount(std::nullopt); // the child takes the lock

        std::mt19937 random(20'261'217);
        std::int64_t committed = 0;
        constexpr int kills = 210;
        for (int kill = 0; kill < kills; ++kill) {
            // Every third child kills itself at a chosen step of a chosen write.
            const bool atAStep = kill % 3 == 0;
            const Step killStep = Step((kill / 3) % 6);
            const int killAtWrite = int(random() % 12) + 1;
            const int reports = int(random() % 4) + 1;
            int channel[2];
            QCOMPARE(::pipe(channel), 0);
            std::fflush(nullptr);
            const pid_t child = fork();
            QVERIFY(child >= 0);
            if (child == 0) {
                ::close(channel[0]);
                int writes = 0;
                if (atAStep) {
                    LibraryStorageTestAccess::beforeStep(*m_rig->storage, [&](Step step, const QString&) {
                        if (step == killStep && ++writes == killAtWrite)
                            ::raise(SIGKILL);
                        return std::optional<QString>();
                    });
                }
                m_rig->makeStore();
                store().selectAccount(testing::testAccount);
                if (!store().library().current || store().alert())
                    ::_exit(2);
                const Instant now = m_rig->internals().raceTime();
                if (current().phase == RacePhase::staging)
                    m_rig->internals().update([&](Race& race) { race.start(now); });
                else
                    store().resume();
                if (!isLive(current().phase))
                    ::_exit(3);
                const auto report = [&] {
                    const std::int64_t revision = current().revision;
                    if (::write(channel[1], &revision, sizeof revision) != sizeof revision)
                        ::_exit(5);
                };
                report();
                // The edit replaces one driver, so the library keeps its size from child to child.
                const QString driverId = QStringLiteral("0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B");
                for (int commit = 1;; ++commit) {
                    if (commit % 8 == 0)
                        store().addDriver(Driver(driverId, QStringLiteral("Fahrer %1").arg(commit), 0));
                    else if (!lap())
                        ::_exit(4);
                    report();
                }
            }
            ::close(channel[1]);
            std::int64_t reported = committed;
            std::int64_t value = 0;
            for (int read = 0; read < reports && ::read(channel[0], &value, sizeof value) == sizeof value; ++read)
                reported = value;
            if (!atAStep)
                ::kill(child, SIGKILL);
            int status = 0;
            QCOMPARE(::waitpid(child, &status, 0), child);
            while (::read(channel[0], &value, sizeof value) == sizeof value)
                reported = value;
            ::close(channel[0]);
            QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, qPrintable(QString::number(status)));

            // What a new start finds: the last reported commit, or the one under way.
            const Library stored = m_rig->stored();
            QVERIFY(stored.current);
            QVERIFY2(stored.current->revision == reported || stored.current->revision == reported + 1,
                     qPrintable(
                         QStringLiteral("kill %1: %2 after %3").arg(kill).arg(stored.current->revision).arg(reported)));
            QCOMPARE(stored.archive.size(), archived);
            m_rig->makeStore();
            store().selectAccount(testing::testAccount);
            QCOMPARE(current().entries.at(0).laps.size(), stored.current->entries.at(0).laps.size());
            QVERIFY(temporaries().isEmpty());
            // Killed between a full write and the companion's removal, after the library had
            // taken a later revision of the race: that companion is older and set aside.
            if (store().alert()) {
                QCOMPARE(store().alert(), std::optional(RaceStore::companionSetAsideText));
                for (const QString& name : setAsideFiles()) {
                    const QString path = m_rig->folder() + u'/' + name;
                    QVERIFY(Race::fromJson(parseJson(bytesOf(path).toStdString())).revision < current().revision);
                    QVERIFY(QFile::remove(path));
                }
            }
            QVERIFY(setAsideFiles().isEmpty());
            committed = current().revision;
            store().selectAccount(std::nullopt);
        }
    }
};

QTEST_GUILESS_MAIN(TstRaceStoreFiles)
#include "tst_race_store_files.moc"
