#pragma once
// The client of the Korvelin online service: the origin, the one request routine
// with its time limits and error texts, the session and its sign-in flows, and the
// account operations. The archive, preference, garage and sharing operations live in
// their own classes over this one. Lives for the whole run; all of it on the UI thread.

#include "core/sorell_json/sorell_json.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "platform/timers.h"
#include "platform/url_opener.h"
#include "services/api_models/account_records.h"
#include "services/app_device/app_device.h"
#include "services/cloud/apple_sign_in.h"
#include "services/cloud/cloud_error.h"
#include "services/cloud/cloud_origin.h"
#include "services/cloud/http_transport.h"
#include "services/tasks/tasks.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace korvelin {

class CloudGarage;
class CloudJoining;
class CloudPreferences;
class CloudResults;
class CloudRooms;
class CloudSharing;

struct RequestOptions {
    std::optional<Json> body {};
    QByteArray method {"GET"};
    std::optional<QByteArray> rawBody {}; // sent instead of body
    std::optional<QString> token {};
};

struct OnlineOptions {
    CancelTokenPtr cancel {};
    std::optional<Json> data {};
    QByteArray method {"GET"};
    std::optional<QByteArray> raw {}; // sent instead of data
};

class Cloud : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString message READ message NOTIFY busyChanged)
    Q_PROPERTY(bool restored READ restored NOTIFY sessionChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY sessionChanged)
    Q_PROPERTY(bool offerProviderLink READ offerProviderLink NOTIFY sessionChanged)

public:
    // What the client reaches outside itself; all of it outlives the client.
    struct Platform {
        HttpTransport& transport;
        platform::SecureStore& secureStore;
        platform::AsyncPreferences& preferences;
        const platform::Clock& clock;
        platform::TimerSource& timers;
        platform::UrlOpener& urlOpener;
        AppleAuthorizer& apple;
        std::function<QCoro::Task<Json>()> deviceDetails = appDeviceDetails;
        QString defaultOrigin = builtInOrigin();
    };

    // A Google sign-in or link waiting for the browser to send the user back.
    struct PendingGoogle {
        QUrl origin;
        std::shared_ptr<CloudSession> session; // none for a sign-in
        QString ticket;
        QString verifier;
    };

    using Action = std::function<QCoro::Task<>()>;

    static constexpr std::chrono::seconds headLimit {10};
    static constexpr std::chrono::seconds bodyLimit {20};
    static constexpr std::chrono::seconds preferencesLimit {5};
    static constexpr std::chrono::seconds secureStoreLimit {15};
    static inline const QString backendKey = QStringLiteral("Korvelin.Backend");
    static inline const QString sessionKey = QStringLiteral("korvelin.archive-session");

    explicit Cloud(Platform platform, QObject* parent = nullptr);
    ~Cloud() override;

    // ---- state ------------------------------------------------------------------
    const QString& origin() const { return m_origin; }
    const std::shared_ptr<CloudSession>& session() const { return m_session; }
    bool signedIn() const { return m_session != nullptr; }
    const std::optional<QString>& appleNonce() const { return m_appleNonce; }
    bool busy() const { return m_busy; }
    const QString& message() const { return m_message; }
    bool restored() const { return m_restored; }
    const std::optional<AccountAuthMethods>& authMethods() const { return m_authMethods; }
    bool offerProviderLink() const { return m_offerProviderLink; }
    const std::optional<PendingGoogle>& pendingGoogle() const { return m_pendingGoogle; }
    const std::optional<QString>& pushRoom() const { return m_pushRoom; }

    // ---- transport --------------------------------------------------------------
    // One request to origin + path. Only status 200 succeeds; everything else throws
    // CloudError. An answer saying session_expired to the current session's token
    // ends the local session first.
    QCoro::Task<Json> request(QUrl origin, QString path, RequestOptions options);
    QCoro::Task<Json> request(QUrl origin, QString path); // GET without token
    // A request of the signed-in account to its own origin. An answer that arrives
    // after the session changed or the cancel token was set throws CancelledError.
    QCoro::Task<Json> online(QString path, OnlineOptions options);
    QCoro::Task<Json> online(QString path); // GET
    // The origin when it is a valid https origin.
    std::optional<QUrl> base() const;
    // Runs a user-started action unless one is running; its failure's text becomes
    // the message.
    QCoro::Task<> run(Action action);

    // ---- session and sign-in ----------------------------------------------------
    // Reads the origin preference and the stored session; never fails.
    QCoro::Task<> restore();
    // Signs in (or registers); true when a session exists afterwards.
    QCoro::Task<bool> passwordLogin(AccountCredentials credentials, bool registration);
    QCoro::Task<> requestChallenge();
    QCoro::Task<> completeApple();
    QCoro::Task<> linkApple();
    QCoro::Task<> startGoogle(bool link);
    QCoro::Task<> acceptGoogleReturn(QUrl address);
    QCoro::Task<> logOut(bool deleteAccount);
    // The welcome tour's id of this session; none while signed out.
    std::optional<QString> tourSession() const;

    // ---- account and device -----------------------------------------------------
    QCoro::Task<> refreshAuthMethods();
    QCoro::Task<> setAccountPassword(QString password, QString confirmation);
    QCoro::Task<> changeAccountPassword(QString current, QString password, QString confirmation);
    // Sets the user name, or with none only reads it; gives the account's name.
    QCoro::Task<std::optional<QString>> updateUsername(std::optional<QString> name);
    QCoro::Task<AccountContact> loadContact();
    QCoro::Task<AccountContact> saveContact(AccountContact contact);
    // Never fails.
    QCoro::Task<> reportDevice();
    // Never fails.
    QCoro::Task<> registerPushDevice(QString token, QString environment);
    void setPushRoom(std::optional<QString> room);
    void dismissProviderOffer();

    // ---- areas over the transport and session -------------------------------------
    CloudResults& results() { return *m_results; }
    CloudPreferences& preferenceSync() { return *m_preferenceSync; }
    CloudGarage& garage() { return *m_garage; }
    CloudSharing& sharing() { return *m_sharing; }
    CloudRooms& rooms() { return *m_rooms; }
    const CloudRooms& rooms() const { return *m_rooms; }
    CloudJoining& joining() { return *m_joining; }
    // The client's timers, for the waits of the areas' loops.
    platform::TimerSource& timers() { return m_platform.timers; }
    // The client's clock: wall time for what is sent, monotonic time for schedules.
    const platform::Clock& clock() const { return m_platform.clock; }
    // The origin the client falls back to: the build's default unless a test gave another.
    const QString& defaultOrigin() const { return m_platform.defaultOrigin; }
    // The platform services the client was made with, for the views that take the client.
    platform::AsyncPreferences& preferences() { return m_platform.preferences; }
    platform::UrlOpener& urlOpener() { return m_platform.urlOpener; }
    // Shows the text as the message, as an operation's failure or outcome does.
    void showMessage(const QString& text);

signals:
    // The session, its sign-in methods and the sign-in flows in progress; restored.
    void sessionChanged();
    // The user-started action and its message.
    void busyChanged();
    // The room that push notifications are about.
    void pushRoomChanged();
    // Any of the above: emitted once after them.
    void changed();

private:
    // Which concerns a notification is about.
    enum Concern : unsigned { sessionConcern = 1, busyConcern = 2, pushRoomConcern = 4 };
    void notify(unsigned concerns);
    // The session state changed inside a user-started action; run() notifies at its end.
    void markSessionChanged() { m_sessionChangedInAction = true; }
    // Takes a session that a provider (Apple or Google) signed in, once it is stored.
    QCoro::Task<> finishProviderSignIn(Json answer, QUrl origin);

    QCoro::Task<HttpAnswer> exchange(HttpRequest request);
    QCoro::Task<QString> restoredOrigin();
    QCoro::Task<> restoreSession();
    QCoro::Task<> rememberBackend();
    // False when the secure key store refused the entry.
    QCoro::Task<bool> storeSession(const CloudSession& session);
    QCoro::Task<> revoke(CloudSession session, bool deleteAccount);
    // Ends the local session; a session that replaced it meanwhile stays.
    QCoro::Task<> clearLocalSession();
    QCoro::Task<Json> appleGrant(QString nonce);
    // Stores a session that Apple or Google signed in; revokes it when it cannot be kept.
    QCoro::Task<> keepProviderSession(std::shared_ptr<CloudSession> session);
    void updateAuthMethods(const Json& answer);

    Platform m_platform;
    QString m_origin;
    std::shared_ptr<CloudSession> m_session;
    std::optional<QString> m_appleNonce;
    bool m_busy = false;
    QString m_message;
    std::optional<QString> m_pushRoom;
    bool m_restored = false;
    std::optional<AccountAuthMethods> m_authMethods;
    bool m_offerProviderLink = false;
    std::optional<PendingGoogle> m_pendingGoogle;
    std::shared_ptr<AsyncResult<Json>> m_deviceDetails;
    bool m_sessionChangedInAction = false;
    // Children of this object.
    CloudResults* m_results;
    CloudPreferences* m_preferenceSync;
    CloudGarage* m_garage;
    CloudSharing* m_sharing;
    CloudRooms* m_rooms;
    CloudJoining* m_joining;
};

} // namespace korvelin
