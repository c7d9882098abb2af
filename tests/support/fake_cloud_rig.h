#pragma once
// A service client on fakes only: manual clock and timers, in-process HTTP, memory
// key store and preferences, a recording browser and a scripted Apple authoriser.

#include "platform/clock.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "platform/timers.h"
#include "platform/url_opener.h"
#include "services/cloud/cloud.h"
#include "tests/support/fake_http_transport.h"
#include "tests/support/fake_tasks.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <stdexcept>

namespace korvelin::testing {

class FakeAppleAuthorizer final : public AppleAuthorizer {
public:
    // Answers with this credential, its state set to the requested one unless given.
    AppleCredential credential {QStringLiteral("code-1"), QStringLiteral("identity-1"), std::nullopt,
                                QStringLiteral("Ada"), QStringLiteral("Lovelace")};
    std::optional<AppleAuthorizationError> refusal;
    QString lastNonce;

    QCoro::Task<AppleCredential> authorize(QString nonce, QString state) override;
};

class CloudRig {
public:
    platform::ManualClock clock;
    platform::ManualTimerSource timers {clock};
    FakeHttpTransport transport;
    platform::MemorySecureStore secureStore;
    platform::MemoryAsyncPreferences preferences;
    platform::RecordingUrlOpener urlOpener;
    FakeAppleAuthorizer apple;
    int deviceDetailsAsked = 0;
    bool deviceDetailsFail = false;
    std::unique_ptr<Cloud> cloud;

    static inline const QString origin = QStringLiteral("https://127.0.0.1:8443");

    CloudRig();
    // Another client on the same stores, as after a restart of the app; by default on
    // the in-process transport.
    std::unique_ptr<Cloud> makeCloud();
    std::unique_ptr<Cloud> makeCloud(HttpTransport& over);

    // A stored session for the token, restored into the client.
    void signIn(const QString& token = QStringLiteral("token-1"), const QString& id = QStringLiteral("ACCOUNT-1"));
    // A sign-in answer as the service sends it.
    static Json signInAnswer(const QString& token, const QString& id);
};

} // namespace korvelin::testing
