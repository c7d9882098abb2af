#pragma once
// The two-step join of a host's online room for one join code: a car of the online
// garage, then a free controller. One keyed task per sign-in loads the garage and the
// account's defaults and then asks the service once a second which controllers are
// free; an own seat in the room found that way opens the race at once.
//
// Lifetime: the guest page drops this view when the pending join code changes, possibly
// from inside that very notification. So the task and the join check the model after
// every await, and the two steps that clear the join code do what follows with locals
// only.

#include "services/api_models/garage_records.h"
#include "services/api_models/room_records.h"
#include "services/cloud/cloud.h"
#include "services/guest_store/guest_store.h"
#include "services/race_store/race_store.h" // the guest store holds a pointer to one
#include "services/tasks/task_effect.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace korvelin {

class RoomJoinScreenModel
    : public QObject
    , public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(korvelin::Cloud* cloud READ cloud WRITE setCloud NOTIFY servicesChanged REQUIRED)
    Q_PROPERTY(korvelin::GuestStore* guest READ guest WRITE setGuest NOTIFY servicesChanged REQUIRED)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY servicesChanged REQUIRED)

    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(int step READ step NOTIFY stateChanged)
    Q_PROPERTY(QString stepTitle READ stepTitle NOTIFY stateChanged)
    Q_PROPERTY(QString stepSubtitle READ stepSubtitle NOTIFY stateChanged)
    Q_PROPERTY(QString stepSymbol READ stepSymbol NOTIFY stateChanged)

    // "Mein Auto": {value, title, subtitle, symbol | thumbnail: {photo}}, "Bitte auswählen"
    // (value "") first.
    Q_PROPERTY(QVariantList carOptions READ carOptions NOTIFY stateChanged)
    // Empty for none.
    Q_PROPERTY(QString carId READ carIdText NOTIFY stateChanged)
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY stateChanged)

    // The chosen car's row on the controller step: shown while the car is in the garage.
    Q_PROPERTY(bool carRowShown READ carRowShown NOTIFY stateChanged)
    Q_PROPERTY(QString carTitle READ carTitle NOTIFY stateChanged)
    Q_PROPERTY(QString carSubtitle READ carSubtitle NOTIFY stateChanged)
    Q_PROPERTY(QVariant carPhoto READ carPhoto NOTIFY stateChanged)

    Q_PROPERTY(QVariantList channels READ channelList NOTIFY stateChanged)
    Q_PROPERTY(int channel READ channelNumber NOTIFY stateChanged)
    Q_PROPERTY(bool channelsShown READ channelsShown NOTIFY stateChanged)
    Q_PROPERTY(bool joining READ joining NOTIFY stateChanged)
    Q_PROPERTY(bool backEnabled READ backEnabled NOTIFY stateChanged)
    Q_PROPERTY(bool joinEnabled READ joinEnabled NOTIFY stateChanged)
    Q_PROPERTY(QString joinText READ joinText NOTIFY stateChanged)

    // The client's message line; "" when there is none.
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)

public:
    enum class State { SignedOut, NoCar, CarStep, ChannelStep };
    Q_ENUM(State)

    static constexpr std::chrono::seconds pollInterval {1};
    static inline const QString joinLabel = QStringLiteral("Beitreten");
    static inline const QString joiningText = QStringLiteral("Wird verbunden …");

    explicit RoomJoinScreenModel(QObject* parent = nullptr);
    ~RoomJoinScreenModel() override;

    Cloud* cloud() const { return m_cloud; }
    void setCloud(Cloud* cloud);
    GuestStore* guest() const { return m_guest; }
    void setGuest(GuestStore* guest);
    const QString& code() const { return m_code; }
    void setCode(const QString& code);

    // The form's own state.
    const std::optional<QString>& chosenCar() const { return m_carId; }
    std::int64_t chosenChannel() const { return m_channel; }
    const QList<std::int64_t>& freeChannels() const { return m_channels; }
    bool choosingChannel() const { return m_choosingChannel; }
    bool joining() const { return m_joining; }

    State state() const;
    int step() const { return m_choosingChannel ? 2 : 1; }
    QString stepTitle() const;
    QString stepSubtitle() const;
    QString stepSymbol() const;
    QVariantList carOptions() const;
    QString carIdText() const { return m_carId.value_or(QString()); }
    bool canContinue() const { return m_carId.has_value(); }
    bool carRowShown() const { return chosenVehicle() != nullptr; }
    QString carTitle() const;
    QString carSubtitle() const;
    QVariant carPhoto() const;
    QVariantList channelList() const;
    int channelNumber() const { return static_cast<int>(m_channel); }
    bool channelsShown() const { return !m_channels.isEmpty(); }
    bool backEnabled() const { return !m_joining; }
    bool joinEnabled() const;
    QString joinText() const { return m_joining ? joiningText : joinLabel; }
    QString message() const;

    // A choice of "Mein Auto"; "" or an absent value for none.
    Q_INVOKABLE void chooseCar(const QVariant& value);
    // "Weiter": on to the controller, once a car is chosen.
    Q_INVOKABLE void proceed();
    // "Zurück": back to the car, unless a join runs.
    Q_INVOKABLE void back();
    Q_INVOKABLE void chooseChannel(int channel);
    // "Beitreten": nothing unless the button is enabled.
    Q_INVOKABLE void join();
    // "Garage neu laden".
    Q_INVOKABLE void reloadGarage();

    void classBegin() override { }
    // The task starts once the view is built.
    void componentComplete() override;

signals:
    void servicesChanged();
    void stateChanged();
    void messageChanged();

private:
    QCoro::Task<> load(CancelTokenPtr token);
    QCoro::Task<> runJoin();
    // The task's key: the sign-in (account id and alias), none while signed out.
    QVariant signInKey() const;
    void rekey();
    void applyDefaults(const RaceDefaults& defaults);
    void takeChannels(QList<std::int64_t> channels);
    const GarageVehicle* chosenVehicle() const;
    void resubscribe();

    QPointer<Cloud> m_cloud;
    QPointer<GuestStore> m_guest;
    QString m_code;
    bool m_complete = false;
    TaskEffect* m_task; // a child
    QList<QMetaObject::Connection> m_subscriptions;

    std::optional<QString> m_carId;
    std::int64_t m_channel = 0; // 0: none chosen
    QList<std::int64_t> m_channels;
    bool m_choosingChannel = false;
    bool m_joining = false;
};

} // namespace korvelin
