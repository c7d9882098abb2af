// Load on korvelin-service, side by side in one run: one instance on SQLite,
// one on PostgreSQL, and two on one PostgreSQL database (clients spread over
// both), plus any other build of the program given by --compare (measured on
// SQLite, as such a build may know nothing else). Each starts the real program
// on a free port of 127.0.0.1 with a fresh data folder (and database) and its
// production Argon2id cost, has every client register and then sign in by
// password, all at once, and then has them make authenticated calls back to
// back for a while. Prints throughput and latency per kind of request and a
// closing summary; exits with 1 when any request did not get a 200.
//
// Each client has its own QNetworkAccessManager, so its own HTTPS connection,
// and keeps one request in flight at a time. PostgreSQL runs in a throw-away
// cluster (Debian's postgresql-15, as for the tests).

#include "bench/bench_support.h"
#include "core/sorell_json/sorell_json.h"
#include "tests/server/postgres_cluster.h"
#include "tests/support/build_paths.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace korvelin;

namespace {

// Shared by registration and sign-in of every client; the two requests must carry the same
// password, or the sign-in phase gets no tokens and the call phase has nothing to send.
const QString kPassword = QStringLiteral("correct horse battery");
// A request without an answer by then counts as failed, so every run ends.
constexpr int requestTimeoutMs = 60'000;

// The latencies and failures of one kind of request.
struct Figures {
    QString name;
    // One entry in microseconds per finished request, failed ones included and in order of
    // arrival. Anything that needs a percentile has to sort first.
    std::vector<qint64> micros;
    QMap<int, qint64> failures; // by status, 0: no answer
    double seconds = 0;         // of the phase the requests ran in
    qint64 busy = 0;            // refused as busy (503) and tried again

    // A failed request adds its latency as well as its failure count, so the size of `micros` is
    // the total number of requests and `failures` only splits off a part of it. A timed-out call
    // therefore shows up in the high percentiles too.
    void add(qint64 latency, int status)
    {
        micros.push_back(latency);
        if (status != 200)
            ++failures[status];
    }
    // Takes over latencies and failure counts only. `seconds` and `busy` stay as they are, because
    // entries merged here ran in the same phase and their durations must not add up.
    void merge(const Figures& other)
    {
        micros.insert(micros.end(), other.micros.begin(), other.micros.end());
        for (auto it = other.failures.begin(); it != other.failures.end(); ++it)
            failures[it.key()] += it.value();
    }
    // Sums over all statuses, including 0 for no answer. Requests refused with 503 and tried again
    // are not in here, as they go to `busy` instead.
    qint64 failed() const
    {
        qint64 sum = 0;
        for (const qint64 count : failures)
            sum += count;
        return sum;
    }
};

// Nearest-rank percentile of sorted latencies, in milliseconds.
double percentileMs(const std::vector<qint64>& sorted, double percent)
{
    if (sorted.empty())
        return 0;
    // With 50 samples, percent 99 gives ceil(49.5) = 50, so index 49, the slowest one; percent 50
    // gives rank 25, index 24. The clamp keeps the rank from 1 to the size, so the index stays
    // inside the vector.
    const auto rank = static_cast<std::size_t>(std::ceil(percent / 100.0 * double(sorted.size())));
    return double(sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1]) / 1000.0;
}

// Takes its figures by value, as it sorts them; the caller's entry keeps its order. The field
// widths have to match those in printHeader() for the columns to line up.
void print(QTextStream& out, Figures figures)
{
    std::sort(figures.micros.begin(), figures.micros.end());
    const auto count = qint64(figures.micros.size());
    out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7\n")
               .arg(figures.name, -28)
               .arg(count, 9)
               .arg(figures.failed(), 7)
               .arg(figures.seconds > 0 ? double(count) / figures.seconds : 0.0, 9, 'f', 1)
               .arg(percentileMs(figures.micros, 50), 8, 'f', 2)
               .arg(percentileMs(figures.micros, 99), 8, 'f', 2)
               .arg(count > 0 ? double(figures.micros.back()) / 1000.0 : 0.0, 8, 'f', 2);
    // QMap iterates by key, so status 0, no answer, comes first and the HTTP statuses follow in
    // ascending order.
    for (auto it = figures.failures.begin(); it != figures.failures.end(); ++it)
        out << QStringLiteral("    failed with status %1: %2\n").arg(it.key()).arg(it.value());
    if (figures.busy > 0)
        out << QStringLiteral("    refused as busy and tried again: %1\n").arg(figures.busy);
}

// Where the service listens and the certificate to trust.
using Origin = bench::TrustedOrigin;

struct Call {
    QByteArray method;
    QString path;
    // Without a body no content type is set and an empty body is sent; with one it is announced as
    // JSON.
    std::optional<QByteArray> body;
};

// The order matters: a call's position here is also its index in the figures that measure() builds
// and callUntil() fills. A call added here gets its own row without further changes.
const std::vector<Call>& authenticatedCalls()
{
    static const std::vector<Call> calls {
        {"GET", QStringLiteral("v1/me/auth-methods"), std::nullopt},
        {"GET", QStringLiteral("v1/me/profile"), std::nullopt},
        {"POST", QStringLiteral("v1/me/app-device"),
         QByteArray::fromStdString(
             encodeJson(Json {{"platform", "linux"}, {"model", "bench"}, {"version", "1.0.0"}, {"build", 1}}))},
    };
    return calls;
}

// One simulated user, driven by callbacks on the event loop. Its steps have to run in the order
// registerAccount(), signIn(), callUntil(), since each relies on what the one before left behind.
// The callbacks hold `this` and references to the figures, so both must outlive the requests in
// flight.
class Client {
public:
    Client(int index, const Origin& origin)
        : m_index(index)
        , m_origin(origin)
    { }

    void registerAccount(Figures& figures, const std::function<void()>& done)
    {
        const Json body {{"username", username().toStdString()},
                         {"email", (username() + QStringLiteral("@example.org")).toStdString()},
                         {"password", kPassword.toStdString()},
                         {"firstName", "Last"},
                         {"lastName", QStringLiteral("Client %1").arg(m_index).toStdString()}};
        // `figures` is captured by reference and `done` by copy: the caller's function object may
        // be gone by the time the answer arrives, while the figures belong to the scenario and
        // stay.
        sendUntilServed({"POST", QStringLiteral("v1/auth/register"), QByteArray::fromStdString(encodeJson(body))},
                        figures, [&figures, done](qint64 latency, int status, const QByteArray&) {
                            figures.add(latency, status);
                            done();
                        });
    }

    void signIn(Figures& figures, const std::function<void()>& done)
    {
        const Json body {{"username", username().toStdString()}, {"password", kPassword.toStdString()}};
        sendUntilServed({"POST", QStringLiteral("v1/auth/password"), QByteArray::fromStdString(encodeJson(body))},
                        figures, [this, &figures, done](qint64 latency, int status, const QByteArray& answer) {
                            figures.add(latency, status);
                            // On any other status the token stays empty, and callUntil() then
                            // finishes at once for this client instead of producing a series of
                            // unauthorised calls.
                            if (status == 200)
                                m_token = tokenOf(answer);
                            done();
                        });
    }

    // Calls the authenticated endpoints in turn until `deadline` of `clock`
    // has passed; `figures` has one entry per call of authenticatedCalls().
    void callUntil(const QElapsedTimer& clock, qint64 deadlineMs, std::vector<Figures>& figures,
                   const std::function<void()>& done)
    {
        // The deadline is checked only between requests. One that is in flight when it passes
        // still runs to its end and is counted, so the phase lasts a little longer than asked for.
        if (m_token.isEmpty() || clock.elapsed() >= deadlineMs) {
            done();
            return;
        }
        // The index runs on across calls: with three endpoints a client goes 0, 1, 2, 0 and so on,
        // which spreads the requests evenly over the kinds.
        const std::size_t which = m_next++ % authenticatedCalls().size();
        send(authenticatedCalls()[which],
             [this, &clock, deadlineMs, &figures, which, done](qint64 latency, int status, const QByteArray&) {
                 figures[which].add(latency, status);
                 // The next request starts only from the answer to the last one, which keeps one
                 // in flight per client. As each answer comes from the event loop, the stack does
                 // not grow with the number of calls.
                 callUntil(clock, deadlineMs, figures, done);
             });
    }

private:
    using Answered = std::function<void(qint64 latencyMicros, int status, const QByteArray& body)>;

    // Distinct per client, also across two instances that share a database. The names repeat from
    // one scenario to the next, which relies on each scenario starting with empty data.
    QString username() const { return QStringLiteral("load_%1").arg(m_index); }

    // Gives an empty token when the answer is not JSON, not an object, or has no string under
    // "token"; nothing is thrown to the network callback that calls it.
    static QByteArray tokenOf(const QByteArray& answer)
    {
        try {
            const Json body = parseJson(answer.toStdString());
            if (body.is_object() && body.contains("token") && body["token"].is_string())
                return QByteArray::fromStdString(body["token"].get<std::string>());
        } catch (const JsonError&) { }
        return {};
    }

    // As a client does with a busy service: tries again shortly after a 503;
    // the latency runs from the first try.
    void sendUntilServed(const Call& call, Figures& figures, const Answered& answered)
    {
        // Shared by all tries and started once, so with one refusal the latency includes the
        // refused try, the 50 ms pause and the second try.
        auto first = std::make_shared<QElapsedTimer>();
        first->start();
        // The function holds a pointer to itself so that a later timer can call it again. That is
        // a reference cycle, which would never be freed; setting it to null before the final
        // answer is passed on breaks it.
        auto attempt = std::make_shared<std::function<void()>>();
        *attempt = [this, call, &figures, answered, first, attempt] {
            send(call, [&figures, answered, first, attempt](qint64, int status, const QByteArray& body) {
                if (status == 503) {
                    // Only counted here, not added as a request or a failure. The call phase uses
                    // send() directly, so a 503 there does count as failed.
                    ++figures.busy;
                    QTimer::singleShot(50, [attempt] { (*attempt)(); });
                    return;
                }
                *attempt = nullptr;
                answered(first->nsecsElapsed() / 1000, status, body);
            });
        };
        (*attempt)();
    }

    void send(const Call& call, const Answered& answered)
    {
        QNetworkRequest request(m_origin.url.resolved(QUrl(call.path)));
        request.setSslConfiguration(m_origin.ssl);
        request.setTransferTimeout(requestTimeoutMs);
        // Empty until signIn() has succeeded, so registration and sign-in go out without the
        // header.
        if (!m_token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + m_token);
        if (call.body)
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        QElapsedTimer timer;
        timer.start();
        QNetworkReply* reply = m_network.sendCustomRequest(request, call.method, call.body.value_or(QByteArray()));
        // The running timer is copied into the callback and keeps its start time. The callback
        // also copies `answered`, as the caller's object is gone by then.
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, timer, answered] {
            const qint64 latency = timer.nsecsElapsed() / 1000;
            // No status attribute (0) when no answer came: refused, reset or timed out.
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QByteArray body = reply->readAll();
            // Deferred because this runs inside the reply's own signal; deleting it here directly
            // would destroy the sender while it is still emitting.
            reply->deleteLater();
            answered(latency, status, body);
        });
    }

    int m_index;
    // Refers to an element of the list in measure(), which has to be complete before the first
    // client is made and outlive the clients.
    const Origin& m_origin;
    QNetworkAccessManager m_network;
    QByteArray m_token;
    std::size_t m_next = 0;
};

// Runs `step` on every client at once and `then` when all have finished;
// the phase's duration goes to every entry of `figures`.
void runPhase(std::vector<std::unique_ptr<Client>>& clients, const std::vector<Figures*>& figures,
              const std::function<void(Client&, const std::function<void()>&)>& step, const std::function<void()>& then)
{
    auto timer = std::make_shared<QElapsedTimer>();
    // Holds the full count before the first step starts, so a client that finishes immediately,
    // such as one without a token, cannot end the phase early.
    auto pending = std::make_shared<std::size_t>(clients.size());
    timer->start();
    // Copied into every client's callbacks, and the copies share one timer and one counter. The
    // last client to finish sets the duration, so the rates include the wait for the slowest one.
    const auto finished = [timer, pending, figures, then] {
        if (--*pending > 0)
            return;
        for (Figures* entry : figures)
            entry->seconds = double(timer->nsecsElapsed()) / 1e9;
        // Starts the next phase from within the last client's callback, or ends the event loop
        // after the last phase.
        then();
    };
    for (const auto& client : clients)
        step(*client, finished);
}

// One measured set-up: its programs, and what it measured.
struct Scenario {
    QString name;
    QString program;
    bool postgres = false;
    int instances = 1;
    Figures registered {QStringLiteral("POST v1/auth/register"), {}, {}, 0};
    Figures signedIn {QStringLiteral("POST v1/auth/password"), {}, {}, 0};
    // Filled by measure(), one entry per authenticated call in the same order. As measure()
    // appends, a scenario is meant to be measured once.
    std::vector<Figures> calls;
    Figures allCalls {QStringLiteral("authenticated, all"), {}, {}, 0};
};

// Runs the three phases against `setup`; false when it did not come up.
bool measure(Scenario& setup, int clientCount, int duration)
{
    // Declared before the processes and so destroyed after them: on an early return too, QProcess
    // ends its program before the data folder is removed.
    std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    std::vector<std::unique_ptr<QProcess>> services;
    std::vector<Origin> origins;
    // Fetched once, outside the loop, so that all instances work on the same database. An empty
    // name makes startService() leave out --database.
    const QString database = setup.postgres ? korvelin::server::PostgresCluster::shared().database() : QString();
    for (int i = 0; i < setup.instances; ++i) {
        dirs.push_back(std::make_unique<QTemporaryDir>());
        services.push_back(std::make_unique<QProcess>());
        const auto origin = bench::startTrustedService(*services.back(), setup.program, dirs.back()->path(), database);
        if (!origin)
            return false;
        origins.push_back(*origin);
    }

    std::vector<std::unique_ptr<Client>> clients;
    clients.reserve(static_cast<std::size_t>(clientCount));
    // With two instances, clients 0, 2, 4 go to the first and 1, 3, 5 to the second. A client
    // stays with its instance through all phases.
    for (int i = 0; i < clientCount; ++i)
        clients.push_back(std::make_unique<Client>(i, origins[static_cast<std::size_t>(i) % origins.size()]));
    setup.calls.reserve(authenticatedCalls().size());
    for (const Call& call : authenticatedCalls())
        setup.calls.push_back(Figures {QString::fromLatin1(call.method) + u' ' + call.path, {}, {}, 0});
    // Points into `setup.calls`, which must not grow from here on, or the pointers would dangle.
    std::vector<Figures*> callFigures;
    callFigures.reserve(setup.calls.size());
    for (Figures& entry : setup.calls)
        callFigures.push_back(&entry);
    QElapsedTimer callClock;
    QEventLoop loop;

    // The phases are written in reverse order because each names its successor. They capture the
    // locals of this function by reference, which holds as loop.exec() keeps the function from
    // returning until the last phase is over.
    const auto callPhase = [&] {
        // Started here and not at its declaration, so that the time spent on registering and
        // signing in does not count against the duration.
        callClock.start();
        runPhase(
            clients, callFigures,
            [&](Client& client, const std::function<void()>& done) {
                client.callUntil(callClock, qint64(duration) * 1000, setup.calls, done);
            },
            [&loop] { loop.quit(); });
    };
    const auto signInPhase = [&] {
        runPhase(
            clients, {&setup.signedIn},
            [&](Client& client, const std::function<void()>& done) { client.signIn(setup.signedIn, done); }, callPhase);
    };
    runPhase(
        clients, {&setup.registered},
        [&](Client& client, const std::function<void()>& done) { client.registerAccount(setup.registered, done); },
        signInPhase);
    // The registrations sent above are answered only once this runs. It returns when the call
    // phase quits the loop.
    loop.exec();

    // Copied, not summed, as the kinds of calls ran side by side: 9000 calls within 30 s are 300 a
    // second, while adding up three times 30 s would give 100.
    setup.allCalls.seconds = setup.calls.front().seconds;
    for (const Figures& entry : setup.calls)
        setup.allCalls.merge(entry);
    // The clients and their network managers go first, so no connection of theirs is left when the
    // services are told to stop. No client callback is running any more at this point.
    clients.clear();
    for (const auto& service : services) {
        service->terminate();
        // Asks for an orderly end and waits up to ten seconds per service, then kills it.
        if (!service->waitForFinished(10000))
            service->kill();
    }
    return true;
}

void printHeader(QTextStream& out)
{
    out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7\n")
               .arg(QStringLiteral("request"), -28)
               .arg(QStringLiteral("requests"), 9)
               .arg(QStringLiteral("failed"), 7)
               .arg(QStringLiteral("req/s"), 9)
               .arg(QStringLiteral("p50 ms"), 8)
               .arg(QStringLiteral("p99 ms"), 8)
               .arg(QStringLiteral("max ms"), 8);
}

// Sorts its own copy, since merged figures are in order of kind and arrival, not of latency.
double p99Of(Figures figures)
{
    std::sort(figures.micros.begin(), figures.micros.end());
    return percentileMs(figures.micros, 99);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Load on korvelin-service over HTTPS on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption clientsOption(QStringLiteral("clients"), QStringLiteral("Concurrent clients."),
                                           QStringLiteral("count"), QStringLiteral("50"));
    const QCommandLineOption durationOption(QStringLiteral("duration"),
                                            QStringLiteral("Seconds of authenticated calls per set-up."),
                                            QStringLiteral("seconds"), QStringLiteral("30"));
    const QCommandLineOption programOption(QStringLiteral("service"), QStringLiteral("The korvelin-service program."),
                                           QStringLiteral("path"),
                                           korvelin::testing::inBuildTree(KORVELIN_SERVICE_PROGRAM));
    const QCommandLineOption compareOption(
        QStringLiteral("compare"), QStringLiteral("Another korvelin-service build to measure on SQLite as well."),
        QStringLiteral("path"));
    parser.addOptions({clientsOption, durationOption, programOption, compareOption});
    // Ends the program by itself on --help or an unknown option, so what follows sees only options
    // that parsed.
    parser.process(app);

    bool clientsOk = false;
    bool durationOk = false;
    const int clientCount = parser.value(clientsOption).toInt(&clientsOk);
    const int duration = parser.value(durationOption).toInt(&durationOk);
    // The service slows registrations from one address down beyond 200.
    if (!clientsOk || clientCount < 1 || clientCount > 200 || !durationOk || duration < 1 || duration > 86400) {
        std::fprintf(stderr, "bench_service_load: --clients takes 1 to 200, --duration 1 to 86400\n");
        return 2;
    }
    // Checked before the first scenario, although that one uses SQLite, so that a missing
    // PostgreSQL ends the run before any time is spent on measuring.
    if (!korvelin::server::PostgresCluster::shared().started()) {
        std::fprintf(stderr, "bench_service_load: PostgreSQL did not start: %s\n",
                     qPrintable(korvelin::server::PostgresCluster::shared().error()));
        return 1;
    }

    const QString program = parser.value(programOption);
    std::vector<Scenario> setups;
    const auto add = [&setups](const QString& name, const QString& path, bool postgres, int instances) {
        // The reference is good only until the next scenario is added, which may move the vector's
        // elements; it is not kept beyond this call.
        Scenario& setup = setups.emplace_back();
        setup.name = name;
        setup.program = path;
        setup.postgres = postgres;
        setup.instances = instances;
    };
    add(QStringLiteral("SQLite, one instance"), program, false, 1);
    add(QStringLiteral("PostgreSQL, one instance"), program, true, 1);
    add(QStringLiteral("PostgreSQL, two instances"), program, true, 2);
    if (parser.isSet(compareOption))
        add(QStringLiteral("compared build, SQLite"), parser.value(compareOption), false, 1);

    QTextStream out(stdout);
    out << QStringLiteral("korvelin-service load: %1 clients, %2 s of authenticated calls per set-up, production "
                          "Argon2id\n")
               .arg(clientCount)
               .arg(duration);
    qint64 failed = 0;
    for (Scenario& setup : setups) {
        // The scenarios run one after another, each with its services stopped before the next
        // begins, so they do not compete for the machine. One that fails to start ends the whole
        // run.
        if (!measure(setup, clientCount, duration)) {
            std::fprintf(stderr, "bench_service_load: %s did not come up\n", qPrintable(setup.name));
            return 1;
        }
        out << '\n' << setup.name << '\n';
        printHeader(out);
        print(out, setup.registered);
        print(out, setup.signedIn);
        print(out, setup.allCalls);
        for (const Figures& entry : setup.calls)
            print(out, entry);
        // Shows each result as soon as it is there and keeps it ahead of a later error message on
        // stderr.
        out.flush();
        // The single kinds of calls are left out, because their failures are already merged into
        // `allCalls` and would count twice.
        failed += setup.registered.failed() + setup.signedIn.failed() + setup.allCalls.failed();
    }

    out << QStringLiteral("\nSummary (authenticated calls; sign-in p99 in brackets)\n");
    for (const Scenario& setup : setups) {
        const double rate =
            setup.allCalls.seconds > 0 ? double(setup.allCalls.micros.size()) / setup.allCalls.seconds : 0.0;
        out << QStringLiteral("%1 %2 req/s  p99 %3 ms  (%4 ms)\n")
                   .arg(setup.name, -28)
                   .arg(rate, 9, 'f', 1)
                   .arg(p99Of(setup.allCalls), 8, 'f', 2)
                   .arg(p99Of(setup.signedIn), 8, 'f', 2);
    }
    out.flush();
    return failed == 0 ? 0 : 1;
}
