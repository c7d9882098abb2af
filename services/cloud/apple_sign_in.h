#pragma once
// The system's Apple ID authorisation, behind an interface: desktop systems have none,
// so the app's own one always refuses and tests bring a fake.

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <stdexcept>

namespace korvelin {

struct AppleCredential {
    QString authorizationCode;
    std::optional<QString> identityToken;
    std::optional<QString> state;
    std::optional<QString> givenName;
    std::optional<QString> familyName;
};

// A refusal of the authorisation itself; its text is shown unless the user cancelled.
class AppleAuthorizationError : public std::runtime_error {
public:
    AppleAuthorizationError(const QString& message, bool cancelled);
    bool cancelled() const { return m_cancelled; }

private:
    bool m_cancelled;
};

class AppleAuthorizer {
public:
    virtual ~AppleAuthorizer();
    // Asks for the scopes full name and e-mail.
    virtual QCoro::Task<AppleCredential> authorize(QString nonce, QString state) = 0;
};

// For systems without Apple ID authorisation: always refuses.
class UnavailableAppleAuthorizer final : public AppleAuthorizer {
public:
    QCoro::Task<AppleCredential> authorize(QString nonce, QString state) override;
};

} // namespace korvelin
