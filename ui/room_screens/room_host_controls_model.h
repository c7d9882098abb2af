#pragma once
// The host's line-up editor of the held room: the seats with their remove buttons and,
// while a seat is free, the three ways to add a driver (a guest at the track, a known
// driver, a registered user found by name). Every change goes to the service, whose
// answer replaces the held room; this model then shows the new seats.
//
// Two keyed tasks run on the client's timer source: the user search, keyed by the
// search text (180 ms pause first), and the known drivers with the controller fix-up,
// keyed by the room and its seats' controllers. Each button is off while its own
// request is in flight, so that a second press sends nothing.

#include "services/api_models/room_records.h"
#include "services/cloud/cloud.h" // a property type: moc needs it whole
#include "services/tasks/task_effect.h"
#include "ui/models/keyed_list_model.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace korvelin {

class RosterCarPhotos;

// One seat line.
struct SeatLine {
    QString id;
    QString text; // "#<channel> · <alias> · <car designation | Ohne Auto>"
    bool removing = false;
    bool operator==(const SeatLine&) const = default;
};

struct SeatLineKey {
    QString operator()(const SeatLine& line) const { return line.id; }
};

class RoomSeatLines : public KeyedListModel<SeatLine, SeatLineKey> {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role { IdRole = Qt::UserRole + 1, TextRole, RemovingRole };
    using KeyedListModel::KeyedListModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// A known driver's button, or a found user's.
struct DriverButton {
    QString id;
    QString label; // "<alias> hinzufügen" or "@<username>"
    bool busy = false;
    bool operator==(const DriverButton&) const = default;
};

struct DriverButtonKey {
    QString operator()(const DriverButton& button) const { return button.id; }
};

class RoomDriverButtons : public KeyedListModel<DriverButton, DriverButtonKey> {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role { IdRole = Qt::UserRole + 1, LabelRole, BusyRole };
    using KeyedListModel::KeyedListModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

class RoomHostControlsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(korvelin::Cloud* cloud READ cloud WRITE setCloud NOTIFY cloudChanged REQUIRED)

    Q_PROPERTY(QString header READ header NOTIFY roomChanged)
    Q_PROPERTY(korvelin::RoomSeatLines* seats READ seatLines CONSTANT)
    // The add sections: only while a seat is free.
    Q_PROPERTY(bool addShown READ addShown NOTIFY roomChanged)
    Q_PROPERTY(QVariantList freeChannels READ freeChannelList NOTIFY roomChanged)

    Q_PROPERTY(QString guestName READ guestName WRITE setGuestName NOTIFY guestChanged)
    // Empty for "Ohne Auto".
    Q_PROPERTY(QString guestCarId READ guestCarText WRITE setGuestCarText NOTIFY guestChanged)
    Q_PROPERTY(QVariantList guestCarOptions READ guestCarOptions NOTIFY guestChanged)
    Q_PROPERTY(int guestChannel READ guestChannelNumber WRITE setGuestChannelNumber NOTIFY guestChanged)
    Q_PROPERTY(bool canAddGuest READ canAddGuest NOTIFY guestChanged)

    Q_PROPERTY(korvelin::RoomDriverButtons* knownDrivers READ knownDriverButtons CONSTANT)

    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(korvelin::RoomDriverButtons* results READ resultButtons CONSTANT)
    Q_PROPERTY(bool playerChosen READ playerChosen NOTIFY playerChanged)
    Q_PROPERTY(QString playerLabel READ playerLabel NOTIFY playerChanged)
    Q_PROPERTY(bool playerHasCars READ playerHasCars NOTIFY playerChanged)
    // Empty for "Bitte auswählen".
    Q_PROPERTY(QString playerCarId READ playerCarText WRITE setPlayerCarText NOTIFY playerChanged)
    Q_PROPERTY(QVariantList playerCarOptions READ playerCarOptions NOTIFY playerChanged)
    Q_PROPERTY(int playerChannel READ playerChannelNumber WRITE setPlayerChannelNumber NOTIFY playerChanged)
    Q_PROPERTY(bool canAssign READ canAssign NOTIFY playerChanged)

public:
    static constexpr std::chrono::milliseconds searchPause {180};
    static constexpr qsizetype maxSeats = 6;
    static constexpr std::int64_t channelCount = 6; // 7 is the ghost cars'
    static inline const QString noCarText = QStringLiteral("Ohne Auto");

    explicit RoomHostControlsModel(QObject* parent = nullptr);
    ~RoomHostControlsModel() override;

    Cloud* cloud() const { return m_cloud; }
    // The client outlives the view. Makes the photo cache and starts the tasks.
    void setCloud(Cloud* cloud);

    // The held room; none before the service sent it.
    std::optional<HostedRoom> room() const;
    // The controllers 1 to 6 that no seat uses, ascending.
    QList<std::int64_t> freeChannels() const;

    QString header() const;
    RoomSeatLines* seatLines() { return &m_seats; }
    bool addShown() const;
    QVariantList freeChannelList() const;

    const QString& guestName() const { return m_guestName; }
    void setGuestName(const QString& name);
    const std::optional<QString>& guestCarId() const { return m_guestCarId; }
    QString guestCarText() const { return m_guestCarId.value_or(QString()); }
    void setGuestCarText(const QString& carId);
    const std::optional<Car>& catalogueCar() const { return m_catalogueCar; }
    QVariantList guestCarOptions() const;
    std::int64_t guestChannel() const { return m_guestChannel; }
    int guestChannelNumber() const { return static_cast<int>(m_guestChannel); }
    void setGuestChannelNumber(int channel);
    bool canAddGuest() const;
    bool addingGuest() const { return m_addingGuest; }

    RoomDriverButtons* knownDriverButtons() { return &m_knownButtons; }
    const QList<KnownDriver>& knownDriverList() const { return m_knownDrivers; }

    const QString& query() const { return m_query; }
    void setQuery(const QString& query);
    RoomDriverButtons* resultButtons() { return &m_resultButtons; }
    const QList<RoomPlayer>& results() const { return m_results; }
    const std::optional<RoomPlayer>& player() const { return m_player; }
    bool playerChosen() const { return m_player.has_value(); }
    QString playerLabel() const;
    bool playerHasCars() const { return m_player && !m_player->cars.isEmpty(); }
    const std::optional<QString>& playerCarId() const { return m_playerCarId; }
    QString playerCarText() const { return m_playerCarId.value_or(QString()); }
    void setPlayerCarText(const QString& carId);
    QVariantList playerCarOptions() const;
    std::int64_t playerChannel() const { return m_playerChannel; }
    int playerChannelNumber() const { return static_cast<int>(m_playerChannel); }
    void setPlayerChannelNumber(int channel);
    bool canAssign() const;
    bool assigning() const { return m_assigning; }

    // The car the article picker handed over (a QVariant holding a Car).
    Q_INVOKABLE void takeArticleCar(const QVariant& car);
    void setCatalogueCar(const Car& car);
    // "Startplatz entfernen" of a seat; nothing while that seat's removal is in flight.
    Q_INVOKABLE void removeSeat(const QString& seatId);
    // "Gastfahrer hinzufügen".
    Q_INVOKABLE void addGuest();
    // "<alias> hinzufügen" of a known driver; nothing while that recall is in flight.
    Q_INVOKABLE void recall(const QString& driverId);
    // A search result, by id.
    Q_INVOKABLE void choosePlayer(const QString& id);
    // "Fahrer aufstellen".
    Q_INVOKABLE void assign();

signals:
    void cloudChanged();
    void roomChanged();
    void guestChanged();
    void queryChanged();
    void playerChanged();

private:
    QCoro::Task<> search(CancelTokenPtr token);
    QCoro::Task<> loadKnownDrivers(CancelTokenPtr token);
    QCoro::Task<> sendRemoval(QString roomId, QString seatId);
    QCoro::Task<> sendGuest(QString roomId);
    QCoro::Task<> sendRecall(QString roomId, QString driverId);
    QCoro::Task<> sendAssignment(QString roomId);

    std::optional<QString> roomId() const;
    // The held room moved: its lines, and the controllers' task key.
    void roomMoved();
    void refreshSeats();
    void refreshKnownButtons();
    void refreshResultButtons();
    void setResults(QList<RoomPlayer> players);

    QPointer<Cloud> m_cloud;
    RosterCarPhotos* m_photos = nullptr; // a child
    TaskEffect* m_searchTask;            // a child
    TaskEffect* m_channelTask;           // a child
    QList<QMetaObject::Connection> m_subscriptions;

    QString m_query;
    std::optional<RoomPlayer> m_player;
    QList<KnownDriver> m_knownDrivers;
    std::optional<QString> m_playerCarId;
    std::int64_t m_playerChannel = 1;
    QString m_guestName;
    std::optional<QString> m_guestCarId;
    std::optional<Car> m_catalogueCar;
    QList<RoomPlayer> m_results;
    std::int64_t m_guestChannel = 1;

    // The requests in flight, by button.
    QSet<QString> m_removing;
    QSet<QString> m_recalling;
    bool m_addingGuest = false;
    bool m_assigning = false;

    RoomSeatLines m_seats;
    RoomDriverButtons m_knownButtons;
    RoomDriverButtons m_resultButtons;
};

} // namespace korvelin
