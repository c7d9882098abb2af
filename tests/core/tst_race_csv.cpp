/*
 * Compares the string returned by Race::csv() with exact expected text, so separators, quoting,
 * line ends and row order are all fixed here. Small builders make entries, laps and races with
 * predictable ids, and the tests append laps straight to an entry instead of driving crossings
 * through the race. A race without laps gives the bare header, a table of texts covers the quoting
 * of names, and a race with three drivers covers ranking, departed drivers and car changes.
 */
#include "core/race/race.h"

#include <QTest>

using namespace korvelin;

namespace {

const QString header = QStringLiteral("Fahrer,Fahrzeug,Kanal,Runde,Millisekunden,Gültig,Quelle\r\n");

// The number is padded with zeros to the 12 digits of the last group, so uuid(101) ends in
// 000000000101 and keeps the form of a UUID.
QString uuid(qint64 tail)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(tail, 12, 10, QChar('0'));
}

// Driver ids start at 100 and entry ids at 200, so for the small channels used here they stay
// apart from the track id 1 and the race id 2.
RaceEntry entry(qint64 channel, const QString& driver, const QString& car)
{
    RaceEntry result(channel, Driver(uuid(100 + channel), driver, 0), std::nullopt, uuid(200 + channel));
    result.carName = car;
    return result;
}

Race race(const QList<RaceEntry>& entries, TimingSource source = TimingSource::controlUnit)
{
    return Race(QStringLiteral("Export"), Track(QStringLiteral("Ring"), 10, uuid(1)), RaceMode::laps, 10, source,
                entries, Instant(std::chrono::seconds(800'000'000)), uuid(2));
}

// Without a car name the lap's row shows the car of its entry; with one, the lap's own name wins.
Lap lap(qint64 elapsed, qint64 millis, std::optional<QString> carName = std::nullopt, bool valid = true)
{
    return Lap(elapsed, millis, std::nullopt, std::nullopt, std::move(carName), std::nullopt, std::nullopt,
               std::nullopt, valid);
}

} // namespace

class TestRaceCsv : public QObject {
    Q_OBJECT

private slots:
    void noLaps();
    void textCells_data();
    void textCells();
    void rowsAndOrder();
};

void TestRaceCsv::noLaps()
{
    QCOMPARE(race({entry(1, "Anna", "Ferrari")}).csv(), header);
}

// A text starting with =, +, -, @, tab or carriage return gets an apostrophe in front, so a
// spreadsheet reads it as text. Only the first character decides: " =1" and "A=B" stay as they
// are. Quotes inside are doubled, as in Der ""Blitz"".
void TestRaceCsv::textCells_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cell");

    QTest::newRow("plain") << QStringLiteral("Anna") << QStringLiteral("\"Anna\"");
    QTest::newRow("empty") << QString() << QStringLiteral("\"\"");
    QTest::newRow("formula") << QStringLiteral("=SUM(A1)") << QStringLiteral("\"'=SUM(A1)\"");
    QTest::newRow("plus") << QStringLiteral("+49") << QStringLiteral("\"'+49\"");
    QTest::newRow("minus") << QStringLiteral("-1") << QStringLiteral("\"'-1\"");
    QTest::newRow("at") << QStringLiteral("@home") << QStringLiteral("\"'@home\"");
    QTest::newRow("tab") << QStringLiteral("\tx") << QStringLiteral("\"'\tx\"");
    QTest::newRow("carriage return") << QStringLiteral("\rx") << QStringLiteral("\"'\rx\"");
    QTest::newRow("line feed is no formula") << QStringLiteral("\nx") << QStringLiteral("\"\nx\"");
    QTest::newRow("blank first") << QStringLiteral(" =1") << QStringLiteral("\" =1\"");
    QTest::newRow("digit first") << QStringLiteral("4 Räder") << QStringLiteral("\"4 Räder\"");
    QTest::newRow("formula sign inside") << QStringLiteral("A=B") << QStringLiteral("\"A=B\"");
    QTest::newRow("double quotes") << QStringLiteral("Der \"Blitz\"") << QStringLiteral("\"Der \"\"Blitz\"\"\"");
    QTest::newRow("quote and formula") << QStringLiteral("=\"x\"") << QStringLiteral("\"'=\"\"x\"\"\"");
}

void TestRaceCsv::textCells()
{
    QFETCH(QString, text);
    QFETCH(QString, cell);

    // The same text as driver and as car.
    RaceEntry driven = entry(3, text, text);
    driven.laps.append(lap(5000, 5000));
    // Both text columns must follow the same rule, while channel, lap number, time, validity and
    // source are written without quotes.
    QCOMPARE(race({driven}, TimingSource::simulation).csv(),
             header + cell + ',' + cell + QStringLiteral(",3,1,5000,true,simulation\r\n"));
}

void TestRaceCsv::rowsAndOrder()
{
    RaceEntry anna = entry(1, "Anna", "Ferrari");
    anna.laps.append(lap(5000, 5000, QStringLiteral("Porsche"))); // before a car change
    // This invalid lap still gets a row and uses up lap number 2, but it leaves Anna with two
    // valid laps.
    anna.laps.append(lap(11'000, 6000, std::nullopt, false));
    anna.laps.append(lap(16'000, 5000));
    RaceEntry ben = entry(2, "Ben", "");
    ben.laps.append(lap(4000, 4000));
    ben.laps.append(lap(8000, 4000));
    // Three valid laps put Ben ahead of Anna, although he is stored after her, so the rows must
    // follow the standings and not the stored order.
    ben.laps.append(lap(12'000, 4000));
    RaceEntry cleo = entry(3, "Cleo", "Mini");
    cleo.laps.append(lap(3000, 3000));
    cleo.laps.append(lap(6000, 3000));
    cleo.laps.append(lap(9000, 3000));
    cleo.laps.append(lap(12'000, 3000));

    Race manual = race({anna, ben}, TimingSource::manual);
    manual.departedEntries = QList<RaceEntry> {cleo}; // ranks first on laps, still comes last
    const QString expected = header
        + QStringLiteral("\"Ben\",\"\",2,1,4000,true,manual\r\n"
                         "\"Ben\",\"\",2,2,4000,true,manual\r\n"
                         "\"Ben\",\"\",2,3,4000,true,manual\r\n"
                         "\"Anna\",\"Porsche\",1,1,5000,true,manual\r\n"
                         "\"Anna\",\"Ferrari\",1,2,6000,false,manual\r\n"
                         "\"Anna\",\"Ferrari\",1,3,5000,true,manual\r\n"
                         "\"Cleo\",\"Mini\",3,1,3000,true,manual\r\n"
                         "\"Cleo\",\"Mini\",3,2,3000,true,manual\r\n"
                         "\"Cleo\",\"Mini\",3,3,3000,true,manual\r\n"
                         "\"Cleo\",\"Mini\",3,4,3000,true,manual\r\n");
    QCOMPARE(manual.csv(), expected);
}

QTEST_GUILESS_MAIN(TestRaceCsv)
#include "tst_race_csv.moc"
