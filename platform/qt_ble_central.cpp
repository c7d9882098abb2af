/*
 * Drives Qt's Bluetooth classes and turns their signals into one completion per operation. A scan
 * fills m_seen, where connectPeripheral() looks the device up; connecting puts a Link into m_links
 * that holds the controller, its service objects and the waiting callbacks. The order is scan,
 * connect, discover the service, then write or enable notifications, because the last two need a
 * service whose details have been read. closeLink() ends a link and answers whatever still waits
 * with an error.
 */
#include "platform/qt_ble_central.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QMetaEnum>

#include <utility>

namespace korvelin::platform {

namespace {

// The address where the platform gives one, else the platform's own device identifier.
QString deviceId(const QBluetoothDeviceInfo& info)
{
    return info.address().isNull() ? info.deviceUuid().toString(QUuid::WithoutBraces) : info.address().toString();
}

QString serviceError(QLowEnergyService::ServiceError error)
{
    // valueToKey() gives null for a value without an enumerator; the text then carries the bare
    // number.
    const char* key = QMetaEnum::fromType<QLowEnergyService::ServiceError>().valueToKey(error);
    return key ? QString::fromLatin1(key) : QStringLiteral("ServiceError %1").arg(int(error));
}

// The service's details must have been discovered; before that its list of characteristics is
// empty.
BleService describe(const QLowEnergyService& service)
{
    BleService result {service.serviceUuid(), {}};
    for (const QLowEnergyCharacteristic& characteristic : service.characteristics()) {
        const auto properties = characteristic.properties();
        result.characteristics.append({characteristic.uuid(), properties.testFlag(QLowEnergyCharacteristic::Write),
                                       properties.testFlag(QLowEnergyCharacteristic::WriteNoResponse),
                                       properties.testFlag(QLowEnergyCharacteristic::Notify)});
    }
    return result;
}

// Runs a waiting callback at most once. The slot is emptied before the call, so a callback may
// start a new operation that fills the same slot. An empty slot is ignored, which lets several
// signals try to finish one operation.
template <typename Callback, typename... Args>
void finish(Callback& callback, Args&&... args)
{
    if (auto pending = std::exchange(callback, nullptr))
        pending(std::forward<Args>(args)...);
}

const QString notConnected = QStringLiteral("Nicht verbunden");

} // namespace

QtBleCentral::QtBleCentral(QObject* parent)
    : BleCentral(parent)
{
    // The mode sent with the signal is ignored and the state read afresh, so the signal and
    // adapterState() follow the same rule.
    connect(&m_localDevice, &QBluetoothLocalDevice::hostModeStateChanged, this,
            [this] { emit adapterStateChanged(adapterState()); });
}

QtBleCentral::~QtBleCentral()
{
    // Waiting operations are dropped: their owners are going too.
    for (const auto& link : std::as_const(m_links)) {
        if (link->controller) {
            // Cut off first: a signal sent while the controller is being deleted would otherwise
            // reach handlers that change m_links during this loop.
            link->controller->disconnect(this);
            delete link->controller;
        }
    }
}

BleAdapterState QtBleCentral::adapterState() const
{
    if (!m_localDevice.isValid() || m_localDevice.hostMode() == QBluetoothLocalDevice::HostPoweredOff)
        return BleAdapterState::Unavailable;
    return BleAdapterState::PoweredOn;
}

void QtBleCentral::startScan()
{
    // Created at the first scan and then reused, so its signals are connected once and a device is
    // not reported twice.
    if (!m_agent) {
        m_agent = new QBluetoothDeviceDiscoveryAgent(this);
        // The default 40 s would end the scan; ours runs until it is stopped.
        m_agent->setLowEnergyDiscoveryTimeout(0);
        connect(m_agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this, &QtBleCentral::report);
        connect(m_agent, &QBluetoothDeviceDiscoveryAgent::deviceUpdated, this,
                [this](const QBluetoothDeviceInfo& info) { report(info); });
        connect(m_agent, &QBluetoothDeviceDiscoveryAgent::errorOccurred, this,
                [this] { emit scanFailed(m_agent->errorString()); });
    }
    // Stopped first so that a repeated call begins a new scan instead of meeting an agent that is
    // still active.
    m_agent->stop();
    m_agent->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
}

void QtBleCentral::stopScan()
{
    if (m_agent)
        m_agent->stop();
}

void QtBleCentral::report(const QBluetoothDeviceInfo& info)
{
    // A bit test, so devices that offer classic Bluetooth as well as LE pass.
    if (!(info.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration))
        return;
    const QString id = deviceId(info);
    // Connecting needs the full device info, not just the id. Entries stay after the scan stops,
    // so a device can be connected later.
    m_seen.insert(id, info);
    BleAdvertisement advertisement {id, info.name(), info.rssi(), {}};
    for (const QBluetoothUuid& uuid : info.serviceUuids())
        advertisement.serviceUuids.append(uuid);
    emit discovered(advertisement);
}

void QtBleCentral::connectPeripheral(const QString& id, Done done)
{
    const auto seen = m_seen.constFind(id);
    if (seen == m_seen.cend()) {
        done(QStringLiteral("Unbekanntes Gerät: ") + id);
        return;
    }
    // Keeps one link per id: callbacks waiting on the old one get this error before the new
    // controller is made.
    closeLink(id, QStringLiteral("Verbindung wird neu aufgebaut"));
    auto* controller = QLowEnergyController::createCentral(*seen, this);
    if (!controller) {
        done(QStringLiteral("Bluetooth-LE-Controller nicht verfügbar"));
        return;
    }
    // Shared with the handlers below, so the callback slots stay valid even when a callback
    // removes the link from m_links.
    auto link = std::make_shared<Link>();
    link->controller = controller;
    link->connecting = std::move(done);
    m_links.insert(id, link);

    connect(controller, &QLowEnergyController::connected, this, [this, id, link] {
        // The state is reported first, so listeners already know of the connection when the
        // completion runs.
        emit connectionStateChanged(id, true);
        finish(link->connecting, QString());
    });
    connect(controller, &QLowEnergyController::disconnected, this, [this, id, link] {
        // A closed or replaced link no longer matches, so a late signal cannot tear down its
        // successor.
        if (m_links.value(id) != link)
            return;
        closeLink(id, QStringLiteral("Verbindung getrennt"));
        emit connectionStateChanged(id, false);
    });
    // Answers connecting and discovering but leaves the link in m_links, which is why
    // discoverService() checks the controller's state as well. Writes and notification requests
    // get their errors from the service.
    connect(controller, &QLowEnergyController::errorOccurred, this, [link, controller] {
        const QString error = controller->errorString();
        finish(link->connecting, error);
        finish(link->discovering, std::nullopt, error);
    });
    connect(controller, &QLowEnergyController::discoveryFinished, this,
            [this, id, link] { servicesDiscovered(id, *link); });
    // Started last, when all handlers are in place.
    controller->connectToDevice();
}

void QtBleCentral::servicesDiscovered(const QString& id, Link& link)
{
    // The discovery may already have been answered, for example by an error; then nobody is
    // waiting.
    if (!link.discovering || !link.controller)
        return;
    const QBluetoothUuid wanted(link.wantedService);
    if (!link.controller->services().contains(wanted)) {
        // The device lacks the service: no result, but no error text either.
        finish(link.discovering, std::nullopt, QString());
        return;
    }
    // One service object per link and UUID: a second one would connect watchService() again and
    // report every notification twice. As a child of the controller it is deleted along with it.
    QLowEnergyService* service = link.services.value(wanted);
    if (!service) {
        service = link.controller->createServiceObject(wanted, link.controller);
        if (!service) {
            finish(link.discovering, std::nullopt, QStringLiteral("Dienst nicht verfügbar"));
            return;
        }
        link.services.insert(wanted, service);
        watchService(id, service);
    }
    // A service that is already discovered changes state no more, so it is answered directly;
    // otherwise the answer comes through stateChanged.
    if (service->state() == QLowEnergyService::RemoteServiceDiscovered)
        serviceDiscovered(id, service);
    else
        service->discoverDetails();
}

void QtBleCentral::watchService(const QString& id, QLowEnergyService* service)
{
    connect(service, &QLowEnergyService::stateChanged, this,
            [this, id, service](QLowEnergyService::ServiceState state) {
                if (state == QLowEnergyService::RemoteServiceDiscovered)
                    serviceDiscovered(id, service);
            });
    connect(service, &QLowEnergyService::characteristicChanged, this,
            [this, id](const QLowEnergyCharacteristic& characteristic, const QByteArray& value) {
                emit notified(id, characteristic.uuid(), value);
            });
    // Writes are matched by order, not by characteristic: with A and B waiting, the first
    // confirmation answers A. The callback leaves the list before it runs, so it may queue another
    // write.
    connect(service, &QLowEnergyService::characteristicWritten, this, [this, id] {
        if (const auto link = m_links.value(id); link && !link->writes.isEmpty())
            link->writes.takeFirst()(QString());
    });
    // enableNotifications() is the one place here that writes descriptors, so this signal answers
    // its request.
    connect(service, &QLowEnergyService::descriptorWritten, this, [this, id] {
        if (const auto link = m_links.value(id))
            finish(link->enabling, QString());
    });
    connect(service, &QLowEnergyService::errorOccurred, this, [this, id](QLowEnergyService::ServiceError error) {
        const auto link = m_links.value(id);
        if (!link)
            return;
        const QString text = serviceError(error);
        // Write errors go to the operation they belong to; every other service error ends a
        // waiting discovery.
        switch (error) {
        case QLowEnergyService::CharacteristicWriteError:
            if (!link->writes.isEmpty())
                link->writes.takeFirst()(text);
            break;
        case QLowEnergyService::DescriptorWriteError:
            finish(link->enabling, text);
            break;
        default:
            finish(link->discovering, std::nullopt, text);
            break;
        }
    });
}

void QtBleCentral::serviceDiscovered(const QString& id, QLowEnergyService* service)
{
    if (const auto link = m_links.value(id))
        finish(link->discovering, std::optional(describe(*service)), QString());
}

void QtBleCentral::disconnectPeripheral(const QString& id, Done done)
{
    // Does nothing for an id without a link, so disconnecting twice succeeds.
    closeLink(id, QStringLiteral("Verbindung getrennt"));
    done(QString());
}

void QtBleCentral::discoverService(const QString& id, const QUuid& service, ServiceDone done)
{
    const auto link = m_links.value(id);
    // A link whose connection failed is still in m_links, but its controller is unconnected.
    if (!link || !link->controller || link->controller->state() == QLowEnergyController::UnconnectedState) {
        done(std::nullopt, notConnected);
        return;
    }
    // A link has one discovery slot; the earlier request is answered with an error before the new
    // one takes its place.
    finish(link->discovering, std::nullopt, QStringLiteral("Abgelöst durch eine neue Dienstsuche"));
    link->wantedService = service;
    link->discovering = std::move(done);
    if (link->controller->state() == QLowEnergyController::DiscoveredState)
        servicesDiscovered(id, *link); // the services are known from an earlier discovery
    else
        link->controller->discoverServices();
}

void QtBleCentral::write(const QString& id, const QUuid& service, const QUuid& characteristic, const QByteArray& value,
                         BleWriteMode mode, Done done)
{
    QLowEnergyService* target = readyService(id, service);
    const QLowEnergyCharacteristic written =
        target ? target->characteristic(QBluetoothUuid(characteristic)) : QLowEnergyCharacteristic();
    // The same error covers a missing link, a service not yet discovered and an unknown
    // characteristic.
    if (!written.isValid()) {
        done(notConnected);
        return;
    }
    if (mode == BleWriteMode::WithoutResponse) {
        // Qt reports neither success nor failure of such a write: it is done once handed over.
        target->writeCharacteristic(written, value, QLowEnergyService::WriteWithoutResponse);
        done(QString());
        return;
    }
    // Queued first: the service may report an error before the call returns.
    m_links.value(id)->writes.append(std::move(done));
    target->writeCharacteristic(written, value, QLowEnergyService::WriteWithResponse);
}

void QtBleCentral::enableNotifications(const QString& id, const QUuid& service, const QUuid& characteristic, Done done)
{
    QLowEnergyService* target = readyService(id, service);
    // Notifications are switched on by writing this descriptor. It is invalid when the
    // characteristic is unknown or has none; without a ready service the caller is told that it is
    // not connected instead.
    const QLowEnergyDescriptor configuration = target
        ? target->characteristic(QBluetoothUuid(characteristic)).clientCharacteristicConfiguration()
        : QLowEnergyDescriptor();
    if (!configuration.isValid()) {
        done(target ? QStringLiteral("Benachrichtigungen nicht verfügbar") : notConnected);
        return;
    }
    const auto link = m_links.value(id);
    // Unlike writes, requests are not queued: a second one ends the first with an error. The new
    // one is answered by descriptorWritten or DescriptorWriteError in watchService().
    finish(link->enabling, QStringLiteral("Abgelöst"));
    link->enabling = std::move(done);
    target->writeDescriptor(configuration, QLowEnergyCharacteristic::CCCDEnableNotification);
}

QLowEnergyService* QtBleCentral::readyService(const QString& id, const QUuid& service) const
{
    const auto link = m_links.value(id);
    if (!link || !link->controller)
        return nullptr;
    QLowEnergyService* found = link->services.value(service);
    // Characteristics can be looked up only once the details are read, so a service still being
    // discovered counts as absent.
    return found && found->state() == QLowEnergyService::RemoteServiceDiscovered ? found : nullptr;
}

void QtBleCentral::closeLink(const QString& id, const QString& error)
{
    // Taken out before any callback runs: a callback that uses the id finds no old link, and a
    // nested closeLink() does nothing. The local pointer keeps the link alive until the end.
    const auto link = m_links.take(id);
    if (!link)
        return;
    if (QLowEnergyController* controller = link->controller) {
        // Cut off before disconnecting, so that the signals this causes do not come back into the
        // handlers.
        controller->disconnect(this);
        for (QLowEnergyService* service : std::as_const(link->services))
            service->disconnect(this);
        controller->disconnectFromDevice();
        // Deleted later because this may run inside the controller's own disconnected signal.
        controller->deleteLater();
    }
    finish(link->connecting, error);
    finish(link->discovering, std::nullopt, error);
    finish(link->enabling, error);
    // The list is moved out first, so callbacks cannot change it while it is being walked.
    for (const Done& pending : std::exchange(link->writes, {}))
        pending(error);
}

} // namespace korvelin::platform
