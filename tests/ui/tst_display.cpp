/*
 * Checks how Display turns numbers, times, dates and race phases into text and colours. The helper
 * below builds each instance with an explicit locale and the Berlin time zone, so the expected
 * texts do not depend on the settings of the machine. Tables repeat the same inputs for several
 * locales, while the clock and the phase lookups are static and need no instance.
 */
#include "ui/theme/display.h"

#include <QtTest>

using namespace korvelin;

namespace {
korvelin::Display display(const char* locale)
{
    return korvelin::Display(QLocale(QString::fromLatin1(locale)), QTimeZone("Europe/Berlin"));
}
// 2026-03-14 15:07:00 UTC, 16:07 in Berlin.
Instant sample()
{
    // Berlin is one hour ahead of UTC on this day, as summer time starts only on 29 March 2026.
    return Instant(std::chrono::seconds(1773500820));
}
} // namespace

class DisplayTest : public QObject {
    Q_OBJECT
private slots:
    // Times go in as milliseconds and come out as seconds with three decimals, so 83456 becomes
    // 83,456 in German. Above a thousand seconds the locale's group separator appears too; the
    // time is not split into minutes.
    void numbers_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("time83456");
        QTest::addColumn<QString>("timeLarge");
        QTest::addColumn<QString>("timeNegative");
        QTest::addColumn<QString>("zero");
        QTest::addColumn<QString>("speed");
        QTest::addColumn<QString>("fraction");
        QTest::addColumn<QString>("flexible");
        QTest::addColumn<QString>("flexibleWhole");
        QTest::newRow("de") << "de_DE"
                            << "83,456"
                            << "1.234,567"
                            << "-1,500"
                            << "0,000"
                            << "12,3 km/h"
                            << "0,13"
                            << "18,6"
                            << "18";
        QTest::newRow("en") << "en_US"
                            << "83.456"
                            << "1,234.567"
                            << "-1.500"
                            << "0.000"
                            << "12.3 km/h"
                            << "0.13"
                            << "18.6"
                            << "18";
    }
    void numbers()
    {
        QFETCH(QString, locale);
        const korvelin::Display d = display(qPrintable(locale));
        QTEST(d.time(83456), "time83456");
        QTEST(d.time(1234567), "timeLarge");
        QTEST(d.time(-1500), "timeNegative");
        QTEST(d.time(0), "zero");
        // Exact binary halves round away from zero.
        QTEST(d.speed(12.25), "speed");
        // 0.125 is exactly one eighth, a true tie between 0.12 and 0.13. Rounding to even would
        // give 0.12, and likewise 12.2 for the speed above.
        QTEST(d.fraction(0.125), "fraction");
        QTEST(d.flexible(18.6), "flexible");
        // flexible drops a decimal part that is zero, so 18.0 shows as 18 without a separator.
        QTEST(d.flexible(18.0), "flexibleWhole");
        // The argument order differs: flexible takes the value first and the digit limit second,
        // fixed the digits first. With no digits allowed both must agree.
        QCOMPARE(d.flexible(1.23456, 0), d.fixed(0, 1.23456));
    }

    void missingValues()
    {
        const korvelin::Display d = display("de_DE");
        // A missing time gives a dash, unlike a time of 0, which is a real result and shows as
        // 0,000.
        QCOMPARE(d.time(std::nullopt), QStringLiteral("—"));
        QCOMPARE(d.speed(std::nullopt), QStringLiteral("—"));
        // The dash must be one UTF-16 unit. A source file read in the wrong encoding would turn
        // its three UTF-8 bytes into several characters.
        QCOMPARE(korvelin::Display::missing.size(), 1);
    }

    void clock_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        // Negative durations are shown as zero rather than with a sign.
        QTest::newRow("negative") << qint64(-500) << "00:00";
        QTest::newRow("under a second") << qint64(999) << "00:00";
        QTest::newRow("7:05") << qint64(425000) << "07:05";
        // Part seconds are cut, not rounded: 3599999 ms is 59:59.999, and rounding up would show
        // 1:00:00 too early.
        QTest::newRow("last minute") << qint64(3599999) << "59:59";
        QTest::newRow("one hour") << qint64(3600000) << "1:00:00";
        // 3723 s is 3600 + 2 * 60 + 3. The hour appears only from 3600 s on and has no leading
        // zero, while minutes and seconds keep two digits.
        QTest::newRow("1:02:03") << qint64(3723000) << "1:02:03";
        QTest::newRow("ten hours") << qint64(36000000) << "10:00:00";
    }
    void clock()
    {
        QFETCH(qint64, ms);
        QTEST(korvelin::Display::clock(ms), "text");
    }

    // The word or sign between date and time belongs to the language: "um", "at" or a comma.
    // English also switches to the 12-hour clock.
    void dateTimes_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("text");
        QTest::newRow("de") << "de_DE"
                            << "de_DE"
                            << "14. März 2026 um 16:07";
        QTest::newRow("en") << "en_US"
                            << "en_US"
                            << "Mar 14, 2026 at 4:07 PM";
        QTest::newRow("fr") << "fr_FR"
                            << "fr_FR"
                            << "14 mars 2026, 16:07";
    }
    void dateTimes()
    {
        QFETCH(QString, locale);
        const korvelin::Display d = display(qPrintable(locale));
        QTEST(d.locale(), "tag");
        QTEST(d.dateTime(sample()), "text");
    }

    void patterns()
    {
        QCOMPARE(display("de_DE").datePattern(), QStringLiteral("d. MMM yyyy"));
        QCOMPARE(display("de_DE").timePattern(), QStringLiteral("HH:mm"));
        QCOMPARE(display("en_US").datePattern(), QStringLiteral("MMM d, yyyy"));
        // A bare language gets its usual territory added by QLocale, so the tag is complete even
        // when the caller gave none.
        QCOMPARE(display("de").locale(), QStringLiteral("de_DE"));
    }

    void phases()
    {
        // Phases are passed as strings, so the compiler does not catch a misspelt one. Paused and
        // cancelled share the red, finished and staging the grey.
        QCOMPARE(korvelin::Display::phaseColor(QStringLiteral("running")).rgba(), 0xFFCFFC45u);
        QCOMPARE(korvelin::Display::phaseColor(QStringLiteral("paused")).rgba(), 0xFFFF4D52u);
        QCOMPARE(korvelin::Display::phaseColor(QStringLiteral("finishing")).rgba(), 0xFFFFBA4Du);
        QCOMPARE(korvelin::Display::phaseColor(QStringLiteral("cancelled")).rgba(), 0xFFFF4D52u);
        QCOMPARE(korvelin::Display::phaseColor(QStringLiteral("finished")).rgba(), 0xFFB5C4D4u);
        QCOMPARE(korvelin::Display::phaseColor(QStringLiteral("staging")).rgba(), 0xFFB5C4D4u);
        QCOMPARE(korvelin::Display::phaseLabel(QStringLiteral("running")), QStringLiteral("Läuft"));
        QCOMPARE(korvelin::Display::phaseLabel(QStringLiteral("finishing")), QStringLiteral("Letzte Runde"));
    }
};

// No window is needed, so the GUI-less main is enough. The moc file has to be included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(DisplayTest)
#include "tst_display.moc"
