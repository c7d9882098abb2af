/*
 * Holds the typed fields and derives from them and the client's busy flag whether the form may be
 * sent. A change of a field, the mode, the client or its busy flag leads to settle(), which
 * signals only what differs from the last announced state. submit() copies the credentials into
 * send(), which empties the password after a successful sign-in.
 */
#include "ui/auth_methods/account_form_model.h"

#include "services/tasks/tasks.h"

namespace korvelin {

namespace {

bool filled(const QString& text)
{
    return !text.trimmed().isEmpty();
}

} // namespace

AccountFormModel::AccountFormModel(QObject* parent)
    : QObject(parent)
{ }

void AccountFormModel::setCloud(Cloud* cloud)
{
    if (m_cloud == cloud)
        return;
    disconnect(m_subscription);
    m_cloud = cloud;
    if (cloud)
        m_subscription = connect(cloud, &Cloud::busyChanged, this, &AccountFormModel::settle);
    emit cloudChanged();
    settle();
}

void AccountFormModel::setRegistering(bool registering)
{
    if (m_registering == registering)
        return;
    m_registering = registering;
    // Cleared directly instead of through setPassword(), so one fieldsChanged covers both the mode
    // and the password.
    m_password.clear();
    emit fieldsChanged();
    settle();
}

void AccountFormModel::setField(QString& field, const QString& text)
{
    if (field == text)
        return;
    field = text;
    emit fieldsChanged();
    settle();
}

bool AccountFormModel::busy() const
{
    return !m_cloud || m_cloud->busy();
}

bool AccountFormModel::canSubmit(bool busy) const
{
    if (busy || m_password.isEmpty())
        return false;
    if (!m_registering)
        return filled(m_identifier);
    // Names and e-mail must not be blank, while the password counts as typed, spaces included: 11
    // code units are too few, 12 pass.
    return filled(m_firstName) && filled(m_lastName) && filled(m_email) && m_password.size() >= minimumNewPassword;
}

QString AccountFormModel::submitTitle() const
{
    return m_registering ? QStringLiteral("Konto erstellen") : QStringLiteral("Mit Passwort anmelden");
}

AccountCredentials AccountFormModel::credentials() const
{
    if (m_registering)
        return AccountCredentials::registration(m_password, m_firstName, m_lastName, m_email);
    return AccountCredentials::signIn(m_identifier.trimmed(), m_password);
}

void AccountFormModel::submit()
{
    if (!canSubmit())
        return;
    runDetached(send(credentials(), m_registering), QStringLiteral("password sign-in"));
}

QCoro::Task<> AccountFormModel::send(AccountCredentials credentials, bool registering)
{
    const ObjectGuard alive(this);
    const bool signedIn = co_await m_cloud->passwordLogin(std::move(credentials), registering);
    alive.check();
    if (signedIn)
        setPassword(QString());
}

// The shown values start as busy and not submittable, matching a form without a client. Attaching
// an idle client turns busy from true to false and emits busyChanged once.
void AccountFormModel::settle()
{
    const bool busyNow = busy();
    if (std::exchange(m_busyShown, busyNow) != busyNow)
        emit busyChanged();
    const bool canSubmitNow = canSubmit(busyNow);
    if (std::exchange(m_canSubmitShown, canSubmitNow) != canSubmitNow)
        emit canSubmitChanged();
}

} // namespace korvelin
