// Load of the online rooms' live relay on korvelin-service: rooms at once, each
// with one host publishing its board every 260 ms plus the request's time (as
// the host's relay loop does) and guests polling it every 400 ms plus the
// request's time (as the guest store does). Each starts the real program on a
// free port of 127.0.0.1 with a fresh SQLite data folder and its production
// Argon2id cost. Every client has its own QNetworkAccessManager, so its own
// HTTPS connection, and one request in flight at a time.
//
// The publish-to-guest latency of a board is the time from the host sending
// it until a guest's poll answers it or a newer one; every guest counts every
// board. Prints it with the publish and poll latencies, the service's requests
// per second and the failures; exits with 1 when any request did not get a 200.

#include "bench/bench_support.h"
#include "core/race/race.h"
#include "core/sorell_json/sorell_json.h"
#include "core/wire/live_snapshot.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

using namespace korvelin;

namespace {

const QString kPassword = QStringLiteral("correct horse battery");
constexpr int kPublishPauseMs = 260;
constexpr int kPollPauseMs = 400;
constexpr int kLapsPerEntry = 12;
constexpr int kRequestTimeoutMs = 20'000;

QElapsedTimer& runClock()
{
    static QElapsedTimer timer;
    return timer;
}

qint64 nowMicros()
{
    return runClock().nsecsElapsed() / 1000;
}

struct Latencies {
    std::vector<qint64> micros;
    qint64 failed = 0;

    double percentileMs(double percent)
    {
        if (micros.empty())
            return 0;
        std::sort(micros.begin(), micros.end());
        const auto rank = static_cast<std::size_t>(std::max(1.0, percent / 100.0 * double(micros.size())));
        return double(micros[std::min(rank, micros.size()) - 1]) / 1000.0;
    }
};

QString textOf(const Json& value)
{
    return value.is_string() ? asText(value) : QString();
}

// One account with its own connection to the service.
class Client {
public:
    explicit Client(const bench::TrustedOrigin& origin)
        : m_origin(origin)
    { }

    using Answered = std::function<void(int status, const Json& body)>;

    void send(const QByteArray& method, const QString& path, const std::optional<Json>& body, Answered answered)
    {
        QNetworkRequest request(m_origin.url.resolved(QUrl(path)));
        request.setSslConfiguration(m_origin.ssl);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setTransferTimeout(kRequestTimeoutMs);
        if (!m_token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + m_token);
        QByteArray bytes;
        if (body) {
            request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
            bytes = QByteArray::fromStdString(encodeJson(*body));
        }
        QNetworkReply* reply =
            body ? m_network.sendCustomRequest(request, method, bytes) : m_network.sendCustomRequest(request, method);
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, answered = std::move(answered)] {
            reply->deleteLater();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QByteArray text = reply->readAll();
            Json parsed;
            try {
                parsed = parseJson(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
            } catch (const JsonError&) {
                parsed = Json();
            }
            answered(status, parsed);
        });
    }

    // The same, waited for: for setting up.
    std::pair<int, Json> call(const QByteArray& method, const QString& path, const std::optional<Json>& body = {})
    {
        QEventLoop loop;
        std::pair<int, Json> result;
        send(method, path, body, [&](int status, const Json& answer) {
            result = {status, answer};
            loop.quit();
        });
        loop.exec();
        return result;
    }

    // Registers (trying again while the service is busy hashing) and saves one car.
    bool setUp(const QString& name)
    {
        const Json body {{"email", (name + QStringLiteral("@example.org")).toStdString()},
                         {"password", kPassword.toStdString()},
                         {"firstName", name.toStdString()},
                         {"lastName", "Last"}};
        std::pair<int, Json> answer;
        do {
            answer = call("POST", QStringLiteral("v1/auth/register"), body);
        } while (answer.first == 503);
        if (answer.first != 200)
            return false;
        m_token = QByteArray::fromStdString(answer.second.value("token", std::string()));
        id = textOf(answer.second["id"]);
        const Car car(QStringLiteral("Wagen von ") + name, QStringLiteral("20030123"), QStringLiteral("1:32"));
        carId = car.id;
        return call("PUT", QStringLiteral("v1/garage/") + car.id, Json {{"car", car.toJson()}, {"visible", true}}).first
            == 200;
    }

    QString id;
    QString carId;

private:
    bench::TrustedOrigin m_origin;
    QNetworkAccessManager m_network;
    QByteArray m_token;
};

struct Room {
    QString id;
    std::unique_ptr<Client> host;
    std::vector<std::unique_ptr<Client>> guests;
    std::vector<QString> entries;
    std::vector<qint64> lastSeen; // per guest: the newest revision it saw
    qint64 revision = 0;
    std::map<qint64, qint64> sentAt; // revision -> micros
};

Json boardOf(const Room& room, qint64 revision)
{
    LiveSnapshot snapshot;
    snapshot.id = room.id;
    snapshot.revision = revision;
    snapshot.name = QStringLiteral("Lastlauf");
    snapshot.track = QStringLiteral("Küchenring");
    snapshot.phase = RacePhase::running;
    snapshot.source = TimingSource::controlUnit;
    snapshot.elapsed = revision * kPublishPauseMs;
    std::int64_t position = 0;
    for (const QString& entry : room.entries) {
        LiveRow row;
        row.id = entry;
        row.position = ++position;
        row.channel = position;
        row.driver = QStringLiteral("Fahrer %1").arg(position);
        row.car = QStringLiteral("Wagen %1").arg(position);
        row.laps = revision / 20;
        row.last = 5123;
        row.best = 4987;
        row.fuel = 80;
        snapshot.rows.push_back(row);
    }
    return snapshot.toJson();
}

Json lapsOf(const Room& room, qint64 revision)
{
    Json laps = Json::object();
    for (const QString& entry : room.entries) {
        Json list = Json::array();
        for (int lap = 1; lap <= kLapsPerEntry; ++lap)
            list.push_back(Lap((revision + lap) * 5000, 5000 + lap, std::nullopt).toJson());
        laps[entry.toLower().toStdString()] = std::move(list);
    }
    return laps;
}

struct Run {
    qint64 deadlineMicros = 0;
    Latencies publishes;
    Latencies polls;
    Latencies followed;
    qint64 requests = 0;
    int running = 0;
    std::function<void()> allDone;

    bool over() const { return nowMicros() >= deadlineMicros; }
    void finishOne()
    {
        if (--running == 0)
            allDone();
    }
};

void publishLoop(Room& room, Run& run)
{
    if (run.over()) {
        run.finishOne();
        return;
    }
    const qint64 revision = ++room.revision;
    const qint64 sent = nowMicros();
    room.sentAt[revision] = sent;
    const Json body {{"snapshot", boardOf(room, revision)},
                     {"laps", lapsOf(room, revision)},
                     {"confirmed", Json::array()},
                     {"controls", Json::array()}};
    room.host->send("PUT", QStringLiteral("v1/rooms/%1/live").arg(room.id), body,
                    [&room, &run, sent](int status, const Json&) {
                        ++run.requests;
                        run.publishes.micros.push_back(nowMicros() - sent);
                        if (status != 200)
                            ++run.publishes.failed;
                        QTimer::singleShot(kPublishPauseMs, [&room, &run] { publishLoop(room, run); });
                    });
}

void pollLoop(Room& room, std::size_t guest, Run& run)
{
    if (run.over()) {
        run.finishOne();
        return;
    }
    const qint64 sent = nowMicros();
    room.guests[guest]->send("GET", QStringLiteral("v1/rooms/%1/live").arg(room.id), std::nullopt,
                             [&room, guest, &run, sent](int status, const Json& answer) {
                                 const qint64 now = nowMicros();
                                 ++run.requests;
                                 run.polls.micros.push_back(now - sent);
                                 // Before the first publish the room is not live yet: not a failure.
                                 if (status == 409 && textOf(answer["error"]) == QLatin1String("room_not_live")) {
                                 } else if (status != 200) {
                                     ++run.polls.failed;
                                 } else {
                                     const qint64 revision = answer["snapshot"].value("revision", qint64(0));
                                     for (qint64 seen = room.lastSeen[guest] + 1; seen <= revision; ++seen)
                                         if (const auto sentAt = room.sentAt.find(seen); sentAt != room.sentAt.end())
                                             run.followed.micros.push_back(now - sentAt->second);
                                     room.lastSeen[guest] = std::max(room.lastSeen[guest], revision);
                                 }
                                 QTimer::singleShot(kPollPauseMs, [&room, guest, &run] { pollLoop(room, guest, run); });
                             });
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption roomsOption(QStringLiteral("rooms"), QStringLiteral("Rooms at once."),
                                         QStringLiteral("count"), QStringLiteral("20"));
    const QCommandLineOption guestsOption(QStringLiteral("guests"), QStringLiteral("Guests per room."),
                                          QStringLiteral("count"), QStringLiteral("6"));
    const QCommandLineOption durationOption(QStringLiteral("duration"), QStringLiteral("Seconds of load."),
                                            QStringLiteral("seconds"), QStringLiteral("60"));
    parser.addOptions({roomsOption, guestsOption, durationOption});
    parser.process(app);
    const int roomCount = std::max(1, parser.value(roomsOption).toInt());
    const int guestCount = std::clamp(parser.value(guestsOption).toInt(), 1, 6);
    const int seconds = std::max(1, parser.value(durationOption).toInt());
    QTextStream out(stdout);
    runClock().start();

    QTemporaryDir dir;
    QProcess process;
    const auto origin = bench::startTrustedService(process, QStringLiteral(KORVELIN_SERVICE_PROGRAM), dir.path());
    if (!origin) {
        std::fprintf(stderr, "korvelin-service did not start\n");
        return 1;
    }

    out << QStringLiteral("Setting up %1 rooms with a host and %2 guests each …\n").arg(roomCount).arg(guestCount);
    out.flush();
    std::vector<Room> rooms(static_cast<std::size_t>(roomCount));
    int account = 0;
    for (Room& room : rooms) {
        room.id = newId();
        room.host = std::make_unique<Client>(*origin);
        if (!room.host->setUp(QStringLiteral("host%1").arg(++account))) {
            std::fprintf(stderr, "setting up a host failed\n");
            return 1;
        }
        const Json body {{"id", room.id.toStdString()},
                         {"name", "Lastlauf"},
                         // The host runs the race; the guests drive.
                         {"assignments", Json::array()},
                         {"guests", Json::array()},
                         {"mode", "laps"},
                         {"target", 50},
                         {"public", false}};
        const auto [status, created] = room.host->call("POST", QStringLiteral("v1/rooms"), body);
        if (status != 200) {
            std::fprintf(stderr, "creating a room failed: %d\n", status);
            return 1;
        }
        const QString code = textOf(created["shortCode"]);
        for (int guest = 0; guest < guestCount; ++guest) {
            auto client = std::make_unique<Client>(*origin);
            if (!client->setUp(QStringLiteral("guest%1").arg(++account))) {
                std::fprintf(stderr, "setting up a guest failed\n");
                return 1;
            }
            const auto [joinStatus, seat] = client->call(
                "POST", QStringLiteral("v1/rooms/join"),
                Json {{"code", code.toStdString()}, {"car", client->carId.toStdString()}, {"channel", guest + 1}});
            if (joinStatus != 200) {
                std::fprintf(stderr, "joining a room failed: %d\n", joinStatus);
                return 1;
            }
            room.guests.push_back(std::move(client));
            room.lastSeen.push_back(0);
        }
        const auto [fetchStatus, fetched] = room.host->call("GET", QStringLiteral("v1/rooms/") + room.id);
        room.entries.clear();
        for (const Json& seat : fetched["seats"])
            room.entries.push_back(textOf(seat["id"]));
    }

    out << QStringLiteral("Relaying for %1 s …\n").arg(seconds);
    out.flush();
    Run run;
    const qint64 started = nowMicros();
    run.deadlineMicros = started + qint64(seconds) * 1'000'000;
    QEventLoop loop;
    run.allDone = [&loop] { loop.quit(); };
    for (Room& room : rooms) {
        ++run.running;
        publishLoop(room, run);
        for (std::size_t guest = 0; guest < room.guests.size(); ++guest) {
            ++run.running;
            // Guests start spread over one poll period, as they would join.
            QTimer::singleShot(int(guest) * kPollPauseMs / int(room.guests.size()),
                               [&room, guest, &run] { pollLoop(room, guest, run); });
        }
    }
    loop.exec();
    const double elapsed = double(nowMicros() - started) / 1e6;

    const auto line = [&](const char* what, Latencies& figures) {
        out << QStringLiteral("%1 %2 %3 %4\n")
                   .arg(QString::fromLatin1(what), -28)
                   .arg(figures.micros.size(), 9)
                   .arg(figures.percentileMs(50), 10, 'f', 1)
                   .arg(figures.percentileMs(99), 10, 'f', 1);
    };
    out << QStringLiteral("\n%1 %2 %3 %4\n")
               .arg(QStringLiteral("(milliseconds)"), -28)
               .arg(QStringLiteral("count"), 9)
               .arg(QStringLiteral("median"), 10)
               .arg(QStringLiteral("p99"), 10);
    line("PUT v1/rooms/<id>/live", run.publishes);
    line("GET v1/rooms/<id>/live", run.polls);
    line("publish to guest", run.followed);
    const qint64 failed = run.publishes.failed + run.polls.failed;
    out << QStringLiteral("\n%1 rooms, %2 guests each, %3 s: %4 requests per second, %5 failed\n")
               .arg(roomCount)
               .arg(guestCount)
               .arg(elapsed, 0, 'f', 1)
               .arg(double(run.requests) / elapsed, 0, 'f', 1)
               .arg(failed);
    out.flush();
    process.terminate();
    process.waitForFinished(10'000);
    return failed == 0 ? 0 : 1;
}
