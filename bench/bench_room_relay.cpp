// Load on korvelin-service's online rooms: many rooms at once, each with one
// host relaying its race and six guests following it, as the apps do. Starts
// the real program on a free port of 127.0.0.1 with a fresh data folder
// (SQLite); every room's host and guests register, the guests put a car into
// their garage and join the host's room by its short code, and the host locks
// the room and starts a race of six entries with twelve laps each. Then, for
// the given time, each host publishes its board (PUT v1/rooms/<id>/live) 260 ms
// after the last answer, and at once after it took a guest's stop, reloading
// the room (GET v1/rooms/<id>) first when a second has gone by; each guest
// polls (GET v1/rooms/<id>/live) 400 ms after the last answer and now and then
// presses stop (POST v1/rooms/<id>/alarms), repeating it 350 ms apart up to 14
// times until the host has confirmed it.
//
// The host numbers its publishes in the board's revision, which the service
// passes through untouched; a guest that sees a number for the first time
// gives the publish-to-guest latency. A publish that a newer one replaced
// before a guest polled is never seen by that guest; it is counted apart, and
// its wait until the newer board arrived goes into the "with replaced" figure.
// Prints one summary block; exits with 1 on any failure (a status other than
// 200, no answer within 10 s, a poll answer without a board, a stop not
// confirmed after its 14 tries).
//
// Every simulated device has its own QNetworkAccessManager, so its own HTTPS
// connections, and waits on the app's precise timers; the rooms are spread over
// some client threads (--threads), each with its own event loop. What limits
// the client side is a thread's share of TLS and JSON work, about 20 requests
// a second per room: at 20 rooms on 4 threads the client takes about a tenth
// of a core per thread, and 2 threads give the same figures.

#include "bench/bench_support.h"
#include "core/instant.h"
#include "core/models/models.h"
#include "core/race/race.h"
#include "core/sorell_json/sorell_json.h"
#include "core/wire/live_snapshot.h"
#include "platform/timers.h"
#include "services/tasks/tasks.h"
#include "tests/support/build_paths.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

using namespace korvelin;
using namespace std::chrono_literals;

namespace {

using SteadyClock = std::chrono::steady_clock;

// The client's timing.
constexpr auto publishPause = 260ms;
constexpr auto roomFetchPause = 1s;
constexpr auto pollPause = 400ms;
constexpr auto stopRetryPause = 350ms;
constexpr int stopTries = 14;
// A stop confirmed in time needs less than its tries take; none starts later
// than this before the end, so that every one can be confirmed.
constexpr auto lastStopBeforeEnd = 6s;

constexpr int guestsPerRoom = 6;
constexpr qsizetype keptLaps = 12;
constexpr std::int64_t raceLaps = 200;
constexpr int requestTimeoutMs = 10'000;
// The service slows registrations from one address down beyond 200 accounts.
constexpr int maxRooms = 200 / (guestsPerRoom + 1);

const QString kPassword = QStringLiteral("correct horse battery");
// Named, as GCC cannot keep a literal array alive across a co_await.
const QByteArray kGet = QByteArrayLiteral("GET");
const QByteArray kPut = QByteArrayLiteral("PUT");
const QByteArray kPost = QByteArrayLiteral("POST");

qint64 microsBetween(SteadyClock::time_point from, SteadyClock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

// The app's timers: precise ones, which its relay loop and polling wait on.
QCoro::Task<> sleep(std::chrono::milliseconds delay)
{
    platform::QtTimerSource timers;
    co_await timers.sleep(delay);
}

// Waits `pause`, but not beyond `deadline`.
QCoro::Task<> sleepBefore(SteadyClock::time_point deadline, std::chrono::milliseconds pause)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    co_await sleep(std::clamp(left, std::chrono::milliseconds(0), pause));
}

// What the rooms of one client thread measured (merged at the end).
struct Tally {
    std::vector<qint64> latency;                     // publish to the first poll showing it, µs
    std::vector<qint64> withReplaced;                // the same, plus replaced publishes until the newer one arrived
    std::vector<qint64> stopRoundTrip;               // first try to accepted, µs
    std::map<QString, std::vector<qint64>> requests; // answer times by kind, µs
    QMap<QString, qint64> failures;                  // by what failed
    qint64 replaced = 0;

    void merge(Tally&& other)
    {
        const auto append = [](std::vector<qint64>& into, const std::vector<qint64>& from) {
            into.insert(into.end(), from.begin(), from.end());
        };
        append(latency, other.latency);
        append(withReplaced, other.withReplaced);
        append(stopRoundTrip, other.stopRoundTrip);
        for (const auto& [kind, micros] : other.requests)
            append(requests[kind], micros);
        for (auto it = other.failures.cbegin(); it != other.failures.cend(); ++it)
            failures[it.key()] += it.value();
        replaced += other.replaced;
    }
};

struct Answer {
    int status = 0; // 0: no answer
    Json body;
    SteadyClock::time_point at;
    qint64 micros = 0;

    // "409 room_not_live", "no answer"
    QString fault() const
    {
        if (status == 0)
            return QStringLiteral("no answer");
        const Json* error = body.is_object() && body.contains("error") ? &body["error"] : nullptr;
        return QString::number(status)
            + (error && error->is_string() ? u' ' + QString::fromStdString(error->get<std::string>()) : QString());
    }
};

// One app: its own connections and session.
class Device {
public:
    explicit Device(const bench::TrustedOrigin& origin)
        : m_origin(origin)
    { }

    QString accountId;

    QCoro::Task<Answer> call(QByteArray method, QString path, std::optional<Json> body = std::nullopt)
    {
        QNetworkRequest request(m_origin.url.resolved(QUrl(path)));
        request.setSslConfiguration(m_origin.ssl);
        request.setTransferTimeout(requestTimeoutMs);
        if (!m_token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + m_token);
        QByteArray payload;
        if (body) {
            payload = QByteArray::fromStdString(encodeJson(*body));
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        }
        const SteadyClock::time_point sent = SteadyClock::now();
        QNetworkReply* reply = m_network.sendCustomRequest(request, method, payload);
        co_await qCoro(reply, &QNetworkReply::finished);
        Answer answer;
        answer.at = SteadyClock::now();
        answer.micros = microsBetween(sent, answer.at);
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray text = reply->readAll();
        reply->deleteLater();
        try {
            if (!text.isEmpty())
                answer.body = parseJson(text.toStdString());
        } catch (const JsonError&) {
            answer.body = Json();
        }
        co_return answer;
    }

    // Registers the account and keeps its session; tries again while the
    // service is busy hashing.
    QCoro::Task<Answer> registerAs(const QString& username)
    {
        const Json body {{"username", username.toStdString()},
                         {"email", (username + QStringLiteral("@example.org")).toStdString()},
                         {"password", kPassword.toStdString()},
                         {"firstName", "Raum"},
                         {"lastName", username.toStdString()}};
        const QString path = QStringLiteral("v1/auth/register");
        Answer answer;
        do {
            answer = co_await call(kPost, path, body);
            if (answer.status == 503)
                co_await sleep(50ms);
        } while (answer.status == 503);
        if (answer.status == 200 && answer.body.is_object()) {
            m_token = QByteArray::fromStdString(answer.body.value("token", std::string()));
            accountId = QString::fromStdString(answer.body.value("id", std::string()));
        }
        co_return answer;
    }

private:
    const bench::TrustedOrigin& m_origin;
    QNetworkAccessManager m_network;
    QByteArray m_token;
};

struct Guest {
    explicit Guest(const bench::TrustedOrigin& origin)
        : device(origin)
    { }
    Device device;
    std::int64_t lastSeen = 0; // the newest publish number this guest has seen
};

class Room {
public:
    Room(int index, const bench::TrustedOrigin& origin, Tally& tally, std::chrono::seconds stopEvery)
        : m_index(index)
        , m_tally(tally)
        , m_host(origin)
        , m_stopEvery(stopEvery)
        , m_random(quint32(index) + 1)
    {
        for (int i = 0; i < guestsPerRoom; ++i)
            m_guests.push_back(std::make_unique<Guest>(origin));
    }

    // Empty when the room is ready for its guests to poll, else what failed.
    QCoro::Task<QString> setUp()
    {
        const QString prefix = QStringLiteral("raum%1_").arg(m_index);
        // One at a time per room: the service counts a registration refused as
        // busy against the address's allowance.
        std::vector<Device*> devices {&m_host};
        for (const auto& guest : m_guests)
            devices.push_back(&guest->device);
        for (std::size_t i = 0; i < devices.size(); ++i) {
            const QString username = prefix + (i == 0 ? QStringLiteral("host") : QString::number(i));
            if (const Answer answer = co_await devices[i]->registerAs(username); answer.status != 200)
                co_return QStringLiteral("register: ") + answer.fault();
        }

        // Everything a co_await expression uses is named first: GCC cannot keep
        // literal arrays in it alive across the suspension.
        std::vector<QString> carIds;
        for (const auto& guest : m_guests) {
            const Car car(QStringLiteral("Wagen %1").arg(carIds.size() + 1),
                          QStringLiteral("3037%1").arg(carIds.size() + 1), QStringLiteral("1:32"));
            carIds.push_back(car.id);
            const QString path = QStringLiteral("v1/garage/") + car.id;
            const Json body {{"car", car.toJson()}, {"visible", true}};
            const Answer answer = co_await guest->device.call(kPut, path, body);
            if (answer.status != 200)
                co_return QStringLiteral("PUT v1/garage: ") + answer.fault();
        }

        m_id = newId();
        const QString roomsPath = QStringLiteral("v1/rooms");
        const Json room {{"id", m_id.toStdString()},
                         {"name", QStringLiteral("Abendrennen %1").arg(m_index).toStdString()},
                         {"assignments", Json::array()},
                         {"guests", Json::array()},
                         {"mode", "laps"},
                         {"target", raceLaps},
                         {"public", false}};
        const Answer created = co_await m_host.call(kPost, roomsPath, room);
        if (created.status != 200 || !created.body.contains("shortCode"))
            co_return QStringLiteral("POST v1/rooms: ") + created.fault();
        const std::string code = created.body.at("shortCode").get<std::string>();
        const QString joinPath = QStringLiteral("v1/rooms/join");
        for (std::size_t i = 0; i < m_guests.size(); ++i) {
            const Json body {{"code", code}, {"car", carIds[i].toStdString()}, {"channel", std::int64_t(i) + 1}};
            const Answer joined = co_await m_guests[i]->device.call(kPost, joinPath, body);
            if (joined.status != 200)
                co_return QStringLiteral("POST v1/rooms/join: ") + joined.fault();
        }
        const QString lockPath = roomPath(QStringLiteral("/lock"));
        const Json nothing = Json::object();
        const Answer locked = co_await m_host.call(kPost, lockPath, nothing);
        if (locked.status != 200)
            co_return QStringLiteral("POST lock: ") + locked.fault();
        startRace(locked.body);
        // Guests poll only once the board is there; before, the service answers room_not_live.
        const QString livePath = roomPath(QStringLiteral("/live"));
        const Json board = publishBody(0);
        const Answer first = co_await m_host.call(kPut, livePath, board);
        if (first.status != 200)
            co_return QStringLiteral("PUT live: ") + first.fault();
        co_return QString();
    }

    // Relays and polls from `start` until `deadline`.
    QCoro::Task<> run(SteadyClock::time_point start, SteadyClock::time_point deadline)
    {
        m_start = start;
        std::vector<QCoro::Task<>> loops;
        loops.push_back(relay(deadline));
        for (const auto& guest : m_guests) {
            loops.push_back(poll(*guest, deadline));
            loops.push_back(stops(*guest, deadline));
        }
        for (auto& loop : loops)
            co_await std::move(loop);
    }

private:
    QString roomPath(const QString& tail) const { return QStringLiteral("v1/rooms/") + m_id + tail; }

    std::chrono::milliseconds randomPause(std::chrono::milliseconds most)
    {
        return std::chrono::milliseconds(m_random.bounded(qint64(most.count())));
    }

    qint64 sinceStart(SteadyClock::time_point at) const { return microsBetween(m_start, at); }

    // Counts a measured request; false when it failed.
    bool account(const QString& kind, const Answer& answer)
    {
        m_tally.requests[kind].push_back(answer.micros);
        if (answer.status == 200)
            return true;
        ++m_tally.failures[kind + QStringLiteral(": ") + answer.fault()];
        return false;
    }

    // The locked line-up becomes the race's entries, each with twelve laps driven.
    void startRace(const Json& room)
    {
        QList<RaceEntry> entries;
        for (const Json& seat : room.at("seats")) {
            const auto channel = asInt(seat.at("channel"));
            entries.append(
                RaceEntry(channel,
                          Driver(decodeId(seat.at("owner")),
                                 QString::fromStdString(seat.value("alias", std::string("Gast"))), channel - 1),
                          Car::fromJson(seat.at("car")), decodeId(seat.at("id"))));
        }
        const Instant now = utcNow();
        // Long enough ago for the slowest lap times to make twelve laps.
        const Instant started = now - std::chrono::milliseconds(keptLaps * (bench::lapMillis + 900));
        Race race(QStringLiteral("Abendrennen %1").arg(m_index), bench::garage().track, RaceMode::laps, raceLaps,
                  TimingSource::controlUnit, entries, started, m_id);
        race.serverRoom = true;
        race.serverHost = m_host.accountId;
        race.start(started);
        m_race = std::move(race);
        addDueLaps(now);
    }

    // Every entry completes the laps it has driven by `now`, about five seconds each.
    void addDueLaps(Instant now)
    {
        const std::int64_t elapsed = m_race->elapsed(now);
        for (RaceEntry& entry : m_race->entries) {
            for (;;) {
                const auto lap = std::int64_t {entry.laps.size()} + 1;
                const std::int64_t millis = bench::lapMillis + (lap * 37 + entry.channel * 101) % 900;
                const std::int64_t end = (entry.laps.isEmpty() ? 0 : entry.laps.back().elapsed) + millis;
                if (end > elapsed)
                    break;
                entry.laps.append(Lap(end, millis, now, entry.carID, entry.carName));
            }
        }
    }

    // The board marked with the publish's number, every entry's last laps and
    // the requests taken since the last publish.
    Json publishBody(std::int64_t number)
    {
        const Instant now = utcNow();
        addDueLaps(now);
        LiveSnapshot snapshot = LiveSnapshot::of(*m_race, now);
        snapshot.revision = number;
        Json laps = Json::object();
        for (const RaceEntry& entry : m_race->entries) {
            Json list = Json::array();
            const QList<Lap>& all = entry.laps.list();
            for (qsizetype i = std::max<qsizetype>(0, all.size() - keptLaps); i < all.size(); ++i)
                list.push_back(all.at(i).toJson());
            laps[entry.id.toLower().toStdString()] = std::move(list);
        }
        Json confirmed = Json::array();
        for (const QString& id : std::as_const(m_confirmed))
            confirmed.push_back(id.toStdString());
        return Json {{"snapshot", snapshot.toJson()},
                     {"laps", std::move(laps)},
                     {"confirmed", std::move(confirmed)},
                     {"controls", Json::array()}};
    }

    // Records the guests' stops of a publish answer; true when one was new.
    bool takeAlarms(const Json& answer)
    {
        bool taken = false;
        const Json* alarms = answer.is_object() && answer.contains("alarms") ? &answer["alarms"] : nullptr;
        if (!alarms || !alarms->is_array())
            return false;
        for (const Json& alarm : *alarms) {
            const QString id = decodeId(alarm.at("id"));
            if (!m_confirmed.contains(id))
                m_confirmed.append(id);
            if (m_handled.contains(id))
                continue;
            m_handled.insert(id);
            m_race->incident(utcNow(), QStringLiteral("Chaos ausgelöst"), decodeId(alarm.at("seat")), id);
            taken = true;
        }
        return taken;
    }

    QCoro::Task<> relay(SteadyClock::time_point deadline)
    {
        const QString path = roomPath(QStringLiteral("/live"));
        const QString kind = QStringLiteral("PUT live");
        const QString roomPathOnly = roomPath(QString());
        const QString roomKind = QStringLiteral("GET room");
        SteadyClock::time_point nextRoomFetch = SteadyClock::now();
        // Devices do not start in step; neither do the simulated ones.
        co_await sleepBefore(deadline, randomPause(publishPause));
        while (SteadyClock::now() < deadline) {
            // Each pass reloads the room first when a second has gone by, for
            // the line-up's changes.
            if (SteadyClock::now() >= nextRoomFetch) {
                const Answer room = co_await m_host.call(kGet, roomPathOnly);
                account(roomKind, room);
                nextRoomFetch = SteadyClock::now() + roomFetchPause;
            }
            const auto number = std::int64_t(m_sentAt.size()) + 1;
            const Json body = publishBody(number);
            const qsizetype sentConfirmations = m_confirmed.size();
            m_sentAt.push_back(sinceStart(SteadyClock::now()));
            const Answer answer = co_await m_host.call(kPut, path, body);
            bool again = false;
            if (account(kind, answer)) {
                // Only a publish that arrived has confirmed anything.
                m_confirmed.remove(0, sentConfirmations);
                try {
                    again = takeAlarms(answer.body);
                } catch (const std::exception&) {
                    ++m_tally.failures[kind + QStringLiteral(": unreadable answer")];
                }
            }
            if (!again)
                co_await sleep(publishPause);
        }
    }

    QCoro::Task<> poll(Guest& guest, SteadyClock::time_point deadline)
    {
        const QString path = roomPath(QStringLiteral("/live"));
        const QString kind = QStringLiteral("GET live");
        co_await sleepBefore(deadline, randomPause(pollPause));
        while (SteadyClock::now() < deadline) {
            const Answer answer = co_await guest.device.call(kGet, path);
            if (account(kind, answer)) {
                const Json* snapshot =
                    answer.body.is_object() && answer.body.contains("snapshot") ? &answer.body["snapshot"] : nullptr;
                const Json* revision = snapshot && snapshot->is_object() && snapshot->contains("revision")
                    ? &(*snapshot)["revision"]
                    : nullptr;
                if (!revision || !revision->is_number_integer())
                    ++m_tally.failures[kind + QStringLiteral(": no board")];
                else
                    see(guest, revision->get<std::int64_t>(), sinceStart(answer.at));
            }
            co_await sleep(pollPause);
        }
    }

    // A guest's poll showed publish `number` at `seenAt` (µs since the start).
    void see(Guest& guest, std::int64_t number, qint64 seenAt)
    {
        if (number <= guest.lastSeen || number > std::int64_t(m_sentAt.size()))
            return;
        for (std::int64_t earlier = guest.lastSeen + 1; earlier <= number; ++earlier) {
            const qint64 sentAt = m_sentAt[std::size_t(earlier - 1)];
            if (sentAt < 0)
                continue; // set-up publish
            m_tally.withReplaced.push_back(seenAt - sentAt);
            if (earlier == number)
                m_tally.latency.push_back(seenAt - sentAt);
            else
                ++m_tally.replaced;
        }
        guest.lastSeen = number;
    }

    QCoro::Task<> stops(Guest& guest, SteadyClock::time_point deadline)
    {
        const QString path = roomPath(QStringLiteral("/alarms"));
        const QString kind = QStringLiteral("POST alarms");
        const auto every = qint64(std::chrono::milliseconds(m_stopEvery).count());
        co_await sleepBefore(deadline, std::chrono::milliseconds(m_random.bounded(every)));
        while (SteadyClock::now() + lastStopBeforeEnd < deadline) {
            const Json body {{"id", newId().toStdString()}};
            const SteadyClock::time_point pressed = SteadyClock::now();
            bool settled = false;
            for (int attempt = 0; attempt < stopTries && !settled; ++attempt) {
                if (attempt > 0)
                    co_await sleep(stopRetryPause);
                const Answer answer = co_await guest.device.call(kPost, path, body);
                if (!account(kind, answer)) {
                    settled = true;
                } else if (answer.body.is_object() && answer.body.value("accepted", false)) {
                    m_tally.stopRoundTrip.push_back(microsBetween(pressed, answer.at));
                    settled = true;
                }
            }
            if (!settled)
                ++m_tally.failures[QStringLiteral("stop not confirmed after %1 tries").arg(stopTries)];
            co_await sleepBefore(deadline, std::chrono::milliseconds(every / 2 + m_random.bounded(every)));
        }
    }

    int m_index;
    Tally& m_tally;
    Device m_host;
    std::vector<std::unique_ptr<Guest>> m_guests;
    std::chrono::seconds m_stopEvery;
    QRandomGenerator m_random;
    QString m_id;
    std::optional<Race> m_race;
    QList<QString> m_confirmed; // to confirm in the next publish
    QSet<QString> m_handled;    // stops already recorded as incidents
    // By publish number less one: µs since the start when it was sent; -1 before.
    std::vector<qint64> m_sentAt;
    SteadyClock::time_point m_start;
};

// What the client threads and the main thread share; set before `go` opens.
struct Phases {
    explicit Phases(int threads)
        : ready(threads)
    { }
    std::latch ready; // every thread's rooms are set up
    std::latch go {1};
    std::atomic<bool> abort {false};
    SteadyClock::time_point start;
    SteadyClock::time_point deadline;
};

// Runs a room until the end; an error that ends it early is a failure.
QCoro::Task<> runRoom(Room& room, const Phases& phases, Tally& tally, int& pending, QEventLoop& loop)
{
    try {
        co_await room.run(phases.start, phases.deadline);
    } catch (const std::exception& error) {
        ++tally.failures[QStringLiteral("room ended early: ") + QString::fromUtf8(error.what())];
    }
    if (--pending == 0)
        loop.quit();
}

QCoro::Task<> setUpRoom(Room& room, QString& error, int& pending, QEventLoop& loop)
{
    QString failure;
    try {
        failure = co_await room.setUp();
    } catch (const std::exception& thrown) {
        failure = QStringLiteral("unexpected answer: ") + QString::fromUtf8(thrown.what());
    }
    if (!failure.isEmpty() && error.isEmpty())
        error = failure;
    if (--pending == 0)
        loop.quit();
}

// One client thread: sets its rooms up, waits for the others, then runs them.
// QThread::create hands it its own copies of the arguments.
void clientThread(const std::vector<int>& rooms, const bench::TrustedOrigin& origin, std::chrono::seconds stopEvery,
                  Phases& phases, Tally& tally, QString& error)
{
    std::vector<std::unique_ptr<Room>> own;
    own.reserve(rooms.size());
    for (const int index : rooms)
        own.push_back(std::make_unique<Room>(index, origin, tally, stopEvery));
    {
        QEventLoop loop;
        int pending = int(own.size());
        for (const auto& room : own)
            runDetached(setUpRoom(*room, error, pending, loop), QStringLiteral("room set-up"));
        if (pending > 0)
            loop.exec();
    }
    phases.ready.count_down();
    phases.go.wait();
    if (phases.abort)
        return;
    QEventLoop loop;
    int pending = int(own.size());
    for (const auto& room : own)
        runDetached(runRoom(*room, phases, tally, pending, loop), QStringLiteral("room"));
    if (pending > 0)
        loop.exec();
}

// Nearest-rank percentile, in milliseconds.
double percentileMs(std::vector<qint64> micros, double percent)
{
    if (micros.empty())
        return 0;
    std::sort(micros.begin(), micros.end());
    const auto rank = static_cast<std::size_t>(std::ceil(percent / 100.0 * double(micros.size())));
    return double(micros[std::clamp<std::size_t>(rank, 1, micros.size()) - 1]) / 1000.0;
}

// User and system time of this process or of its children waited for.
double cpuSeconds(int who)
{
    rusage usage {};
    if (getrusage(who, &usage) != 0)
        return 0;
    const auto seconds = [](const timeval& time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

QString figures(const std::vector<qint64>& micros)
{
    return QStringLiteral("p50 %1 ms  p99 %2 ms  max %3 ms  (%4)")
        .arg(percentileMs(micros, 50), 7, 'f', 1)
        .arg(percentileMs(micros, 99), 7, 'f', 1)
        .arg(percentileMs(micros, 100), 7, 'f', 1)
        .arg(micros.size());
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Online rooms on korvelin-service over HTTPS on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption roomsOption(QStringLiteral("rooms"), QStringLiteral("Rooms at once."),
                                         QStringLiteral("count"), QStringLiteral("20"));
    const QCommandLineOption durationOption(QStringLiteral("duration"), QStringLiteral("Seconds of relaying."),
                                            QStringLiteral("seconds"), QStringLiteral("60"));
    const QCommandLineOption threadsOption(QStringLiteral("threads"), QStringLiteral("Client threads."),
                                           QStringLiteral("count"), QStringLiteral("4"));
    const QCommandLineOption stopOption(QStringLiteral("stop-every"),
                                        QStringLiteral("Mean seconds between two stops of one guest."),
                                        QStringLiteral("seconds"), QStringLiteral("15"));
    const QCommandLineOption programOption(QStringLiteral("service"), QStringLiteral("The korvelin-service program."),
                                           QStringLiteral("path"),
                                           korvelin::testing::inBuildTree(KORVELIN_SERVICE_PROGRAM));
    parser.addOptions({roomsOption, durationOption, threadsOption, stopOption, programOption});
    parser.process(app);

    bool roomsOk = false;
    bool durationOk = false;
    bool threadsOk = false;
    bool stopOk = false;
    const int roomCount = parser.value(roomsOption).toInt(&roomsOk);
    const int duration = parser.value(durationOption).toInt(&durationOk);
    const int threadCount = parser.value(threadsOption).toInt(&threadsOk);
    const int stopEvery = parser.value(stopOption).toInt(&stopOk);
    if (!roomsOk || roomCount < 1 || roomCount > maxRooms || !durationOk || duration < 1 || duration > 86400
        || !threadsOk || threadCount < 1 || threadCount > 64 || !stopOk || stopEvery < 1 || stopEvery > 3600) {
        std::fprintf(stderr,
                     "bench_room_relay: --rooms takes 1 to %d, --duration 1 to 86400, --threads 1 to 64, "
                     "--stop-every 1 to 3600\n",
                     maxRooms);
        return 2;
    }

    QTemporaryDir dataDir;
    QProcess service;
    const auto origin = bench::startTrustedService(service, parser.value(programOption), dataDir.path());
    if (!origin) {
        std::fprintf(stderr, "bench_room_relay: the service did not come up\n");
        return 1;
    }

    const int threads = std::min(threadCount, roomCount);
    Phases phases(threads);
    std::vector<Tally> tallies(static_cast<std::size_t>(threads));
    std::vector<QString> errors(static_cast<std::size_t>(threads));
    std::vector<std::unique_ptr<QThread>> workers;
    for (int t = 0; t < threads; ++t) {
        std::vector<int> rooms;
        for (int room = t; room < roomCount; room += threads)
            rooms.push_back(room + 1);
        workers.emplace_back(QThread::create(clientThread, std::move(rooms), *origin, std::chrono::seconds(stopEvery),
                                             std::ref(phases), std::ref(tallies[std::size_t(t)]),
                                             std::ref(errors[std::size_t(t)])));
        workers.back()->start();
    }
    phases.ready.wait();
    for (const QString& error : errors)
        if (!error.isEmpty())
            phases.abort = true;
    phases.start = SteadyClock::now();
    phases.deadline = phases.start + std::chrono::seconds(duration);
    phases.go.count_down();
    for (const auto& worker : workers)
        worker->wait();
    const double seconds = double(microsBetween(phases.start, SteadyClock::now())) / 1e6;
    const double clientCpu = cpuSeconds(RUSAGE_SELF);
    service.terminate();
    if (!service.waitForFinished(10000)) {
        service.kill();
        service.waitForFinished(10000);
    }
    // Set-up included for both; the service is the only child waited for.
    const double serviceCpu = cpuSeconds(RUSAGE_CHILDREN);
    for (const QString& error : errors) {
        if (!error.isEmpty()) {
            std::fprintf(stderr, "bench_room_relay: set-up failed: %s\n", qPrintable(error));
            return 1;
        }
    }

    Tally all;
    for (Tally& tally : tallies)
        all.merge(std::move(tally));
    qint64 requests = 0;
    for (const auto& [kind, micros] : all.requests)
        requests += qint64(micros.size());
    qint64 failed = 0;
    for (const qint64 count : std::as_const(all.failures))
        failed += count;
    const double p99 = percentileMs(all.latency, 99);
    const bool met = failed == 0 && !all.latency.empty() && p99 < 500.0;

    QTextStream out(stdout);
    out << QStringLiteral("korvelin-service online rooms: %1 rooms of 1 host and %2 guests, %3 s, %4 client threads, "
                          "a stop per guest every %5 s on average\n")
               .arg(roomCount)
               .arg(guestsPerRoom)
               .arg(duration)
               .arg(threads)
               .arg(stopEvery);
    out << QStringLiteral("publish to guest        %1\n").arg(figures(all.latency));
    out << QStringLiteral("  with replaced boards  %1; %2 replaced before a guest polled\n")
               .arg(figures(all.withReplaced))
               .arg(all.replaced);
    out << QStringLiteral("guest stop to accepted  %1\n").arg(figures(all.stopRoundTrip));
    out << QStringLiteral("service                 %1 requests in %2 s, %3 req/s\n")
               .arg(requests)
               .arg(seconds, 0, 'f', 1)
               .arg(double(requests) / seconds, 0, 'f', 1);
    for (const auto& [kind, micros] : all.requests)
        out << QStringLiteral("  %1 %2\n").arg(kind, -20).arg(figures(micros));
    out << QStringLiteral("processor time          service %1 s, client %2 s (set-up included)\n")
               .arg(serviceCpu, 0, 'f', 1)
               .arg(clientCpu, 0, 'f', 1);
    out << QStringLiteral("failures                %1\n").arg(failed);
    for (auto it = all.failures.cbegin(); it != all.failures.cend(); ++it)
        out << QStringLiteral("  %1: %2\n").arg(it.key()).arg(it.value());
    out << QStringLiteral("goal (p99 under 500 ms, no failure): %1\n")
               .arg(met ? QStringLiteral("met") : QStringLiteral("missed"));
    out.flush();
    return failed == 0 ? 0 : 1;
}
