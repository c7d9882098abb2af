#pragma once
// The race store's internals for tests and benchmarks: the commit path and the trace.

#include "services/race_store/race_store.h"

#include <functional>
#include <utility>

namespace korvelin {

class RaceStoreTestAccess {
public:
    explicit RaceStoreTestAccess(RaceStore& store)
        : m_store(store)
    { }

    Instant raceTime() const { return m_store.raceTime(); }
    bool update(const std::function<void(Race&)>& mutation) { return m_store.update(mutation); }
    bool setRace(Race race) { return m_store.setRace(std::move(race)); }
    QString bluetoothTrace() const { return m_store.bluetoothTrace(); }

private:
    RaceStore& m_store;
};

} // namespace korvelin
