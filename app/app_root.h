#pragma once
// The app's root: starts restoring the sign-in and the appearance, handles the platform
// channel and the links it hands over, decides what the window shows (the gate), and
// runs the three background tasks of the signed-in account and the current race. The
// QML frame only switches views on what this says.

#include "app/app_bridge.h"
#include "platform/app_channel.h"
#include "platform/preferences.h"
#include "platform/share.h"
#include "services/cloud/cloud.h"
#include "services/guest_store/guest_store.h"
#include "services/race_store/race_store.h"
#include "services/tasks/task_effect.h"
#include "ui/theme/appearance.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <stdexcept>

namespace korvelin {

// An incoming channel call whose argument has the wrong type.
class ChannelTypeError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class AppRoot : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The app makes its root once.")
    Q_PROPERTY(korvelin::RaceStore* store READ store CONSTANT)
    Q_PROPERTY(korvelin::GuestStore* guest READ guest CONSTANT)
    Q_PROPERTY(korvelin::Cloud* cloud READ cloud CONSTANT)
    Q_PROPERTY(korvelin::platform::Sharer* sharer READ sharer CONSTANT)
    Q_PROPERTY(Gate gate READ gate NOTIFY gateChanged)
    Q_PROPERTY(QString accountId READ accountId NOTIFY gateChanged)
    Q_PROPERTY(QString gateKey READ gateKey NOTIFY gateChanged)
    Q_PROPERTY(QString tourSession READ tourSession NOTIFY gateChanged)
    Q_PROPERTY(int profile READ profileIndex NOTIFY profileChanged)

public:
    enum class Gate { Loader, Welcome, Login };
    Q_ENUM(Gate)

    struct Services {
        RaceStore& store;
        GuestStore& guest;
        Cloud& cloud;
        platform::AsyncPreferences& preferences;
        platform::AppChannel& channel;
        // The system's share for the screens' links; none where nothing shares.
        platform::Sharer* sharer = nullptr;
    };
    // The long-running work of the room and account tasks; tests put recorders here.
    struct Work {
        std::function<QCoro::Task<>(CancelTokenPtr)> maintainRoom;
        std::function<QCoro::Task<>(CancelTokenPtr)> maintainResults;
    };

    static inline const QString appearanceKey = QStringLiteral("appearanceProfile");

    // The loader until the sign-in is restored; the signed-in content once the race store
    // holds the session's account (ids compared ignoring case); else the login gate.
    static Gate gateFor(bool restored, const std::optional<QString>& signedInId,
                        const std::optional<QString>& storeAccountId);
    enum class LinkRoute { googleReturn, roomInvite };
    // A link of scheme "korvelin" to host "google-sign-in" (in any case) returns from a
    // Google sign-in; everything else, text that is no link included, may be an invitation.
    static LinkRoute linkRoute(const QString& text);

    // Runs the start of the root: lifecycle hook, companion binding, the restores
    // (not awaited), the channel handler and the initial link.
    explicit AppRoot(Services services, QObject* parent = nullptr);
    AppRoot(Services services, Work work, QObject* parent = nullptr);
    ~AppRoot() override;

    RaceStore* store() const { return &m_services.store; }
    GuestStore* guest() const { return &m_services.guest; }
    Cloud* cloud() const { return &m_services.cloud; }
    platform::Sharer* sharer() const { return m_services.sharer; }
    Gate gate() const { return m_decision.gate; }
    // The signed-in account while the gate shows the signed-in content, else "".
    QString accountId() const;
    // Changes whenever the gate's content must be made anew (another view or account).
    QString gateKey() const;
    // The welcome tour's session id; "" unless the gate shows the signed-in content.
    QString tourSession() const;
    AppearanceProfile profile() const { return m_profile; }
    int profileIndex() const { return static_cast<int>(m_profile); }

    // Makes the profile current and stores its name without waiting for the write.
    Q_INVOKABLE void selectAppearance(int profile);
    void selectAppearance(AppearanceProfile profile);

    // Routes a link: a Google sign-in return, else a room invitation (or nothing).
    QCoro::Task<> openLink(QString text);
    // An incoming call of the platform channel. Throws ChannelTypeError for a wrong argument.
    QCoro::Task<> handleChannelCall(QString method, QVariant argument);
    const std::optional<QString>& pushToken() const { return m_pushToken; }

    // Ends the tasks before the services go: called when the application is about to quit.
    void shutDown();

signals:
    void gateChanged();
    void profileChanged();

private:
    // What the gate decides from the services at one moment.
    struct Decision {
        Gate gate = Gate::Loader;
        std::optional<QString> signedInId;
        std::optional<QString> raceId;
        bool operator==(const Decision&) const = default;
    };
    Decision decide() const;
    // Runs the gate after the current event, once however often the services notify.
    void scheduleGate();
    void runGate();
    void updateTasks(const Decision& decision);

    QCoro::Task<> restoreAppearance();
    QCoro::Task<> openInitialLink();
    QCoro::Task<> pushTask(std::optional<QString> signedInId);
    QCoro::Task<> accountTask(std::optional<QString> signedInId, CancelTokenPtr token);
    void registerPushDevice(QString environment);
    std::optional<QString> sessionAccount() const;

    Services m_services;
    Work m_work;
    AppBridge m_bridge;
    Decision m_decision;
    bool m_gateScheduled = false;
    bool m_shutDown = false;
    std::optional<QString> m_pushToken;
    AppearanceProfile m_profile = AppearanceProfile::korvelin;
    // In the order they start when their values change together.
    TaskEffect* m_roomTask;
    TaskEffect* m_accountTask;
    TaskEffect* m_pushTask;
};

} // namespace korvelin
