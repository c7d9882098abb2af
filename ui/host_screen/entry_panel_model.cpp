/*
 * Shows one entry of the current race as ready-made texts and lap rows. A new store, a new entry
 * id and the store's raceChanged signal lead to follow(), which rebuilds the whole picture from
 * the race and signals a difference. The two actions check their request against that last picture
 * before they pass it to the store.
 */
#include "ui/host_screen/entry_panel_model.h"

#include <QStringList>

#include <algorithm>
#include <utility>

namespace korvelin {

QVariant EntryLapList::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const EntryLapRow& row = at(index.row());
    switch (role) {
    case LapIdRole:
        return row.id;
    case TitleRole:
    case Qt::DisplayRole:
        return row.title;
    case SectorsRole:
        return row.sectors;
    case TimeRole:
        return row.time;
    // Both roles give the same answer: a lap can be annulled exactly as long as it is still valid.
    case ValidRole:
    case CanInvalidateRole:
        return row.valid;
    default:
        return {};
    }
}

QHash<int, QByteArray> EntryLapList::roleNames() const
{
    return {{LapIdRole, "lapId"}, {TitleRole, "title"}, {SectorsRole, "sectors"},
            {TimeRole, "time"},   {ValidRole, "valid"}, {CanInvalidateRole, "canInvalidate"}};
}

EntryPanelModel::EntryPanelModel(QObject* parent)
    : QObject(parent)
{ }

void EntryPanelModel::setStore(RaceStore* store)
{
    if (store == m_store)
        return;
    QObject::disconnect(m_subscription);
    m_store = store;
    // Only a new revision of the race changes what the panel shows, never the heartbeat.
    if (m_store)
        m_subscription = QObject::connect(m_store, &RaceStore::raceChanged, this, &EntryPanelModel::follow);
    emit storeChanged();
    follow();
}

void EntryPanelModel::setEntryId(const QString& id)
{
    if (id == m_entryId)
        return;
    m_entryId = id;
    emit entryIdChanged();
    follow();
}

// The result points into the race's own entry list, so use it at once and do not keep it across a
// change of the race. It is null without a race or when no entry has the id.
const RaceEntry* EntryPanelModel::entry() const
{
    const Race* race = currentRace(m_store);
    if (!race)
        return nullptr;
    const QList<RaceEntry>& entries = race->entries;
    const auto found =
        std::find_if(entries.cbegin(), entries.cend(), [&](const RaceEntry& entry) { return entry.id == m_entryId; });
    return found == entries.cend() ? nullptr : &*found;
}

// Without a race or a matching entry, both the texts and the rows stay empty, which clears the
// panel.
void EntryPanelModel::follow()
{
    const RaceEntry* shown = entry();
    Shown now;
    QList<EntryLapRow> rows;
    const Race* race = currentRace(m_store);
    if (shown && race) {
        now.present = true;
        now.driverName = shown->driver.name;
        now.speedText = QStringLiteral("Runden-Ø ") + m_display.speed(shown->averageSpeed(race->track.meters));
        if (shown->penaltyMillis > 0)
            now.penaltyText = QStringLiteral("Zeitstrafe +%1 s").arg(shown->penaltyMillis / 1000);
        now.canPenalize = race->phase != RacePhase::staging;

        const QList<Lap>& laps = shown->laps.list();
        // With 15 laps first is 3, so the loop runs from index 14 down to 3 and shows "Runde 15"
        // to "Runde 4". With 5 laps the difference is negative and the bound 0 keeps all of them.
        const qsizetype first = std::max<qsizetype>(0, laps.size() - shownLaps);
        rows.reserve(laps.size() - first);
        for (qsizetype index = laps.size() - 1; index >= first; --index) {
            const Lap& lap = laps.at(index);
            QStringList sectors;
            for (const SectorSplit& split : lap.sectors.value_or(QList<SectorSplit>()))
                sectors.append(QStringLiteral("S%1 %2").arg(split.segment).arg(m_display.time(split.millis)));
            rows.append({
                .id = lap.id,
                .title = QStringLiteral("Runde %1").arg(index + 1),
                .sectors = sectors.join(QStringLiteral(" · ")),
                .time = m_display.fixed(3, static_cast<double>(lap.millis) / 1000.0),
                .valid = lap.valid,
            });
        }
    }
    m_laps.setItems(rows);
    // The new state is stored before the signal goes out, so a binding that reads a property in
    // response gets the new value.
    if (std::exchange(m_shown, now) != now)
        emit shownChanged();
}

void EntryPanelModel::penalize()
{
    if (m_store && m_shown.canPenalize)
        m_store->penalize(m_entryId);
}

void EntryPanelModel::invalidate(const QString& lapId)
{
    const QList<EntryLapRow>& rows = m_laps.items();
    // Only a lap in the rows on display that is still valid is passed on; an unknown id, an
    // annulled lap or one older than the rows is ignored.
    const bool offered =
        std::any_of(rows.cbegin(), rows.cend(), [&](const EntryLapRow& row) { return row.id == lapId && row.valid; });
    if (m_store && offered)
        m_store->invalidate(lapId, m_entryId);
}

} // namespace korvelin
