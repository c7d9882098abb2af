// The korvelin program: the window is revealed on its first frame or after the
// fallback, the program's exit codes, and the whole app against the local service.

#include "runner/main_window.h"
#include "tests/runner/test_app.h"
#include "tests/support/build_paths.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace korvelin;
using korvelin::testing::TestApp;
using namespace std::chrono_literals;

namespace {

// What remains of one program run. An exitCode of -1 means there was no normal exit: a failed
// start, a timeout or a crash.
struct Run {
    int exitCode = -1;
    QStringList errorLines;
};

// Blocks until the program ends. The environment starts as a copy of the test's own, then gets a
// throwaway home and the offscreen platform, so a run neither reads nor changes the user's data.
Run runProgram(const QProcessEnvironment& extra)
{
    // Declared before the process, so the folder is deleted only after the QProcess is gone.
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Inserted last: a variable in extra replaces one of the same name set above.
    environment.insert(extra);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(korvelin::testing::inBuildTree(KORVELIN_PROGRAM), {});
    Run run;
    // Allows two minutes. After that the process is killed and waited for, and the caller gets the
    // untouched Run: -1 and no error lines.
    if (!program.waitForFinished(120000)) {
        program.kill();
        program.waitForFinished();
        return run;
    }
    // QProcess gives a meaningful exit code only after a normal exit, so a crash is reported as
    // -1.
    run.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    run.errorLines = QString::fromUtf8(program.readAllStandardError()).split(QLatin1Char('\n'));
    return run;
}

} // namespace

class TstKorvelin : public QObject {
    Q_OBJECT

private slots:
    void aRootThatCannotBeCreatedEndsWithOne()
    {
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("KORVELIN_TEST_ROOT_QML"), QStringLiteral("qrc:/no/such/root.qml"));
        const Run run = runProgram(extra);
        QCOMPARE(run.exitCode, 1);
        // The list is searched for a whole line, so the message with a prefix or suffix would not
        // match. On failure the complete error output is printed.
        QVERIFY2(run.errorLines.contains(QStringLiteral("Failed to create view controller.")),
                 qPrintable(run.errorLines.join(u'\n')));
    }

    void closingTheWindowEndsWithZero()
    {
        // Must outlive the run, because the picture is read back after the program has ended.
        QTemporaryDir folder;
        const QString picture = folder.filePath(QStringLiteral("window.png"));
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("KORVELIN_TEST_SNAPSHOT"), picture);
        const Run run = runProgram(extra);
        QCOMPARE(run.exitCode, 0);
        // A missing or unreadable file gives a null image of size 0x0, so the size comparison also
        // shows that a picture was written.
        const QImage shown(picture);
        QCOMPARE(shown.size(), MainWindow::size);
    }

    void theWindowAsOpened()
    {
        TestApp test;
        MainWindow window(test.app->root(), test.timers);
        QVERIFY(window.open(QUrl(QString::fromLatin1(appRootQml))));
        QQuickView& view = window.view();
        QCOMPARE(view.title(), QStringLiteral("korvelin"));
        QCOMPARE(view.size(), QSize(1280, 720));
        QCOMPARE(view.framePosition(), QPoint(10, 10));
        QCOMPARE(view.color().rgba(), qRgba(0x0F, 0x14, 0x1A, 0xFF));
        QVERIFY(view.isVisible());
    }

    // Revealed once: on the first frame, or by the fallback when no frame comes.
    void revealedOnTheFirstFrameOrAfterTheFallback()
    {
        TestApp test;
        platform::ManualClock clock;
        // Time for these timers moves only through advance(), so the fallback cannot fire on its
        // own on a slow machine.
        platform::ManualTimerSource timers(clock);
        QList<bool> reveals;
        {
            // The recorder notes each reveal flag in order: false from open(), then a single true.
            MainWindow window(test.app->root(), timers, [&](QQuickView&, bool shown) { reveals.append(shown); });
            QVERIFY(window.open(QUrl(QString::fromLatin1(appRootQml))));
            QCOMPARE(reveals, QList<bool>({false}));
            // One millisecond short of the limit must change nothing; the next one reaches it
            // exactly.
            timers.advance(MainWindow::revealFallback - 1ms);
            QCOMPARE(reveals, QList<bool>({false}));
            timers.advance(1ms); // no frame yet: the fallback shows the window
            QCOMPARE(reveals, QList<bool>({false, true}));
            QTRY_VERIFY(QTest::qWaitForWindowExposed(&window.view()));
            // Real time for frames that come after the fallback; they must not append a second
            // true.
            QTest::qWait(50);
            QCOMPARE(reveals, QList<bool>({false, true}));
        }
        reveals.clear();
        // The clock stands still from here until the last advance, so the true awaited below can
        // only come from a frame.
        MainWindow window(test.app->root(), timers, [&](QQuickView&, bool shown) { reveals.append(shown); });
        QVERIFY(window.open(QUrl(QString::fromLatin1(appRootQml))));
        QTRY_COMPARE(reveals, QList<bool>({false, true})); // the first frame
        QVERIFY(window.revealed());
        // Runs the full fallback time after the reveal: a late timer must add nothing.
        timers.advance(MainWindow::revealFallback);
        QCOMPARE(reveals, QList<bool>({false, true}));
    }
};

QTEST_MAIN(TstKorvelin)
#include "tst_korvelin.moc"
