/*
 * Turns typed codes and links into a pending join code, keeps the account's own seats and
 * availability switch, and carries a guest's requests to a room. The pending code is cleared once
 * a join has succeeded. Leaving a room or changing the car posts an action and then reloads the
 * seat list. Some calls show a failure as the client's message, some swallow it, and those that
 * follow a room leave it to the caller.
 */
#include "services/cloud/cloud_joining.h"
#include "services/cloud/area_support.h"
#include "services/cloud/cloud.h"

#include <algorithm>
#include <utility>

namespace korvelin {

namespace {

Json codeBody(const QString& code)
{
    Json body = Json::object();
    body["code"] = toJson(code);
    return body;
}

// The member "hidden" of an availability answer; absent reads false.
bool hiddenIn(const Json& answer)
{
    requireObject(answer, "Antwort");
    const Json& flag = member(answer, "hidden");
    // Absent and null both read false, while a value of another kind is left to asBool.
    return !flag.is_null() && asBool(flag);
}

// The member "accepted" of a guest request's answer; absent reads false.
bool accepted(const Json& answer)
{
    return readAnswer([&] {
        requireObject(answer, "Antwort");
        const Json& flag = member(answer, "accepted");
        return !flag.is_null() && asBool(flag);
    });
}

} // namespace

CloudJoining::CloudJoining(Cloud& cloud)
    : QObject(&cloud)
    , m_cloud(cloud)
{
    whenSignedOut(cloud, this, &CloudJoining::signedOut);
}

void CloudJoining::signedOut()
{
    // A pending join code stays: a link opened while signed out is used after sign-in.
    // The availability switch belongs to the account; the next one loads its own.
    if (m_mySeats.isEmpty() && !m_hiddenFromHosts)
        return;
    m_mySeats.clear();
    m_hiddenFromHosts = false;
    emit changed();
}

void CloudJoining::setJoinCode(std::optional<QString> code)
{
    m_joinCode = std::move(code);
    emit changed();
}

QUrl CloudJoining::roomInvite(const HostedRoom& room)
{
    QUrl link;
    link.setScheme(QStringLiteral("korvelin"));
    link.setHost(QStringLiteral("race"));
    // With a host set, the path needs its leading slash, or QUrl treats the address as invalid.
    link.setPath(u'/' + room.invitation);
    return link;
}

const QRegularExpression& CloudJoining::joinCodePattern()
{
    // Built once and shared by later calls. Two shapes pass: exactly 32 letters, digits,
    // underscores or hyphens, or four to eight digits. So 1234 passes, while 123 and 123456789 do
    // not.
    static const QRegularExpression pattern(QStringLiteral("^(?:[A-Za-z0-9_-]{32}|[0-9]{4,8})$"));
    return pattern;
}

bool CloudJoining::acceptRoomInvite(const QString& text)
{
    const QString trimmed = text.trimmed();
    QString candidate = trimmed;
    // QUrl holds scheme and host in lower case.
    const QUrl link(trimmed, QUrl::StrictMode);
    // Text that is not such a link, like a bare 1234, stays the candidate as typed. In a link the
    // path "/1234" loses its slash and becomes 1234. The path is taken in encoded form, so a
    // percent sign left in it fails the pattern.
    if (link.isValid() && link.scheme() == QLatin1String("korvelin") && link.host() == QLatin1String("race"))
        candidate = link.path(QUrl::FullyEncoded).mid(1);
    // Nothing has been stored up to here, so a refusal leaves an earlier pending code in place.
    if (!joinCodePattern().match(candidate).hasMatch())
        return false;
    setJoinCode(candidate);
    return true;
}

QCoro::Task<> CloudJoining::loadSeats()
{
    co_await loadSeats(CancelTokenPtr());
}

QCoro::Task<> CloudJoining::loadSeats(CancelTokenPtr cancel)
{
    const ObjectGuard alive(this);
    QString path = QStringLiteral("v1/rooms/mine");
    std::optional<QList<MySeat>> seats = co_await loadList<MySeat>(m_cloud, this, std::move(path), std::move(cancel));
    // Without a list from loadList the old seats stay and no signal is sent.
    if (!seats || !alive.alive())
        co_return;
    m_mySeats = std::move(*seats);
    emit changed();
}

QCoro::Task<QList<RaceInvitation>> CloudJoining::raceInvitations()
{
    try {
        const Json answer = co_await m_cloud.online(QStringLiteral("v1/rooms/suggested"));
        co_return readAnswer([&] { return decodeList(answer, RaceInvitation::fromJson); });
    } catch (const std::exception&) {
        // A failed request and an unreadable answer both end as an empty list, so the caller
        // cannot tell them from a service that suggests nothing.
        co_return {};
    }
}

QCoro::Task<JoinChoices> CloudJoining::joinChoices(QString code)
{
    try {
        OnlineOptions options {.data = codeBody(code), .method = "POST"};
        const Json answer = co_await m_cloud.online(QStringLiteral("v1/rooms/channels"), std::move(options));
        co_return readAnswer([&] { return JoinChoices::fromJson(answer); });
    } catch (const std::exception&) {
        co_return JoinChoices {};
    }
}

QCoro::Task<std::optional<MySeat>> CloudJoining::joinRoom(QString code, QString car, std::int64_t channel)
{
    Json body = codeBody(code);
    body["car"] = toJson(car);
    body["channel"] = channel;
    OnlineOptions options {.data = std::move(body), .method = "POST"};
    QString path = QStringLiteral("v1/rooms/join");
    std::optional<MySeat> seat =
        co_await requestShowingFailure(m_cloud, this, std::move(path), std::move(options), MySeat::fromJson);
    if (!seat)
        co_return std::nullopt;
    // Matched by the seat's id in the answer, so a seat that is already listed is overwritten in
    // its place instead of appearing twice.
    const auto same =
        std::find_if(m_mySeats.begin(), m_mySeats.end(), [&](const MySeat& own) { return own.id == seat->id; });
    if (same != m_mySeats.end())
        *same = *seat;
    else
        m_mySeats.append(*seat);
    // Cleared only after the service gave a seat, so a failed join keeps the code for another
    // attempt.
    m_joinCode.reset();
    emit changed();
    m_cloud.showMessage(seatSavedText);
    co_return seat;
}

QCoro::Task<bool> CloudJoining::leaveRoom(QString room)
{
    co_return co_await editOwnSeat(std::move(room), QStringLiteral("leave"), Json::object());
}

QCoro::Task<bool> CloudJoining::changeOwnCar(QString room, QString car)
{
    Json body = Json::object();
    body["car"] = toJson(car);
    co_return co_await editOwnSeat(std::move(room), QStringLiteral("my-car"), std::move(body));
}

QCoro::Task<bool> CloudJoining::editOwnSeat(QString room, QString action, Json body)
{
    QString path;
    try {
        // roomPath can throw before there is a request, where requestShowingFailure would not see
        // it. Caught here, it still ends as a message and false, like a refusal by the service.
        path = roomPath(room, action);
    } catch (const CloudError& error) { // a room id that cannot be sent
        m_cloud.showMessage(QString::fromUtf8(error.what()));
        co_return false;
    }
    OnlineOptions options {.data = std::move(body), .method = "POST"};
    if (!co_await requestShowingFailure(m_cloud, this, std::move(path), std::move(options), answered))
        co_return false;
    // The edit itself has already succeeded, so a failed reload leaves the old seats listed but
    // the result is still true.
    co_await loadSeats(); // reports its own failure
    co_return true;
}

void CloudJoining::takeAvailability(bool hidden)
{
    m_hiddenFromHosts = hidden;
    emit changed();
}

QCoro::Task<> CloudJoining::loadAvailability()
{
    const ObjectGuard alive(this);
    try {
        const Json answer = co_await m_cloud.online(QStringLiteral("v1/availability"));
        // Checked before the flag is written, as this object may have gone during the request.
        alive.check();
        takeAvailability(readAnswer([&] { return hiddenIn(answer); }));
    } catch (const std::exception&) {
        // The switch stays as it was; nothing to show.
    }
}

QCoro::Task<> CloudJoining::setHiddenFromHosts(bool hidden)
{
    Json body = Json::object();
    body["hidden"] = hidden;
    OnlineOptions options {.data = std::move(body), .method = "PUT"};
    QString path = QStringLiteral("v1/availability");
    // The condition tests whether there is an answer, not its value: an answer of false still
    // enters and switches the flag off. The flag takes what the service answered, not the
    // argument.
    if (const std::optional<bool> taken =
            co_await requestShowingFailure(m_cloud, this, std::move(path), std::move(options), hiddenIn))
        takeAvailability(*taken);
}

QCoro::Task<CloudJoining::LiveAnswer> CloudJoining::liveRoom(QString room, CancelTokenPtr cancel)
{
    OnlineOptions options {.cancel = std::move(cancel)};
    const Json answer = co_await m_cloud.online(roomPath(room, QStringLiteral("live")), std::move(options));
    co_return readAnswer([&] {
        requireObject(answer, "Live-Stand");
        LiveAnswer live;
        live.nextRoom = decodeIdOrNull(member(answer, "nextRoom"));
        // A named successor decides the answer. The board is not decoded then, so an answer with
        // nextRoom need not carry one.
        if (!live.nextRoom)
            live.board = RemoteBoard::fromJson(answer);
        return live;
    });
}

QCoro::Task<bool> CloudJoining::relayCommand(QString requestId, QString room, std::optional<QString> pauseToken)
{
    // A stop is an alarm on the wire; the host records it as an incident.
    Json body = Json::object();
    body["id"] = toJson(requestId);
    if (pauseToken)
        body["pause"] = toJson(*pauseToken);
    // The pause token decides both path and body: with one the request goes to "resume" and
    // carries it, without one it goes to "alarms". The two choices must stay in agreement.
    const QString path = roomPath(room, pauseToken ? QStringLiteral("resume") : QStringLiteral("alarms"));
    OnlineOptions options {.data = std::move(body), .method = "POST"};
    const Json answer = co_await m_cloud.online(path, std::move(options));
    co_return accepted(answer);
}

QCoro::Task<bool> CloudJoining::relayRaceControl(QString requestId, QString room, DriverControl control)
{
    Json body = Json::object();
    body["id"] = toJson(requestId);
    body["action"] = std::string(nameOf(control));
    OnlineOptions options {.data = std::move(body), .method = "POST"};
    const Json answer = co_await m_cloud.online(roomPath(room, QStringLiteral("control")), std::move(options));
    // Anything but true counts as not carried out.
    co_return answer.is_object() && member(answer, "accepted") == Json(true);
}

} // namespace korvelin
