/*
 * Prepares what a guest sees of a followed race and carries out leaving it. Each boardChanged from
 * the guest store leads to rebuild, which refills the standings and lap lists and has shownFor
 * format the rest into one Shown value, announced only if it differs from the last. The menu is
 * built from that value, while carChange and runLeave read the store and the cloud at the moment
 * they are called. The guest_view helpers hold the sizing, speed, lap and fuel rules, and
 * FuelGaugeRules turns a QML value into an optional fuel level.
 */
#include "ui/guest_screen/guest_race_view_model.h"

#include "core/sorell_json/sorell_json.h"
#include "services/cloud/cloud_joining.h"
#include "services/tasks/tasks.h"
#include "ui/host_screen/projection_visuals.h"
#include "ui/host_screen/race_controls.h"
#include "ui/theme/appearance.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace korvelin {

namespace guest_view {

double readoutSize(double width)
{
    // Narrow views give the readout a larger share: 320 wide yields 46.4, while 600 wide yields
    // 41.4. From about 525 up to 600 the upper limit of 76 applies.
    const double factor = width >= 600 ? 0.069 : 0.145;
    return std::clamp(factor * width, 35.0, 76.0);
}

double fuelBarHeight(double width)
{
    // The bar grows between widths of 320 and about 653; at 400 it is 30 high.
    return std::clamp(0.075 * width, 24.0, 49.0);
}

QString ownSeatCar(const QList<MySeat>& seats, const QString& room)
{
    // Ids arrive upper-cased from the service; a board's may not be.
    const auto seat =
        std::find_if(seats.cbegin(), seats.cend(), [&](const MySeat& each) { return sameId(each.id, room); });
    // An empty id means that the account has no seat in this room; carChange passes it on as it
    // is.
    return seat == seats.cend() ? QString() : seat->car.id;
}

QString speedText(const LiveRow& row)
{
    // A speed from the check lane wins over the lap speed. shownFor picks the caption by the same
    // test, so both must change together.
    const std::optional<double> speed = row.checkLaneSpeed ? row.checkLaneSpeed : row.lapSpeed;
    // Plain decimal point on purpose: the readout is the same on every device of the room.
    return speed ? QString::number(*speed, 'f', 1) : Display::missing;
}

std::optional<std::int64_t> currentLap(const LiveRow& row, std::int64_t elapsed)
{
    if (!row.lapStartedAt)
        return std::nullopt;
    // An elapsed time behind the lap's start, say 4000 against 4200, reads as 0 instead of a
    // negative lap.
    return std::max<std::int64_t>(0, elapsed - *row.lapStartedAt);
}

// The board's fuel rule (clamped to 0..100, lime above 50, amber above 20, else red); a
// value past int's range is clamped before it.
projection::FuelLevel level(std::int64_t fuel)
{
    return projection::fuelLevel(static_cast<int>(std::clamp<std::int64_t>(fuel, 0, 100)));
}

int fuelPercent(std::optional<std::int64_t> fuel)
{
    // Unknown fuel and an empty tank both give 0 here; fuelText and fuelColor are what tell them
    // apart.
    return fuel ? level(*fuel).percent : 0;
}

QColor fuelColor(std::optional<std::int64_t> fuel)
{
    return fuel ? level(*fuel).colour : QColor::fromRgba(palette::muted);
}

QString fuelText(std::optional<std::int64_t> fuel)
{
    return fuel ? QStringLiteral("%1 %").arg(fuelPercent(fuel)) : QStringLiteral("Kein Wert");
}

QString fuelAccessibleName(std::optional<std::int64_t> fuel)
{
    return fuel ? QStringLiteral("Tank %1 Prozent").arg(fuelPercent(fuel)) : QStringLiteral("Tankstand unbekannt");
}

} // namespace guest_view

// ---- lists ------------------------------------------------------------------------------

QVariant StandingList::data(const QModelIndex& index, int role) const
{
    // at() needs a row inside the list, so invalid, outdated or child indexes are turned away
    // before it is reached.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const StandingLine& line = at(index.row());
    switch (role) {
    case EntryIdRole:
        return line.id;
    case PositionRole:
        return line.position;
    case DriverRole:
    case Qt::DisplayRole:
        return line.driver;
    case LapsRole:
        return line.laps;
    case LastLapRole:
        return line.lastLap;
    default:
        return {};
    }
}

QHash<int, QByteArray> StandingList::roleNames() const
{
    return {{EntryIdRole, "entryId"},
            {PositionRole, "position"},
            {DriverRole, "driver"},
            {LapsRole, "laps"},
            {LastLapRole, "lastLap"}};
}

QVariant GuestLapList::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const GuestLapLine& line = at(index.row());
    switch (role) {
    case LapIdRole:
        return line.id;
    case TitleRole:
    case Qt::DisplayRole:
        return line.title;
    case TimeRole:
        return line.time;
    case ValidRole:
        return line.valid;
    default:
        return {};
    }
}

QHash<int, QByteArray> GuestLapList::roleNames() const
{
    return {{LapIdRole, "lapId"}, {TitleRole, "title"}, {TimeRole, "time"}, {ValidRole, "valid"}};
}

QList<GuestLapLine> guestLapLines(const std::optional<QList<Lap>>& laps, const Display& display)
{
    QList<GuestLapLine> lines;
    if (!laps)
        return lines;
    // Absent laps have already returned an empty list, and shownLaps caps the rest.
    const qsizetype count = std::min(laps->size(), guest_view::shownLaps);
    lines.reserve(count);
    for (qsizetype index = 0; index < count; ++index) {
        // Reads from the back, so the last stored lap comes first: with five laps, index 0 takes
        // element 4 and is titled "Letzte Runde", and index 1 takes element 3 as "1 davor".
        const Lap& lap = laps->at(laps->size() - 1 - index);
        lines.append({
            .id = lap.id,
            .title = index == 0 ? QStringLiteral("Letzte Runde") : QStringLiteral("%1 davor").arg(index),
            .time = display.time(lap.millis),
            .valid = lap.valid,
        });
    }
    return lines;
}

QList<StandingLine> standingLines(const LiveSnapshot& snapshot, const Display& display)
{
    QList<StandingLine> lines;
    lines.reserve(snapshot.rows.size());
    // Rows keep the snapshot's order; the position is printed as given and does not sort the list.
    for (const LiveRow& row : snapshot.rows) {
        lines.append({
            .id = row.id,
            .position = QStringLiteral("P%1").arg(row.position),
            .driver = row.driver,
            .laps = QStringLiteral("%1 Rd.").arg(row.laps),
            .lastLap = display.time(row.last),
        });
    }
    return lines;
}

// ---- the fuel gauge ---------------------------------------------------------------------

QVariant FuelGaugeRules::fuel() const
{
    // An invalid variant stands for unknown fuel, which keeps 0 free as a real reading.
    return m_fuel ? QVariant::fromValue(static_cast<qlonglong>(*m_fuel)) : QVariant();
}

void FuelGaugeRules::setFuel(const QVariant& fuel)
{
    std::optional<std::int64_t> value;
    bool isNumber = false;
    const qlonglong number = fuel.toLongLong(&isNumber);
    // Undefined, null and non-numeric values from QML all become unknown fuel rather than 0.
    if (fuel.isValid() && !fuel.isNull() && isNumber)
        value = number;
    if (value == m_fuel)
        return;
    m_fuel = value;
    emit fuelChanged();
}

// ---- the view model ---------------------------------------------------------------------

GuestRaceViewModel::GuestRaceViewModel(QObject* parent)
    : QObject(parent)
{ }

void GuestRaceViewModel::setGuest(GuestStore* guest)
{
    if (guest == m_guest)
        return;
    // The old store must stop driving rebuild before the pointer changes. On first use the handle
    // is empty and disconnecting it does nothing.
    QObject::disconnect(m_subscription);
    m_guest = guest;
    // The board, live flag and status share one notification; the command texts do not
    // concern this view.
    if (m_guest)
        m_subscription = QObject::connect(m_guest, &GuestStore::boardChanged, this, &GuestRaceViewModel::rebuild);
    // Handlers of this signal still read the previous guest's shown values; those are replaced by
    // the rebuild that follows.
    emit guestChanged();
    rebuild();
}

void GuestRaceViewModel::setCloud(Cloud* cloud)
{
    if (cloud == m_cloud)
        return;
    // No rebuild is needed, because the shown values do not depend on the cloud; carChange and
    // runLeave look it up when called.
    m_cloud = cloud;
    emit cloudChanged();
}

QVariant GuestRaceViewModel::ownFuel() const
{
    return m_shown.ownFuel ? QVariant::fromValue(static_cast<qlonglong>(*m_shown.ownFuel)) : QVariant();
}

GuestRaceViewModel::Shown GuestRaceViewModel::shownFor(const RemoteBoard& board) const
{
    // The board must come from m_guest, as it does in rebuild: the own row is read from that store
    // without a null check.
    const LiveSnapshot& snapshot = board.snapshot;
    Shown shown;
    shown.hasBoard = true;
    shown.title = snapshot.name;
    shown.subtitle = snapshot.track + QStringLiteral(" · ") + timingSourceText(snapshot.source);
    const bool over = snapshot.phase == RacePhase::finished || snapshot.phase == RacePhase::cancelled;
    // Closing is offered to a spectator without an entry, or to a driver once the race is finished
    // or cancelled. menuActions offers its entries only in the opposite case.
    shown.closeShown = !board.entry || over;
    shown.stale = m_guest && !m_guest->live();
    shown.staleText = shown.stale ? m_guest->status() : QString();
    shown.phase = static_cast<int>(snapshot.phase);
    shown.phaseLabel = Display::phaseLabel(snapshot.phase);
    shown.phaseColor = Display::phaseColor(snapshot.phase);

    // Without an own row these fields keep their defaults, and hasOwnRow tells the view so.
    if (const std::optional<LiveRow> row = m_guest->ownRow()) {
        shown.hasOwnRow = true;
        shown.ownDriver = row->driver;
        shown.ownCar = row->car.value_or(QString());
        shown.speedCaption =
            row->checkLaneSpeed ? QStringLiteral("Tempo · Messstrecke") : QStringLiteral("Tempo · letzte Runde");
        shown.speedText = guest_view::speedText(*row);
        shown.currentLapText = m_display.time(guest_view::currentLap(*row, snapshot.elapsed));
        shown.lastLapText = m_display.time(row->last);
        shown.bestLapText = m_display.time(row->best);
        shown.ownFuel = row->fuel;
        shown.positionText = QStringLiteral("Pos. %1 · %2 Runden").arg(row->position).arg(row->laps);
        shown.inPit = row->inPit.value_or(false);
        shown.channelText = QStringLiteral("Regler %1").arg(row->channel);
    }

    // A missing name list is treated like an empty one, giving no ghost lines and no ghost timing.
    const QList<QString> ghostNames = snapshot.ghostCarNames.value_or(QList<QString>());
    for (qsizetype index = 0; index < ghostNames.size(); ++index)
        shown.ghostLines.append(QStringLiteral("Ghost Car %1 · %2").arg(index + 1).arg(ghostNames.at(index)));
    // The race tells a ghost's laps apart only when a single ghost car runs.
    shown.ghostTimingShown = ghostNames.size() == 1 && snapshot.ghost.bestLap.has_value();
    if (shown.ghostTimingShown)
        shown.ghostTimingText =
            QStringLiteral("%1 Runden · Letzte %2 · Best %3")
                .arg(snapshot.ghost.lapCount.value_or(0))
                .arg(m_display.time(snapshot.ghost.lastLap), m_display.time(snapshot.ghost.bestLap));
    shown.ghostCrossingsText = QStringLiteral("Kanal 7 · %1 Überfahrten").arg(snapshot.ghost.crossings.value_or(0));
    // A list that is present but empty counts as no laps.
    shown.hasLaps = snapshot.participantLaps && !snapshot.participantLaps->isEmpty();
    return shown;
}

void GuestRaceViewModel::rebuild()
{
    const std::optional<RemoteBoard>* board = m_guest ? &m_guest->board() : nullptr;
    Shown shown;
    if (board && *board) {
        shown = shownFor(**board);
        // The lists are refilled before the comparison below, since they are separate from Shown:
        // a changed lap time must reach them even if the rest is equal.
        m_standings.setItems(standingLines((*board)->snapshot, m_display));
        m_laps.setItems(guestLapLines((*board)->snapshot.participantLaps, m_display));
    } else {
        m_standings.setItems({});
        m_laps.setItems({});
    }
    // Skipping equal values spares the bindings on shownChanged a pointless update.
    if (shown == m_shown)
        return;
    m_shown = std::move(shown);
    emit shownChanged();
}

QVariantList GuestRaceViewModel::menuActions() const
{
    QVariantList actions;
    if (!m_shown.hasBoard || m_shown.closeShown)
        return actions;
    // While the race is finishing the car can no longer be changed, but leaving stays available.
    if (m_shown.phase != static_cast<int>(RacePhase::finishing))
        actions.append(QVariantMap {{QStringLiteral("title"), QStringLiteral("Auto wechseln")},
                                    {QStringLiteral("symbol"), QStringLiteral("car.side")},
                                    {QStringLiteral("destructive"), false},
                                    {QStringLiteral("action"), QStringLiteral("changeCar")}});
    actions.append(QVariantMap {{QStringLiteral("title"), QStringLiteral("Rennen verlassen")},
                                {QStringLiteral("symbol"), QStringLiteral("rectangle.portrait.and.arrow.right")},
                                {QStringLiteral("destructive"), true},
                                {QStringLiteral("action"), QStringLiteral("leave")}});
    return actions;
}

QVariantMap GuestRaceViewModel::carChange() const
{
    // The three keys are present on every return path, so QML reads empty strings rather than
    // undefined when there is no guest or board.
    QVariantMap change {{QStringLiteral("raceId"), QString()},
                        {QStringLiteral("entryId"), QString()},
                        {QStringLiteral("carId"), QString()}};
    if (!m_guest)
        return change;
    const std::optional<RemoteBoard>& shown = m_guest->board();
    if (!shown)
        return change;
    const RemoteBoard& board = *shown;
    change[QStringLiteral("raceId")] = board.snapshot.id;
    change[QStringLiteral("entryId")] = board.entry.value_or(QString());
    if (m_cloud)
        change[QStringLiteral("carId")] = guest_view::ownSeatCar(m_cloud->joining().mySeats(), board.snapshot.id);
    return change;
}

void GuestRaceViewModel::close()
{
    // Only stops following through the store; unlike leave, it sends no leaveRoom request for the
    // seat.
    if (m_guest)
        m_guest->leave();
}

void GuestRaceViewModel::leave()
{
    // A second call while a request is under way is dropped, so the room is not left twice.
    if (m_leaving)
        return;
    runDetached(runLeave(), QStringLiteral("leave the followed race"));
}

QCoro::Task<> GuestRaceViewModel::runLeave()
{
    // The services outlive the view; the view may close while the service answers.
    const QPointer<GuestRaceViewModel> self(this);
    const QPointer<GuestStore> guest = m_guest;
    const QPointer<Cloud> cloud = m_cloud;
    // The board of this moment: a rematch may have replaced the room while the dialog
    // was open, and the guest means to leave the race shown now.
    if (!guest || !cloud)
        co_return;
    const std::optional<RemoteBoard>& board = guest->board();
    if (!board)
        co_return;
    // The id is copied because the reference points into the store, whose board can change during
    // the wait.
    QString room = board->snapshot.id;
    // Set only after the early returns, which would otherwise leave the flag on and block later
    // calls.
    m_leaving = true;
    bool left = false;
    try {
        QCoro::Task<bool> request = cloud->joining().leaveRoom(std::move(room));
        // If this throws, left stays false, so an error ends in leaveFailed just like a refusal.
        left = co_await std::move(request);
    } catch (const std::exception&) {
        // Counts as refused; the client's message holds the reason where there is one.
    }
    // Cleared for success and failure alike, and before leaveFailed is emitted, so a handler of
    // that signal can call leave again.
    if (self)
        self->m_leaving = false;
    if (left) {
        // The seat is gone whether or not the view still shows: stop following and drop
        // the code that led into the room.
        if (guest)
            guest->leave();
        if (cloud)
            cloud->joining().setJoinCode(std::nullopt);
        co_return;
    }
    // Sent only for a request that was made and not granted; the early returns for a missing
    // guest, cloud or board end silently.
    if (self)
        emit self->leaveFailed();
}

} // namespace korvelin
