/*
 * Turns the current race into the rows of a flat Qt list and formats their texts, colours and
 * gaps. A raceChanged signal runs follow and then showRace, where rowsOf builds the wanted rows
 * from a LiveSnapshot and apply brings the shown rows into line with them by single removals,
 * insertions, moves and updates. The selection and the two photo tables are kept outside the rows,
 * so each rebuild can fill them in again. toggleSelection and setPhotos change the existing rows
 * directly, without a new snapshot.
 */
#include "ui/host_screen/live_board_model.h"

#include "ui/theme/appearance.h"

#include <QSet>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace korvelin {

namespace {

// "Mint", "Orange", "Violett", "Pink", "Cyan", "Gelb": the colours a driver profile offers.
constexpr std::array<QRgb, 6> driverPalette {0xFFCFFC45, 0xFFFF9F0A, 0xFFBF5AF2, 0xFFFF375F, 0xFF64D2FF, 0xFFFFD60A};

constexpr double scaleBaseWidth = 920;
constexpr double maxScale = 1.48;

// The roles in which two versions of one row differ.
QList<int> changedRoles(const LiveBoardRow& a, const LiveBoardRow& b)
{
    using R = LiveBoardModel::Role;
    // The entry id is not compared: apply only passes two versions of the same entry. A field that
    // gets a role of its own needs a line here too, or its changes never reach the views through
    // apply.
    QList<int> roles;
    const auto check = [&roles](bool same, R role) {
        if (!same)
            roles.append(role);
    };
    check(a.position == b.position, R::PositionRole);
    check(a.channel == b.channel, R::ChannelRole);
    check(a.driver == b.driver, R::DriverRole);
    check(a.carText == b.carText, R::CarTextRole);
    check(sameColor(a.color, b.color), R::ColorRole);
    check(a.penaltyText == b.penaltyText, R::PenaltyTextRole);
    check(a.laps == b.laps, R::LapsRole);
    check(a.lapsText == b.lapsText, R::LapsTextRole);
    check(a.fuel == b.fuel, R::FuelRole);
    check(a.lastText == b.lastText, R::LastTextRole);
    check(a.bestText == b.bestText, R::BestTextRole);
    check(a.lastIsOwnBest == b.lastIsOwnBest, R::LastIsOwnBestRole);
    check(a.bestIsOverall == b.bestIsOverall, R::BestIsOverallRole);
    check(a.gapText == b.gapText, R::GapTextRole);
    check(a.inPit == b.inPit, R::InPitRole);
    check(a.controllerText == b.controllerText, R::ControllerTextRole);
    check(a.lapSpeedText == b.lapSpeedText, R::LapSpeedTextRole);
    check(a.averageSpeedText == b.averageSpeedText, R::AverageSpeedTextRole);
    check(a.speedLineText == b.speedLineText, R::SpeedLineTextRole);
    check(a.checkLaneSpeedText == b.checkLaneSpeedText, R::CheckLaneSpeedTextRole);
    check(a.selected == b.selected, R::SelectedRole);
    check(a.driverPhoto == b.driverPhoto, R::DriverPhotoRole);
    check(a.garagePhoto == b.garagePhoto, R::GaragePhotoRole);
    return roles;
}

// The row menu's actions reach the online room; they end when the race comes to its end.
bool offersRowActions(const Race* race)
{
    if (!race || !race->serverRoom.value_or(false))
        return false;
    // A race still running out its last laps counts as over here, so the actions disappear at
    // finishing and not only once hasEnded holds.
    return race->phase != RacePhase::finishing && !hasEnded(race->phase);
}

} // namespace

// Channel 1 and anything below it take the first colour, channel 2 the second. After six channels
// the palette starts again: channel 7 gives index 6, and 6 % 6 is 0. The index is never negative,
// so the cast to an unsigned type keeps its value.
QColor driverColor(std::int64_t channel)
{
    const std::int64_t index = channel < 2 ? 0 : channel - 1;
    return argb(driverPalette.at(static_cast<std::size_t>(index % std::ssize(driverPalette))));
}

QString penaltyText(std::int64_t penaltyMillis)
{
    if (penaltyMillis <= 0)
        return {};
    // Integer division drops the fraction: 2500 ms reads "+2 s".
    return QStringLiteral("+%1 s").arg(penaltyMillis / 1000);
}

// The first case that fits wins: the leader has no gap, a driver at least one lap down shows laps
// even if a time gap is known too, and only then does the time count. A row at position 3 with
// lapsDown 2 reads "+2 Rd.".
QString gapText(const LiveRow& row, const Display& display)
{
    if (row.position == 1)
        return Display::missing;
    if (const std::int64_t lapsDown = row.lapsDown.value_or(0); lapsDown > 0)
        return QStringLiteral("+%1 Rd.").arg(lapsDown);
    if (row.gapMillis)
        return QStringLiteral("+%1 s").arg(display.time(row.gapMillis));
    return Display::missing;
}

bool isCompactBoard(double width)
{
    return !(width >= projectionWidth); // a width that is not a number too
}

double boardScale(double width)
{
    // clamp would hand a NaN straight back, because every comparison with it is false.
    if (std::isnan(width))
        return 1.0;
    // The board never shrinks below its normal size: 800 gives 1.0, 1150 gives 1.25, and from
    // about 1362 on the factor stays at 1.48.
    return std::clamp(width / scaleBaseWidth, 1.0, maxScale);
}

LiveBoardModel::LiveBoardModel(QObject* parent)
    : QAbstractListModel(parent)
    , m_display(QLocale()) // the system's, unless a test pins another
{ }

void LiveBoardModel::setStore(RaceStore* store)
{
    if (store == m_store)
        return;
    for (const QMetaObject::Connection& subscription : std::as_const(m_subscriptions))
        QObject::disconnect(subscription);
    m_subscriptions.clear();
    m_store = store;
    // Only the race's changes: the rows read nothing of the race clock (the header's race
    // time does), so following the 200 ms heartbeat would rebuild them for nothing.
    if (m_store)
        m_subscriptions = {QObject::connect(m_store, &RaceStore::raceChanged, this, &LiveBoardModel::follow)};
    emit storeChanged();
    // Run at once, since the new store may already hold a race and its next raceChanged may be a
    // while off; with a null store this empties the board.
    follow();
}

void LiveBoardModel::follow()
{
    if (!m_store) {
        // The empty Instant is never read: without a race showRace does not call rowsOf.
        showRace(nullptr, Instant {});
        return;
    }
    const std::optional<Race>& race = m_store->library().current;
    showRace(race ? &*race : nullptr, m_store->now());
}

int LiveBoardModel::rowCount(const QModelIndex& parent) const
{
    // A flat list has no children, so a valid parent, which is itself a row, must answer 0.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant LiveBoardModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const LiveBoardRow& row = m_rows.at(index.row());
    switch (role) {
    case PositionRole:
        return static_cast<qint64>(row.position);
    case EntryIdRole:
        return row.entryId;
    case ChannelRole:
        return static_cast<qint64>(row.channel);
    case DriverRole:
    case Qt::DisplayRole:
        return row.driver;
    case CarTextRole:
        return row.carText;
    case ColorRole:
        return row.color;
    case PenaltyTextRole:
        return row.penaltyText;
    case LapsRole:
        return static_cast<qint64>(row.laps);
    case LapsTextRole:
        return row.lapsText;
    case FuelRole:
        // An unknown fuel level becomes an invalid QVariant, which QML sees as undefined, so a
        // delegate can tell it from an empty tank at 0.
        return row.fuel ? QVariant(static_cast<qint64>(*row.fuel)) : QVariant();
    case LastTextRole:
        return row.lastText;
    case BestTextRole:
        return row.bestText;
    case LastIsOwnBestRole:
        return row.lastIsOwnBest;
    case BestIsOverallRole:
        return row.bestIsOverall;
    case GapTextRole:
        return row.gapText;
    case InPitRole:
        return row.inPit;
    case ControllerTextRole:
        return row.controllerText;
    case LapSpeedTextRole:
        return row.lapSpeedText;
    case AverageSpeedTextRole:
        return row.averageSpeedText;
    case SpeedLineTextRole:
        return row.speedLineText;
    case CheckLaneSpeedTextRole:
        return row.checkLaneSpeedText;
    case SelectedRole:
        return row.selected;
    case DriverPhotoRole:
        return row.driverPhoto;
    case GaragePhotoRole:
        return row.garagePhoto;
    default:
        return {};
    }
}

QHash<int, QByteArray> LiveBoardModel::roleNames() const
{
    // Delegates bind to these names, so renaming one breaks the QML that uses it. The colour goes
    // out as rowColor, unlike its field.
    return {
        {PositionRole, "position"},
        {EntryIdRole, "entryId"},
        {ChannelRole, "channel"},
        {DriverRole, "driver"},
        {CarTextRole, "carText"},
        {ColorRole, "rowColor"},
        {PenaltyTextRole, "penaltyText"},
        {LapsRole, "laps"},
        {LapsTextRole, "lapsText"},
        {FuelRole, "fuel"},
        {LastTextRole, "lastText"},
        {BestTextRole, "bestText"},
        {LastIsOwnBestRole, "lastIsOwnBest"},
        {BestIsOverallRole, "bestIsOverall"},
        {GapTextRole, "gapText"},
        {InPitRole, "inPit"},
        {ControllerTextRole, "controllerText"},
        {LapSpeedTextRole, "lapSpeedText"},
        {AverageSpeedTextRole, "averageSpeedText"},
        {SpeedLineTextRole, "speedLineText"},
        {CheckLaneSpeedTextRole, "checkLaneSpeedText"},
        {SelectedRole, "selected"},
        {DriverPhotoRole, "driverPhoto"},
        {GaragePhotoRole, "garagePhoto"},
    };
}

// Answers only with an entry that has a row now. m_selected itself stays set when its entry drops
// out of the same race, so the selection shows again if the entry returns.
QString LiveBoardModel::selectedEntryId() const
{
    if (!m_selected)
        return {};
    const bool shown = std::any_of(m_rows.cbegin(), m_rows.cend(),
                                   [this](const LiveBoardRow& row) { return row.entryId == *m_selected; });
    return shown ? *m_selected : QString();
}

void LiveBoardModel::toggleSelection(const QString& entryId)
{
    // The visible selection is compared, not m_selected: picking an id without a row while nothing
    // is selected emits no signal.
    const QString before = selectedEntryId();
    if (m_selected == entryId)
        m_selected.reset();
    else
        m_selected = entryId;
    markSelection();
    if (selectedEntryId() != before)
        emit selectionChanged();
}

// Touches only rows whose flag is wrong: going from one row to another emits dataChanged twice,
// once for the row that loses the mark and once for the one that gains it.
void LiveBoardModel::markSelection()
{
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        LiveBoardRow& row = m_rows[i];
        const bool selected = m_selected == row.entryId;
        if (row.selected == selected)
            continue;
        row.selected = selected;
        const QModelIndex changed = index(static_cast<int>(i));
        emit dataChanged(changed, changed, {SelectedRole});
    }
}

void LiveBoardModel::fillPhotos(LiveBoardRow& row) const
{
    // The keys of the driver table must be in lower case, or they are never found. Car ids are
    // looked up exactly as they are.
    row.driverPhoto = m_driverPhotos.value(row.entryId.toLower());
    row.garagePhoto = row.carId.isEmpty() ? QString() : m_garagePhotos.value(row.carId);
}

void LiveBoardModel::setPhotos(QHash<QString, QString> driverPhotos, QHash<QString, QString> garagePhotos)
{
    // Both tables are replaced as a whole, so a picture absent from the new table disappears from
    // its row. They are kept because rowsOf needs them for rows built later.
    m_driverPhotos = std::move(driverPhotos);
    m_garagePhotos = std::move(garagePhotos);
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        LiveBoardRow& row = m_rows[i];
        const QString driverBefore = row.driverPhoto;
        const QString garageBefore = row.garagePhoto;
        fillPhotos(row);
        QList<int> roles;
        if (row.driverPhoto != driverBefore)
            roles.append(DriverPhotoRole);
        if (row.garagePhoto != garageBefore)
            roles.append(GaragePhotoRole);
        if (roles.isEmpty())
            continue;
        const QModelIndex changed = index(static_cast<int>(i));
        emit dataChanged(changed, changed, roles);
    }
}

void LiveBoardModel::showRace(const Race* race, Instant now)
{
    // Both values must be read before anything changes, as selectedEntryId depends on m_selected
    // and on the rows.
    const QString selectedBefore = selectedEntryId();
    const bool emptyBefore = m_rows.isEmpty();

    // Another race (or none) starts without a selection, even where entry ids repeat.
    const std::optional<QString> raceId = race ? std::optional(race->id) : std::nullopt;
    if (raceId != m_raceId) {
        m_raceId = raceId;
        // Must come before rowsOf, which copies m_selected into the selected flags; otherwise a
        // repeated entry id would carry the mark into the new race.
        m_selected.reset();
    }
    apply(race ? rowsOf(*race, now) : QList<LiveBoardRow>());

    // The signals wait until apply is done, so whoever reads the model in response finds the new
    // rows and selection.
    if (m_rows.isEmpty() != emptyBefore)
        emit emptyChanged();
    if (selectedEntryId() != selectedBefore)
        emit selectionChanged();
    if (const bool actions = offersRowActions(race); actions != m_rowActions) {
        m_rowActions = actions;
        emit rowActionsChanged();
    }
}

QList<LiveBoardRow> LiveBoardModel::rowsOf(const Race& race, Instant now) const
{
    const LiveSnapshot snapshot = LiveSnapshot::of(race, now);
    // The fastest lap of the field needs a pass of its own, because each row below is compared
    // with it. Rows without a best lap are passed over.
    std::optional<std::int64_t> overallBest;
    for (const LiveRow& row : snapshot.rows) {
        if (row.best && (!overallBest || *row.best < *overallBest))
            overallBest = row.best;
    }

    QList<LiveBoardRow> rows;
    rows.reserve(snapshot.rows.size());
    QSet<QString> seen;
    for (const LiveRow& live : snapshot.rows) {
        // The car id and the penalty come from the race entry, not from the snapshot, so a
        // snapshot row without an entry cannot be shown.
        const auto entry = std::find_if(race.entries.cbegin(), race.entries.cend(),
                                        [&live](const RaceEntry& candidate) { return candidate.id == live.id; });
        // A stored race may repeat an id; its first row keeps it, so a row stays one entry.
        if (entry == race.entries.cend() || seen.contains(live.id))
            continue;
        seen.insert(live.id);

        LiveBoardRow row;
        row.entryId = live.id;
        row.carId = entry->carID.value_or(QString());
        row.position = live.position;
        row.channel = live.channel;
        row.driver = live.driver;
        const QString car = live.car.value_or(QString());
        // A missing car name and an empty one are treated alike: the driver on channel 3 then
        // reads "Regler 3".
        row.carText = car.isEmpty() ? QStringLiteral("Regler %1").arg(live.channel) : car;
        row.color = driverColor(live.channel);
        row.penaltyText = korvelin::penaltyText(entry->penaltyMillis);
        row.laps = live.laps;
        row.lapsText = QStringLiteral("%1 Rd.").arg(live.laps);
        row.fuel = live.fuel;
        row.lastText = m_display.time(live.last);
        row.bestText = QStringLiteral("Best ") + m_display.time(live.best);
        // True when the latest lap equals the driver's best, whether it set that time or matched
        // it.
        row.lastIsOwnBest = live.last && live.best && *live.last == *live.best;
        // The first check matters before anyone has a best lap: two empty optionals compare equal,
        // so every row would be marked. Drivers sharing the fastest time are all marked.
        row.bestIsOverall = live.best && live.best == overallBest;
        row.gapText = korvelin::gapText(live, m_display);
        row.inPit = live.inPit.value_or(false);
        row.controllerText = row.inPit ? QStringLiteral("BOX") : QString::number(live.channel);
        row.lapSpeedText = QStringLiteral("Rd. ") + m_display.speed(live.lapSpeed);
        row.averageSpeedText = QStringLiteral("Ø ") + m_display.speed(live.speed);
        row.speedLineText = row.lapSpeedText + QStringLiteral(" · ") + row.averageSpeedText;
        // Without a measured value the text stays empty.
        if (live.checkLaneSpeed)
            row.checkLaneSpeedText = m_display.speed(live.checkLaneSpeed);
        row.selected = m_selected == live.id;
        // Needs entryId and carId, which are set above.
        fillPhotos(row);
        rows.append(std::move(row));
    }
    return rows;
}

// Changes the old list into the wanted one in small steps instead of a model reset, so views can
// keep the delegates of rows that stay. It relies on ids being unique in wanted, which rowsOf
// ensures. Once the unwanted rows are gone, the second loop settles one position at a time.
void LiveBoardModel::apply(const QList<LiveBoardRow>& wanted)
{
    QSet<QString> wantedIds;
    wantedIds.reserve(wanted.size());
    for (const LiveBoardRow& row : wanted)
        wantedIds.insert(row.entryId);
    // Runs backwards so that a removal does not shift the rows still to be checked.
    for (qsizetype i = m_rows.size() - 1; i >= 0; --i) {
        if (wantedIds.contains(m_rows.at(i).entryId))
            continue;
        beginRemoveRows({}, static_cast<int>(i), static_cast<int>(i));
        m_rows.removeAt(i);
        endRemoveRows();
    }

    // Rows above i already match; the rest of the old rows are searched from i on.
    for (qsizetype i = 0; i < wanted.size(); ++i) {
        const LiveBoardRow& next = wanted.at(i);
        const auto found = std::find_if(m_rows.cbegin() + i, m_rows.cend(),
                                        [&next](const LiveBoardRow& row) { return row.entryId == next.entryId; });
        if (found == m_rows.cend()) {
            beginInsertRows({}, static_cast<int>(i), static_cast<int>(i));
            m_rows.insert(i, next);
            endInsertRows();
            continue;
        }
        if (const qsizetype from = found - m_rows.cbegin(); from != i) {
            // The search starts at i, so a move always goes up and i is a valid target for
            // beginMoveRows, which would count differently for a move down. Going from A B C to C
            // A, B is removed first, then C moves from 1 to 0 and A is already in place.
            beginMoveRows({}, static_cast<int>(from), static_cast<int>(from), {}, static_cast<int>(i));
            m_rows.move(from, i);
            endMoveRows();
        }
        // Compared after the move, when row i is the old version of the same entry, and before it
        // is overwritten. Only the roles that differ are announced, so unchanged cells are not
        // refreshed.
        const QList<int> roles = changedRoles(m_rows.at(i), next);
        if (roles.isEmpty())
            continue;
        m_rows[i] = next;
        const QModelIndex changed = index(static_cast<int>(i));
        emit dataChanged(changed, changed, roles);
    }
}

} // namespace korvelin
