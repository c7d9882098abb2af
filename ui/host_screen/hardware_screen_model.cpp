/*
 * Mirrors the track link and the race phase for the connection sheet. Both store signals lead to
 * follow(), which takes a snapshot with current(), compares it with the last one and signals the
 * group of properties that changed. The getters read that snapshot and not the store, so QML sees
 * values that belong together. Commands go straight to the store or its link.
 */
#include "ui/host_screen/hardware_screen_model.h"

#include "services/tasks/tasks.h"

#include <utility>

namespace korvelin {

QVariant TrackCandidateList::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const TrackCandidate& candidate = at(index.row());
    switch (role) {
    case IdRole:
        return candidate.id;
    case NameRole:
    case Qt::DisplayRole:
        return candidate.name;
    default:
        return {};
    }
}

QHash<int, QByteArray> TrackCandidateList::roleNames() const
{
    return {{IdRole, "candidateId"}, {NameRole, "name"}};
}

HardwareScreenModel::HardwareScreenModel(QObject* parent)
    : QObject(parent)
{ }

void HardwareScreenModel::setStore(RaceStore* store)
{
    if (store == m_store)
        return;
    for (const QMetaObject::Connection& subscription : std::as_const(m_subscriptions))
        QObject::disconnect(subscription);
    m_subscriptions.clear();
    m_store = store;
    if (m_store) {
        // The link's concern covers the status, candidates, firmware, fuel hint, pending
        // action and the automatic stop; the race's covers its phase.
        m_subscriptions = {
            QObject::connect(m_store, &RaceStore::linkChanged, this, &HardwareScreenModel::follow),
            QObject::connect(m_store, &RaceStore::raceChanged, this, &HardwareScreenModel::follow),
        };
    }
    emit storeChanged();
    follow();
}

// Without a store the defaults apply: not linked, no texts, and the automatic stop cannot be
// edited.
HardwareScreenModel::Shown HardwareScreenModel::current() const
{
    if (!m_store)
        return {};
    const bool linked = m_store->linked();
    const std::optional<Race>& race = m_store->library().current;
    // The fuel hint and the offer of the automatic stop need a linked Control Unit. A firmware not
    // known yet counts as 0, and one equal to appControlFirmware is enough.
    return {
        .statusText = m_store->cuStatusText(),
        .linked = linked,
        .fuelHint = linked ? m_store->fuelHint().value_or(QString()) : QString(),
        .offersAutomaticStop = linked && m_store->firmware().value_or(0) >= appControlFirmware,
        .automaticStop = m_store->automaticTrackControl(),
        .automaticStopEditable = !m_store->pendingAction() && (!race || !isLive(race->phase)),
    };
}

void HardwareScreenModel::follow()
{
    // The candidates go into their own list model and take no part in the comparison below.
    m_candidates.setItems(m_store ? m_store->candidates() : QList<TrackCandidate>());
    const Shown shown = current();
    const Shown before = std::exchange(m_shown, shown);
    // The fields are grouped by their notify signal. A field added to Shown must also join one of
    // these two comparisons, otherwise its bindings keep the old value.
    if (shown.statusText != before.statusText || shown.linked != before.linked || shown.fuelHint != before.fuelHint
        || shown.offersAutomaticStop != before.offersAutomaticStop)
        emit linkChanged();
    if (shown.automaticStop != before.automaticStop || shown.automaticStopEditable != before.automaticStopEditable)
        emit automaticStopChanged();
}

QString HardwareScreenModel::statusText() const
{
    return m_shown.statusText;
}

bool HardwareScreenModel::linked() const
{
    return m_shown.linked;
}

QString HardwareScreenModel::fuelHint() const
{
    return m_shown.fuelHint;
}

bool HardwareScreenModel::offersAutomaticStop() const
{
    return m_shown.offersAutomaticStop;
}

bool HardwareScreenModel::automaticStop() const
{
    return m_shown.automaticStop;
}

// The snapshot stays as it is here. The switch shows the new value once a store signal has led
// through follow(), and a request made while editing is locked is dropped.
void HardwareScreenModel::setAutomaticStop(bool on)
{
    if (m_store && m_shown.automaticStopEditable)
        m_store->setAutomaticTrackControl(on);
}

bool HardwareScreenModel::automaticStopEditable() const
{
    return m_shown.automaticStopEditable;
}

void HardwareScreenModel::search()
{
    if (m_store)
        runDetached(m_store->link().scan(), QStringLiteral("search for adapters"));
}

// This connect() belongs to the track link and starts a task; it has nothing to do with signal
// connections.
void HardwareScreenModel::connectTo(const QString& candidateId)
{
    if (m_store)
        runDetached(m_store->link().connect(candidateId), QStringLiteral("connect to an adapter"));
}

void HardwareScreenModel::disconnectTrack()
{
    if (m_store)
        m_store->link().disconnect();
}

} // namespace korvelin
