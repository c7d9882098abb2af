/*
 * Implements the authorisation error and the authorizer that always refuses.
 */
#include "services/cloud/apple_sign_in.h"

namespace korvelin {

AppleAuthorizationError::AppleAuthorizationError(const QString& message, bool cancelled)
    : std::runtime_error(message.toStdString())
    , m_cancelled(cancelled)
{ }

AppleAuthorizer::~AppleAuthorizer() = default;

QCoro::Task<AppleCredential> UnavailableAppleAuthorizer::authorize(QString, QString)
{
    throw AppleAuthorizationError(QStringLiteral("Die Apple-Anmeldung ist gerade nicht verfügbar."), false);
    // Never reached, but co_return makes this a coroutine, so the exception travels in the task.
    co_return AppleCredential {};
}

} // namespace korvelin
