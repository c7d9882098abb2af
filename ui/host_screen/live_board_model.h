#pragma once
// The rows of the live timing board: one per driver in standings order, everything a row
// shows already formatted. A row keeps its identity (its entry id) while the race runs, so
// a lead change reaches the view as a move, which the row's slide follows, and a new lap as
// a change of the few roles it touched; the model is never reset.

#include "core/instant.h"
#include "core/race/race.h"
#include "core/wire/live_snapshot.h"
#include "services/race_store/race_store.h"
#include "ui/theme/display.h"

#include <QAbstractListModel>
#include <QColor>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <optional>

namespace korvelin {

// The driver colour of a controller: channels 0 and 1 share the first of the six driver
// colours, every further channel takes the next, round again after the sixth.
QColor driverColor(std::int64_t channel);
// A time penalty in whole seconds, "+5 s"; empty without one.
QString penaltyText(std::int64_t penaltyMillis);
// How far a row is behind the leader: laps down first, else the time; "—" for the
// leader and when nothing is known.
QString gapText(const LiveRow& row, const Display& display);

// The board switches to its projection layout (column header, one cell per column) from
// this width on; below it the compact one.
inline constexpr double projectionWidth = 700;
bool isCompactBoard(double width);
// Type and column widths of the projection layout grow with the width beyond 920, up to 1.48.
double boardScale(double width);

// What one row shows.
struct LiveBoardRow {
    QString entryId;
    QString carId; // the entry's car, empty without one
    std::int64_t position = 0;
    std::int64_t channel = 0;
    QString driver;
    QString carText; // the car's name, "Regler <channel>" without one
    QColor color;
    QString penaltyText;
    std::int64_t laps = 0;
    QString lapsText; // "12 Rd."
    std::optional<std::int64_t> fuel;
    QString lastText;
    QString bestText; // "Best 5,123"
    bool lastIsOwnBest = false;
    bool bestIsOverall = false; // every row that holds the board's best lap
    QString gapText;
    bool inPit = false;
    QString controllerText; // "BOX" in the pit lane, else the channel
    QString lapSpeedText;   // "Rd. 43,2 km/h"
    QString averageSpeedText;
    QString speedLineText;      // both in one line, for the compact layout
    QString checkLaneSpeedText; // empty without a check-lane reading
    bool selected = false;
    // Image URLs of the car picture, empty without one: the driver's own photo first, the
    // photo of the car in the garage as the fallback.
    QString driverPhoto;
    QString garagePhoto;
};

class LiveBoardModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(korvelin::RaceStore* store READ store WRITE setStore NOTIFY storeChanged REQUIRED)
    Q_PROPERTY(bool empty READ empty NOTIFY emptyChanged)
    Q_PROPERTY(QString selectedEntryId READ selectedEntryId NOTIFY selectionChanged)
    Q_PROPERTY(bool hasRowActions READ hasRowActions NOTIFY rowActionsChanged)

public:
    enum Role {
        PositionRole = Qt::UserRole + 1,
        EntryIdRole,
        ChannelRole,
        DriverRole,
        CarTextRole,
        ColorRole,
        PenaltyTextRole,
        LapsRole,
        LapsTextRole,
        FuelRole, // percent, undefined without a reading
        LastTextRole,
        BestTextRole,
        LastIsOwnBestRole,
        BestIsOverallRole,
        GapTextRole,
        InPitRole,
        ControllerTextRole,
        LapSpeedTextRole,
        AverageSpeedTextRole,
        SpeedLineTextRole,
        CheckLaneSpeedTextRole,
        SelectedRole,
        DriverPhotoRole,
        GaragePhotoRole,
    };
    Q_ENUM(Role)

    explicit LiveBoardModel(QObject* parent = nullptr);

    RaceStore* store() const { return m_store; }
    void setStore(RaceStore* store);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    const LiveBoardRow& row(int index) const { return m_rows.at(index); }

    bool empty() const { return m_rows.isEmpty(); }
    // The selected entry while it has a row; empty otherwise.
    QString selectedEntryId() const;
    // The row menu (change car, remove driver) exists for an online room until the race
    // comes to its end.
    bool hasRowActions() const { return m_rowActions; }

    // A tap on a row: selects its entry, or clears the selection when it was selected.
    Q_INVOKABLE void toggleSelection(const QString& entryId);
    Q_INVOKABLE bool compactAt(double width) const { return isCompactBoard(width); }
    Q_INVOKABLE double scaleAt(double width) const { return boardScale(width); }

    // Shows the race as it stands at that instant, or no rows without one. The store's
    // changes arrive here; benchmarks and tests that hold a race without a store call it.
    void showRace(const Race* race, Instant now);

    // The picture URLs of the rows: driver photos by entry id in lower case, garage photos
    // by car id. Only rows whose URLs change hear of it.
    void setPhotos(QHash<QString, QString> driverPhotos, QHash<QString, QString> garagePhotos);

signals:
    void storeChanged();
    void emptyChanged();
    void selectionChanged();
    void rowActionsChanged();

private:
    QList<LiveBoardRow> rowsOf(const Race& race, Instant now) const;
    // Makes the rows equal to the wanted ones by removals, moves, insertions and changes
    // of single roles.
    void apply(const QList<LiveBoardRow>& wanted);
    void markSelection();
    void fillPhotos(LiveBoardRow& row) const;
    void follow();

    QPointer<RaceStore> m_store;
    QList<QMetaObject::Connection> m_subscriptions;
    Display m_display;
    QList<LiveBoardRow> m_rows;
    std::optional<QString> m_raceId;
    std::optional<QString> m_selected; // kept while its entry is away; cleared with another race
    bool m_rowActions = false;
    QHash<QString, QString> m_driverPhotos; // by entry id in lower case
    QHash<QString, QString> m_garagePhotos; // by car id
};

} // namespace korvelin
