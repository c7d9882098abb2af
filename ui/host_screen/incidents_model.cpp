/*
 * Turns the newest incidents of the store's current race into list rows. Both a new store and the
 * store's raceChanged signal lead to follow, which builds the whole list afresh and hands it to
 * setItems of the keyed base class. The views read the result through data under the names given
 * in roleNames. Marking an incident as resolved goes to the store alone; the rows change when
 * follow next runs.
 */
#include "ui/host_screen/incidents_model.h"

#include <algorithm>

namespace korvelin {

IncidentsModel::IncidentsModel(QObject* parent)
    : KeyedListModel(parent)
{ }

void IncidentsModel::setStore(RaceStore* store)
{
    if (store == m_store)
        return;
    QObject::disconnect(m_subscription);
    m_store = store;
    // Incidents change only with the race's revision, never with the heartbeat.
    if (m_store)
        m_subscription = QObject::connect(m_store, &RaceStore::raceChanged, this, &IncidentsModel::follow);
    emit storeChanged();
    follow();
}

void IncidentsModel::follow()
{
    QList<IncidentRow> rows;
    if (const Race* current = currentRace(m_store)) {
        const Race& race = *current;
        const QList<RaceIncident>& incidents = race.incidents;
        // Incidents are stored oldest first, so the shown ones sit at the end: with 15 incidents
        // first is 3 and the loop runs from 14 down to 3, twelve rows. With 5 the difference is
        // negative and is raised to 0.
        const qsizetype first = std::max<qsizetype>(0, incidents.size() - shownIncidents);
        rows.reserve(incidents.size() - first);
        for (qsizetype index = incidents.size() - 1; index >= first; --index) {
            const RaceIncident& incident = incidents.at(index);
            QString who = incident.chaosBy.value_or(QString());
            // Only entries still in the race name a driver; one that left names nobody.
            if (!incident.chaosBy && incident.entry) {
                const auto entry =
                    std::find_if(race.entries.cbegin(), race.entries.cend(),
                                 [&](const RaceEntry& candidate) { return candidate.id == *incident.entry; });
                if (entry != race.entries.cend())
                    who = entry->driver.name;
            }
            rows.append({.id = incident.id, .message = incident.message, .who = who, .resolved = incident.resolved});
        }
    }
    // Also reached without a store or race, where the empty list clears the panel.
    setItems(rows);
}

QVariant IncidentsModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const IncidentRow& row = at(index.row());
    switch (role) {
    case IncidentIdRole:
        return row.id;
    case MessageRole:
    case Qt::DisplayRole:
        return row.message;
    case WhoRole:
        return row.who;
    case ResolvedRole:
        return row.resolved;
    default:
        return {};
    }
}

QHash<int, QByteArray> IncidentsModel::roleNames() const
{
    return {{IncidentIdRole, "incidentId"}, {MessageRole, "message"}, {WhoRole, "who"}, {ResolvedRole, "resolved"}};
}

void IncidentsModel::resolve(const QString& incidentId)
{
    if (m_store)
        m_store->resolve(incidentId);
}

} // namespace korvelin
