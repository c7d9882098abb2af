#pragma once
// What the benchmarks share: korvelin-service started as a child process, the archived
// Control Unit races of an account, and race signals and a display lock that do nothing.

#include "core/models/models.h"
#include "core/race/race.h"
#include "platform/signal_player.h"
#include "platform/wake_lock.h"
#include "services/race_store/race_store.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <optional>

namespace korvelin::bench {

// Where a started service listens, and its certificate.
struct ServiceOrigin {
    QUrl url;
    QString certificate; // PEM file

    // The default TLS configuration, trusting the service's certificate as well; none
    // when the file cannot be read.
    std::optional<QSslConfiguration> trustingSsl() const
    {
        QFile file(certificate);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(ssl.caCertificates() << QSslCertificate(file.readAll(), QSsl::Pem));
        return ssl;
    }
};

// Starts the service program on a free port of 127.0.0.1 with that data folder (and
// a PostgreSQL database when given); none when it did not come up.
inline std::optional<ServiceOrigin> startService(QProcess& process, const QString& program, const QString& dataDir,
                                                 const QString& database = {})
{
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--data"),
                           dataDir};
    if (!database.isEmpty())
        arguments << QStringLiteral("--database") << database;
    process.start(program, arguments);
    // It reports "korvelin-service: https://<host>:<port>/", then
    // "korvelin-service: Zertifikat <path>".
    const QByteArray tag = "korvelin-service: ";
    const QByteArray certificateTag = "Zertifikat ";
    QUrl url;
    while (process.waitForReadyRead(20000) || process.canReadLine()) {
        while (process.canReadLine()) {
            const QByteArray line = process.readLine().trimmed();
            if (!line.startsWith(tag))
                continue;
            const QByteArray text = line.sliced(tag.size());
            if (text.startsWith("https://"))
                url = QUrl(QString::fromUtf8(text));
            else if (text.startsWith(certificateTag) && url.isValid())
                return ServiceOrigin {url, QString::fromUtf8(text.sliced(certificateTag.size()))};
        }
    }
    return std::nullopt;
}

// Where a started service listens, with a TLS configuration that trusts it.
struct TrustedOrigin {
    QUrl url;
    QSslConfiguration ssl;
};

inline std::optional<TrustedOrigin> startTrustedService(QProcess& process, const QString& program,
                                                        const QString& dataDir, const QString& database = {})
{
    const std::optional<ServiceOrigin> service = startService(process, program, dataDir, database);
    const std::optional<QSslConfiguration> ssl = service ? service->trustingSsl() : std::nullopt;
    if (!ssl)
        return std::nullopt;
    return TrustedOrigin {service->url, *ssl};
}

// The account the store benchmarks race with: six drivers and cars and a track; archived
// Control Unit races of six entries with laps and a full Bluetooth trace.
constexpr int entryCount = 6;
constexpr int archivedLaps = 60;
constexpr int traceLines = 8192;
constexpr std::int64_t lapMillis = 5000;

// A full trace ring of about 40 bytes a line, as a Control Unit race of some minutes leaves it.
inline const QString& fullTrace()
{
    static const QString text = [] {
        QString trace = RaceStore::traceHeader + QStringLiteral("0");
        trace.reserve(traceLines * 41 + 40);
        const std::int64_t first = 1'767'225'600'123;
        for (int i = 0; i < traceLines; ++i) {
            const QByteArray reply = QByteArray("?") + QByteArray::number(10'000'000 + i * 37) + '$';
            trace += u'\n' + QString::number(first + std::int64_t {i} * 45)
                + (i % 2 ? QLatin1String(" RX ") : QLatin1String(" TX "))
                + QString::fromLatin1(reply.left(8).toHex(' '));
        }
        return trace;
    }();
    return text;
}

struct Garage {
    QList<Driver> drivers;
    QList<Car> cars;
    Track track = Track(QStringLiteral("Küchenring"), 18.6);
};

inline const Garage& garage()
{
    static const Garage value = [] {
        Garage garage;
        for (int channel = 1; channel <= entryCount; ++channel) {
            garage.drivers.append(Driver(newId(), QStringLiteral("Fahrer %1").arg(channel), channel - 1));
            garage.cars.append(Car(QStringLiteral("Wagen %1").arg(channel), QStringLiteral("3037%1").arg(channel),
                                   QStringLiteral("1:32")));
        }
        return garage;
    }();
    return value;
}

// A Control Unit race of six entries with the given number of laps each, its trace full.
inline Race controlUnitRace(int laps, Instant started)
{
    QList<RaceEntry> entries;
    for (int channel = 1; channel <= entryCount; ++channel)
        entries.append(RaceEntry(channel, garage().drivers.at(channel - 1), garage().cars.at(channel - 1)));
    Race race(QStringLiteral("Abendrennen"), garage().track, RaceMode::laps, Race::maxTarget, TimingSource::controlUnit,
              entries, started);
    race.start(started);
    for (RaceEntry& entry : race.entries) {
        for (int lap = 1; lap <= laps; ++lap) {
            const std::int64_t millis = lapMillis + (std::int64_t {lap} * 37 + entry.channel * 101) % 900;
            entry.laps.append(Lap(lap * lapMillis, millis, started + std::chrono::milliseconds(lap * lapMillis),
                                  entry.carID, entry.carName, std::nullopt, std::nullopt,
                                  entry.setup ? std::optional(entry.setup->id) : std::nullopt, lap % 25 != 0));
        }
    }
    race.bluetoothTrace = fullTrace();
    return race;
}

// A running race of six entries with the given number of laps each: every car a little
// slower than the one before, so the standings and every gap are distinct; every 25th
// lap is invalid.
inline Race staggeredRace(int laps, Instant started, TimingSource source)
{
    QList<RaceEntry> entries;
    for (int channel = 1; channel <= entryCount; ++channel)
        entries.append(RaceEntry(channel, garage().drivers.at(channel - 1), garage().cars.at(channel - 1)));
    Race race(QStringLiteral("Abendrennen"), garage().track, RaceMode::laps, Race::maxTarget, source, entries, started);
    race.start(started);
    for (RaceEntry& entry : race.entries) {
        std::int64_t elapsed = 0;
        for (int lap = 1; lap <= laps; ++lap) {
            const std::int64_t millis = lapMillis + entry.channel * 7 + (std::int64_t {lap} * 37) % 300;
            elapsed += millis;
            entry.laps.append(Lap(elapsed, millis, started + std::chrono::milliseconds(elapsed), entry.carID,
                                  entry.carName, std::nullopt, std::nullopt, std::nullopt, lap % 25 != 0));
        }
    }
    return race;
}

// A race store's sounds and display lock for a benchmark: nothing plays, nothing stays on.
class SilentSignals final
    : public platform::SignalPlayer
    , public platform::WakeLock {
public:
    void play(const QString&, double) override { }
    bool isPlaying() const override { return false; }
    void keepDisplayOn(bool) override { }
};

} // namespace korvelin::bench
