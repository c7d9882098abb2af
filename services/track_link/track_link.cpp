/*
 * Finds a Carrera AppConnect adapter over Bluetooth LE, connects to it and keeps requests and
 * replies going with the Control Unit behind it. scan collects candidates; connect runs the steps
 * in establish, which end in startPolling. From there a timer drives poll and nextFrame, and
 * notifications come back through handleReply and acceptPacket. m_peripheral and m_writer identify
 * the current link by pointer, so code that resumes after a wait or an owner's callback compares
 * them before it goes on. App commands share a single slot, m_queued, and clear resets the link
 * state when an attempt or link ends.
 */
#include "services/track_link/track_link.h"

#include "platform/debug_log.h"
#include "services/tasks/tasks.h"

#include <QPointer>

#include <algorithm>
#include <coroutine>
#include <exception>
#include <utility>
#include <variant>

namespace korvelin {

using platform::BleAdapterState;
using platform::BleAdvertisement;
using platform::BleCentral;
using platform::BleCharacteristic;
using platform::BleService;

// The simulated Control Unit advertises and serves these same three constants, so a change here
// reaches both sides.
const QUuid TrackLink::_service {QStringLiteral("39df7777-b1b4-b90b-57f1-7144ae4e4a6a")};
const QUuid TrackLink::_write {QStringLiteral("39df8888-b1b4-b90b-57f1-7144ae4e4a6a")};
const QUuid TrackLink::_notify {QStringLiteral("39df9999-b1b4-b90b-57f1-7144ae4e4a6a")};

namespace {

template <typename T>
QCoro::Task<T> resultOf(std::shared_ptr<AsyncResult<T>> result)
{
    // Wraps the awaiter in a QCoro task, the form withTimeLimit takes. The coroutine frame holds
    // the shared pointer, so the result lives as long as this wait.
    co_return co_await result->wait();
}

// Bundles the two arguments of the discovery callback, since completion passes on a single value.
struct ServiceResult {
    std::optional<BleService> service;
    QString error;
};

const BleCharacteristic* findCharacteristic(const BleService& service, const QUuid& uuid)
{
    const auto found =
        std::find_if(service.characteristics.begin(), service.characteristics.end(),
                     [&](const BleCharacteristic& characteristic) { return characteristic.uuid == uuid; });
    // Points into the given service, which must therefore outlive the pointer.
    return found == service.characteristics.end() ? nullptr : &*found;
}

// The service's characteristic to write requests to, or the status text for what is missing.
std::variant<const BleCharacteristic*, QString> writeCharacteristic(const std::optional<BleService>& service)
{
    if (!service)
        return QStringLiteral("Carrera-Dienst fehlt");
    // Both characteristics must exist: requests go out on one and replies come in on the other.
    const BleCharacteristic* write = findCharacteristic(*service, TrackLink::_write);
    if (!write || !findCharacteristic(*service, TrackLink::_notify))
        return QStringLiteral("Carrera-Datenkanal fehlt");
    if (!write->writeWithoutResponse && !write->write)
        return QStringLiteral("Carrera-Datenkanal lässt sich nicht beschreiben");
    return write;
}

// Frames compare byte by byte; a missing frame equals nothing.
bool same(const std::optional<QByteArray>& frame, const QByteArray& other)
{
    return frame && *frame == other;
}

QString describe(const std::exception_ptr& error)
{
    // Rethrowing is the way to get at the exception behind the pointer, which must not be null.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& known) {
        return QString::fromUtf8(known.what());
    } catch (...) {
        return QStringLiteral("unbekannter Fehler");
    }
}

// Signal handlers must not let an exception (thrown by an owner's callback) reach the event loop.
template <typename Action>
void guarded(Action&& action)
{
    try {
        action();
    } catch (...) {
        qCDebug(lcTrack).noquote() << QStringLiteral("Fehler in der Bahnverbindung: ")
                + describe(std::current_exception());
    }
}

QString timedOut(const QString& step, std::chrono::microseconds limit)
{
    // The limit is cut to whole seconds, so 1500 ms would read as 1 s.
    return QStringLiteral("Zeitüberschreitung bei %1 (%2 s)")
        .arg(step)
        .arg(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

} // namespace

// Central, clock and timers are held by reference and must outlive the link.
TrackLink::TrackLink(platform::BleCentral& central, const platform::Clock& clock, platform::TimerSource& timers,
                     QObject* parent)
    : QObject(parent)
    , m_central(central)
    , m_timers(timers)
    , m_clock(clock)
{ }

TrackLink::~TrackLink()
{
    // No attempt is current any more; the waits still open end now instead of staying
    // suspended for a completion that nobody is left to receive.
    m_peripheral.reset();
    // The map is moved out first, so nothing that runs during the loop can change what it iterates
    // over. Each entry fails its result with CancelledError, which carries the waiting coroutine
    // out past any further use of this object.
    for (auto& entry : std::exchange(m_openWaits, {}))
        entry.second();
}

// Turns a callback interface into an awaitable one: start receives a function that settles the
// result, and the caller gets the value, or nothing once the limit has passed. The callback holds
// only a weak pointer, so it may come late, twice or not at all. The entry in m_openWaits lets the
// destructor end the wait early.
template <typename Result>
QCoro::Task<std::optional<Result>> TrackLink::completion(Duration limit,
                                                         std::function<void(std::function<void(Result)>)> start)
{
    const ObjectGuard guard(this);
    auto result = std::make_shared<AsyncResult<Result>>();
    const std::uint64_t key = ++m_lastWaitKey;
    m_openWaits.emplace(key, [weak = std::weak_ptr(result)] {
        if (const auto open = weak.lock())
            open->fail(std::make_exception_ptr(CancelledError()));
    });
    start([weak = std::weak_ptr(result)](Result value) {
        if (const auto open = weak.lock())
            open->resolve(std::move(value));
    });
    std::optional<Result> outcome;
    try {
        outcome = co_await withTimeLimit(m_timers, limit, resultOf(result));
    } catch (const TimeLimitError&) {
        // A completion that comes later is dropped; the wait on it ends now.
        result->fail(std::make_exception_ptr(CancelledError()));
    }
    // Must come before the erase, which touches a member of an object that may be gone.
    guard.check();
    // The key, not an iterator, finds the entry, as other waits may have been added or removed
    // meanwhile.
    m_openWaits.erase(key);
    co_return outcome;
}

// ---- scan ---------------------------------------------------------------------

QCoro::Task<> TrackLink::scan()
{
    // Scanning ends in clear on failure, which would wipe a link that is connecting or connected.
    if (m_peripheral)
        co_return;
    const QPointer<TrackLink> self(this);
    try {
        if (m_central.adapterState() == BleAdapterState::Unknown) {
            QMetaObject::Connection subscription;
            const auto known = co_await completion<BleAdapterState>(adapterStateLimit, [&](const auto& finish) {
                subscription = QObject::connect(&m_central, &BleCentral::adapterStateChanged, this,
                                                [finish](BleAdapterState state) {
                                                    // Another change to Unknown is no answer, so the
                                                    // wait goes on.
                                                    if (state != BleAdapterState::Unknown)
                                                        finish(state);
                                                });
            });
            // Needed after an answer as well as after a timeout; otherwise each later state change
            // would still call the finished wait.
            QObject::disconnect(subscription);
            if (!self || m_peripheral) // gone, or a connect began meanwhile
                co_return;
            if (!known) {
                scanFailed(timedOut(QStringLiteral("der Abfrage des Bluetooth-Adapters"), adapterStateLimit));
                co_return;
            }
        }
        if (m_central.adapterState() != BleAdapterState::PoweredOn) {
            clear(QStringLiteral("Bluetooth LE ist ausgeschaltet oder auf diesem PC nicht verfügbar"));
            co_return;
        }
        // Drops the subscriptions of an earlier scan, so that a repeated scan does not handle each
        // advertisement twice.
        stopScan();
        m_peripherals.clear();
        m_candidates.clear();
        publishCandidates();
        report(QStringLiteral("AppConnect wird gesucht"), false);
        // Both handlers are connected before startScan, so a discovery or failure reported during
        // that call is heard too.
        m_discoverySubscription =
            QObject::connect(&m_central, &BleCentral::discovered, this, [this](const BleAdvertisement& advertisement) {
                guarded([&] { discovered(advertisement); });
            });
        m_scanFailureSubscription =
            QObject::connect(&m_central, &BleCentral::scanFailed, this,
                             [this](const QString& error) { guarded([&] { scanFailed(error); }); });
        m_central.startScan();
    } catch (const CancelledError&) {
        co_return; // the link has gone
    } catch (...) {
        // Described before the check, as the text comes from the exception and needs nothing from
        // the link.
        const QString error = describe(std::current_exception());
        if (self && !m_peripheral)
            scanFailed(error);
    }
}

void TrackLink::discovered(const BleAdvertisement& advertisement)
{
    // The service or the name is enough, so an advertisement that lacks one of them is still
    // accepted.
    if (!advertisement.serviceUuids.contains(_service) && advertisement.name != QStringLiteral("Control_Unit"))
        return;
    m_peripherals.insert(advertisement.id, advertisement);
    const QString name = advertisement.name.isEmpty() ? QStringLiteral("Carrera AppConnect") : advertisement.name;
    // An id seen again replaces its entry, which keeps the signal strength current and the list
    // free of duplicates.
    m_candidates.insert(advertisement.id, {advertisement.id, name, advertisement.rssi});
    publishCandidates();
}

QList<TrackCandidate> TrackLink::candidates() const
{
    QList<TrackCandidate> list = m_candidates.values();
    std::stable_sort(list.begin(), list.end(),
                     [](const TrackCandidate& a, const TrackCandidate& b) { return a.rssi > b.rssi; });
    return list;
}

void TrackLink::publishCandidates()
{
    if (onCandidates)
        onCandidates(candidates());
}

void TrackLink::stopScan()
{
    QObject::disconnect(m_discoverySubscription);
    QObject::disconnect(m_scanFailureSubscription);
    m_central.stopScan();
}

void TrackLink::scanFailed(const QString& error)
{
    stopScan();
    qCDebug(lcTrack).noquote() << QStringLiteral("Bluetooth-Suche unter Windows fehlgeschlagen: ") + error;
    // The user gets a fixed text, while the technical error goes only to the debug log.
    clear(QStringLiteral("Bluetooth-Suche fehlgeschlagen. Prüfe, ob Bluetooth in Windows eingeschaltet ist."));
}

// ---- connect ------------------------------------------------------------------

QCoro::Task<> TrackLink::connect(QString id)
{
    // Only devices from the latest scan can be connected, and only one at a time.
    if (!m_peripherals.contains(id) || m_peripheral)
        co_return;
    m_lastDeviceId = id;
    // Each attempt is a fresh object, so a second attempt at the same id still differs by pointer.
    // The copies held by coroutines and handlers keep the address from being reused.
    const auto attempt = std::make_shared<const Attempt>(Attempt {id});
    m_peripheral = attempt;
    const QPointer<TrackLink> self(this);
    QString error;
    try {
        report(QStringLiteral("Verbindung wird aufgebaut"), false);
        error = co_await establish(attempt);
    } catch (const CancelledError&) {
        // Nothing may touch members here, as the object is being destroyed or already gone.
        co_return; // the link has gone
    } catch (...) {
        error = describe(std::current_exception());
    }
    if (error.isEmpty())
        co_return;
    qCDebug(lcTrack).noquote() << QStringLiteral("AppConnect-Verbindung unter Windows fehlgeschlagen: ") + error;
    // An error from an attempt that has been replaced or cleared must not end the newer one.
    if (self && m_peripheral == attempt)
        fail(QStringLiteral("Verbindung fehlgeschlagen"));
}

// The steps of a connect attempt. Gives the error that ends it, or nothing when it
// polls, failed with a text of its own, or stopped being current.
QCoro::Task<QString> TrackLink::establish(std::shared_ptr<const Attempt> attempt)
{
    const QPointer<TrackLink> self(this);
    const QString id = attempt->id;
    const auto current = [&] { return self && m_peripheral == attempt; };
    // The status report just before may have led the owner to end the attempt.
    if (!current())
        co_return QString();

    stopScan();
    QObject::disconnect(m_stateSubscription);
    m_stateSubscription =
        QObject::connect(&m_central, &BleCentral::connectionStateChanged, this,
                         [this, attempt](const QString& peripheral, bool connected) {
                             // A drop counts as a lost link only once m_gattConnected is set;
                             // until then the connect's own completion or time limit decides the
                             // outcome.
                             if (!connected && peripheral == attempt->id && m_peripheral == attempt && m_gattConnected)
                                 guarded([this] { clear(QStringLiteral("Verbindung zur Bahn verloren")); });
                         });

    const auto connected = co_await completion<QString>(
        connectLimit, [this, id](auto finish) { m_central.connectPeripheral(id, std::move(finish)); });
    if (!current()) {
        // Cleared while connecting (not replaced by a newer attempt): let go of the device.
        if (self && !m_peripheral)
            requestDisconnect(id);
        co_return QString();
    }
    if (!connected)
        co_return timedOut(QStringLiteral("der Verbindung"), connectLimit);
    if (!connected->isEmpty())
        co_return *connected;
    // Set only after the check that the attempt is still current, and from here on a drop signal
    // leads to clear.
    m_gattConnected = true;

    const auto found = co_await completion<ServiceResult>(discoveryLimit, [this, id](const auto& finish) {
        m_central.discoverService(id, _service,
                                  [finish](const std::optional<BleService>& service, const QString& error) {
                                      finish(ServiceResult {service, error});
                                  });
    });
    // Repeated after each wait, because the owner may have disconnected or begun another attempt
    // in the meantime.
    if (!current())
        co_return QString();
    if (!found)
        co_return timedOut(QStringLiteral("der Dienstsuche"), discoveryLimit);
    if (!found->error.isEmpty())
        co_return found->error;
    // The pointer in usable leads into found, which stays in this coroutine's frame.
    const std::variant<const BleCharacteristic*, QString> usable = writeCharacteristic(found->service);
    if (const QString* missing = std::get_if<QString>(&usable)) {
        // Reports its own text; the empty return then keeps connect from replacing it with the
        // general one.
        fail(*missing);
        co_return QString();
    }
    const BleCharacteristic* write = std::get<const BleCharacteristic*>(usable);
    // Without response where the adapter allows it: it keeps the 45 ms cadence.
    const auto mode =
        write->writeWithoutResponse ? platform::BleWriteMode::WithoutResponse : platform::BleWriteMode::WithResponse;
    // Besides id and mode, the object serves as the identity of this link for poll and its write
    // completions.
    m_writer = std::make_shared<const Writer>(Writer {id, mode});
    QObject::disconnect(m_notifySubscription);
    // Connected before notifications are enabled, so that a first notification arriving early is
    // not missed.
    m_notifySubscription = QObject::connect(
        &m_central, &BleCentral::notified, this,
        [this, attempt](const QString& peripheral, const QUuid& characteristic, const QByteArray& value) {
            if (m_peripheral == attempt && peripheral == attempt->id && characteristic == _notify)
                guarded([&] { handleReply(value); });
        });

    const auto enabled = co_await completion<QString>(notificationsLimit, [this, id](auto finish) {
        m_central.enableNotifications(id, _service, _notify, std::move(finish));
    });
    if (!current())
        co_return QString();
    if (!enabled)
        co_return timedOut(QStringLiteral("den Benachrichtigungen"), notificationsLimit);
    if (!enabled->isEmpty())
        co_return *enabled;
    startPolling();
    co_return QString();
}

// ---- ending a link ------------------------------------------------------------

void TrackLink::disconnect()
{
    m_reconnectDeadline.reset();
    stopScan();
    // Without a peripheral this only resets the state and reports the text.
    fail(QStringLiteral("Bahn getrennt"));
}

// Can be called repeatedly. While an attempt runs within its deadline the call does nothing; past
// the deadline, an attempt that is not yet ready is dropped and a new one starts in the same call.
// The device must still be in the list of the latest scan.
void TrackLink::reconnectLast()
{
    if (!m_lastDeviceId)
        return;
    if (m_reconnectDeadline && now() >= *m_reconnectDeadline && m_peripheral && !m_ready)
        fail(QStringLiteral("Bahn wird erneut gesucht"));
    if (m_peripheral || !m_peripherals.contains(*m_lastDeviceId))
        return;
    // Runs on its own; the attempt reports through the callbacks.
    static_cast<void>(connect(*m_lastDeviceId));
    m_reconnectDeadline = now() + reconnectLimit;
}

void TrackLink::cancelRecovery()
{
    // A deadline without readiness means a reconnect is still under way, and that is ended. A
    // ready link stays connected.
    if (m_reconnectDeadline && !m_ready)
        disconnect();
    m_reconnectDeadline.reset();
}

void TrackLink::fail(const QString& text)
{
    // Comes before clear, which resets m_peripheral and with it the id.
    if (m_peripheral)
        requestDisconnect(m_peripheral->id);
    clear(text);
}

void TrackLink::requestDisconnect(const QString& id)
{
    // The callback captures nothing of the link, so it may arrive after the link is gone.
    m_central.disconnectPeripheral(id, [](const QString& error) {
        if (!error.isEmpty())
            qCDebug(lcTrack).noquote() << QStringLiteral("Windows-Bluetooth-Verbindung konnte nicht getrennt werden: ")
                    + error;
    });
}

void TrackLink::clear(const QString& text)
{
    m_pollTimer.cancel();
    QObject::disconnect(m_notifySubscription);
    QObject::disconnect(m_stateSubscription);
    // From here on, suspended steps of the attempt find a different pointer and stop.
    // m_peripherals, m_lastDeviceId and m_reconnectDeadline are left alone, which is what lets
    // reconnectLast try the device again.
    m_peripheral.reset();
    m_writer.reset();
    m_lastWrite.reset();
    m_inFlight.reset();
    m_queued.reset();
    m_firmware.reset();
    m_lastReply.reset();
    m_writing = false;
    m_ready = false;
    m_gattConnected = false;
    m_framesReceived = 0;
    m_firmwareRequests = 0;
    m_firmwareDue = false;
    // Last, so that the owner's callback sees the finished state and can start a new attempt
    // without having it wiped.
    report(text, false);
}

void TrackLink::report(const QString& text, bool linked)
{
    if (onStatus)
        onStatus(text, linked);
}

// ---- polling ------------------------------------------------------------------

void TrackLink::startPolling()
{
    report(QStringLiteral("Warte auf Daten der Control Unit"), false);
    // Starts the silence clock. Left empty, it would keep the check in poll from ever firing for a
    // unit that sends nothing.
    m_lastReply = now();
    m_pollTimer = m_timers.periodic(pollInterval, [this] { poll(); });
    poll();
}

void TrackLink::poll()
{
    if (!m_writer || !m_peripheral)
        return;
    // Before the write gate: a write that never completes must not hide the silence.
    if (m_lastReply && now() - *m_lastReply > (m_ready ? readySilenceLimit : silenceLimit)) {
        // m_framesReceived counts every frame, but only a decoded packet renews m_lastReply. So
        // silence with a count above zero means that frames came in and no status or crossing was
        // among them for too long.
        fail(m_framesReceived == 0
                 ? QStringLiteral("Keine Antwort der Control Unit. AppConnect am Anschluss PC-UNIT prüfen.")
                 : QStringLiteral(
                     "Bahn antwortet unerwartet. Schalte die Bahn aus und wieder ein und verbinde sie erneut."));
        return;
    }
    if (m_writing)
        return;
    // A matching reply resets m_lastWrite, so the next tick may send at once; without one, the
    // next request waits out the reply gap.
    if (m_lastWrite && now() - *m_lastWrite < replyGap)
        return;

    // Has to run before m_inFlight is overwritten, as nextFrame looks at the previous request.
    const QByteArray frame = nextFrame();
    m_inFlight = frame;
    m_lastWrite = now();
    // Set before the write call, so that a completion delivered inside that call would still leave
    // the flag cleared.
    m_writing = true;
    const auto writer = m_writer;
    if (onFrame)
        onFrame(QStringLiteral("TX"), frame);
    if (m_writer != writer)
        return; // the owner ended the link meanwhile
    const QPointer<TrackLink> self(this);
    m_central.write(writer->id, _service, _write, frame, writer->mode, [self, writer](const QString& error) {
        if (!error.isEmpty())
            qCDebug(lcTrack).noquote() << QStringLiteral("Carrera-Schreibfehler: ") + error;
        // A completion that belongs to an earlier link must not clear the flag or fail the present
        // one.
        if (!self || self->m_writer != writer)
            return;
        if (!error.isEmpty())
            self->fail(QStringLiteral("Bluetooth konnte die Anfrage an AppConnect nicht senden"));
        else
            self->m_writing = false;
    });
}

// Chooses the next request in a fixed order: the queued command, then a firmware request that is
// due, then status. Example: firmware request 1 gets no answer, so this call marks it due but
// sends status; the following call finds the firmware request no longer in flight and sends it as
// number 2.
QByteArray TrackLink::nextFrame()
{
    // A firmware answer later than the reply gap is lost; the request goes out again after
    // the next status request, a few times, so that commands from the app become possible.
    const bool firmwareUnanswered = same(m_inFlight, CarreraCommand::firmware());
    if (firmwareUnanswered && !m_firmware && m_firmwareRequests < firmwareRequestLimit)
        m_firmwareDue = true;
    QByteArray frame;
    // Taking the frame empties the slot, so the app can queue its next command once this one is
    // out.
    if (std::optional<QByteArray> queued = std::exchange(m_queued, std::nullopt)) {
        frame = std::move(*queued);
    } else if (m_firmwareDue && !firmwareUnanswered && !m_firmware) {
        frame = CarreraCommand::firmware();
        m_firmwareDue = false;
    } else {
        frame = CarreraCommand::status();
    }
    // Also counts the first request, which acceptPacket puts into the slot.
    if (frame == CarreraCommand::firmware())
        ++m_firmwareRequests;
    return frame;
}

// Matches a reply against the request in flight, since confirmations are meaningful only for the
// command that was sent. Whatever does not confirm that command is tried as a packet, so a late
// status or crossing is still used.
void TrackLink::handleReply(const QByteArray& reply)
{
    if (!m_peripheral)
        return;
    const auto attempt = m_peripheral;
    if (onFrame)
        onFrame(QStringLiteral("RX"), reply);
    if (m_peripheral != attempt)
        return; // the owner ended the link from inside the callback: this frame is not ours any more
    ++m_framesReceived;

    if (same(m_inFlight, CarreraCommand::firmware())) {
        if (const auto version = CarreraCommand::firmwareVersion(reply)) {
            m_firmware = version;
            // Cleared before the callback, so that the owner finds the command slot free inside
            // it. Resetting m_lastWrite lets the next poll send without waiting for the gap.
            m_inFlight.reset();
            m_lastWrite.reset();
            if (onFirmware)
                onFirmware(*version);
            return;
        }
    }
    if (same(m_inFlight, CarreraCommand::resetTimer()) && CarreraCommand::confirmsTimerReset(reply)) {
        m_inFlight.reset();
        m_lastWrite.reset();
        if (onTimerReset)
            onTimerReset();
        return;
    }
    if (m_inFlight && CarreraCommand::isProgramming(*m_inFlight) && CarreraCommand::confirmsProgramming(reply)) {
        m_inFlight.reset();
        m_lastWrite.reset();
        return;
    }
    if (same(m_inFlight, CarreraCommand::startButton()) && CarreraCommand::confirmsStartButton(reply)) {
        m_inFlight.reset();
        m_lastWrite.reset();
        return;
    }
    const auto packet = CarreraPacket::decode(reply);
    if (!packet) {
        // The counter already includes this frame, so unreadable frames are logged only among the
        // first five of a link, with at most 32 bytes each.
        if (m_framesReceived <= 5) {
            qCDebug(lcTrack).noquote() << QStringLiteral("Unbekanntes Carrera-Paket (%1 Bytes): %2")
                                              .arg(reply.size())
                                              .arg(QString::fromLatin1(reply.left(32).toHex(' ')));
        }
        return;
    }
    acceptPacket(*packet);
}

void TrackLink::acceptPacket(const CarreraPacket& packet)
{
    // With a command in flight the packet answers an earlier status request, so the command keeps
    // waiting for its confirmation.
    if (same(m_inFlight, CarreraCommand::status())) {
        m_inFlight.reset();
        m_lastWrite.reset();
    }
    m_lastReply = now();
    if (!m_ready) {
        m_ready = true;
        m_reconnectDeadline.reset();
        // Overwrites nothing, because the app's commands are refused until m_ready is set. Until
        // this request is sent, the slot counts as taken.
        m_queued = CarreraCommand::firmware();
        qCDebug(lcTrack).noquote() << QStringLiteral("Carrera-Verbindung bereit: Antwort der Control Unit erkannt");
        const auto attempt = m_peripheral;
        report(QStringLiteral("Bahn verbunden"), true);
        if (m_peripheral != attempt)
            return; // the owner ended the link meanwhile
    }
    if (onPacket)
        onPacket(packet);
}

// ---- the command slot -----------------------------------------------------------

bool TrackLink::commandSlotFree() const
{
    // A status request in flight does not block, as poll sends the queued command after it. A
    // firmware request or another command does.
    return m_ready && !m_queued && (!m_inFlight || same(m_inFlight, CarreraCommand::status()));
}

bool TrackLink::pressStart()
{
    // An unknown firmware counts as 0. Unlike the other commands, a start may be queued while
    // another command is in flight, but not while a start is.
    if (!m_ready || m_firmware.value_or(0) < appControlFirmware || m_queued
        || same(m_inFlight, CarreraCommand::startButton()))
        return false;
    m_queued = CarreraCommand::startButton();
    // True means queued, not sent or confirmed; cancelQueuedStart can still take it back until
    // poll picks it up.
    return true;
}

bool TrackLink::fillTank(int channel)
{
    if (!commandSlotFree())
        return false;
    m_queued = CarreraCommand::fillTank(channel);
    return true;
}

bool TrackLink::resetTimer()
{
    if (!commandSlotFree())
        return false;
    m_queued = CarreraCommand::resetTimer();
    return true;
}

void TrackLink::cancelQueuedStart()
{
    // Timer resets and programming commands go as well, while a queued firmware request stays. A
    // frame already in flight is not affected.
    if (same(m_queued, CarreraCommand::startButton()) || same(m_queued, CarreraCommand::resetTimer())
        || (m_queued && CarreraCommand::isProgramming(*m_queued)))
        m_queued.reset();
}

} // namespace korvelin
