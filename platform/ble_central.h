#pragma once
// The Bluetooth LE central the track link talks through. An interface, so the
// simulated Control Unit and the tests can stand in for the radio.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace korvelin::platform {

enum class BleAdapterState {
    Unknown, // not reported yet
    PoweredOn,
    Unavailable, // switched off, missing or not usable
};

// One advertisement seen by a scan.
struct BleAdvertisement {
    QString id;   // the peripheral's identifier, derived from its address
    QString name; // the advertised name; empty when it has none
    int rssi = 0;
    QList<QUuid> serviceUuids;

    bool operator==(const BleAdvertisement&) const = default;
};

struct BleCharacteristic {
    QUuid uuid;
    bool write = false; // writable with response
    bool writeWithoutResponse = false;
    bool notify = false;

    bool operator==(const BleCharacteristic&) const = default;
};

struct BleService {
    QUuid uuid;
    QList<BleCharacteristic> characteristics;

    bool operator==(const BleService&) const = default;
};

enum class BleWriteMode { WithResponse, WithoutResponse };

// All calls and signals on the UI thread. Completions may run before the call returns.
class BleCentral : public QObject {
    Q_OBJECT

public:
    // Completion of an operation; an empty error means it succeeded.
    using Done = std::function<void(const QString& error)>;
    // The service asked for, none when the peripheral lacks it; or an error.
    using ServiceDone = std::function<void(const std::optional<BleService>& service, const QString& error)>;

    using QObject::QObject;
    ~BleCentral() override;

    virtual BleAdapterState adapterState() const = 0;

    // Discovers LE devices without a service filter until stopScan(); reports through
    // discovered() and scanFailed().
    virtual void startScan() = 0;
    // Harmless when no scan runs.
    virtual void stopScan() = 0;

    // The id is one a scan reported.
    virtual void connectPeripheral(const QString& id, Done done) = 0;
    virtual void disconnectPeripheral(const QString& id, Done done) = 0;
    // Discovers the peripheral's services and the characteristics of the one asked for.
    virtual void discoverService(const QString& id, const QUuid& service, ServiceDone done) = 0;
    virtual void write(const QString& id, const QUuid& service, const QUuid& characteristic, const QByteArray& value,
                       BleWriteMode mode, Done done) = 0;
    // Switches notifications on through the client characteristic configuration descriptor.
    virtual void enableNotifications(const QString& id, const QUuid& service, const QUuid& characteristic,
                                     Done done) = 0;

signals:
    void adapterStateChanged(korvelin::platform::BleAdapterState state);
    void discovered(const korvelin::platform::BleAdvertisement& advertisement);
    void scanFailed(const QString& error);
    void connectionStateChanged(const QString& id, bool connected);
    void notified(const QString& id, const QUuid& characteristic, const QByteArray& value);
};

} // namespace korvelin::platform
