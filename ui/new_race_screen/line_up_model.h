#pragma once
// The drivers stage of the new-race sheet: the line-up of up to six drivers, the driver
// editor, the user search and the ghost cars. The sheet's model owns it and asks it,
// before every forward move, whether an open editor can be committed.
//
// Services: the sheet calls setServices(store, client) once it has them; the store's
// library gives the local choices, the client the search, the garage, the sign-in and
// the car photos. The search's 230 ms pause runs on the client's timer source, so tests
// advance it by hand. The sheet hands over its race defaults with setDefaults and the
// ghost car editor's list with setGhostCars.

#include "services/api_models/room_records.h"
#include "services/tasks/task_effect.h"
#include "ui/models/keyed_list_model.h"
#include "ui/new_race_screen/new_race_types.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace korvelin {

class Cloud;
class RaceStore;
class RosterCarPhotos;

// One row of the line-up as the roster shows it.
struct RosterRow {
    QString id;
    std::int64_t channel = 0;
    QString name;
    QString designation; // empty without a car
    bool hasCar = false;
    QByteArray photo;          // the car's own or the fetched one; empty: the car symbol shows
    bool photoPending = false; // a fetch for the car's photo still runs
    bool operator==(const RosterRow&) const = default;
};

struct RosterRowKey {
    QString operator()(const RosterRow& row) const { return row.id; }
};

// The line-up sorted by controller.
class LineUpRoster : public KeyedListModel<RosterRow, RosterRowKey> {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        ChannelRole,
        ChannelLabelRole,
        NameRole,
        DesignationRole,
        HasCarRole,
        PhotoRole,
        PhotoPendingRole,
        RemoveLabelRole
    };
    using KeyedListModel::KeyedListModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// One user found by the search.
struct PlayerRow {
    QString id;
    QString label; // "<alias> · @<username>"
    bool operator==(const PlayerRow&) const = default;
};

struct PlayerRowKey {
    QString operator()(const PlayerRow& row) const { return row.id; }
};

// The users of the answer that are not in the line-up, in the answer's order.
class LineUpPlayers : public KeyedListModel<PlayerRow, PlayerRowKey> {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role { IdRole = Qt::UserRole + 1, LabelRole };
    using KeyedListModel::KeyedListModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// One car the driver editor offers.
struct EditorCarRow {
    QString id;
    QString designation;
    QString subtitle; // the non-empty ones of scale and article number, joined by " · "
    QByteArray photo;
    bool photoPending = false;
    bool operator==(const EditorCarRow&) const = default;
};

struct EditorCarRowKey {
    QString operator()(const EditorCarRow& row) const { return row.id; }
};

class LineUpEditorCars : public KeyedListModel<EditorCarRow, EditorCarRowKey> {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role { IdRole = Qt::UserRole + 1, DesignationRole, SubtitleRole, PhotoRole, PhotoPendingRole };
    using KeyedListModel::KeyedListModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

class LineUpModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the new-race sheet's model")

    Q_PROPERTY(korvelin::LineUpRoster* roster READ roster CONSTANT)
    Q_PROPERTY(bool lineupFull READ lineupFull NOTIFY lineupChanged)
    // The search while no editor is open, the editor while one is; neither with six rows.
    Q_PROPERTY(bool searchShown READ searchShown NOTIFY editorChanged)
    Q_PROPERTY(bool editorShown READ editorShown NOTIFY editorChanged)

    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY searchChanged)
    Q_PROPERTY(korvelin::LineUpPlayers* players READ playerList CONSTANT)
    Q_PROPERTY(bool noMatchShown READ noMatchShown NOTIFY searchChanged)
    // "Ich fahre mit": signed in, a car in the garage, and not yet in the line-up.
    Q_PROPERTY(bool selfOffered READ selfOffered NOTIFY offerChanged)

    Q_PROPERTY(bool guestEditor READ guestEditor NOTIFY editorChanged)
    Q_PROPERTY(QString guestName READ guestName WRITE setGuestName NOTIFY editorChanged)
    Q_PROPERTY(QString playerAlias READ playerAlias NOTIFY editorChanged)
    Q_PROPERTY(bool emptyGarageShown READ emptyGarageShown NOTIFY editorChanged)
    Q_PROPERTY(QString noCarTitle READ noCarTitle NOTIFY editorChanged)
    Q_PROPERTY(korvelin::LineUpEditorCars* editorCars READ editorCars CONSTANT)
    // The choices of the picker "Auto": none first (value ""), then the offered cars with
    // {value, title, subtitle, thumbnail: {photo}}.
    Q_PROPERTY(QVariantList carOptions READ carOptions NOTIFY editorChanged)
    // Empty for none.
    Q_PROPERTY(QString carId READ carIdText WRITE setCarIdText NOTIFY editorChanged)
    Q_PROPERTY(int channel READ channelNumber WRITE setChannelNumber NOTIFY editorChanged)
    // The free controllers: {value, title, symbol} with the title "Regler <n>".
    Q_PROPERTY(QVariantList channelOptions READ channelOptions NOTIFY editorChanged)
    Q_PROPERTY(bool canCommit READ canCommitEditor NOTIFY editorChanged)

    Q_PROPERTY(int ghostCount READ ghostCount NOTIFY ghostCarsChanged)
    Q_PROPERTY(QString ghostLabel READ ghostLabel NOTIFY ghostCarsChanged)
    Q_PROPERTY(QString ghostButtonText READ ghostButtonText NOTIFY ghostCarsChanged)

public:
    static constexpr std::chrono::milliseconds searchPause {230};
    static inline const QString selfFallbackAlias = QStringLiteral("Ich");
    static inline const QString emptyGarageText = QStringLiteral("In dieser Garage ist noch kein Auto hinterlegt.");

    explicit LineUpModel(QObject* parent = nullptr);
    ~LineUpModel() override;

    // The store and the client outlive the sheet. Makes the photo cache for the client and
    // starts the search task.
    void setServices(RaceStore* store, Cloud* cloud);
    // The account's race defaults: the proposal when the signed-in user is chosen.
    void setDefaults(const RaceDefaults& defaults);
    // The ghost car editor's list replaces the race's ghost cars.
    void setGhostCars(const QList<Car>& cars);
    // The car the guest editor's article picker found; it becomes the chosen car.
    void setArticleCar(const Car& car);

    // The driver editor is open while a user's or a guest's car and controller are chosen.
    bool editorOpen() const;
    // The open editor's driver may be added: a free controller, and a car for a user or a
    // name for a guest.
    bool canCommitEditor() const;
    // Adds the edited driver and closes the editor; nothing when it cannot be committed.
    void commitEditor();

    // In the order of adding.
    const QList<SelectedDriver>& lineup() const { return m_lineup; }
    const QList<Car>& ghostCars() const { return m_ghostCars; }
    // The answer for the current search text; empty before it arrives.
    const QList<RoomPlayer>& players() const { return m_players; }
    bool searched() const { return m_searched; }
    const std::optional<RoomPlayer>& player() const { return m_player; }
    const std::optional<Car>& articleCar() const { return m_articleCar; }
    const std::optional<QString>& carId() const { return m_carId; }
    std::int64_t channel() const { return m_channel; }
    // The controllers no row uses, ascending.
    QList<std::int64_t> freeChannels() const;
    // The guest's name as it would be stored.
    QString trimmedName() const;
    // The cars the editor offers: the user's, or for a guest the garage's and the found one.
    QList<Car> cars() const;
    // Whose car photos the editor shows: the edited user, else the signed-in account.
    std::optional<QString> photoOwner() const;
    RosterCarPhotos* photos() const { return m_photos; }

    // Opens the editor for the user with the car and controller proposed for them.
    void choose(const RoomPlayer& user);

    LineUpRoster* roster() { return &m_roster; }
    bool lineupFull() const;
    bool searchShown() const { return !lineupFull() && !editorOpen(); }
    bool editorShown() const { return !lineupFull() && editorOpen(); }
    const QString& query() const { return m_query; }
    void setQuery(const QString& query);
    LineUpPlayers* playerList() { return &m_playerList; }
    bool noMatchShown() const { return m_searched && m_players.isEmpty(); }
    bool selfOffered() const;
    bool guestEditor() const { return m_guestEditor; }
    const QString& guestName() const { return m_guestName; }
    void setGuestName(const QString& name);
    QString playerAlias() const;
    bool emptyGarageShown() const;
    QString noCarTitle() const;
    LineUpEditorCars* editorCars() { return &m_editorCars; }
    QVariantList carOptions() const;
    QString carIdText() const { return m_carId.value_or(QString()); }
    void setCarIdText(const QString& carId);
    int channelNumber() const { return static_cast<int>(m_channel); }
    void setChannelNumber(int channel);
    QVariantList channelOptions() const;
    int ghostCount() const { return static_cast<int>(m_ghostCars.size()); }
    QString ghostLabel() const;
    QString ghostButtonText() const;

    // A found user, by id.
    Q_INVOKABLE void choosePlayer(const QString& id);
    // "Ich fahre mit": the signed-in account with the garage's cars.
    Q_INVOKABLE void chooseSelf();
    // "Gastfahrer hinzufügen".
    Q_INVOKABLE void openGuestEditor();
    // "Zur Auswahl".
    Q_INVOKABLE void closeEditor();
    // The ghost cars as the ghost car editor takes them, and its new lists back.
    Q_INVOKABLE QVariant ghostCarsValue() const { return QVariant::fromValue(m_ghostCars); }
    Q_INVOKABLE void takeGhostCars(const QVariant& cars);
    // The car the guest editor's article picker handed over.
    Q_INVOKABLE void takeArticleCar(const QVariant& car);
    // "Hinzufügen".
    Q_INVOKABLE void commitDriver() { commitEditor(); }
    // Removes every row with that id.
    Q_INVOKABLE void removeDriver(const QString& id);

signals:
    void changed();
    // A failed search sets the sheet's error line, an arriving answer clears it.
    void errorRaised(const QString& text);
    void errorCleared();
    void lineupChanged();
    void searchChanged();
    void editorChanged();
    void offerChanged();
    void ghostCarsChanged();

private:
    QCoro::Task<> search(CancelTokenPtr token);
    // The signed-in account's id; none while signed out.
    std::optional<QString> accountId() const;
    bool isSelf(const QString& id) const;
    std::optional<QByteArray> photoFor(const std::optional<QString>& owner, const Car& car, bool* pending) const;
    void resetEditor();
    void setSearchResult(QList<RoomPlayer> players, bool searched);
    // Rebuild the lists and tell the views what changed.
    void lineupEdited();
    void editorEdited();
    void refreshRoster();
    void refreshPlayers();
    void refreshEditorCars();

    QPointer<RaceStore> m_store;
    QPointer<Cloud> m_cloud;
    RosterCarPhotos* m_photos = nullptr; // a child
    TaskEffect* m_search;                // a child
    QList<QMetaObject::Connection> m_subscriptions;
    RaceDefaults m_defaults;

    QList<SelectedDriver> m_lineup;
    QList<Car> m_ghostCars;
    QString m_query;
    QList<RoomPlayer> m_players;
    bool m_searched = false;
    std::optional<RoomPlayer> m_player;
    bool m_guestEditor = false;
    QString m_guestName;
    std::optional<Car> m_articleCar;
    std::optional<QString> m_carId;
    std::int64_t m_channel = 1;

    LineUpRoster m_roster;
    LineUpPlayers m_playerList;
    LineUpEditorCars m_editorCars;
};

} // namespace korvelin
