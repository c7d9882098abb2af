/*
 * Derives the guest's single race button from the guest store and sends the request it stands for.
 * driverBarInputs copies the store's state into plain values, driverBar turns those into text,
 * symbol, colour and action, and follow publishes the result whenever the store signals a change.
 * press runs the same two functions again on the current state and starts the matching request as
 * a detached task.
 */
#include "ui/guest_screen/driver_race_controls_model.h"

#include "services/tasks/tasks.h"

#include <QCoro/QCoroTask>

#include <algorithm>
#include <utility>

namespace korvelin {

namespace {

const QColor lime(0xCF, 0xFC, 0x45);
const QColor orange(0xFF, 0xBA, 0x4D);
const QColor red(0xFF, 0x4D, 0x52);

// The guest store reports the outcome through its command text; the answer itself is
// not needed here.
QCoro::Task<> sendCommand(QPointer<GuestStore> guest, std::optional<QString> pauseToken)
{
    // press passes no token for a stop and the snapshot's pause token for a resume. The QPointer
    // makes this a no-op when the store is already gone.
    if (guest)
        co_await guest->sendCommand(std::move(pauseToken));
}

} // namespace

DriverBar driverBar(const DriverBarInputs& inputs)
{
    DriverBar bar;
    if (!inputs.hasBoard || !inputs.ownEntry)
        return bar;
    std::optional<DriverControl> control;
    // The order of allDriverControls sets the priority when several controls are offered; the
    // order inside the offered list has no effect.
    for (const DriverControl each : allDriverControls) {
        if (inputs.offered.contains(each)) {
            control = each;
            break;
        }
    }
    const bool running = isLive(inputs.phase);
    const bool paused = inputs.phase == RacePhase::paused;
    // A pending control alone keeps the bar visible, so it does not vanish between the press and
    // the answer.
    if (!control && !running && !paused && !inputs.controlPending)
        return bar;

    bar.shown = true;
    bar.control = control;
    // An offered control is tested before the phase: if start is offered while the race is paused,
    // the button reads as start, and the action below follows the same precedence.
    if (control == DriverControl::resetFalseStart) {
        bar.text = QStringLiteral("Frühstart zurücksetzen");
        bar.symbol = QStringLiteral("arrow.counterclockwise");
        bar.colour = orange;
    } else if (control == DriverControl::rematch) {
        bar.text = QStringLiteral("Revanche vorbereiten");
        bar.symbol = QStringLiteral("arrow.counterclockwise");
        bar.colour = lime;
    } else if (control == DriverControl::start) {
        bar.text = QStringLiteral("Rennen starten");
        bar.symbol = QStringLiteral("play.fill");
        bar.colour = lime;
    } else if (paused) {
        bar.text = QStringLiteral("Rennen fortsetzen");
        bar.symbol = QStringLiteral("play.fill");
        bar.colour = lime;
    } else if (running) {
        bar.text = QStringLiteral("Chaostaster");
        bar.symbol = QStringLiteral("hand.raised.fill");
        bar.colour = red;
    } else {
        bar.text = QStringLiteral("Warte auf die Rennleitung");
        bar.symbol = QStringLiteral("clock");
        bar.colour = lime;
    }

    // Losing the live connection or having a request under way keeps the text but disables the
    // button. A paused race without a pause token also ends up with no action.
    if (!inputs.live || inputs.sendingStop || inputs.sendingResume || inputs.controlPending)
        bar.action = DriverBarAction::none;
    else if (control)
        bar.action = DriverBarAction::control;
    else if (running)
        bar.action = DriverBarAction::stop;
    else if (paused && inputs.pauseToken)
        bar.action = DriverBarAction::resume;
    return bar;
}

DriverBarInputs driverBarInputs(const GuestStore& guest)
{
    DriverBarInputs inputs;
    if (const std::optional<RemoteBoard>& board = guest.board()) {
        inputs.hasBoard = true;
        inputs.ownEntry = board->entry.has_value();
        inputs.offered = board->controls;
        inputs.phase = board->snapshot.phase;
        inputs.pauseToken = board->snapshot.pauseToken.has_value();
    }
    inputs.live = guest.live();
    inputs.sendingStop = guest.sendingStop();
    inputs.sendingResume = guest.sendingResume();
    inputs.controlPending = guest.pendingControl().has_value();
    return inputs;
}

DriverRaceControlsModel::DriverRaceControlsModel(QObject* parent)
    : QObject(parent)
{ }

DriverRaceControlsModel::~DriverRaceControlsModel()
{
    // QObject's own destructor would drop these connections only after m_bar and the other members
    // are destroyed, so they are cut here first.
    for (const QMetaObject::Connection& subscription : std::as_const(m_subscriptions))
        QObject::disconnect(subscription);
}

void DriverRaceControlsModel::setGuest(GuestStore* guest)
{
    if (guest == m_guest)
        return;
    for (const QMetaObject::Connection& subscription : std::as_const(m_subscriptions))
        QObject::disconnect(subscription);
    m_subscriptions.clear();
    m_guest = guest;
    if (m_guest) {
        m_subscriptions += {
            QObject::connect(m_guest, &GuestStore::boardChanged, this, &DriverRaceControlsModel::follow),
            QObject::connect(m_guest, &GuestStore::commandChanged, this, &DriverRaceControlsModel::follow),
        };
    }
    emit guestChanged();
    // Also needed for a null guest: it resets the bar to hidden and clears the command text.
    follow();
}

void DriverRaceControlsModel::follow()
{
    const DriverBar bar = m_guest ? driverBar(driverBarInputs(*m_guest)) : DriverBar {};
    // The new bar is stored before the signal, so handlers read current values, and an unchanged
    // bar stays silent.
    if (!(bar == m_bar)) {
        m_bar = bar;
        emit barChanged();
    }
    const QString command = m_guest ? m_guest->commandText() : QString();
    if (command != m_commandText) {
        m_commandText = command;
        emit commandTextChanged();
    }
}

void DriverRaceControlsModel::press()
{
    if (!m_guest)
        return;
    // Decided afresh from the store: a board that arrived since the last notification
    // counts, not the one the button was drawn for.
    const DriverBar bar = driverBar(driverBarInputs(*m_guest));
    switch (bar.action) {
    case DriverBarAction::none:
        return;
    case DriverBarAction::control:
        if (bar.control)
            runDetached(m_guest->sendRaceControl(*bar.control), QStringLiteral("Rennsteuerung"));
        return;
    case DriverBarAction::stop:
        runDetached(sendCommand(m_guest, std::nullopt), QStringLiteral("Stoppanfrage"));
        return;
    case DriverBarAction::resume: {
        const std::optional<RemoteBoard>& board = m_guest->board();
        // driverBar chose resume because this board held a pause token, so the nullopt fallback,
        // which would mean stop, is not taken.
        runDetached(sendCommand(m_guest, board ? board->snapshot.pauseToken : std::nullopt),
                    QStringLiteral("Freigabeanfrage"));
        return;
    }
    }
}

} // namespace korvelin
