#pragma once
// The view model of the invite sheet "Fahrer einladen": for the current race when it is
// an online room, the room's invitation link (shown as a QR code and handed to the
// system share), its short code and the client's message. It holds no state of its own
// and follows the race store and the client's room and message.

#include "platform/share.h"
#include "services/cloud/cloud.h"
#include "services/race_store/race_store.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

namespace korvelin {

// The system share as a QML type, so the sheet can take it as a typed required property.
struct SharerForeign {
    Q_GADGET
    QML_FOREIGN(korvelin::platform::Sharer)
    QML_NAMED_ELEMENT(Sharer)
    QML_UNCREATABLE("The app shell owns the system share.")
};

class InviteSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(korvelin::RaceStore* store READ store WRITE setStore NOTIFY servicesChanged REQUIRED)
    Q_PROPERTY(korvelin::Cloud* cloud READ cloud WRITE setCloud NOTIFY servicesChanged REQUIRED)
    Q_PROPERTY(korvelin::platform::Sharer* sharer READ sharer WRITE setSharer NOTIFY servicesChanged REQUIRED)
    Q_PROPERTY(State state READ state NOTIFY inviteChanged)
    Q_PROPERTY(QString link READ link NOTIFY inviteChanged)
    Q_PROPERTY(QString shortCode READ shortCode NOTIFY inviteChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)

public:
    enum class State {
        HeaderOnly, // no current race, or one without a room
        Preparing,  // a room race whose room the client does not hold yet
        Ready,      // the held room is the current race's
    };
    Q_ENUM(State)

    explicit InviteSheetModel(QObject* parent = nullptr);

    RaceStore* store() const { return m_store; }
    void setStore(RaceStore* store);
    Cloud* cloud() const { return m_cloud; }
    void setCloud(Cloud* cloud);
    platform::Sharer* sharer() const { return m_sharer; }
    void setSharer(platform::Sharer* sharer);

    State state() const { return m_shown.state; }
    // The invitation link, encoded, while ready; the QR code and the share carry exactly
    // this text. Empty otherwise.
    QString link() const { return m_shown.link.toString(QUrl::FullyEncoded); }
    // The room's short code while ready; empty when the room has none.
    QString shortCode() const { return m_shown.shortCode; }
    // The client's message below a room race's invitation; empty without a room race.
    QString message() const { return m_shown.message; }

    // Hands the link to the system share; nothing without an invitation.
    Q_INVOKABLE void share();

signals:
    void servicesChanged();
    void inviteChanged();
    void messageChanged();

private:
    // What the sheet shows, compared with the last notified state.
    struct Shown {
        State state = State::HeaderOnly;
        QUrl link;
        QString shortCode;
        QString message;
        bool operator==(const Shown&) const = default;
    };
    Shown current() const;
    void subscribe();
    void follow();

    QPointer<RaceStore> m_store;
    QPointer<Cloud> m_cloud;
    QPointer<platform::Sharer> m_sharer;
    Shown m_shown;
    QList<QMetaObject::Connection> m_subscriptions;
};

} // namespace korvelin
