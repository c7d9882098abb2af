#pragma once
// The Bluetooth LE link to the AppConnect adapter on the Control Unit: finds
// adapters, connects to one, then asks the Control Unit for news every 45 ms and
// hands each decoded reply to its owner. Track commands take the place of the
// next status request. Silence and lost connections end the link with a German
// status text for the user.

#include "core/wire/carrera.h"
#include "platform/ble_central.h"
#include "platform/clock.h"
#include "platform/timers.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace korvelin {

// An adapter found by the scan.
struct TrackCandidate {
    QString id;   // the central's identifier of the peripheral
    QString name; // advertised name, "Carrera AppConnect" when it has none
    int rssi = 0; // signal strength of the latest advertisement

    bool operator==(const TrackCandidate&) const = default;
};

class TrackLink final : public QObject {
    Q_OBJECT

public:
    using Duration = std::chrono::microseconds;

    // The adapter's service and its two characteristics.
    static const QUuid _service;
    static const QUuid _write;
    static const QUuid _notify;

    static constexpr Duration pollInterval = std::chrono::milliseconds(45);
    static constexpr Duration replyGap = std::chrono::milliseconds(300);
    static constexpr Duration silenceLimit = std::chrono::seconds(5);
    static constexpr Duration readySilenceLimit = std::chrono::seconds(2);
    static constexpr Duration adapterStateLimit = std::chrono::seconds(5);
    static constexpr Duration connectLimit = std::chrono::seconds(15);
    static constexpr Duration discoveryLimit = std::chrono::seconds(10);
    static constexpr Duration notificationsLimit = std::chrono::seconds(10);
    static constexpr Duration reconnectLimit = std::chrono::seconds(5);
    // Firmware requests per link while the firmware stays unknown.
    static constexpr int firmwareRequestLimit = 4;

    TrackLink(platform::BleCentral& central, const platform::Clock& clock, platform::TimerSource& timers,
              QObject* parent = nullptr);
    ~TrackLink() override;

    // The owner's callbacks; each may be left empty.
    std::function<void(const QString& text, bool linked)> onStatus;            // linked only with "Bahn verbunden"
    std::function<void(const QList<TrackCandidate>& candidates)> onCandidates; // strongest first
    std::function<void(const CarreraPacket& packet)> onPacket;
    std::function<void(const QString& direction, const QByteArray& frame)> onFrame; // "TX" or "RX"
    std::function<void(int version)> onFirmware;
    std::function<void()> onTimerReset;

    // Lists adapters until connect(), disconnect() or the next scan(). Completes once
    // the scan runs or has failed. Does nothing while an adapter is connected.
    QCoro::Task<> scan();
    // Connects to an adapter of the last scan; completes once polling or failed.
    QCoro::Task<> connect(QString id);
    void disconnect();
    // One reconnect attempt to the adapter last connected to, when the last scan saw it.
    void reconnectLast();
    void cancelRecovery();

    // Each queues its frame in the command slot and answers whether it did.
    bool pressStart();
    // Throws std::out_of_range for a channel outside 1..6 once the slot would take it.
    bool fillTank(int channel);
    bool resetTimer();
    // Drops a queued start button, timer reset or fill-tank frame.
    void cancelQueuedStart();

    std::optional<QString> lastDeviceId() const { return m_lastDeviceId; }
    QList<TrackCandidate> candidates() const;
    bool ready() const { return m_ready; }
    std::optional<int> firmware() const { return m_firmware; }
    std::optional<QByteArray> queued() const { return m_queued; }
    std::optional<QByteArray> inFlight() const { return m_inFlight; }

private:
    // One connect attempt; the link's peripheral while it is current.
    struct Attempt {
        QString id;
    };
    // Where polls are written; replaced with every link.
    struct Writer {
        QString id;
        platform::BleWriteMode mode;
    };

    QCoro::Task<QString> establish(std::shared_ptr<const Attempt> attempt);
    // Starts a step with its completion callback and waits for it at most the limit: none
    // when the time ran out. Throws CancelledError when the link goes meanwhile.
    template <typename Result>
    QCoro::Task<std::optional<Result>> completion(Duration limit,
                                                  std::function<void(std::function<void(Result)>)> start);
    void startPolling();
    void poll();
    // The queued command, else the firmware request when it is due again, else a status request.
    QByteArray nextFrame();
    void handleReply(const QByteArray& reply);
    void acceptPacket(const CarreraPacket& packet);
    bool commandSlotFree() const;

    void discovered(const platform::BleAdvertisement& advertisement);
    void publishCandidates();
    void stopScan();
    void scanFailed(const QString& error);

    void fail(const QString& text);
    void clear(const QString& text);
    void requestDisconnect(const QString& id);
    void report(const QString& text, bool linked);
    Duration now() const { return m_clock.elapsed(); }

    platform::BleCentral& m_central;
    platform::TimerSource& m_timers;
    platform::Stopwatch m_clock;

    std::optional<QString> m_lastDeviceId;
    std::optional<Duration> m_reconnectDeadline;
    QMap<QString, platform::BleAdvertisement> m_peripherals;
    QMap<QString, TrackCandidate> m_candidates;
    std::shared_ptr<const Attempt> m_peripheral;
    std::shared_ptr<const Writer> m_writer;
    platform::TimerHandle m_pollTimer;
    std::optional<Duration> m_lastWrite;
    std::optional<Duration> m_lastReply;
    bool m_ready = false;
    std::optional<QByteArray> m_inFlight;
    std::optional<QByteArray> m_queued;
    std::optional<int> m_firmware;
    int m_framesReceived = 0;
    int m_firmwareRequests = 0;
    bool m_firmwareDue = false; // ask again after the next status request
    bool m_writing = false;
    bool m_gattConnected = false;

    // The waits still open, each with what ends it when the link goes.
    std::map<std::uint64_t, std::function<void()>> m_openWaits;
    std::uint64_t m_lastWaitKey = 0;

    QMetaObject::Connection m_discoverySubscription;
    QMetaObject::Connection m_scanFailureSubscription;
    QMetaObject::Connection m_stateSubscription;
    QMetaObject::Connection m_notifySubscription;
};

} // namespace korvelin
