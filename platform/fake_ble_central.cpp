/*
 * Plays a Bluetooth LE central in memory, answering from tables of advertised devices, connections
 * and enabled notifications. An operation first passes admit(), which may swallow it or hand it an
 * error, and then completes through later() on the injected timers. The tables are checked when
 * the delayed action runs, not at the call, so a connect fails if its device vanishes in between.
 */
#include "platform/fake_ble_central.h"

#include <algorithm>

namespace korvelin::platform {

FakeBleDevice::~FakeBleDevice() = default;

FakeBleCentral::FakeBleCentral(TimerSource& timers, QObject* parent)
    : BleCentral(parent)
    , m_timers(timers)
{ }

FakeBleCentral::~FakeBleCentral() = default;

BleAdapterState FakeBleCentral::adapterState() const
{
    return m_adapterState;
}

void FakeBleCentral::startScan()
{
    QString failure;
    // A held or failing scan leaves m_scanning as it was.
    if (!admit(Step::Scan, failure))
        return;
    if (!failure.isEmpty()) {
        later([this, failure] { emit scanFailed(failure); });
        return;
    }
    m_scanning = true;
    later([this] {
        // stopScan() may have come during the delay; then nothing is reported.
        if (!m_scanning)
            return;
        const auto devices = m_devices; // a receiver may change the devices
        for (const Device& device : devices)
            emit discovered(device.advertisement);
    });
}

void FakeBleCentral::stopScan()
{
    m_scanning = false;
}

void FakeBleCentral::connectPeripheral(const QString& id, Done done)
{
    QString failure;
    if (!admit(Step::Connect, failure))
        return;
    // The failure is captured at the call, so a failNext() made during the delay applies to the
    // next connect, not to this one.
    later([this, id, failure, done] {
        if (!failure.isEmpty()) {
            done(failure);
        } else if (!m_devices.contains(id)) {
            done(QStringLiteral("Gerät nicht erreichbar: ") + id);
        } else {
            // Connecting again succeeds but does not report the state a second time.
            const bool fresh = !m_connected.contains(id);
            m_connected.insert(id);
            if (fresh)
                emit connectionStateChanged(id, true);
            done({});
        }
    });
}

void FakeBleCentral::disconnectPeripheral(const QString& id, Done done)
{
    QString failure;
    if (!admit(Step::Disconnect, failure))
        return;
    later([this, id, failure, done] {
        // A failed disconnect keeps the connection; disconnecting an id that is not connected
        // succeeds.
        if (failure.isEmpty())
            dropConnection(id);
        done(failure);
    });
}

void FakeBleCentral::discoverService(const QString& id, const QUuid& service, ServiceDone done)
{
    QString failure;
    if (!admit(Step::Discover, failure))
        return;
    later([this, id, service, failure, done] {
        const QString error = failure.isEmpty() ? checkConnected(id) : failure;
        if (!error.isEmpty()) {
            done(std::nullopt, error);
            return;
        }
        // A connected id has an entry in m_devices: connecting requires one, and stopAdvertising()
        // drops the connection before removing it.
        const QList<BleService> services = m_devices.value(id).device->services();
        const auto found = std::find_if(services.begin(), services.end(),
                                        [&](const BleService& candidate) { return candidate.uuid == service; });
        // A missing service is an empty result without an error, unlike a failed discovery.
        done(found == services.end() ? std::nullopt : std::optional(*found), {});
    });
}

void FakeBleCentral::write(const QString& id, const QUuid&, const QUuid& characteristic, const QByteArray& value,
                           BleWriteMode mode, Done done)
{
    // Recorded before admit(), so held and failing writes count too.
    m_lastWriteMode = mode;
    QString failure;
    if (!admit(Step::Write, failure))
        return;
    later([this, id, characteristic, value, failure, done] {
        const QString error = failure.isEmpty() ? checkConnected(id) : failure;
        // The writer hears of the completion before the device sees the value, so an answer from
        // the device cannot overtake it.
        done(error);
        // The completion may have dropped the connection.
        if (error.isEmpty() && m_connected.contains(id))
            m_devices.value(id).device->received(characteristic, value);
    });
}

void FakeBleCentral::enableNotifications(const QString& id, const QUuid&, const QUuid& characteristic, Done done)
{
    QString failure;
    if (!admit(Step::Notifications, failure))
        return;
    later([this, id, characteristic, failure, done] {
        const QString error = failure.isEmpty() ? checkConnected(id) : failure;
        if (error.isEmpty())
            m_notifying.insert({id, characteristic});
        done(error);
    });
}

void FakeBleCentral::setAdapterState(BleAdapterState state)
{
    if (state == m_adapterState)
        return;
    m_adapterState = state;
    emit adapterStateChanged(state);
}

void FakeBleCentral::setLatency(std::chrono::microseconds latency)
{
    m_latency = latency;
}

void FakeBleCentral::advertise(const BleAdvertisement& advertisement, FakeBleDevice* device)
{
    // Advertising an id again replaces its data and device but keeps an existing connection.
    // Without a running scan, the next startScan() reports it.
    m_devices.insert(advertisement.id, {advertisement, device});
    if (!m_scanning)
        return;
    later([this, advertisement] {
        if (m_scanning && m_devices.contains(advertisement.id))
            emit discovered(advertisement);
    });
}

void FakeBleCentral::stopAdvertising(const QString& id)
{
    dropConnection(id);
    m_devices.remove(id);
}

void FakeBleCentral::dropConnection(const QString& id)
{
    if (!m_connected.remove(id))
        return;
    // Enabled notifications end with the connection; after a reconnect they must be enabled again.
    std::erase_if(m_notifying, [&](const auto& entry) { return entry.first == id; });
    emit connectionStateChanged(id, false);
}

void FakeBleCentral::sendNotification(const QString& id, const QUuid& characteristic, const QByteArray& value)
{
    later([this, id, characteristic, value] {
        // Checked on arrival: notifications enabled during the delay let the value through, and a
        // connection dropped meanwhile discards it.
        if (m_notifying.contains({id, characteristic}))
            emit notified(id, characteristic, value);
    });
}

// Lifting a hold does not revive operations swallowed while it was on; their callbacks stay
// uncalled.
void FakeBleCentral::hold(Step step, bool held)
{
    if (held)
        m_held.insert(step);
    else
        m_held.erase(step);
}

void FakeBleCentral::failNext(Step step, const QString& error)
{
    m_failures[step] = error;
}

bool FakeBleCentral::admit(Step step, QString& failure)
{
    // Checked before the failures, so a failure set for a held step is kept for the first
    // operation after the hold.
    if (m_held.contains(step))
        return false;
    if (const auto found = m_failures.find(step); found != m_failures.end()) {
        failure = found->second;
        m_failures.erase(found);
    }
    return true;
}

void FakeBleCentral::later(std::function<void()> action)
{
    // Drops the handles of finished timers so that the list does not grow with every operation.
    std::erase_if(m_pending, [](const TimerHandle& handle) { return !handle.isActive(); });
    m_pending.push_back(m_timers.singleShot(m_latency, std::move(action)));
}

QString FakeBleCentral::checkConnected(const QString& id) const
{
    // An empty string means connected; callers use the result directly as their error text.
    return m_connected.contains(id) ? QString() : QStringLiteral("Nicht verbunden: ") + id;
}

} // namespace korvelin::platform
