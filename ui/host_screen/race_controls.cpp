/*
 * Derives the race controls, a footer state and the countdown seconds from the race store, and
 * carries out a tapped control. inputsOf() condenses the store into a small value, raceControls()
 * runs it through a table of rules, and RaceControlsModel holds the result as list rows. Store
 * signals lead to follow() or followCountdown(), which compare with the last values and report
 * just what differs. activate() goes the other way: it calls the store or the cloud client, or
 * emits a signal for the surrounding view.
 */
#include "ui/host_screen/race_controls.h"

#include "services/cloud/cloud_rooms.h"
#include "services/tasks/tasks.h"

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

namespace korvelin {

namespace {

using Inputs = RaceControlInputs;
using Rule = bool (*)(const Inputs&);

bool always(const Inputs& /*inputs*/)
{
    return true;
}

// For the enabled column: a control that shows a state but takes no tap, since activate() skips
// disabled ones.
bool never(const Inputs& /*inputs*/)
{
    return false;
}

// Staging with neither the app's countdown nor a track action under way.
bool stagingIdle(const Inputs& in)
{
    // When this is false in staging, the table offers to cancel the start in place of starting or
    // closing the line-up.
    return in.phase == RacePhase::staging && !in.countdownRunning && !in.trackActionPending;
}

// A room without drivers has nothing to start: its start control invites instead.
bool roomAwaitsDrivers(const Inputs& in)
{
    // A race outside an online room gets its start control even with no entries.
    return in.onlineRoom && !in.hasEntries;
}

// While a false start waits for its reset, the controls using this rule stay visible but can't be
// used.
bool notResettingFalseStart(const Inputs& in)
{
    return !in.needsFalseStartReset;
}

// One row per control variant, in the order of the strip. The phases of the rows with one
// id never overlap, so a control keeps its id (and its row in the list model) across the
// variants, as "Fahrer einladen" turning into "Einladen" once a driver has a seat.
struct Row {
    QString id;
    QString label;
    QString symbol;
    RaceControlKind kind;
    bool prominent;
    bool expand;
    int minimumHeight;
    // A plain function pointer: the table's lambdas capture nothing and judge by the inputs alone,
    // so equal inputs give equal controls and follow() may skip the rebuild.
    Rule shows;
    // Asked just for rows whose shows rule holds, so it needn't repeat that condition.
    Rule enabled;
};

const std::array<Row, 15>& controlTable()
{
    namespace id = race_control_id;
    static const QString antenna = QStringLiteral("antenna.radiowaves.left.and.right");
    // The size has to match the number of rows: with too many the code doesn't compile, with too
    // few the remaining rows have null rules, which raceControls() would call.
    static const std::array<Row, 15> table {{
        {id::resetFalseStart, QStringLiteral("Frühstart zurücksetzen"), QStringLiteral("arrow.counterclockwise"),
         RaceControlKind::raceButton, true, false, 0, [](const Inputs& in) { return in.needsFalseStartReset; },
         [](const Inputs& in) {
             // A firmware not yet known counts as 0 in the comparison.
             return in.trackConnected && in.firmware.value_or(0) >= appControlFirmware && !in.trackActionPending;
         }},
        {id::invite, QStringLiteral("Fahrer einladen"), QStringLiteral("qrcode"), RaceControlKind::raceButton, true,
         false, 0, [](const Inputs& in) { return stagingIdle(in) && roomAwaitsDrivers(in); }, notResettingFalseStart},
        {id::start, QStringLiteral("Start"), QStringLiteral("play.fill"), RaceControlKind::raceButton, true, false, 0,
         [](const Inputs& in) { return stagingIdle(in) && !roomAwaitsDrivers(in); }, notResettingFalseStart},
        {id::invite, QStringLiteral("Einladen"), QStringLiteral("qrcode"), RaceControlKind::raceButton, false, false, 0,
         [](const Inputs& in) { return stagingIdle(in) && in.onlineRoom && in.hasEntries; }, always},
        {id::closeLineUp, QStringLiteral("Aufstellung schließen"), QStringLiteral("xmark.circle"),
         RaceControlKind::raceButton, false, false, 0, stagingIdle, always},
        {id::cancelCountdown, QStringLiteral("Start abbrechen"), QString(), RaceControlKind::raceButton, false, false,
         0, [](const Inputs& in) { return in.phase == RacePhase::staging && !stagingIdle(in); }, always},
        {id::resume, QStringLiteral("Rennen fortsetzen"), QStringLiteral("play.fill"), RaceControlKind::raceButton,
         true, false, 40, [](const Inputs& in) { return in.phase == RacePhase::paused && !in.trackActionPending; },
         [](const Inputs& in) { return !in.needsFalseStartReset && !(in.controlUnit && !in.trackConnected); }},
        // The track has not yet confirmed the resume.
        {id::resume, QStringLiteral("Warte auf die Bahn"), QStringLiteral("play.fill"), RaceControlKind::raceButton,
         true, false, 40, [](const Inputs& in) { return in.phase == RacePhase::paused && in.trackActionPending; },
         never},
        {id::reconnectTrack, QStringLiteral("Bahn neu verbinden"), antenna, RaceControlKind::raceButton, false, false,
         0, [](const Inputs& in) { return in.phase == RacePhase::paused && in.controlUnit && !in.trackConnected; },
         always},
        {id::chaos, QStringLiteral("Chaos"), QStringLiteral("exclamationmark.triangle.fill"),
         RaceControlKind::amberTile, false, false, 44, [](const Inputs& in) { return isLive(in.phase); }, always},
        // New drivers can still join a race under way, but not once it is finishing.
        {id::invite, QStringLiteral("Fahrer einladen"), QStringLiteral("person.badge.plus"),
         RaceControlKind::raceButton, false, false, 0,
         [](const Inputs& in) {
             return in.onlineRoom && (in.phase == RacePhase::running || in.phase == RacePhase::paused);
         },
         always},
        {id::stop, QStringLiteral("Rennen beenden"), QStringLiteral("stop.fill"), RaceControlKind::redTile, false, true,
         52, [](const Inputs& in) { return isUnderWay(in.phase); }, always},
        {id::rematch, QStringLiteral("Revanche"), QStringLiteral("arrow.counterclockwise"), RaceControlKind::raceButton,
         true, false, 0, [](const Inputs& in) { return hasEnded(in.phase); }, always},
        {id::closeResult, QStringLiteral("Ergebnis schließen"), QStringLiteral("xmark.circle"),
         RaceControlKind::raceButton, false, false, 0, [](const Inputs& in) { return hasEnded(in.phase); }, always},
        {id::track, QStringLiteral("Bahn"), antenna, RaceControlKind::raceButton, false, false, 0,
         [](const Inputs& in) { return in.phase == RacePhase::staging || hasEnded(in.phase); }, always},
    }};
    return table;
}

RaceControlsModel::Light lightOf(const CarreraLight& light)
{
    // The states are separate types in the variant, so the branch is chosen at compile time; a
    // type not named here ends up as UnknownLight.
    return std::visit(
        [](const auto& state) {
            using State = std::decay_t<decltype(state)>;
            if constexpr (std::is_same_v<State, LightReady>)
                return RaceControlsModel::ReadyLight;
            else if constexpr (std::is_same_v<State, LightStopped>)
                return RaceControlsModel::StoppedLight;
            else if constexpr (std::is_same_v<State, LightCountdown>)
                return RaceControlsModel::CountdownLight;
            else if constexpr (std::is_same_v<State, LightRunning>)
                return RaceControlsModel::RunningLight;
            else if constexpr (std::is_same_v<State, LightFalseStart>)
                return RaceControlsModel::FalseStartLight;
            else
                return RaceControlsModel::UnknownLight;
        },
        light.state());
}

// The alias of the signed-in account; none when signed out or when it would name nobody,
// so that the store names the race control instead.
std::optional<QString> signedInAlias(const Cloud* cloud)
{
    // The shared pointer keeps the session alive while its alias is read, and a null client gives
    // a null session.
    const std::shared_ptr<CloudSession> session = cloud ? cloud->session() : nullptr;
    if (!session || session->alias.isEmpty())
        return std::nullopt;
    return session->alias;
}

std::optional<RaceControlInputs> inputsOf(const RaceStore& store)
{
    const std::optional<Race>& race = store.library().current;
    if (!race)
        return std::nullopt;
    // An unset serverRoom counts as no online room, and a countdown counts as running as long as
    // the store holds an end time for it.
    return RaceControlInputs {
        .phase = race->phase,
        .onlineRoom = race->serverRoom.value_or(false),
        .hasEntries = !race->entries.isEmpty(),
        .controlUnit = race->source == TimingSource::controlUnit,
        .needsFalseStartReset = store.needsFalseStartReset(),
        .trackConnected = store.linked(),
        .firmware = store.firmware(),
        .trackActionPending = store.pendingAction().has_value(),
        .countdownRunning = store.countdownEnd().has_value(),
    };
}

} // namespace

// Walks the table once, and its order becomes the order of the controls. For an idle staging room
// with no drivers the prominent invite row passes and the start row doesn't; once a driver has a
// seat, start passes and the plain invite row follows it.
QList<RaceControl> raceControls(const RaceControlInputs& inputs)
{
    QList<RaceControl> controls;
    for (const Row& row : controlTable()) {
        if (!row.shows(inputs))
            continue;
        controls.append(RaceControl {
            .id = row.id,
            .label = row.label,
            .symbol = row.symbol,
            .enabled = row.enabled(inputs),
            .prominent = row.prominent,
            .expand = row.expand,
            .kind = row.kind,
            .minimumHeight = row.minimumHeight,
        });
    }
    return controls;
}

// Rounds up: 2.1 seconds left give 3, exactly 2 give 2. When the end is past by half a second,
// ceil gives 0 and the clamp raises it to 1, so no 0 appears while the end time is still set.
std::optional<int> countdownSeconds(std::optional<Instant> countdownEnd, Instant now)
{
    if (!countdownEnd)
        return std::nullopt;
    const std::int64_t seconds = std::chrono::ceil<std::chrono::seconds>(*countdownEnd - now).count();
    // The upper bound is applied before the cast, so a far-off end can't overflow the int.
    return static_cast<int>(std::clamp<std::int64_t>(seconds, 1, INT_MAX));
}

QString timingSourceText(TimingSource source)
{
    switch (source) {
    case TimingSource::simulation:
        return QStringLiteral("Simulation");
    case TimingSource::controlUnit:
        return QStringLiteral("Carrera Control Unit");
    case TimingSource::manual:
        return QStringLiteral("Manuell");
    }
    // Reached by a value outside the three names; having no default lets the compiler warn when a
    // source is added.
    return {};
}

// ---- the view model ---------------------------------------------------------------------

RaceControlsModel::RaceControlsModel(QObject* parent)
    : KeyedListModel(parent)
{ }

QVariant RaceControlsModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const RaceControl& control = at(index.row());
    switch (role) {
    case IdRole:
        return control.id;
    case LabelRole:
    case Qt::DisplayRole:
        return control.label;
    case SymbolRole:
        return control.symbol;
    case EnabledRole:
        return control.enabled;
    case ProminentRole:
        return control.prominent;
    case ExpandRole:
        return control.expand;
    case KindRole:
        return static_cast<int>(control.kind);
    case MinimumHeightRole:
        return control.minimumHeight;
    default:
        return {};
    }
}

QHash<int, QByteArray> RaceControlsModel::roleNames() const
{
    return {{IdRole, "controlId"},        {LabelRole, "label"},
            {SymbolRole, "symbol"},       {EnabledRole, "enabled"},
            {ProminentRole, "prominent"}, {ExpandRole, "expand"},
            {KindRole, "kind"},           {MinimumHeightRole, "minimumHeight"}};
}

void RaceControlsModel::setStore(RaceStore* store)
{
    if (store == m_store)
        return;
    m_store = store;
    subscribe();
    emit servicesChanged();
    // Runs at once rather than waiting for the new store's next signal; with a null store it
    // clears the controls, footer and countdown.
    follow();
}

void RaceControlsModel::setCloud(Cloud* cloud)
{
    if (cloud == m_cloud)
        return;
    // The client is only called on a tap; nothing shown depends on it.
    m_cloud = cloud;
    emit servicesChanged();
}

void RaceControlsModel::subscribe()
{
    // Otherwise a replaced store that still exists would go on driving the model.
    for (const QMetaObject::Connection& subscription : std::as_const(m_subscriptions))
        QObject::disconnect(subscription);
    m_subscriptions.clear();
    if (!m_store)
        return;
    // The race covers phase, room, entries, track and timing source; the link covers the
    // connection, firmware, start light and pending action. The app's countdown starting
    // reaches only the aggregate signal, so that one is looked at for the countdown alone,
    // and the heartbeat moves only the countdown's seconds.
    m_subscriptions = {
        QObject::connect(m_store, &RaceStore::raceChanged, this, &RaceControlsModel::follow),
        QObject::connect(m_store, &RaceStore::linkChanged, this, &RaceControlsModel::follow),
        QObject::connect(m_store, &RaceStore::tick, this, &RaceControlsModel::followCountdown),
        QObject::connect(m_store, &RaceStore::changed, this,
                         [this] {
                             // The cached flag is compared with the store, so unrelated changes
                             // end here, and follow() then brings the flag up to date. Without a
                             // race there is no flag to compare and nothing happens.
                             if (m_inputs && m_inputs->countdownRunning != m_store->countdownEnd().has_value())
                                 follow();
                         }),
    };
}

void RaceControlsModel::follow()
{
    const std::optional<RaceControlInputs> inputs = m_store ? inputsOf(*m_store) : std::nullopt;
    // Equal inputs would give the same rows, so a link change that moves just the start light
    // skips the list and goes on to the footer.
    if (inputs != m_inputs) {
        m_inputs = inputs;
        setItems(m_inputs ? raceControls(*m_inputs) : QList<RaceControl>());
    }

    // Starts from the defaults on each run, so that without a race or with another timing source
    // no old name, light or lamp count stays behind.
    Footer footer;
    const std::optional<Race>* current = m_store ? &m_store->library().current : nullptr;
    if (const Race* race = current && *current ? &**current : nullptr) {
        footer.trackName = race->track.name;
        footer.phase = race->phase;
        footer.timingSource = timingSourceText(race->source);
        const std::optional<CarreraLight>& light = m_store->light();
        // A light present while the race is timed by another source is left out of the footer.
        if (race->source == TimingSource::controlUnit && light) {
            footer.light = lightOf(*light);
            if (const auto* countdown = std::get_if<LightCountdown>(&light->state()))
                footer.lamps = countdown->lamps;
        }
    }
    if (footer != m_footer) {
        m_footer = std::move(footer);
        emit footerChanged();
    }
    // Runs even when inputs and footer are unchanged, since a countdown may have got a new end
    // time while still running.
    followCountdown();
}

void RaceControlsModel::followCountdown()
{
    const std::optional<int> seconds =
        m_store ? countdownSeconds(m_store->countdownEnd(), m_store->now()) : std::nullopt;
    // Several heartbeats may fall within one second: 2.9 and 2.1 seconds left both give 3, so the
    // second one emits nothing.
    if (seconds != m_countdownSeconds) {
        m_countdownSeconds = seconds;
        emit countdownChanged();
    }
}

void RaceControlsModel::activate(const QString& id)
{
    // The id is looked up among the rows now shown, so a tap that arrives after its control has
    // gone does nothing.
    const auto control =
        std::find_if(items().cbegin(), items().cend(), [&](const RaceControl& each) { return each.id == id; });
    // An action below may change the store and, through its signals, run follow(), which can
    // replace the items; control must not be used past this check.
    if (!m_store || control == items().cend() || !control->enabled)
        return;
    namespace ids = race_control_id;
    RaceStore& store = *m_store;
    if (id == ids::resetFalseStart) {
        store.resetFalseStart();
    } else if (id == ids::start) {
        // The client locks a room race's line-up first and starts any other race at once;
        // a second tap while it is starting is ignored there.
        if (m_cloud)
            runDetached(m_cloud->rooms().startOnlineRace(store), QStringLiteral("start the race"));
    } else if (id == ids::invite) {
        emit inviteRequested();
    } else if (id == ids::closeLineUp || id == ids::closeResult) {
        // Closing the line-up and closing the result are the same call; without a client the tap
        // does nothing.
        if (m_cloud)
            m_cloud->rooms().closeRace(store);
    } else if (id == ids::cancelCountdown) {
        store.cancelCountdown();
    } else if (id == ids::resume) {
        store.resume();
    } else if (id == ids::reconnectTrack || id == ids::track) {
        // The reconnect control of a paused race and the track control of staging and ended races
        // lead to the same signal.
        emit trackConnectionRequested();
    } else if (id == ids::chaos) {
        // The alias is read at the time of the tap, so signing in or out needs no update of the
        // controls.
        store.reportAlarm(std::nullopt, signedInAlias(m_cloud));
    } else if (id == ids::stop) {
        store.stop(false);
    } else if (id == ids::rematch) {
        // The control exists only with an ended race, so the race is there.
        if (const std::optional<Race>& race = store.library().current; m_cloud && race)
            runDetached(m_cloud->rooms().replayOnlineRace(*race, store), QStringLiteral("set up the rematch"));
    }
}

} // namespace korvelin
