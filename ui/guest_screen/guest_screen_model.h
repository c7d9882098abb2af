#pragma once
// The view model of the guest page: whether it shows the followed race or the join tab,
// and on the join tab the code entry with its error line, the suggested invitations,
// the join view of a pending code, the quiet-mode switch, and the three keyed tasks
// (the invitation poll, the automatic join of an openable own seat, and the quiet-mode
// flag of the signed-in account).
//
// What tears a view down (the join view of a code, the join tab once a board is there)
// follows the services only after the current event: a continuation that runs inside
// the notification, such as the join view's own step after its seat was saved, still
// finds its view and finishes before the view goes.

#include "services/api_models/room_records.h"
#include "services/cloud/cloud.h"
#include "services/guest_store/guest_store.h"
#include "services/race_store/race_store.h" // the guest store holds a pointer to one
#include "services/tasks/task_effect.h"
#include "ui/models/keyed_list_model.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <chrono>

namespace korvelin {

// One suggested room as the join tab lists it.
struct InvitationRow {
    QString id; // the room's id
    QString label;
    QString invitation; // the join code it offers
    bool operator==(const InvitationRow&) const = default;
};

struct InvitationRowKey {
    QString operator()(const InvitationRow& row) const { return row.id; }
};

class InvitationList : public KeyedListModel<InvitationRow, InvitationRowKey> {
    Q_OBJECT
    QML_ANONYMOUS

public:
    enum Role { RoomRole = Qt::UserRole + 1, CaptionRole, InvitationRole };

    using KeyedListModel::KeyedListModel;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

class GuestScreenModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(korvelin::GuestStore* guest READ guest WRITE setGuest NOTIFY servicesChanged REQUIRED)
    Q_PROPERTY(korvelin::Cloud* cloud READ cloud WRITE setCloud NOTIFY servicesChanged REQUIRED)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(QString codeError READ codeError NOTIFY codeErrorChanged)
    Q_PROPERTY(korvelin::InvitationList* invitations READ invitations CONSTANT)
    Q_PROPERTY(bool showsRaceView READ showsRaceView NOTIFY shownChanged)
    Q_PROPERTY(QString joinViewCode READ joinViewCode NOTIFY shownChanged)
    Q_PROPERTY(bool hasPendingCode READ hasPendingCode NOTIFY shownChanged)
    Q_PROPERTY(bool waiting READ waiting NOTIFY storeChanged)
    Q_PROPERTY(QString status READ status NOTIFY storeChanged)
    Q_PROPERTY(bool canUseCode READ canUseCode NOTIFY entryChanged)
    Q_PROPERTY(bool quietMode READ quietMode NOTIFY quietModeChanged)
    Q_PROPERTY(QString quietSymbol READ quietSymbol NOTIFY quietModeChanged)
    Q_PROPERTY(QString quietLabel READ quietLabel NOTIFY quietModeChanged)

public:
    static constexpr std::chrono::seconds invitationPollInterval {3};
    static inline const QString codeErrorText = QStringLiteral("Gib den Einladungscode unter dem QR-Code ein.");
    static inline const QString quietTitle = QStringLiteral("Ruhemodus");
    static inline const QString quietMessage =
        QStringLiteral("Ist der Ruhemodus an, können Rennleiter dich weder suchen noch hinzufügen. "
                       "Per QR-Code kannst du weiterhin selbst beitreten.");
    static inline const QString quietOffAction = QStringLiteral("Ruhemodus ausschalten");
    static inline const QString quietOnAction = QStringLiteral("Ruhemodus einschalten");

    // The label of an invitation's button.
    static QString invitationLabel(const RaceInvitation& invitation);
    // The ids of the own seats that the join tab opens, in the client's order.
    static QStringList openableSeats(const QList<MySeat>& seats);

    explicit GuestScreenModel(QObject* parent = nullptr);
    ~GuestScreenModel() override;

    GuestStore* guest() const { return m_guest; }
    void setGuest(GuestStore* guest);
    Cloud* cloud() const { return m_cloud; }
    void setCloud(Cloud* cloud);

    const QString& code() const { return m_code; }
    void setCode(const QString& code);
    const QString& codeError() const { return m_codeError; }
    InvitationList* invitations() const { return m_invitations; }

    // The race view instead of the join tab: the guest store holds a board.
    bool showsRaceView() const { return m_shown.raceView; }
    // The code the join view is built for; empty without one.
    const QString& joinViewCode() const { return m_shown.joinCode; }
    bool hasPendingCode() const { return !m_shown.joinCode.isEmpty(); }
    bool waiting() const;
    QString status() const;
    // "Code verwenden" acts: a code other than blanks, and no room being opened.
    bool canUseCode() const;
    bool quietMode() const;
    QString quietSymbol() const;
    QString quietLabel() const;

    // Offers the text as an invitation link or code; the error line says whether it
    // was taken. True when it was.
    Q_INVOKABLE bool openInvite(const QString& text);
    // "Code verwenden".
    Q_INVOKABLE void useCode();
    // Enter in the code field: acts on the code as typed, blanks included.
    Q_INVOKABLE void submitCode();
    // An invitation's button.
    Q_INVOKABLE void acceptInvitation(const QString& invitation);
    // "Einladung schließen".
    Q_INVOKABLE void closeInvite();
    // The quiet-mode dialog as it opens: title, message, actionTitle and hide, the flag
    // its action sets. The action passes hide back to setQuietMode, so it does what its
    // label said even when the flag changed while the dialog was open.
    Q_INVOKABLE QVariantMap quietDialog() const;
    Q_INVOKABLE void setQuietMode(bool hidden);

signals:
    void servicesChanged();
    void codeChanged();
    void codeErrorChanged();
    // The race view or the join tab, and the code of the join view.
    void shownChanged();
    // The guest store's waiting flag and status text.
    void storeChanged();
    // Whether "Code verwenden" acts.
    void entryChanged();
    void quietModeChanged();

private:
    struct Shown {
        bool raceView = false;
        QString joinCode;
        bool operator==(const Shown&) const = default;
    };
    Shown current() const;
    void subscribe();
    // Applies what shows after the current event; repeated calls meanwhile apply once.
    void scheduleShown();
    void applyShown();
    void storeNotified();
    void joiningNotified();
    void keyTasks();
    void setCodeError(const QString& text);

    QCoro::Task<> pollInvitations(CancelTokenPtr token);
    // Follows the first openable own seat while the guest store follows nothing.
    void joinOpenableSeat();
    QCoro::Task<> loadQuietMode();

    QPointer<GuestStore> m_guest;
    QPointer<Cloud> m_cloud;
    QString m_code;
    QString m_codeError;
    InvitationList* m_invitations;
    Shown m_shown;
    bool m_shownScheduled = false;
    bool m_quiet = false;
    bool m_waiting = false;
    QString m_status;
    QList<QMetaObject::Connection> m_subscriptions;
    // Keyed by a constant, by the openable own seats, by the signed-in account.
    TaskEffect* m_invitationPoll;
    TaskEffect* m_autoJoin;
    TaskEffect* m_quietLoad;
};

} // namespace korvelin
