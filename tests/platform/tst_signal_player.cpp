/*
 * Checks the WAV files in the Qt resources field by field at fixed offsets, then plays signals
 * through the player that createSignalPlayer() returns. The format test runs once for each name
 * its data function lists. The two playback tests each create their own player, so neither depends
 * on what the other left playing.
 */
#include "platform/signal_player.h"

#include <QFile>
#include <QtEndian>
#include <QtTest>

using namespace korvelin::platform;

class TestSignalPlayer : public QObject {
    Q_OBJECT

private slots:
    void assetIsShortMonoPcm_data()
    {
        QTest::addColumn<QString>("name");
        for (const char* name :
             {"beep", "go", "pause", "false_start", "best", "finish", "alarm", "fuel_full", "fuel_low", "fuel_empty"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void assetIsShortMonoPcm()
    {
        QFETCH(QString, name);
        QFile file(QStringLiteral(":/sounds/") + name + QStringLiteral(".wav"));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
        const QByteArray wav = file.readAll();
        // Guards the fixed-offset reads below, which do no bounds check of their own: the header
        // fills bytes 0 to 43.
        QVERIFY(wav.size() > 44);
        QVERIFY(wav.size() < qsizetype {80} * 1024);
        const auto u16 = [&](int at) { return qFromLittleEndian<quint16>(wav.constData() + at); };
        const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(wav.constData() + at); };
        QCOMPARE(wav.first(4), "RIFF");
        QCOMPARE(u32(4), quint32(wav.size() - 8));
        QCOMPARE(wav.sliced(8, 8), "WAVEfmt ");
        QCOMPARE(u32(16), 16u);
        QCOMPARE(u16(20), 1); // PCM
        QCOMPARE(u16(22), 1); // mono
        QCOMPARE(u32(24), 44100u);
        QCOMPARE(u32(28), 44100u * 2);
        QCOMPARE(u16(32), 2);
        QCOMPARE(u16(34), 16);
        QCOMPARE(wav.sliced(36, 4), "data");
        QCOMPARE(u32(40), quint32(wav.size() - 44));
        // At 88200 bytes a second, 0.1 s is 8820 bytes of samples and 0.8 s is 70560, which stays
        // under the 80 KiB limit above.
        const double seconds = static_cast<double>(wav.size() - 44) / (44100.0 * 2);
        QVERIFY2(seconds >= 0.1 && seconds <= 0.8, qPrintable(QString::number(seconds)));
        // Silent at both ends, so that starting or cutting it off does not click.
        QCOMPARE(qint16(u16(44)), 0);
        QCOMPARE(qint16(u16(int(wav.size()) - 2)), 0);
    }

    void unknownSignalIsLogged()
    {
        const auto player = createSignalPlayer();
        // Must be set up before play(): it swallows the one expected line, and the test fails if
        // that line never comes.
        QTest::ignoreMessage(QtDebugMsg,
                             "Rennsignal honk konnte nicht abgespielt werden: Tondatei :/sounds/honk.wav fehlt");
        player->play(QStringLiteral("honk"), 0.36);
        QVERIFY(!player->isPlaying());
    }

    // Also where no audio output exists: the player must not report "playing" for ever,
    // since the signals that wait for it would never play again.
    void playedSignalEnds()
    {
        const auto player = createSignalPlayer();
        player->play(QStringLiteral("beep"), 0.36);
        QTRY_VERIFY_WITH_TIMEOUT(!player->isPlaying(), 5000);
    }
};

QTEST_GUILESS_MAIN(TestSignalPlayer)
#include "tst_signal_player.moc"
