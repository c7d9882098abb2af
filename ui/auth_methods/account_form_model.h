#pragma once
// The password sign-in and registration form: what the user typed, the mode, when
// the form may be sent, and the credentials it sends. Signing in, the busy flag and
// the outcome's message belong to the service client.

#include "services/api_models/account_records.h"
#include "services/cloud/cloud.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace korvelin {

class AccountFormModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(korvelin::Cloud* cloud READ cloud WRITE setCloud NOTIFY cloudChanged REQUIRED)
    Q_PROPERTY(bool registering READ registering WRITE setRegistering NOTIFY fieldsChanged)
    Q_PROPERTY(QString identifier READ identifier WRITE setIdentifier NOTIFY fieldsChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY fieldsChanged)
    Q_PROPERTY(QString firstName READ firstName WRITE setFirstName NOTIFY fieldsChanged)
    Q_PROPERTY(QString lastName READ lastName WRITE setLastName NOTIFY fieldsChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY fieldsChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY canSubmitChanged)
    Q_PROPERTY(QString submitTitle READ submitTitle NOTIFY fieldsChanged)

public:
    // A new account's password has at least this many UTF-16 code units.
    static constexpr qsizetype minimumNewPassword = 12;

    explicit AccountFormModel(QObject* parent = nullptr);

    Cloud* cloud() const { return m_cloud; }
    void setCloud(Cloud* cloud);

    bool registering() const { return m_registering; }
    // Choosing the other mode empties the password; every other field keeps its text.
    void setRegistering(bool registering);
    const QString& identifier() const { return m_identifier; }
    void setIdentifier(const QString& text) { setField(m_identifier, text); }
    const QString& password() const { return m_password; }
    void setPassword(const QString& text) { setField(m_password, text); }
    const QString& firstName() const { return m_firstName; }
    void setFirstName(const QString& text) { setField(m_firstName, text); }
    const QString& lastName() const { return m_lastName; }
    void setLastName(const QString& text) { setField(m_lastName, text); }
    const QString& email() const { return m_email; }
    void setEmail(const QString& text) { setField(m_email, text); }

    // The service client's busy flag; a form without a client counts as busy.
    bool busy() const;
    bool canSubmit() const { return canSubmit(busy()); }
    // Whether the form may be sent while the client is (not) busy.
    bool canSubmit(bool busy) const;
    QString submitTitle() const;
    // What the form sends: in sign-in mode the trimmed identifier as e-mail address
    // or user name; in registration mode the fields as typed. The password as typed.
    AccountCredentials credentials() const;

    // Signs in or registers when the form may be sent, else nothing. On a sign-in the
    // password is emptied; on a failure every field stays as typed.
    Q_INVOKABLE void submit();

signals:
    void cloudChanged();
    void fieldsChanged();
    void busyChanged();
    void canSubmitChanged();

private:
    void setField(QString& field, const QString& text);
    // Notifies canSubmit when it changed.
    void settle();
    QCoro::Task<> send(AccountCredentials credentials, bool registering);

    QPointer<Cloud> m_cloud;
    QMetaObject::Connection m_subscription;
    bool m_registering = false;
    QString m_identifier;
    QString m_password;
    QString m_firstName;
    QString m_lastName;
    QString m_email;
    bool m_busyShown = true;
    bool m_canSubmitShown = false;
};

} // namespace korvelin
