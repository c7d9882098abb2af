#pragma once
// The per-account library document: drivers, garage, tracks, the race archive, the
// bookkeeping of what the online history hides, the current race and the last agreed
// preference revision. No equality and no copy of its own.

#include "core/models/models.h"
#include "core/race/race.h"
#include "core/sorell_json/sorell_json.h"
#include "core/wire/preferences.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace korvelin {

// A set of ids that keeps the order in which they were added.
class OrderedIdSet {
public:
    using const_iterator = QList<QString>::const_iterator;

    // False when the id is already there (it keeps its first position).
    bool insert(const QString& id);
    bool contains(const QString& id) const { return m_lookup.contains(id); }
    qsizetype size() const { return m_order.size(); }
    bool isEmpty() const { return m_order.isEmpty(); }
    const QList<QString>& values() const { return m_order; }
    const_iterator begin() const { return m_order.cbegin(); }
    const_iterator end() const { return m_order.cend(); }

    Json toJson() const;
    // A list of ids, each read with decodeId.
    static OrderedIdSet fromJson(const Json& json);

private:
    QList<QString> m_order;
    QSet<QString> m_lookup;
};

class Library {
public:
    QList<Driver> drivers;
    QList<Car> cars;
    QList<Track> tracks;
    QList<Race> archive;           // finished and cancelled races, newest first
    OrderedIdSet hiddenRaces;      // race ids kept in the archive but not shown
    OrderedIdSet excludedBestLaps; // lap ids the online history leaves out of best laps
    std::optional<Race> current;
    std::optional<PreferenceRevision> preferenceBackup;

    // Builder writer; races are written with their Bluetooth trace.
    Json toJson() const;
    // Every member optional; a member of the wrong type fails the whole read.
    static Library fromJson(const Json& json);

    // The archived races that are not hidden, in archive order, as of this call.
    QList<Race> visibleArchive() const;
};

} // namespace korvelin
