/*
 * Follows one race room as a guest: it polls the room for its board, plays fuel sounds from the
 * difference between two boards, and relays the guest's stop, resume and race control requests.
 * join() clears the old state and starts a detached poll loop with a cancel token of its own;
 * leave() cancels that token and empties the room's state. A poll can itself leave the room or
 * join the next one, and then ends the loop it runs in. Waits can outlast both the store and the
 * room, so results are checked against both before they are shown. What a guest may send is judged
 * by the last polled board.
 */
#include "services/guest_store/guest_store.h"

#include "platform/debug_log.h"
#include "services/cloud/cloud.h"
#include "services/cloud/cloud_error.h"
#include "services/cloud/cloud_joining.h"
#include "services/race_store/race_store.h"

#include <utility>

namespace korvelin {

namespace {

bool runningOrFinishing(RacePhase phase)
{
    return phase == RacePhase::running || phase == RacePhase::finishing;
}

// The pointer leads into the board's own rows and is valid only until that board is replaced or
// changed.
const LiveRow* rowOf(const RemoteBoard& board, const QString& entry)
{
    for (const LiveRow& row : board.snapshot.rows) {
        if (row.id == entry)
            return &row;
    }
    return nullptr;
}

} // namespace

GuestStore::GuestStore(const platform::Clock& clock, platform::TimerSource& timers, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_timers(timers)
{ }

// The poll loop runs detached and can outlive the store; cancelling its token tells it to stop.
GuestStore::~GuestStore()
{
    if (m_pollToken)
        m_pollToken->cancel();
}

// The concerns are bits that can be combined. With both set, boardChanged, commandChanged and
// changed follow in that order; changed() comes whatever the bits.
void GuestStore::notify(unsigned concerns)
{
    if (concerns & boardConcern)
        emit boardChanged();
    if (concerns & commandConcern)
        emit commandChanged();
    emit changed();
}

QString GuestStore::pendingControlName() const
{
    return m_pendingControl ? QString::fromLatin1(nameOf(*m_pendingControl)) : QString();
}

// Returns a copy, so the caller's row survives the next poll replacing the board. None without a
// board, without an own entry, or when the entry has no row.
std::optional<LiveRow> GuestStore::ownRow() const
{
    if (!m_board || !m_board->entry)
        return std::nullopt;
    const LiveRow* row = rowOf(*m_board, *m_board->entry);
    return row ? std::optional<LiveRow>(*row) : std::nullopt;
}

void GuestStore::join(const QString& room, Cloud& cloud)
{
    // Comes first, since it cancels the loop of the previous room; otherwise two loops would write
    // to the same board.
    leave();
    m_roomCode = room;
    m_cloud = &cloud;
    m_waiting = true;
    m_status = waitingText;
    notify(boardConcern);
    // A fresh token for each join tells a late answer of an earlier stay from the current one,
    // even when the same room is joined again.
    m_pollToken = std::make_shared<CancelToken>();
    runDetached(pollLoop(m_pollToken), QStringLiteral("Gastraum"));
}

void GuestStore::leave()
{
    if (m_pollToken)
        m_pollToken->cancel();
    m_pollToken.reset();
    m_roomCode.reset();
    m_cloud.clear();
    m_board.reset();
    m_lastUpdate.reset();
    m_pendingControl.reset();
    m_live = false;
    m_waiting = false;
    m_status.clear();
    m_commandText.clear();
    // The sending flags belong to the requests that set them.
    notify(boardConcern | commandConcern);
}

QCoro::Task<> GuestStore::pollLoop(CancelTokenPtr token)
{
    const ObjectGuard alive(this);
    while (!token->cancelled()) {
        if (!co_await poll(token))
            co_return;
        co_await token->sleep(m_timers, pollInterval); // throws once cancelled
        alive.check();
    }
}

// The token refers to the copy held by pollLoop, so it stays valid when leave() or join() replaces
// m_pollToken. True asks for another round, false ends the loop.
QCoro::Task<bool> GuestStore::poll(const CancelTokenPtr& token)
{
    const ObjectGuard alive(this);
    const QPointer<Cloud> cloud = m_cloud;
    if (!cloud || !m_roomCode)
        co_return false;
    const QString room = *m_roomCode;
    CloudJoining::LiveAnswer answer;
    // C++ allows no co_await inside a catch handler, so the handlers only note what happened and
    // the branches below act on it.
    bool failed = false;
    bool seatGone = false;
    try {
        answer = co_await cloud->joining().liveRoom(room, token);
    } catch (const CancelledError&) {
        co_return false;
    } catch (const CloudError& error) {
        failed = true;
        seatGone = error.code() == QLatin1String("not_found");
    } catch (const std::exception&) {
        failed = true;
    }
    alive.check();
    if (token->cancelled())
        co_return false; // a late answer or failure of a room no longer followed
    if (seatGone) {
        leave();
        // Set after leave(), which clears the status text.
        m_status = seatGoneText;
        notify(boardConcern);
        if (cloud)
            co_await cloud->joining().loadSeats();
        co_return false;
    }
    if (failed) {
        // The last board stays visible, but with m_live off mayCommand() refuses to send anything
        // until a poll brings a board again.
        m_live = false;
        m_waiting = false;
        m_status = m_board ? interruptedText : waitingText;
        notify(boardConcern);
        co_return true;
    }

    if (answer.nextRoom) {
        // A room cannot follow itself; taking it would rejoin the same room on
        // every poll.
        if (answer.nextRoom->compare(room, Qt::CaseInsensitive) == 0) {
            qCDebug(lcCloud) << "Raum nennt sich selbst als Folgeraum";
            co_return true;
        }
        if (!cloud)
            co_return false;
        // This cancels the token of the loop running here and starts a new loop for the next room,
        // hence the false at the end.
        join(*answer.nextRoom, *cloud);
        co_await cloud->joining().loadSeats();
        co_return false;
    }
    if (!answer.board)
        co_return true;
    // Has to run before the move below, as it compares the new board with the one still in
    // m_board.
    playFuelSignals(*answer.board);
    m_board = std::move(answer.board);
    m_lastUpdate = m_clock.now();
    m_waiting = false;
    m_live = true;
    m_status.clear();
    notify(boardConcern);
    co_return true;
}

// The order of the tests matters: a drop from 25 to 0 meets both of the last two conditions and
// must report empty, not low. Only the crossing counts: 25 to 20 is low, 20 to 15 gives nothing,
// and 95 to 100 is full.
std::optional<RaceSignal> GuestStore::fuelSignal(std::int64_t oldFuel, std::int64_t newFuel)
{
    if (newFuel == 100 && oldFuel < 100)
        return RaceSignal::fuelFull;
    if (oldFuel > 0 && newFuel == 0)
        return RaceSignal::fuelEmpty;
    if (oldFuel > 20 && newFuel <= 20)
        return RaceSignal::fuelLow;
    return std::nullopt;
}

void GuestStore::playFuelSignals(const RemoteBoard& next) const
{
    // Two boards are comparable only for the same entry with both phases running or finishing. A
    // tank refilled between races, or a change seen across a pause, therefore makes no sound.
    if (!m_companion || !m_board || !next.entry || m_board->entry != next.entry)
        return;
    if (!runningOrFinishing(m_board->snapshot.phase) || !runningOrFinishing(next.snapshot.phase))
        return;
    const LiveRow* before = rowOf(*m_board, *next.entry);
    const LiveRow* after = rowOf(next, *next.entry);
    if (!before || !after || !before->fuel || !after->fuel)
        return;
    if (const auto signal = fuelSignal(*before->fuel, *after->fuel))
        m_companion->playSignal(*signal);
}

QCoro::Task<bool> GuestStore::sendCommand(std::optional<QString> pauseToken)
{
    // Made once here and reused for every attempt, so repeated tries carry the same request id.
    QString requestId = newId();
    co_return co_await sendCommand(std::move(pauseToken), std::move(requestId));
}

// No pause token means stop, a token means resume. A resume must name the pause now on the board:
// with "p2" there, one for "p1" is refused. A stop may be sent while a resume is under way, but
// not the reverse.
bool GuestStore::mayCommand(const std::optional<QString>& pauseToken) const
{
    if (!m_roomCode || !m_cloud || !m_live || !m_board || !m_board->entry)
        return false;
    const LiveSnapshot& snapshot = m_board->snapshot;
    if (!pauseToken)
        return !m_sendingStop && (runningOrFinishing(snapshot.phase) || snapshot.phase == RacePhase::paused);
    return !m_sendingResume && !m_sendingStop && snapshot.phase == RacePhase::paused
        && snapshot.pauseToken == pauseToken;
}

QCoro::Task<bool> GuestStore::sendCommand(std::optional<QString> pauseToken, QString requestId)
{
    if (!mayCommand(pauseToken))
        co_return false;
    const ObjectGuard alive(this);
    const QPointer<Cloud> cloud = m_cloud;
    // Copied, because the poll loop may clear or change m_roomCode during the waits below.
    const QString room = *m_roomCode; // NOLINT(bugprone-unchecked-optional-access): checked above
    const bool stop = !pauseToken;
    const bool trackResume = !stop && m_board && m_board->snapshot.source == TimingSource::controlUnit;
    const int tries = trackResume ? trackResumeTries : commandTries;
    // Refers to a member, so it may be written after a wait only once the guard has been checked.
    bool& sending = stop ? m_sendingStop : m_sendingResume;
    sending = true;
    m_commandText = stop ? sendingStopText : sendingResumeText;
    notify(commandConcern);

    bool accepted = false;
    // An unaccepted try is repeated after a pause, while an exception ends the loop at once. With
    // three tries there are at most three requests and two pauses between them.
    for (int attempt = 1; attempt <= tries && !accepted && follows(room) && cloud; ++attempt) {
        try {
            accepted = co_await cloud->joining().relayCommand(requestId, room, pauseToken);
        } catch (const std::exception& error) {
            qCDebug(lcCloud).noquote() << QStringLiteral("Anfrage an die Rennleitung gescheitert:")
                                       << errorTypeName(error);
            alive.check();
            break;
        }
        alive.check();
        if (!accepted && attempt < tries) {
            co_await m_timers.sleep(commandInterval);
            alive.check();
        }
    }
    // Cleared even when the room has been left, because leave() does not touch this flag and later
    // commands would stay blocked.
    sending = false;
    notify(commandConcern);
    if (!follows(room))
        co_return false; // left or moved on: no outcome to show
    if (stop)
        m_commandText = accepted ? pausedText : stopUnconfirmedText;
    else
        m_commandText = accepted ? runningText : resumeUnconfirmedText;
    notify(commandConcern);
    // The haptic pulse (medium when accepted, heavy when not) has no device here.
    co_return accepted;
}

QCoro::Task<> GuestStore::sendRaceControl(DriverControl control)
{
    const QPointer<Cloud> cloud = m_cloud;
    if (!m_roomCode || !cloud || !m_live || m_pendingControl || !m_board || !m_board->controls.contains(control))
        co_return;
    const ObjectGuard alive(this);
    const QString room = *m_roomCode;
    // Blocks a second control until the outcome is known; leave() clears it as well.
    m_pendingControl = control;
    m_commandText = waitingText;
    notify(commandConcern);
    const QString requestId = newId();

    bool accepted = false;
    bool failed = false;
    for (int attempt = 1; attempt <= controlTries && !accepted && !failed && follows(room) && cloud; ++attempt) {
        try {
            accepted = co_await cloud->joining().relayRaceControl(requestId, room, control);
        } catch (const std::exception& error) {
            qCDebug(lcCloud).noquote() << QStringLiteral("Anfrage an die Rennleitung gescheitert:")
                                       << errorTypeName(error);
            failed = true;
        }
        alive.check();
        if (!accepted && !failed && attempt < controlTries) {
            co_await m_timers.sleep(controlInterval);
            alive.check();
        }
    }
    // A failed rematch request waits a little before it is reported. If a poll moves on to the
    // next room meanwhile, the check below drops the message about the failure.
    if (failed && control == DriverControl::rematch && follows(room)) {
        co_await m_timers.sleep(rematchSettle);
        alive.check();
    }
    if (!follows(room))
        co_return; // the room moved on; its own state says what happened
    // Reached only while the room is still followed. After a move, leave() has already reset this
    // field, and it may hold a control meant for the new room.
    m_pendingControl.reset();
    if (!accepted)
        m_commandText = controlUnconfirmedText;
    else
        m_commandText = control == DriverControl::resetFalseStart ? falseStartClearedText : runningText;
    notify(commandConcern);
}

void GuestStore::bindCompanionHost(RaceStore& store)
{
    // The store is only asked to play sounds; the watch push it would feed does
    // nothing here.
    m_companion = &store;
}

// Without a host, polling goes on and playFuelSignals() returns early.
void GuestStore::unbindCompanionHost()
{
    m_companion.clear();
}

} // namespace korvelin
