/*
 * Turns signals of the race store, the guest store and the cloud client into what the window
 * shows. Replacing a service rebuilds the subscriptions and runs the handlers once against the
 * present state. Service signals and page changes reach follow(), which computes a fresh Shown,
 * swaps it in and signals the parts that differ; the frame and the widths derive from it, the
 * window's width and the hover. keyTasks() hands the account and the pushed room to two task
 * effects, whose coroutines hold the services and not the model.
 */
#include "ui/main_screen/main_screen_model.h"

#include "core/sorell_json/sorell_json.h"
#include "services/cloud/cloud_joining.h"
#include "services/cloud/cloud_rooms.h"

#include <QMetaObject>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvelin {

namespace {

// Loads the account's seats every interval until the token is cancelled; a failed load
// keeps the seats and shows its text as the client's message.
QCoro::Task<> pollSeats(QPointer<Cloud> cloud, CancelTokenPtr token)
{
    if (!cloud || !cloud->signedIn())
        co_return;
    const ObjectGuard alive(cloud.data());
    platform::TimerSource& timers = cloud->timers();
    while (!token->cancelled()) {
        // The pause starts only after the load has finished, so loads of one run never overlap:
        // with a load of 1 s and the interval of 2 s, the loads start 3 s apart.
        co_await cloud->joining().loadSeats(token);
        alive.check();
        co_await token->sleep(timers, MainScreenModel::seatPollInterval);
        alive.check();
    }
}

// Takes the account into the pushed room: its open seat there, else the suggested
// invitation to it. A newer pushed room cancels the token; this run then only clears
// its own room, so an older push never joins after a newer one started. The screen
// may go meanwhile: the run holds only the services.
QCoro::Task<> routePushedRoom(QPointer<Cloud> cloud, QPointer<GuestStore> guest, QString room, CancelTokenPtr token)
{
    const ObjectGuard alive(cloud.data());
    CloudJoining& joining = cloud->joining();
    // Unlike the poll's load, this one gets no token, so a newer push is noticed only by the check
    // after it.
    co_await joining.loadSeats();
    alive.check();
    if (!token->cancelled()) {
        // The reference is read only up to the next co_await, since the seats may be replaced
        // while this run is suspended.
        const QList<MySeat>& seats = joining.mySeats();
        const bool openSeat = std::any_of(seats.begin(), seats.end(), [&](const MySeat& seat) {
            // A seat without a phase counts as open; only a known, ended phase rules it out.
            return sameId(seat.id, room) && !(seat.phase && hasEnded(*seat.phase));
        });
        if (openSeat) {
            if (guest)
                guest->join(room, *cloud);
        } else {
            const QList<RaceInvitation> invitations = co_await joining.raceInvitations();
            alive.check();
            const auto invitation = std::find_if(invitations.begin(), invitations.end(),
                                                 [&](const RaceInvitation& each) { return sameId(each.id, room); });
            // Asked again because a newer push may have arrived while the invitations were
            // loading.
            if (!token->cancelled() && invitation != invitations.end())
                joining.acceptRoomInvite(invitation->invitation);
        }
    }
    // If room B was pushed while this run handled A, the comparison fails and B stays for its own
    // run.
    if (cloud->pushRoom() == room)
        cloud->setPushRoom(std::nullopt);
}

} // namespace

const std::array<MainScreenModel::RouteInfo, 7>& MainScreenModel::routeTable()
{
    // The rows must stand in the order of Route, because info() uses the enum value as the index:
    // Garage is 3 and must be the fourth row. The table is static, so references to its rows stay
    // valid.
    static const std::array<RouteInfo, 7> table {{
        {Home, QStringLiteral("Start"), QStringLiteral("Start"), QStringLiteral("house.fill")},
        {Host, QStringLiteral("Rennen"), QStringLiteral("Rennen"), QStringLiteral("flag.checkered")},
        {Guest, QStringLiteral("Beitreten"), QStringLiteral("Beitreten"), QStringLiteral("qrcode.viewfinder")},
        {Garage, QStringLiteral("Garage"), QStringLiteral("Garage"), QStringLiteral("car.side")},
        {Tracks, QStringLiteral("Strecken"), QStringLiteral("Strecken"),
         QStringLiteral("point.topleft.down.to.point.bottomright.curvepath")},
        {Archive, QStringLiteral("Verlauf"), QStringLiteral("Verlauf"), QStringLiteral("clock.arrow.circlepath")},
        {Settings, QStringLiteral("Einstellungen"), QStringLiteral("Mehr"), QStringLiteral("gearshape")},
    }};
    return table;
}

const MainScreenModel::RouteInfo& MainScreenModel::info(Route route)
{
    return routeTable().at(static_cast<std::size_t>(route));
}

QVariantList MainScreenModel::routes()
{
    QVariantList list;
    for (const RouteInfo& each : routeTable()) {
        list.append(QVariantMap {{QStringLiteral("route"), static_cast<int>(each.route)},
                                 {QStringLiteral("label"), each.label},
                                 {QStringLiteral("tabText"), each.tabText},
                                 {QStringLiteral("symbol"), each.symbol}});
    }
    return list;
}

MainScreenModel::Frame MainScreenModel::frameFor(bool focused, double width)
{
    // Focus is decided before the width, so a race in progress hides the sidebar on a wide window
    // too. Otherwise 760 already gives the sidebar and 759 the tab bar.
    if (focused)
        return FocusedFrame;
    return showsSidebarAt(width) ? SidebarFrame : TabBarFrame;
}

double MainScreenModel::pageWidthFor(Frame frame, double width, bool hovered)
{
    // A width that is negative, infinite or not a number counts as 0, so no such value reaches the
    // layout.
    const double available = std::isfinite(width) ? std::max(0.0, width) : 0.0;
    if (frame != SidebarFrame)
        return available;
    // With 1000 available, the page gets 936 beside the collapsed sidebar (64) and 802 beside the
    // expanded one (198).
    return std::max(0.0, available - sidebarWidthFor(hovered));
}

double MainScreenModel::hostContentWidthFor(double pageWidth)
{
    return std::isfinite(pageWidth) ? std::max(0.0, pageWidth - pageInset) : 0.0;
}

double MainScreenModel::contentMaxWidthFor(Route route)
{
    // The limit applies to the column with its padding, so the inset is added: 1580 + 44 = 1624
    // for the host page, 1050 + 44 = 1094 for the others.
    return (route == Host ? hostContentMax : contentMax) + pageInset;
}

MainScreenModel::MainScreenModel(QObject* parent)
    : QObject(parent)
    , m_seatPoll(new TaskEffect([this](CancelTokenPtr token) { return pollSeats(m_cloud, std::move(token)); }, this))
    , m_pushRouting(new TaskEffect(
          [this](CancelTokenPtr token) -> QCoro::Task<> {
              // The room is read from the effect that runs this lambda, so m_pushRouting must be
              // assigned before the first run.
              const QVariant room = m_pushRouting->value();
              if (!m_cloud || room.isNull())
                  return []() -> QCoro::Task<> { co_return; }();
              select(Guest);
              // The lambda is not a coroutine itself: it changes the page at once and returns a
              // task that owns copies of its arguments, so the task never reaches back into this
              // model.
              return routePushedRoom(m_cloud, m_guest, room.toString(), std::move(token));
          },
          this))
{ }

MainScreenModel::~MainScreenModel()
{
    // QObject would drop these connections only in its own destructor, when the members used by
    // the handlers are already gone.
    for (const QMetaObject::Connection& subscription : std::as_const(m_subscriptions))
        QObject::disconnect(subscription);
}

void MainScreenModel::setStore(RaceStore* store)
{
    if (store == m_store)
        return;
    m_store = store;
    subscribe();
}

void MainScreenModel::setGuest(GuestStore* guest)
{
    if (guest == m_guest)
        return;
    m_guest = guest;
    subscribe();
}

void MainScreenModel::setCloud(Cloud* cloud)
{
    if (cloud == m_cloud)
        return;
    m_cloud = cloud;
    subscribe();
}

void MainScreenModel::subscribe()
{
    // One list holds the connections of all three services, so replacing one service renews them
    // all. Without this step the unchanged services would be connected twice.
    for (const QMetaObject::Connection& subscription : std::as_const(m_subscriptions))
        QObject::disconnect(subscription);
    m_subscriptions.clear();
    if (m_store) {
        // The race, the countdown (only on the aggregate) and the alert.
        m_subscriptions += {
            QObject::connect(m_store, &RaceStore::changed, this, &MainScreenModel::follow),
            QObject::connect(m_store, &RaceStore::alertChanged, this, &MainScreenModel::noticeAlert),
        };
    }
    if (m_guest)
        m_subscriptions += QObject::connect(m_guest, &GuestStore::boardChanged, this, &MainScreenModel::follow);
    if (m_cloud) {
        m_subscriptions += {
            QObject::connect(&m_cloud->joining(), &CloudJoining::changed, this,
                             [this] {
                                 noticeJoinCode();
                                 follow();
                             }),
            QObject::connect(m_cloud, &Cloud::sessionChanged, this, &MainScreenModel::keyTasks),
            QObject::connect(m_cloud, &Cloud::pushRoomChanged, this, &MainScreenModel::keyTasks),
        };
    }
    emit servicesChanged();
    // A service may already hold a join code, an alert, a session or a pushed room when it is set.
    // No signal will come for these, so the handlers run once by hand.
    noticeJoinCode();
    noticeAlert();
    keyTasks();
    follow();
}

void MainScreenModel::keyTasks()
{
    if (!m_cloud)
        return;
    const std::shared_ptr<CloudSession>& session = m_cloud->session();
    // Account ids compare ignoring case.
    m_seatPoll->setValue(session ? QVariant(session->id.toLower()) : QVariant());
    const std::optional<QString>& pushed = m_cloud->pushRoom();
    m_pushRouting->setValue(pushed ? QVariant(*pushed) : QVariant());
}

void MainScreenModel::noticeJoinCode()
{
    if (!m_cloud)
        return;
    const std::optional<QString>& code = m_cloud->joining().joinCode();
    // The signal behind this call also announces other changes. Without the comparison, a code
    // that is still present would pull the user back to the guest page each time.
    if (code == m_seenJoinCode)
        return;
    // A missing code is remembered too, so the same code counts as new once it has been cleared in
    // between.
    m_seenJoinCode = code;
    // The page change is queued so that it runs after the signal being handled, and it is dropped
    // if the model is destroyed first.
    if (code && m_route != Guest)
        QMetaObject::invokeMethod(
            this, [this] { select(Guest); }, Qt::QueuedConnection);
}

void MainScreenModel::noticeAlert()
{
    if (!m_store)
        return;
    const std::optional<QString>& alert = m_store->alert();
    // The shown text is kept until alertClosed(), even when the store clears its alert earlier, so
    // the same text cannot open a second dialog while the first is pending.
    if (!alert || alert == m_shownAlert)
        return;
    m_shownAlert = alert;
    QMetaObject::invokeMethod(
        this, [this, text = *alert] { emit alertRequested(text); }, Qt::QueuedConnection);
}

void MainScreenModel::alertClosed(const QString& text)
{
    // Example: A is on screen when B arrives, so the store and m_shownAlert both hold B. Closing A
    // then matches neither, and B's dialog still stands.
    if (m_store && m_store->alert() == text)
        m_store->setAlert(std::nullopt);
    // A newer text handed out meanwhile keeps its place, so it is not shown twice.
    if (m_shownAlert == text)
        m_shownAlert.reset();
}

const RemoteBoard* MainScreenModel::followedBoard() const
{
    if (!m_guest)
        return nullptr;
    const std::optional<RemoteBoard>& board = m_guest->board();
    // The pointer leads into the guest store's own optional, so use it at once and do not keep it
    // across a change of the board.
    return board ? &*board : nullptr;
}

bool MainScreenModel::focusedNow() const
{
    switch (m_route) {
    case Host: {
        if (!m_store)
            return false;
        const std::optional<Race>& race = m_store->library().current;
        // A running countdown focuses the host page even before the race itself is under way.
        return (race && isUnderWay(race->phase)) || m_store->countdownEnd().has_value();
    }
    case Guest: {
        const RemoteBoard* board = followedBoard();
        return board && isUnderWay(board->snapshot.phase);
    }
    default:
        return false;
    }
}

MainScreenModel::Shown MainScreenModel::current() const
{
    Shown shown;
    shown.focused = focusedNow();
    // The banner leads to the guest page, so it is left out there, during a focused race and
    // without a client.
    if (shown.focused || m_route == Guest || !m_cloud)
        return shown;
    const RemoteBoard* board = followedBoard();
    for (const MySeat& seat : m_cloud->joining().mySeats()) {
        // The first seat that qualifies wins, in the order of mySeats(). The room already on the
        // followed board is passed over, as there is nothing to reopen.
        if (seat.canOpenFromJoinTab() && !(board && sameId(seat.id, board->snapshot.id))) {
            shown.bannerSeat = seat.id;
            shown.bannerName = seat.name;
            break;
        }
    }
    return shown;
}

void MainScreenModel::follow()
{
    const Shown shown = current();
    // The new state is in place before any signal goes out, because the getters that listeners
    // call read m_shown.
    const Shown before = std::exchange(m_shown, shown);
    if (shown.focused != before.focused) {
        emit focusChanged();
        // Focus is an input of frame(), so the widths and perhaps the frame change with it.
        notifyLayout();
    }
    if (shown.bannerSeat != before.bannerSeat || shown.bannerName != before.bannerName)
        emit bannerChanged();
}

QString MainScreenModel::bannerLabel() const
{
    if (m_shown.bannerSeat.isEmpty())
        return {};
    return QStringLiteral("Aktives Rennen: %1 beitreten").arg(m_shown.bannerName);
}

void MainScreenModel::notifyLayout()
{
    emit layoutChanged();
    // m_frame is the frame last announced, while frame() computes the present one. Widening from
    // 700 to 800 announces the sidebar; going on to 900 emits only layoutChanged.
    if (const Frame now = frame(); now != m_frame) {
        m_frame = now;
        emit frameChanged();
    }
}

void MainScreenModel::setAvailableWidth(double width)
{
    if (width == m_width)
        return;
    m_width = width;
    notifyLayout();
}

void MainScreenModel::setSidebarHovered(bool hovered)
{
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    notifyLayout();
}

void MainScreenModel::select(Route route)
{
    if (route == m_route)
        return;
    // The route changes before the signals, since contentMaxWidth() and follow() read m_route.
    const Route previous = std::exchange(m_route, route);
    emit routeChanged();
    notifyLayout();
    follow();
    if (previous != Host || route == Host || !m_store)
        return;
    const std::optional<Race>& race = m_store->library().current;
    // The other branch also serves home when the race is not in staging or no client is set.
    if (route == Home && race && race->phase == RacePhase::staging && m_cloud)
        m_cloud->rooms().closeRace(*m_store);
    else
        m_store->dismissFinishedRace();
}

void MainScreenModel::select(int route)
{
    // Numbers from QML are checked before the cast; those outside 0 to 6 are ignored.
    if (route >= Home && route <= Settings)
        select(static_cast<Route>(route));
}

void MainScreenModel::openBannerSeat()
{
    // This must be a copy: select(Guest) runs follow(), which empties the banner on the guest
    // page, and a reference would be empty by the time of the join.
    const QString seat = m_shown.bannerSeat;
    if (seat.isEmpty() || !m_cloud || !m_guest)
        return;
    select(Guest);
    m_guest->join(seat, *m_cloud);
}

} // namespace korvelin
