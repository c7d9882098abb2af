#pragma once
// A device of the tests against the real service: a client on the network transport
// with manual timers (waits move by hand) and a race store of its own.

#include "services/cloud/cloud.h"
#include "tests/server/service_client.h"
#include "tests/support/fake_cloud_rig.h"
#include "tests/support/race_store_rig.h"

#include <QStringList>
#include <QTest>

#include <memory>
#include <stdexcept>

namespace korvelin::testing {

// A client pointed at the service on 127.0.0.1 through its origin preference (the
// memory preferences of its platform), restored.
inline std::unique_ptr<Cloud> clientOf(Cloud::Platform platform, platform::MemoryAsyncPreferences& preferences,
                                       quint16 port)
{
    finished(preferences.setText(Cloud::backendKey, QStringLiteral("https://127.0.0.1:%1").arg(port)));
    auto cloud = std::make_unique<Cloud>(std::move(platform));
    finished(cloud->restore());
    return cloud;
}

// The outcome of a task that talks to the service, waiting for it in the event loop.
template <class T>
T await(QCoro::Task<T>& task)
{
    if (!QTest::qWaitFor([&] { return task.isReady(); }, 20000))
        throw std::logic_error("no answer from the service");
    return finished(task);
}
template <class T>
T await(QCoro::Task<T>&& task)
{
    return await(task);
}

// The network transport, noting each request as "METHOD /path" and counting answers.
class NotingTransport final : public HttpTransport {
public:
    explicit NotingTransport(HttpTransport& network)
        : m_network(network)
    { }

    QStringList sent;
    int answered = 0;

    std::unique_ptr<HttpExchange> send(const HttpRequest& request, Events events) override
    {
        sent.append(QString::fromLatin1(request.method) + u' ' + request.url.path());
        auto finished = std::move(events.finished);
        events.finished = [this, finished](HttpAnswer answer) {
            ++answered;
            finished(std::move(answer));
        };
        return m_network.send(request, std::move(events));
    }

private:
    HttpTransport& m_network;
};

// A device: a client on the network transport with manual timers (the loop's wait moves
// by hand), and a race store of its own (on fakes, or linked to the simulated Control Unit).
template <class Rig>
struct DeviceWith {
    platform::ManualClock clock;
    platform::ManualTimerSource timers {clock};
    platform::MemoryAsyncPreferences preferences;
    platform::MemorySecureStore secureStore;
    platform::RecordingUrlOpener urlOpener;
    FakeAppleAuthorizer apple;
    NotingTransport transport;
    std::unique_ptr<Cloud> cloud;
    Rig storeRig;

    DeviceWith(HttpTransport& network, quint16 port)
        : transport(network)
    {
        cloud = clientOf(Cloud::Platform {.transport = transport,
                                          .secureStore = secureStore,
                                          .preferences = preferences,
                                          .clock = clock,
                                          .timers = timers,
                                          .urlOpener = urlOpener,
                                          .apple = apple},
                         preferences, port);
    }
    RaceStore& store() { return *storeRig.store; }

    // Signs in (registering first when asked) and selects the account's library.
    bool signIn(const AccountCredentials& credentials, bool registration)
    {
        auto login = cloud->passwordLogin(credentials, registration);
        if (!QTest::qWaitFor([&] { return login.isReady(); }, 20000) || !finished(login))
            return false;
        store().selectAccount(cloud->session()->id);
        return true;
    }
    template <class T>
    T await(QCoro::Task<T>& task)
    {
        return testing::await(task);
    }
    template <class T>
    T await(QCoro::Task<T>&& task)
    {
        return testing::await(task);
    }
    // The requests since the mark, waiting until all of them have been answered.
    QStringList sentSince(qsizetype mark)
    {
        static_cast<void>(QTest::qWaitFor([&] { return transport.answered == transport.sent.size(); }, 20000));
        return transport.sent.mid(mark);
    }
};

using Device = DeviceWith<RaceStoreRig>;

// A device signed in to a new account of its own, registered under the address.
template <class Rig = RaceStoreRig>
std::unique_ptr<DeviceWith<Rig>> registeredDevice(HttpTransport& network, quint16 port, const QString& firstName,
                                                  const QString& email)
{
    auto device = std::make_unique<DeviceWith<Rig>>(network, port);
    if (!device->signIn(AccountCredentials::registration(server::kPassword, firstName, QStringLiteral("Test"), email),
                        true))
        throw std::logic_error("registration failed");
    return device;
}

} // namespace korvelin::testing
