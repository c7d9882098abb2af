// One results round of the app against the real korvelin-service: an archive
// of Control Unit races, each with its full Bluetooth trace, uploaded one after
// another as a recording and then as a result (as the app's results loop does
// on each start and sign-in), then the lists the app reads after it. Runs on
// SQLite and on PostgreSQL (a throw-away cluster). Prints the duration of the
// round, the bytes sent, the latency of each kind of request and the same
// round again (the service stores every upload anew); exits with 1 when a
// request did not get a 200.

#include "bench/bench_support.h"
#include "core/race/race.h"
#include "core/sorell_json/sorell_json.h"
#include "tests/server/postgres_cluster.h"
#include "tests/support/build_paths.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

using namespace korvelin;

namespace {

constexpr int kTraceLines = 8192;
constexpr int kDrivers = 6;
constexpr int kLapsPerDriver = 30;

using Origin = bench::TrustedOrigin;

class Client {
public:
    explicit Client(Origin origin)
        : m_origin(std::move(origin))
    { }

    // Status and body; status 0 without an answer.
    std::pair<int, QByteArray> call(const QByteArray& method, const QString& path, const QByteArray& body = {})
    {
        QNetworkRequest request(m_origin.url.resolved(QUrl(path)));
        request.setSslConfiguration(m_origin.ssl);
        // Registration is sent before a token exists and therefore goes without this header.
        if (!m_token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + m_token);
        if (!body.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        QNetworkReply* reply = m_network.sendCustomRequest(request, method, body);
        // The local event loop turns the asynchronous request into a blocking call, so requests
        // run strictly one after another and a measured time covers the complete answer.
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        // Without an HTTP answer the attribute is an invalid QVariant, which toInt() turns into
        // the 0 that Latencies counts as a failure.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray answer = reply->readAll();
        reply->deleteLater();
        return {status, answer};
    }
    void setToken(QByteArray token) { m_token = std::move(token); }

private:
    Origin m_origin;
    // One manager serves all calls of a client, so Qt can keep the connection open and reuse it
    // between requests.
    QNetworkAccessManager m_network;
    QByteArray m_token;
};

// Builds the race by arithmetic instead of random numbers, so that runs with the same count of
// races send comparable data. driverIds needs at least kDrivers entries; measure passes the same
// ones each time, so the same drivers appear in every race.
Race controlUnitRace(int index, const Track& track, const QList<QString>& driverIds)
{
    // The races start one hour apart: index 2 begins 7200 s after index 0.
    const Instant start = Instant(std::chrono::seconds(1'700'000'000 + qint64(index) * 3600));
    QList<RaceEntry> entries;
    for (int d = 0; d < kDrivers; ++d) {
        RaceEntry entry(d + 1, Driver(driverIds[d], QStringLiteral("Fahrer %1").arg(d + 1), d),
                        Car(QStringLiteral("Wagen %1").arg(d + 1), QStringLiteral("2003010%1").arg(d), "1:32"));
        qint64 elapsed = 0;
        for (int lap = 0; lap < kLapsPerDriver; ++lap) {
            // Spreads the lap times over 5000 to 5899 ms. Index 1, driver 2, lap 3 gives 5000 +
            // (31 + 34 + 21) % 900 = 5086.
            const qint64 millis = 5000 + ((index * 31 + d * 17 + lap * 7) % 900);
            elapsed += millis;
            // A lap takes the running total and its own time. For index 0 and driver 0 the first
            // laps of 5000 and 5007 ms have the totals 5000 and 10007.
            entry.laps.append(Lap(elapsed, millis, start + std::chrono::milliseconds(elapsed)));
        }
        entries.push_back(entry);
    }
    Race race(QStringLiteral("Rennen %1").arg(index + 1), track, RaceMode::laps, kLapsPerDriver,
              TimingSource::controlUnit, entries, start);
    race.phase = RacePhase::finished;
    race.revision = 200 + index;
    QString trace = QStringLiteral("unix-ms direction hex; dropped 0\n");
    for (int line = 0; line < kTraceLines; ++line)
        trace += QStringLiteral("%1 %2 3a3130303030%3\n")
                     .arg(1'700'000'000'000 + qint64(line) * 45)
                     .arg(line % 2 ? QStringLiteral("RX") : QStringLiteral("TX"))
                     .arg(line % 10000, 8, 16, QLatin1Char('0'));
    race.bluetoothTrace = trace;
    return race;
}

struct Latencies {
    std::vector<qint64> micros;
    qint64 failed = 0;

    void add(qint64 latency, int status)
    {
        // A failed request keeps its time among the others, so quick refusals pull the percentiles
        // down. They have to be read together with the failed count.
        micros.push_back(latency);
        failed += status == 200 ? 0 : 1;
    }
    QString text() const
    {
        std::vector<qint64> sorted = micros;
        std::sort(sorted.begin(), sorted.end());
        const auto at = [&](double percent) {
            if (sorted.empty())
                return 0.0;
            // Nearest-rank percentile: with 20 times, p50 is rank 10 at index 9, and p99 is
            // ceil(19.8) = 20 at index 19, the same as the maximum. The guards around the index
            // keep it inside the vector, and the division turns microseconds into milliseconds.
            const auto rank = static_cast<std::size_t>(std::ceil(percent / 100.0 * double(sorted.size())));
            return double(sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)]) / 1000.0;
        };
        return QStringLiteral("p50 %1 ms  p99 %2 ms  max %3 ms  failed %4")
            .arg(at(50), 0, 'f', 1)
            .arg(at(99), 0, 'f', 1)
            .arg(at(100), 0, 'f', 1)
            .arg(failed);
    }
};

// Uploads every race as recording and result; returns the failures.
qint64 round(QTextStream& out, Client& client, const QList<QByteArray>& recordings, const QList<QByteArray>& results,
             const QList<QString>& ids, const QString& title)
{
    Latencies recordingTimes;
    Latencies resultTimes;
    qint64 bytes = 0;
    QElapsedTimer total;
    total.start();
    // The three lists run in parallel, one index standing for one race, so they must have the same
    // length.
    for (qsizetype i = 0; i < ids.size(); ++i) {
        QElapsedTimer one;
        one.start();
        const int recorded = client.call("PUT", "v1/recordings/" + ids[i], recordings[i]).first;
        recordingTimes.add(one.nsecsElapsed() / 1000, recorded);
        one.restart();
        // Sent even when the recording before it failed, so one race can add two failures.
        const int status = client.call("PUT", "v1/results/" + ids[i], results[i]).first;
        resultTimes.add(one.nsecsElapsed() / 1000, status);
        // Counts the bodies only, without headers, and counts them whether or not the service
        // accepted them.
        bytes += recordings[i].size() + results[i].size();
    }
    const double seconds = double(total.nsecsElapsed()) / 1e9;
    out << title
        << QStringLiteral(": %1 races in %2 s, %3 MB sent\n")
               .arg(ids.size())
               .arg(seconds, 0, 'f', 2)
               .arg(double(bytes) / 1e6, 0, 'f', 1)
        << QStringLiteral("  PUT v1/recordings/…  %1\n").arg(recordingTimes.text())
        << QStringLiteral("  PUT v1/results/…     %1\n").arg(resultTimes.text());
    return recordingTimes.failed + resultTimes.failed;
}

qint64 measure(QTextStream& out, const QString& name, const QString& database, int races)
{
    // Declared before the process and so destroyed after it: the directory handed to the service
    // is removed only once the process object is gone.
    QTemporaryDir dir;
    QProcess service;
    const auto origin = bench::startTrustedService(service, korvelin::testing::inBuildTree(KORVELIN_SERVICE_PROGRAM),
                                                   dir.path(), database);
    if (!origin) {
        out << name << ": the service did not come up\n";
        // Counts as one failed request, which is enough for main to exit with 1.
        return 1;
    }
    Client client(*origin);
    const auto [status, answer] =
        client.call("POST", "v1/auth/register",
                    QByteArray::fromStdString(encodeJson(Json {{"password", "correct horse battery"},
                                                               {"firstName", "Anna"},
                                                               {"lastName", "Berg"},
                                                               {"email", "anna@example.org"}})));
    if (status != 200) {
        out << name << ": registration failed with " << status << '\n';
        return 1;
    }
    client.setToken(QByteArray::fromStdString(parseJson(answer.toStdString())["token"].get<std::string>()));

    const QList<Track> tracks {Track(QStringLiteral("Keller"), 18.6), Track(QStringLiteral("Halle"), 32.1)};
    QList<QString> drivers;
    for (int d = 0; d < kDrivers; ++d)
        drivers << newId();
    QList<QByteArray> recordings;
    QList<QByteArray> results;
    QList<QString> ids;
    // All bodies are built and encoded before the clock starts, which keeps that work out of the
    // measured rounds at the price of holding the whole archive in memory. Both encodings come
    // from the same race object and are stored under its one id.
    for (int i = 0; i < races; ++i) {
        const Race race = controlUnitRace(i, tracks[i % 2], drivers);
        recordings << QByteArray::fromStdString(encodeJson(race.toJson(true)));
        results << QByteArray::fromStdString(encodeJson(race.toJson(false)));
        ids << race.id;
    }
    out << '\n' << name << '\n';
    qint64 failed = round(out, client, recordings, results, ids, QStringLiteral("first round"));
    failed += round(out, client, recordings, results, ids, QStringLiteral("second round"));
    for (const char* path : {"v1/results", "v1/me/track-records", "v1/participation", "v1/me/history"}) {
        Latencies times;
        for (int i = 0; i < 20; ++i) {
            QElapsedTimer one;
            one.start();
            const int got = client.call("GET", QString::fromLatin1(path)).first;
            times.add(one.nsecsElapsed() / 1000, got);
        }
        out << QStringLiteral("  GET %1 %2\n").arg(QString::fromLatin1(path), -20).arg(times.text());
        failed += times.failed;
    }
    // Flushed before the service is stopped, so the figures are visible even if its end takes the
    // full wait.
    out.flush();
    service.terminate();
    // A service that has not ended after 10 s is killed, so it does not keep running beside the
    // next measurement.
    if (!service.waitForFinished(10000))
        service.kill();
    return failed;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A results round against korvelin-service on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption racesOption(QStringLiteral("races"), QStringLiteral("Races in the archive."),
                                         QStringLiteral("count"), QStringLiteral("300"));
    parser.addOption(racesOption);
    parser.process(app);
    bool ok = false;
    const int races = parser.value(racesOption).toInt(&ok);
    // toInt reports failure for text that is no whole number or does not fit an int; the range
    // check then rejects values such as 0 and 10001.
    if (!ok || races < 1 || races > 10000) {
        std::fprintf(stderr, "bench_archive_round: --races takes 1 to 10000\n");
        return 2;
    }
    QTextStream out(stdout);
    out << QStringLiteral("korvelin-service results round: %1 Control Unit races, %2 drivers x %3 laps, traces of %4 "
                          "lines\n")
               .arg(races)
               .arg(kDrivers)
               .arg(kLapsPerDriver)
               .arg(kTraceLines);
    // The empty database name stands for the SQLite run; the PostgreSQL run passes the cluster's
    // database instead.
    qint64 failed = measure(out, QStringLiteral("SQLite"), QString(), races);
    auto& cluster = korvelin::server::PostgresCluster::shared();
    // A cluster that does not start is reported but adds no failure, so the exit code then speaks
    // for SQLite alone.
    if (cluster.started())
        failed += measure(out, QStringLiteral("PostgreSQL"), cluster.database(), races);
    else
        out << "\nPostgreSQL did not start: " << cluster.error() << '\n';
    // The count is reduced to 0 or 1 because POSIX systems keep only the low 8 bits of an exit
    // code: 256 failures would otherwise look like success.
    return failed == 0 ? 0 : 1;
}
