#pragma once
// The followed room's board as the guest sees it: the title row with its close control or
// driver menu, the stale warning, the personal panel of the guest's own row, the standings
// with the ghost cars and the guest's last laps. Rebuilt from every board the guest store
// brings (about every 400 ms); properties notify only when what they show changed, and the
// lists change by difference. Leaving the race and the car change read the services at the
// moment they run.

#include "core/race/race.h"
#include "core/wire/live_snapshot.h"
#include "services/api_models/room_records.h"
#include "services/cloud/cloud.h"
#include "services/guest_store/guest_store.h"
#include "services/race_store/race_store.h" // the guest store holds a pointer to one
#include "ui/models/keyed_list_model.h"
#include "ui/theme/display.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <optional>

namespace korvelin {

// ---- rules without state --------------------------------------------------------------

namespace guest_view {

// From this width the standings and the lap list stand side by side.
constexpr double sideBySideWidth = 740;
// The lap list shows the newest laps only.
constexpr qsizetype shownLaps = 12;

// The big readouts' size for the personal panel's inner width.
double readoutSize(double width);
// The fuel bar's height for the personal panel's inner width.
double fuelBarHeight(double width);
// The id of the car the account drives in the room; empty without a seat there.
QString ownSeatCar(const QList<MySeat>& seats, const QString& room);
// The row's speed with one decimal and a plain point, "—" without one: the check lane's
// when measured, else the last lap's.
QString speedText(const LiveRow& row);
// The lap running now: race time since the lap began, never below 0.
std::optional<std::int64_t> currentLap(const LiveRow& row, std::int64_t elapsed);

// The fuel gauge: the shown percent (0 without a value, clamped to 0..100), its level
// colour, its text and its name for accessibility.
int fuelPercent(std::optional<std::int64_t> fuel);
QColor fuelColor(std::optional<std::int64_t> fuel);
QString fuelText(std::optional<std::int64_t> fuel);
QString fuelAccessibleName(std::optional<std::int64_t> fuel);

} // namespace guest_view

// ---- lists ------------------------------------------------------------------------------

// One line of the standings.
struct StandingLine {
    QString id;
    QString position; // "P<position>"
    QString driver;
    QString laps;    // "<laps> Rd."
    QString lastLap; // "—" without a lap
    bool operator==(const StandingLine&) const = default;
};

struct StandingLineKey {
    QString operator()(const StandingLine& line) const { return line.id; }
};

class StandingList : public KeyedListModel<StandingLine, StandingLineKey> {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role { EntryIdRole = Qt::UserRole + 1, PositionRole, DriverRole, LapsRole, LastLapRole };
    using KeyedListModel::KeyedListModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// One line of the guest's last laps, newest first.
struct GuestLapLine {
    QString id;
    QString title; // "Letzte Runde", "<i> davor"
    QString time;
    bool valid = true;
    bool operator==(const GuestLapLine&) const = default;
};

struct GuestLapLineKey {
    QString operator()(const GuestLapLine& line) const { return line.id; }
};

class GuestLapList : public KeyedListModel<GuestLapLine, GuestLapLineKey> {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role { LapIdRole = Qt::UserRole + 1, TitleRole, TimeRole, ValidRole };
    using KeyedListModel::KeyedListModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// The lines of the lap list for the board's laps (absent counts as none).
QList<GuestLapLine> guestLapLines(const std::optional<QList<Lap>>& laps, const Display& display);
// The standings' lines in the board's order.
QList<StandingLine> standingLines(const LiveSnapshot& snapshot, const Display& display);

// ---- the fuel gauge's rules for QML ------------------------------------------------------

class FuelGaugeRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The fuel percent: a number, or undefined for none.
    Q_PROPERTY(QVariant fuel READ fuel WRITE setFuel NOTIFY fuelChanged)
    Q_PROPERTY(bool hasValue READ hasValue NOTIFY fuelChanged)
    Q_PROPERTY(int percent READ percent NOTIFY fuelChanged)
    Q_PROPERTY(QColor levelColor READ levelColor NOTIFY fuelChanged)
    Q_PROPERTY(QString text READ text NOTIFY fuelChanged)
    Q_PROPERTY(QString accessibleName READ accessibleName NOTIFY fuelChanged)

public:
    using QObject::QObject;

    QVariant fuel() const;
    void setFuel(const QVariant& fuel);
    bool hasValue() const { return m_fuel.has_value(); }
    int percent() const { return guest_view::fuelPercent(m_fuel); }
    QColor levelColor() const { return guest_view::fuelColor(m_fuel); }
    QString text() const { return guest_view::fuelText(m_fuel); }
    QString accessibleName() const { return guest_view::fuelAccessibleName(m_fuel); }

signals:
    void fuelChanged();

private:
    std::optional<std::int64_t> m_fuel;
};

// ---- the view model ---------------------------------------------------------------------

class GuestRaceViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(korvelin::GuestStore* guest READ guest WRITE setGuest NOTIFY guestChanged REQUIRED)
    Q_PROPERTY(korvelin::Cloud* cloud READ cloud WRITE setCloud NOTIFY cloudChanged REQUIRED)

    Q_PROPERTY(bool hasBoard READ hasBoard NOTIFY shownChanged)
    Q_PROPERTY(QString title READ title NOTIFY shownChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY shownChanged)
    // The close control instead of the driver menu.
    Q_PROPERTY(bool closeShown READ closeShown NOTIFY shownChanged)
    Q_PROPERTY(bool stale READ stale NOTIFY shownChanged)
    Q_PROPERTY(QString staleText READ staleText NOTIFY shownChanged)
    Q_PROPERTY(int phase READ phase NOTIFY shownChanged)
    Q_PROPERTY(QString phaseLabel READ phaseLabel NOTIFY shownChanged)
    Q_PROPERTY(QColor phaseColor READ phaseColor NOTIFY shownChanged)

    Q_PROPERTY(bool hasOwnRow READ hasOwnRow NOTIFY shownChanged)
    Q_PROPERTY(QString ownDriver READ ownDriver NOTIFY shownChanged)
    Q_PROPERTY(QString ownCar READ ownCar NOTIFY shownChanged)
    Q_PROPERTY(QString speedCaption READ speedCaption NOTIFY shownChanged)
    Q_PROPERTY(QString speedText READ speedText NOTIFY shownChanged)
    Q_PROPERTY(QString currentLapText READ currentLapText NOTIFY shownChanged)
    Q_PROPERTY(QString lastLapText READ lastLapText NOTIFY shownChanged)
    Q_PROPERTY(QString bestLapText READ bestLapText NOTIFY shownChanged)
    Q_PROPERTY(QVariant ownFuel READ ownFuel NOTIFY shownChanged)
    Q_PROPERTY(QString positionText READ positionText NOTIFY shownChanged)
    Q_PROPERTY(bool inPit READ inPit NOTIFY shownChanged)
    Q_PROPERTY(QString channelText READ channelText NOTIFY shownChanged)

    Q_PROPERTY(korvelin::StandingList* standings READ standings CONSTANT)
    Q_PROPERTY(QStringList ghostLines READ ghostLines NOTIFY shownChanged)
    Q_PROPERTY(bool ghostTimingShown READ ghostTimingShown NOTIFY shownChanged)
    Q_PROPERTY(QString ghostTimingText READ ghostTimingText NOTIFY shownChanged)
    Q_PROPERTY(QString ghostCrossingsText READ ghostCrossingsText NOTIFY shownChanged)
    Q_PROPERTY(korvelin::GuestLapList* laps READ laps CONSTANT)
    Q_PROPERTY(bool hasLaps READ hasLaps NOTIFY shownChanged)

    Q_PROPERTY(QString actionsTitle READ actionsTitle CONSTANT)
    Q_PROPERTY(QString leaveFailedText READ leaveFailedText CONSTANT)

public:
    static inline const QString actionsText = QStringLiteral("Fahreraktionen");
    static inline const QString leaveFailedMessage = QStringLiteral("Das Rennen konnte nicht verlassen werden.");

    explicit GuestRaceViewModel(QObject* parent = nullptr);

    GuestStore* guest() const { return m_guest; }
    void setGuest(GuestStore* guest);
    Cloud* cloud() const { return m_cloud; }
    void setCloud(Cloud* cloud);

    bool hasBoard() const { return m_shown.hasBoard; }
    QString title() const { return m_shown.title; }
    // "<track> · <source>".
    QString subtitle() const { return m_shown.subtitle; }
    // Without an own entry, and once the race is over, the view only closes.
    bool closeShown() const { return m_shown.closeShown; }
    // The last poll failed; the board is the last one received.
    bool stale() const { return m_shown.stale; }
    QString staleText() const { return m_shown.staleText; }
    int phase() const { return m_shown.phase; }
    QString phaseLabel() const { return m_shown.phaseLabel; }
    QColor phaseColor() const { return m_shown.phaseColor; }

    bool hasOwnRow() const { return m_shown.hasOwnRow; }
    QString ownDriver() const { return m_shown.ownDriver; }
    QString ownCar() const { return m_shown.ownCar; }
    QString speedCaption() const { return m_shown.speedCaption; }
    QString speedText() const { return m_shown.speedText; }
    QString currentLapText() const { return m_shown.currentLapText; }
    QString lastLapText() const { return m_shown.lastLapText; }
    QString bestLapText() const { return m_shown.bestLapText; }
    QVariant ownFuel() const;
    // "Pos. <position> · <laps> Runden".
    QString positionText() const { return m_shown.positionText; }
    bool inPit() const { return m_shown.inPit; }
    // "Regler <channel>".
    QString channelText() const { return m_shown.channelText; }

    StandingList* standings() { return &m_standings; }
    // "Ghost Car <n> · <name>", one per ghost car.
    QStringList ghostLines() const { return m_shown.ghostLines; }
    bool ghostTimingShown() const { return m_shown.ghostTimingShown; }
    QString ghostTimingText() const { return m_shown.ghostTimingText; }
    // "Kanal 7 · <n> Überfahrten".
    QString ghostCrossingsText() const { return m_shown.ghostCrossingsText; }
    GuestLapList* laps() { return &m_laps; }
    bool hasLaps() const { return m_shown.hasLaps; }

    static QString actionsTitle() { return actionsText; }
    static QString leaveFailedText() { return leaveFailedMessage; }

    // Sizes by the width they are laid out in.
    Q_INVOKABLE static double readoutSize(double width) { return guest_view::readoutSize(width); }
    Q_INVOKABLE static double fuelBarHeight(double width) { return guest_view::fuelBarHeight(width); }
    Q_INVOKABLE static bool sideBySide(double width) { return width >= guest_view::sideBySideWidth; }

    // The driver menu as it opens now: [{ title, symbol, destructive, action }] with the
    // action "changeCar" or "leave".
    Q_INVOKABLE QVariantList menuActions() const;
    // What the car change sheet needs, read now: { raceId, entryId, carId }.
    Q_INVOKABLE QVariantMap carChange() const;
    // Stops following the room; the seat on the service stays.
    Q_INVOKABLE void close();
    // After the confirmation: gives up the seat in the room the guest store follows now.
    Q_INVOKABLE void leave();

signals:
    void guestChanged();
    void cloudChanged();
    void shownChanged();
    // The service refused to let the guest leave; sent only while the view exists.
    void leaveFailed();

private:
    struct Shown {
        bool hasBoard = false;
        QString title;
        QString subtitle;
        bool closeShown = true;
        bool stale = false;
        QString staleText;
        int phase = 0;
        QString phaseLabel;
        QColor phaseColor;
        bool hasOwnRow = false;
        QString ownDriver;
        QString ownCar;
        QString speedCaption;
        QString speedText;
        QString currentLapText;
        QString lastLapText;
        QString bestLapText;
        std::optional<std::int64_t> ownFuel;
        QString positionText;
        bool inPit = false;
        QString channelText;
        QStringList ghostLines;
        bool ghostTimingShown = false;
        QString ghostTimingText;
        QString ghostCrossingsText;
        bool hasLaps = false;
        bool operator==(const Shown&) const = default;
    };

    void rebuild();
    // What shows for the guest store's current board.
    Shown shownFor(const RemoteBoard& board) const;
    QCoro::Task<> runLeave();

    QPointer<GuestStore> m_guest;
    QPointer<Cloud> m_cloud;
    QMetaObject::Connection m_subscription;
    Display m_display {QLocale()};
    Shown m_shown;
    StandingList m_standings;
    GuestLapList m_laps;
    bool m_leaving = false;
};

} // namespace korvelin
