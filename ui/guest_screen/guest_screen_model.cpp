/*
 * Turns signals from the guest store and the cloud into property changes for the guest page and
 * feeds its background tasks. Setting either service runs subscribe(), which rewires both and
 * brings everything up to date at once. After that, store signals go through storeNotified() and
 * joining signals through joiningNotified(), which compare fresh values with remembered ones
 * before emitting. The switch between views takes a separate, queued path through scheduleShown()
 * and applyShown(). keyTasks() hands the three task effects their values, but only once both
 * services are set.
 */
#include "ui/guest_screen/guest_screen_model.h"

#include "services/cloud/cloud_joining.h"

#include <QMetaObject>

#include <utility>

namespace korvelin {

namespace {

// Lets an effect whose work is already done synchronously still return the task it has to hand
// back.
QCoro::Task<> nothingToDo()
{
    // Without a co_return the function would not be a coroutine and would have no task to return.
    co_return;
}

} // namespace

QVariant InvitationList::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const InvitationRow& row = at(index.row());
    switch (role) {
    case RoomRole:
        return row.id;
    case Qt::DisplayRole:
    case CaptionRole:
        return row.label;
    case InvitationRole:
        return row.invitation;
    default:
        return {};
    }
}

QHash<int, QByteArray> InvitationList::roleNames() const
{
    return {{RoomRole, "room"}, {CaptionRole, "caption"}, {InvitationRole, "invitation"}};
}

QString GuestScreenModel::invitationLabel(const RaceInvitation& invitation)
{
    return QStringLiteral("Bei %1 mitfahren · %2").arg(invitation.alias, invitation.name);
}

// Keeps the order of the seats, which matters because joinOpenableSeat() takes the first id.
QStringList GuestScreenModel::openableSeats(const QList<MySeat>& seats)
{
    QStringList ids;
    for (const MySeat& seat : seats) {
        if (seat.canOpenFromJoinTab())
            ids.append(seat.id);
    }
    return ids;
}

GuestScreenModel::GuestScreenModel(QObject* parent)
    : QObject(parent)
    , m_invitations(new InvitationList(this))
    , m_invitationPoll(new TaskEffect([this](CancelTokenPtr token) { return pollInvitations(std::move(token)); }, this))
    , m_autoJoin(new TaskEffect(
          // Runs after the event that changed the seats, so it sees what that event's
          // other receivers did: a join view that followed the new seat itself.
          [this](const CancelTokenPtr&) {
              joinOpenableSeat();
              return nothingToDo();
          },
          this))
    , m_quietLoad(new TaskEffect([this](const CancelTokenPtr&) { return loadQuietMode(); }, this))
{ }

GuestScreenModel::~GuestScreenModel()
{
    // The base destructor would drop these connections too, but only after the members are gone.
    // Cutting them first keeps a late signal from running a lambda on destroyed members.
    for (const QMetaObject::Connection& subscription : std::as_const(m_subscriptions))
        QObject::disconnect(subscription);
}

void GuestScreenModel::setGuest(GuestStore* guest)
{
    if (guest == m_guest)
        return;
    m_guest = guest;
    subscribe();
}

void GuestScreenModel::setCloud(Cloud* cloud)
{
    if (cloud == m_cloud)
        return;
    m_cloud = cloud;
    subscribe();
}

void GuestScreenModel::subscribe()
{
    // Both services are rewired even if only one changed, so the old connections must go first or
    // the unchanged service would notify twice.
    for (const QMetaObject::Connection& subscription : std::as_const(m_subscriptions))
        QObject::disconnect(subscription);
    m_subscriptions.clear();
    if (m_guest) {
        m_subscriptions += QObject::connect(m_guest, &GuestStore::boardChanged, this, [this] {
            storeNotified();
            scheduleShown();
        });
    }
    if (m_cloud) {
        m_subscriptions += {
            QObject::connect(&m_cloud->joining(), &CloudJoining::changed, this,
                             [this] {
                                 joiningNotified();
                                 scheduleShown();
                             }),
            QObject::connect(m_cloud, &Cloud::sessionChanged, this, &GuestScreenModel::keyTasks),
        };
    }
    emit servicesChanged();
    // A new service: nothing built for the old one is kept, so what shows changes now.
    applyShown();
    storeNotified();
    joiningNotified();
}

void GuestScreenModel::keyTasks()
{
    // With one service missing, the effects keep the values they last had.
    if (!m_guest || !m_cloud)
        return;
    m_invitationPoll->setValue(QStringLiteral("invitations"));
    // Without openable seats this is an empty list, which is still a valid value, unlike the
    // invalid QVariant used below for a missing session.
    QVariantList openable;
    for (const QString& id : openableSeats(m_cloud->joining().mySeats()))
        openable.append(id);
    m_autoJoin->setValue(openable);
    const std::shared_ptr<CloudSession>& session = m_cloud->session();
    // Account ids compare ignoring case.
    m_quietLoad->setValue(session ? QVariant(session->id.toLower()) : QVariant());
}

GuestScreenModel::Shown GuestScreenModel::current() const
{
    Shown shown;
    shown.raceView = m_guest && m_guest->hasBoard();
    if (m_cloud)
        shown.joinCode = m_cloud->joining().joinCodeText();
    return shown;
}

void GuestScreenModel::scheduleShown()
{
    if (m_shownScheduled)
        return;
    m_shownScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before applying, so that a change set off by a receiver of shownChanged can
            // queue another pass. Three notifications within one event queue one call, which reads
            // the state as it is when it runs.
            m_shownScheduled = false;
            applyShown();
        },
        Qt::QueuedConnection);
}

void GuestScreenModel::applyShown()
{
    const Shown shown = current();
    if (shown == m_shown)
        return;
    // Stored before the signal, because the property getters read m_shown.
    m_shown = shown;
    emit shownChanged();
}

void GuestScreenModel::storeNotified()
{
    const bool waitingNow = waiting();
    const QString statusNow = status();
    if (waitingNow == m_waiting && statusNow == m_status)
        return;
    // canUseCode() depends on the waiting flag but not on the status text, so a new status alone
    // does not emit entryChanged.
    const bool entry = waitingNow != m_waiting;
    m_waiting = waitingNow;
    m_status = statusNow;
    emit storeChanged();
    if (entry)
        emit entryChanged();
}

void GuestScreenModel::joiningNotified()
{
    if (const bool quiet = quietMode(); quiet != m_quiet) {
        m_quiet = quiet;
        emit quietModeChanged();
    }
    // Runs even when the quiet flag is unchanged, since the same signal may stand for changed
    // seats.
    keyTasks();
}

bool GuestScreenModel::waiting() const
{
    return m_guest && m_guest->waiting();
}

QString GuestScreenModel::status() const
{
    return m_guest ? m_guest->status() : QString();
}

bool GuestScreenModel::canUseCode() const
{
    return !m_code.trimmed().isEmpty() && !waiting();
}

bool GuestScreenModel::quietMode() const
{
    return m_cloud && m_cloud->joining().hiddenFromHosts();
}

QString GuestScreenModel::quietSymbol() const
{
    return quietMode() ? QStringLiteral("moon.fill") : QStringLiteral("moon");
}

QString GuestScreenModel::quietLabel() const
{
    return quietMode() ? QStringLiteral("Ruhemodus aktiv") : QStringLiteral("Ruhemodus aus");
}

void GuestScreenModel::setCode(const QString& code)
{
    if (code == m_code)
        return;
    // Taken before the code is replaced, to compare afterwards. Going from an empty field to "A"
    // emits entryChanged, going on to "AB" emits only codeChanged. The error line stays until the
    // next openInvite().
    const bool usable = canUseCode();
    m_code = code;
    emit codeChanged();
    if (canUseCode() != usable)
        emit entryChanged();
}

void GuestScreenModel::setCodeError(const QString& text)
{
    if (text == m_codeError)
        return;
    m_codeError = text;
    emit codeErrorChanged();
}

bool GuestScreenModel::openInvite(const QString& text)
{
    if (!m_cloud)
        return false;
    const bool accepted = m_cloud->joining().acceptRoomInvite(text);
    setCodeError(accepted ? QString() : codeErrorText);
    return accepted;
}

void GuestScreenModel::useCode()
{
    // The trimming in canUseCode() is only a test; the code is passed on as typed.
    if (canUseCode())
        openInvite(m_code);
}

void GuestScreenModel::submitCode()
{
    if (!m_code.isEmpty() && !waiting())
        openInvite(m_code);
}

void GuestScreenModel::acceptInvitation(const QString& invitation)
{
    if (m_cloud)
        m_cloud->joining().acceptRoomInvite(invitation);
}

void GuestScreenModel::closeInvite()
{
    if (m_cloud)
        m_cloud->joining().setJoinCode(std::nullopt);
}

QVariantMap GuestScreenModel::quietDialog() const
{
    // Read once, so that the label and the hide flag agree: with quiet mode on, the action is
    // quietOffAction and hide is false.
    const bool quiet = quietMode();
    return {{QStringLiteral("title"), quietTitle},
            {QStringLiteral("message"), quietMessage},
            {QStringLiteral("actionTitle"), quiet ? quietOffAction : quietOnAction},
            {QStringLiteral("hide"), !quiet}};
}

void GuestScreenModel::setQuietMode(bool hidden)
{
    // Nothing is set here, because quietMode() reads the flag from the joining client. m_quiet
    // follows in joiningNotified().
    if (m_cloud)
        runDetached(m_cloud->joining().setHiddenFromHosts(hidden), QStringLiteral("Ruhemodus"));
}

QCoro::Task<> GuestScreenModel::pollInvitations(CancelTokenPtr token)
{
    // The model can be destroyed while the coroutine is suspended, so each co_await is followed by
    // alive.check() before a member is used.
    const ObjectGuard alive(this);
    while (!token->cancelled() && m_cloud) {
        QPointer<Cloud> cloud = m_cloud;
        platform::TimerSource& timers = cloud->timers();
        const QList<RaceInvitation> suggested = co_await cloud->joining().raceInvitations();
        alive.check();
        // A run cancelled during the request must not overwrite the list with its late answer.
        if (token->cancelled())
            co_return;
        QList<InvitationRow> rows;
        rows.reserve(suggested.size());
        for (const RaceInvitation& invitation : suggested)
            rows.append({invitation.id, invitationLabel(invitation), invitation.invitation});
        m_invitations->setItems(rows);
        // The pause starts after the answer, so a request that takes 1 second makes a round of
        // about 4 seconds, and requests of one run never overlap.
        co_await token->sleep(timers, invitationPollInterval);
        alive.check();
    }
}

void GuestScreenModel::joinOpenableSeat()
{
    // Checked when the effect runs, not when the seats changed: a room followed or being opened by
    // then is left alone.
    if (!m_guest || !m_cloud || m_guest->hasBoard() || m_guest->waiting())
        return;
    CloudJoining& joining = m_cloud->joining();
    const QStringList openable = openableSeats(joining.mySeats());
    if (openable.isEmpty())
        return;
    // Refers into the local list of copied ids, so it stays valid whatever the calls below do to
    // the client's seats. With openable seats A and B, only A is joined.
    const QString& seat = openable.first();
    joining.setJoinCode(std::nullopt);
    m_guest->join(seat, *m_cloud);
}

QCoro::Task<> GuestScreenModel::loadQuietMode()
{
    // The effect's value is also set when nobody is signed in, so the session has to be tested
    // here.
    if (!m_cloud || !m_cloud->signedIn())
        co_return;
    // Nothing of the screen is touched after the wait: the flag lives in the client.
    CloudJoining& joining = m_cloud->joining();
    co_await joining.loadAvailability();
}

} // namespace korvelin
