#pragma once
// A Bluetooth LE central without a radio: devices of our own (the simulated
// Control Unit, test devices) advertise through it and answer its writes.
// Everything happens on the injected timers, so tests control every delay.

#include "platform/ble_central.h"
#include "platform/timers.h"

#include <QHash>
#include <QSet>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace korvelin::platform {

// A peripheral the fake central reaches.
class FakeBleDevice {
public:
    virtual ~FakeBleDevice();
    virtual QList<BleService> services() const = 0;
    // A value written to one of its characteristics has arrived.
    virtual void received(const QUuid& characteristic, const QByteArray& value) = 0;
};

class FakeBleCentral final : public BleCentral {
    Q_OBJECT

public:
    // The operations whose outcome a test can steer.
    enum class Step { Scan, Connect, Discover, Notifications, Write, Disconnect };

    explicit FakeBleCentral(TimerSource& timers, QObject* parent = nullptr);
    ~FakeBleCentral() override;

    BleAdapterState adapterState() const override;
    void startScan() override;
    void stopScan() override;
    void connectPeripheral(const QString& id, Done done) override;
    void disconnectPeripheral(const QString& id, Done done) override;
    void discoverService(const QString& id, const QUuid& service, ServiceDone done) override;
    void write(const QString& id, const QUuid& service, const QUuid& characteristic, const QByteArray& value,
               BleWriteMode mode, Done done) override;
    void enableNotifications(const QString& id, const QUuid& service, const QUuid& characteristic, Done done) override;

    // The radio's side. Starts PoweredOn; reports a change through adapterStateChanged.
    void setAdapterState(BleAdapterState state);
    // Delay of every completion, advertisement report and notification; zero means the
    // next pass of the timers.
    void setLatency(std::chrono::microseconds latency);
    // The device advertises (again) and answers connections to advertisement.id; a
    // running scan reports it. The device must outlive its advertising.
    void advertise(const BleAdvertisement& advertisement, FakeBleDevice* device);
    // The device goes out of reach; its connection drops.
    void stopAdvertising(const QString& id);
    // The connection is lost: reports disconnected.
    void dropConnection(const QString& id);
    // The device notifies a value; it arrives when notifications of that characteristic are on.
    void sendNotification(const QString& id, const QUuid& characteristic, const QByteArray& value);
    // While held, the operations of a step never complete.
    void hold(Step step, bool held);
    // The next operation of a step fails with this error.
    void failNext(Step step, const QString& error);

    bool isScanning() const { return m_scanning; }
    bool isConnected(const QString& id) const { return m_connected.contains(id); }
    std::optional<BleWriteMode> lastWriteMode() const { return m_lastWriteMode; }

private:
    struct Device {
        BleAdvertisement advertisement;
        FakeBleDevice* device = nullptr;
    };

    // False when the step is held; otherwise takes the failure set for it, if any.
    bool admit(Step step, QString& failure);
    void later(std::function<void()> action);
    QString checkConnected(const QString& id) const;

    TimerSource& m_timers;
    std::chrono::microseconds m_latency {0};
    BleAdapterState m_adapterState = BleAdapterState::PoweredOn;
    bool m_scanning = false;
    QHash<QString, Device> m_devices;
    QSet<QString> m_connected;
    std::set<std::pair<QString, QUuid>> m_notifying;
    std::set<Step> m_held;
    std::map<Step, QString> m_failures;
    std::vector<TimerHandle> m_pending;
    std::optional<BleWriteMode> m_lastWriteMode;
};

} // namespace korvelin::platform
