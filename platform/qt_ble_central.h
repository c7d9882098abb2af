#pragma once
// The Bluetooth LE central on Qt Bluetooth: LE discovery without a time-out,
// QLowEnergyController per peripheral.

#include "platform/ble_central.h"

#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QHash>
#include <QPointer>

#include <memory>

class QBluetoothDeviceDiscoveryAgent;
class QLowEnergyController;
class QLowEnergyService;

namespace korvelin::platform {

class QtBleCentral final : public BleCentral {
    Q_OBJECT

public:
    explicit QtBleCentral(QObject* parent = nullptr);
    ~QtBleCentral() override;

    BleAdapterState adapterState() const override;
    void startScan() override;
    void stopScan() override;
    void connectPeripheral(const QString& id, Done done) override;
    void disconnectPeripheral(const QString& id, Done done) override;
    void discoverService(const QString& id, const QUuid& service, ServiceDone done) override;
    void write(const QString& id, const QUuid& service, const QUuid& characteristic, const QByteArray& value,
               BleWriteMode mode, Done done) override;
    void enableNotifications(const QString& id, const QUuid& service, const QUuid& characteristic, Done done) override;

private:
    // One connection and the operations waiting on it.
    struct Link {
        QPointer<QLowEnergyController> controller;
        Done connecting;
        QUuid wantedService;
        ServiceDone discovering;
        QHash<QUuid, QLowEnergyService*> services; // owned by the controller
        QList<Done> writes;                        // with response, in write order
        Done enabling;
    };

    void report(const QBluetoothDeviceInfo& info);
    // Ends a link: every waiting operation fails with the error, the controller goes.
    void closeLink(const QString& id, const QString& error);
    void servicesDiscovered(const QString& id, Link& link);
    void watchService(const QString& id, QLowEnergyService* service);
    void serviceDiscovered(const QString& id, QLowEnergyService* service);
    QLowEnergyService* readyService(const QString& id, const QUuid& service) const;

    QBluetoothLocalDevice m_localDevice;
    QBluetoothDeviceDiscoveryAgent* m_agent = nullptr; // created on the first scan
    QHash<QString, QBluetoothDeviceInfo> m_seen;
    QHash<QString, std::shared_ptr<Link>> m_links;
};

} // namespace korvelin::platform
