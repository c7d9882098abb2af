/*
 * Condenses the cloud session and the race store into one decision, from which both the view to
 * show and the values keying three background tasks are derived. Change signals of the two
 * services do not act at once: they queue one gate run, which compares a fresh decision with the
 * stored one and touches tasks and view only on a difference. Coroutines that use members after a
 * suspension check an object guard first. Shutting down disconnects the signals and deletes the
 * tasks while the services still exist.
 */
#include "app/app_root.h"

#include "platform/debug_log.h"
#include "services/cloud/cloud_joining.h"
#include "services/cloud/cloud_results.h"
#include "services/cloud/cloud_rooms.h"

#include <QGuiApplication>
#include <QMetaType>
#include <QUrl>

namespace korvelin {

namespace {

// Folds the case but keeps none as none. Two missing ids therefore compare equal, so a caller has
// to check for presence itself.
std::optional<QString> upper(const std::optional<QString>& id)
{
    if (!id)
        return std::nullopt;
    return id->toUpper();
}

// None becomes an invalid QVariant, which keeps a missing id distinct from an empty text in the
// task values.
QVariant variantOf(const std::optional<QString>& text)
{
    return text ? QVariant(*text) : QVariant();
}

} // namespace

// The captures bind to the service objects, not to the by-value parameter, so both functions stay
// valid after the constructor returns. The services have to outlive the root.
AppRoot::AppRoot(Services services, QObject* parent)
    : AppRoot(services,
              Work {
                  [&cloud = services.cloud, &store = services.store](CancelTokenPtr token) {
                      return cloud.rooms().maintainRoom(store, std::move(token));
                  },
                  [&cloud = services.cloud, &store = services.store](CancelTokenPtr token) {
                      return cloud.results().maintainResults(store, std::move(token));
                  },
              },
              parent)
{ }

AppRoot::AppRoot(Services services, Work work, QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_work(std::move(work))
    , m_bridge(services.channel)
    , m_roomTask(new TaskEffect({}, this))
    , m_accountTask(new TaskEffect({}, this))
    , m_pushTask(new TaskEffect({}, this))
{
    // The lifecycle hook: a desktop app "goes to the background" when it is hidden.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationSuspended || state == Qt::ApplicationHidden)
                m_services.store.enteringBackground();
        });
    }
    m_services.guest.bindCompanionHost(m_services.store);
    runDetached(m_services.cloud.restore(), QStringLiteral("Anmeldung wiederherstellen"));
    runDetached(restoreAppearance(), QStringLiteral("Erscheinungsbild wiederherstellen"));
    m_services.channel.setHandler([this](QString method, QVariant argument) {
        return handleChannelCall(std::move(method), std::move(argument));
    });
    runDetached(openInitialLink(), QStringLiteral("Startlink"));

    connect(&m_services.cloud, &Cloud::changed, this, &AppRoot::scheduleGate);
    connect(&m_services.store, &RaceStore::changed, this, &AppRoot::scheduleGate);
    // The first decision is taken directly instead of through the queue, so gate and tasks are set
    // when the constructor returns. It reads the services' present state and thus also covers a
    // change made before the two connections above existed.
    m_decision = decide();
    updateTasks(m_decision);
}

AppRoot::~AppRoot()
{
    // The handler captured a bare this, and the channel is only referenced here and can outlive
    // the root, so the handler is replaced before the object goes.
    m_services.channel.setHandler({});
    m_services.guest.unbindCompanionHost();
}

std::optional<QString> AppRoot::sessionAccount() const
{
    const auto& session = m_services.cloud.session();
    if (!session)
        return std::nullopt;
    return session->id;
}

AppRoot::Decision AppRoot::decide() const
{
    Decision decision;
    decision.signedInId = sessionAccount();
    // The race id has no influence on the gate. It belongs to the decision so that a change of the
    // current race makes runGate update the tasks.
    const auto& current = m_services.store.library().current;
    if (current)
        decision.raceId = current->id;
    decision.gate = gateFor(m_services.cloud.restored(), decision.signedInId, m_services.store.accountId());
    return decision;
}

AppRoot::Gate AppRoot::gateFor(bool restored, const std::optional<QString>& signedInId,
                               const std::optional<QString>& storeAccountId)
{
    if (!restored)
        return Gate::Loader;
    // Both ids must be present, as two missing ones would compare equal and show the content with
    // nobody signed in. Session "ab-1" with store "AB-1" gives Welcome; session "ab-1" with a
    // store that holds none gives Login until accountTask has handed the id to the store.
    const bool accountMatches = signedInId && storeAccountId && upper(signedInId) == upper(storeAccountId);
    return accountMatches ? Gate::Welcome : Gate::Login;
}

AppRoot::LinkRoute AppRoot::linkRoute(const QString& text)
{
    // QUrl keeps scheme and host in lower case, which is why comparing with lower-case literals
    // ignores the case of the link. Text that fails strict parsing is invalid and takes the
    // invitation route.
    const QUrl address(text, QUrl::StrictMode);
    if (address.isValid() && address.scheme() == QLatin1String("korvelin")
        && address.host() == QLatin1String("google-sign-in"))
        return LinkRoute::googleReturn;
    return LinkRoute::roomInvite;
}

void AppRoot::scheduleGate()
{
    if (m_gateScheduled || m_shutDown)
        return;
    m_gateScheduled = true;
    // A notification may come from inside a view's own handler: the views it replaces
    // and the tasks it restarts change only after the current event.
    QMetaObject::invokeMethod(this, &AppRoot::runGate, Qt::QueuedConnection);
}

void AppRoot::runGate()
{
    // Cleared before the work, so a notification raised while the tasks are updated queues another
    // run instead of being lost.
    m_gateScheduled = false;
    // A run queued before shutDown can still arrive afterwards, when the task pointers are null.
    if (m_shutDown)
        return;
    const Decision decision = decide();
    if (decision == m_decision)
        return;
    // A new race id alone updates the tasks but sends no gateChanged, so switching races does not
    // make the view anew.
    const bool viewChanged = decision.gate != m_decision.gate || decision.signedInId != m_decision.signedInId;
    // Stored before the signal goes out, because the property getters that QML reads in response
    // take their values from m_decision.
    m_decision = decision;
    updateTasks(decision);
    if (viewChanged)
        emit gateChanged();
}

// Each effect gets its function before its value, so that a run started by the new value already
// uses the new account. With race R1 and account A the values are [R1, A], A and ["push", A]:
// moving to race R2 changes only the first, signing out changes all three.
void AppRoot::updateTasks(const Decision& decision)
{
    const QVariant signedIn = variantOf(decision.signedInId);
    m_roomTask->setTask([this](CancelTokenPtr token) { return m_work.maintainRoom(std::move(token)); });
    m_roomTask->setValue(QVariantList {variantOf(decision.raceId), signedIn});
    const auto signedInId = decision.signedInId;
    m_accountTask->setTask(
        [this, signedInId](CancelTokenPtr token) { return accountTask(signedInId, std::move(token)); });
    m_accountTask->setValue(signedIn);
    m_pushTask->setTask([this, signedInId](const CancelTokenPtr&) { return pushTask(signedInId); });
    m_pushTask->setValue(QVariantList {QStringLiteral("push"), signedIn});
}

QString AppRoot::accountId() const
{
    return m_decision.gate == Gate::Welcome ? m_decision.signedInId.value_or(QString()) : QString();
}

QString AppRoot::gateKey() const
{
    switch (m_decision.gate) {
    case Gate::Loader:
        return QStringLiteral("loader");
    case Gate::Login:
        return QStringLiteral("login");
    case Gate::Welcome:
        break;
    }
    // The upper case keeps the key stable when the same account comes in another spelling: "ab-1"
    // and "AB-1" both give "welcome:AB-1".
    return QStringLiteral("welcome:") + accountId().toUpper();
}

QString AppRoot::tourSession() const
{
    // The tour's id exists only for a session; read it only while the gate shows its content.
    if (m_decision.gate != Gate::Welcome)
        return {};
    return m_services.cloud.tourSession().value_or(QString());
}

void AppRoot::selectAppearance(int profile)
{
    // An index of -1 or one equal to the number of profiles is ignored, and nothing is stored for
    // it.
    if (profile < 0 || profile >= static_cast<int>(allAppearanceProfiles.size()))
        return;
    selectAppearance(static_cast<AppearanceProfile>(profile));
}

void AppRoot::selectAppearance(AppearanceProfile profile)
{
    if (m_profile != profile) {
        m_profile = profile;
        emit profileChanged();
    }
    // Stands outside the comparison, so choosing the current profile again still writes its name,
    // for instance a default that was never saved.
    runDetached(m_services.preferences.setText(appearanceKey, profileName(profile)),
                QStringLiteral("Erscheinungsbild speichern"));
}

// Looks the stored name up among the known profiles. A failed read, no stored value or an unknown
// name leaves the current profile as it is, and nothing is written back.
QCoro::Task<> AppRoot::restoreAppearance()
{
    const ObjectGuard guard(this);
    auto& preferences = m_services.preferences;
    std::optional<QString> stored;
    try {
        stored = co_await preferences.text(appearanceKey);
    } catch (const std::exception&) {
        co_return;
    }
    // The read can end after the root is gone, so the guard comes before the next use of a member.
    guard.check();
    if (!stored)
        co_return;
    for (const AppearanceProfile profile : allAppearanceProfiles) {
        if (profileName(profile) == *stored) {
            if (m_profile != profile) {
                m_profile = profile;
                emit profileChanged();
            }
            co_return;
        }
    }
}

QCoro::Task<> AppRoot::openInitialLink()
{
    const ObjectGuard guard(this);
    const std::optional<QString> link = co_await m_bridge.initialLink();
    guard.check();
    if (link)
        co_await openLink(*link);
}

QCoro::Task<> AppRoot::openLink(QString text)
{
    if (linkRoute(text) == LinkRoute::googleReturn) {
        QUrl address(text, QUrl::StrictMode);
        co_await m_services.cloud.acceptGoogleReturn(std::move(address));
        co_return;
    }
    m_services.cloud.joining().acceptRoomInvite(text);
}

// The type errors are thrown inside the coroutine and reach whoever awaits it. A method name that
// matches no branch finishes without an error.
QCoro::Task<> AppRoot::handleChannelCall(QString method, QVariant argument)
{
    const ObjectGuard guard(this);
    const bool isText = argument.typeId() == QMetaType::QString;
    if (method == QLatin1String("openURL")) {
        if (!isText)
            throw ChannelTypeError("openURL takes a text");
        co_await openLink(argument.toString());
    } else if (method == QLatin1String("pushToken")) {
        if (!isText)
            throw ChannelTypeError("pushToken takes a text");
        // Kept even while nobody is signed in: pushTask finds the token after a later sign-in and
        // registers it then.
        m_pushToken = argument.toString();
        if (!m_services.cloud.signedIn())
            co_return;
        const QString environment = co_await m_bridge.pushEnvironment();
        guard.check();
        registerPushDevice(environment);
    } else if (method == QLatin1String("pushRace")) {
        // A null argument means no race and ends quietly below, while a number, for example,
        // throws. The type is checked before the session, so a wrong argument is reported when
        // signed out, too.
        if (!isText && !argument.isNull())
            throw ChannelTypeError("pushRace takes a text or none");
        if (!isText || !m_services.cloud.signedIn())
            co_return;
        const QString code = argument.toString();
        // The cloud gets the code in upper case, but the acknowledgement repeats it exactly as it
        // came in: "ab12" sets room "AB12" and confirms "ab12".
        m_services.cloud.setPushRoom(code.toUpper());
        co_await m_bridge.acknowledgePushRace(code);
    }
}

void AppRoot::registerPushDevice(QString environment)
{
    // The token is read here, after the callers have awaited the environment, so one that was
    // replaced in the meantime is registered in its newest value.
    if (!m_pushToken)
        return;
    runDetached(m_services.cloud.registerPushDevice(*m_pushToken, std::move(environment)),
                QStringLiteral("Gerät für Mitteilungen anmelden"));
}

QCoro::Task<> AppRoot::accountTask(std::optional<QString> signedInId, CancelTokenPtr token)
{
    const ObjectGuard guard(this);
    // The store has to hold the new account before the results loop starts on that store. Signed
    // out, this selects none. It is also the step that lets gateFor reach Welcome.
    m_services.store.selectAccount(signedInId);
    m_services.guest.leave();
    co_await m_work.maintainResults(std::move(token));
    guard.check();
}

QCoro::Task<> AppRoot::pushTask(std::optional<QString> signedInId)
{
    // The push task does not look at its token: each step is short and ends by itself.
    if (!signedInId)
        co_return;
    const ObjectGuard guard(this);
    const std::optional<QString> code = co_await m_bridge.initialPushRace();
    guard.check();
    // The session may have ended or changed during the wait; the code is then dropped without
    // being acknowledged. signedInId is present here, so an ended session cannot match it.
    if (code && upper(sessionAccount()) == upper(signedInId)) {
        m_services.cloud.setPushRoom(code->toUpper());
        co_await m_bridge.acknowledgePushRace(*code);
        guard.check();
    }
    co_await m_bridge.requestPushPermission();
    guard.check();
    // With no token so far there is nothing to register. A pushToken call that arrives later
    // during the session does the registration itself.
    if (!m_pushToken)
        co_return;
    const QString environment = co_await m_bridge.pushEnvironment();
    guard.check();
    registerPushDevice(environment);
}

void AppRoot::shutDown()
{
    // KorvelinApp calls this on aboutToQuit and again in its destructor; the second call ends
    // here.
    if (m_shutDown)
        return;
    m_shutDown = true;
    disconnect(&m_services.cloud, nullptr, this, nullptr);
    disconnect(&m_services.store, nullptr, this, nullptr);
    // Deleting the effects cancels their tokens: the loops end at their next step
    // instead of resuming into services that are going away.
    delete m_roomTask;
    delete m_accountTask;
    delete m_pushTask;
    m_roomTask = m_accountTask = m_pushTask = nullptr;
    // A followed room's poll ends with its token too; its seat on the service stays.
    m_services.guest.leave();
}

} // namespace korvelin
