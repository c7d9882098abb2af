#pragma once
// The host's command strip under the live timing board and the board's footer. Which
// controls exist, in which order and which of them are enabled is one pure function of
// the race's phase and the track state, so that the whole set can be checked as a
// table; the view model only feeds it from the services and carries out the taps.

#include "core/instant.h"
#include "core/race/race.h"
#include "core/wire/carrera.h"
#include "services/cloud/cloud.h"
#include "services/race_store/race_store.h"
#include "ui/models/keyed_list_model.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace korvelin {

// How a control is drawn: a race button, or a pit-wall tile in amber or red.
enum class RaceControlKind { raceButton, amberTile, redTile };

struct RaceControl {
    QString id; // stable across phases while the control means the same action
    QString label;
    QString symbol; // empty: label only
    bool enabled = true;
    bool prominent = false;
    bool expand = false; // takes an equal share of the width left over in a row
    RaceControlKind kind = RaceControlKind::raceButton;
    int minimumHeight = 0; // 0: the control's own height
    bool operator==(const RaceControl&) const = default;
};

// What the controls depend on, read from the current race and the race store.
struct RaceControlInputs {
    RacePhase phase = RacePhase::staging;
    bool onlineRoom = false;
    bool hasEntries = false;
    bool controlUnit = false; // timed by the Control Unit
    bool needsFalseStartReset = false;
    bool trackConnected = false;
    std::optional<int> firmware = std::nullopt; // none counts as 0
    bool trackActionPending = false;
    bool countdownRunning = false;
    bool operator==(const RaceControlInputs&) const = default;
};

// The control ids, for the view model's dispatch and the tests.
namespace race_control_id {
inline const QString resetFalseStart = QStringLiteral("resetFalseStart");
inline const QString start = QStringLiteral("start");
inline const QString invite = QStringLiteral("invite");
inline const QString closeLineUp = QStringLiteral("closeLineUp");
inline const QString cancelCountdown = QStringLiteral("cancelCountdown");
inline const QString resume = QStringLiteral("resume");
inline const QString reconnectTrack = QStringLiteral("reconnectTrack");
inline const QString chaos = QStringLiteral("chaos");
inline const QString stop = QStringLiteral("stop");
inline const QString rematch = QStringLiteral("rematch");
inline const QString closeResult = QStringLiteral("closeResult");
inline const QString track = QStringLiteral("track");
} // namespace race_control_id

// The controls for the inputs, in the order they are laid out.
QList<RaceControl> raceControls(const RaceControlInputs& inputs);

// The whole seconds left of the app's start countdown, rounded up and at least 1; none
// without a countdown.
std::optional<int> countdownSeconds(std::optional<Instant> countdownEnd, Instant now);

// The footer's name of the timing source.
QString timingSourceText(TimingSource source);

struct RaceControlKey {
    QString operator()(const RaceControl& control) const { return control.id; }
};

// The service client as a QML type, so the controls can take it as a typed required property.
struct HostCloudForeign {
    Q_GADGET
    QML_FOREIGN(korvelin::Cloud)
    QML_NAMED_ELEMENT(Cloud)
    QML_UNCREATABLE("The app shell owns the service client.")
};

// The controls of the current race as a list, and the footer's readings. Holds no state
// beyond what it last showed: every store notification that concerns an input composes
// the controls again, and the list changes by difference.
class RaceControlsModel : public KeyedListModel<RaceControl, RaceControlKey> {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(korvelin::RaceStore* store READ store WRITE setStore NOTIFY servicesChanged REQUIRED)
    Q_PROPERTY(korvelin::Cloud* cloud READ cloud WRITE setCloud NOTIFY servicesChanged REQUIRED)
    Q_PROPERTY(QString trackName READ trackName NOTIFY footerChanged)
    Q_PROPERTY(int phase READ phase NOTIFY footerChanged)
    Q_PROPERTY(QString timingSource READ timingSource NOTIFY footerChanged)
    Q_PROPERTY(Light light READ light NOTIFY footerChanged)
    Q_PROPERTY(int lightLamps READ lightLamps NOTIFY footerChanged)
    Q_PROPERTY(int countdownSeconds READ countdownSecondsShown NOTIFY countdownChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        LabelRole,
        SymbolRole,
        EnabledRole,
        ProminentRole,
        ExpandRole,
        KindRole,
        MinimumHeightRole
    };
    enum Kind {
        RaceButton = static_cast<int>(RaceControlKind::raceButton),
        AmberTile = static_cast<int>(RaceControlKind::amberTile),
        RedTile = static_cast<int>(RaceControlKind::redTile),
    };
    Q_ENUM(Kind)
    // The start light handed to the lamps; NoLight when the race is not timed by the
    // Control Unit or the unit reported none.
    enum Light { NoLight, ReadyLight, StoppedLight, CountdownLight, RunningLight, FalseStartLight, UnknownLight };
    Q_ENUM(Light)

    explicit RaceControlsModel(QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    RaceStore* store() const { return m_store; }
    void setStore(RaceStore* store);
    Cloud* cloud() const { return m_cloud; }
    void setCloud(Cloud* cloud);

    // The footer; empty, staging and none without a race.
    QString trackName() const { return m_footer.trackName; }
    int phase() const { return static_cast<int>(m_footer.phase); }
    QString timingSource() const { return m_footer.timingSource; }
    Light light() const { return m_footer.light; }
    // The lit lamps of a countdown light, else 0.
    int lightLamps() const { return m_footer.lamps; }
    // -1 without a countdown.
    int countdownSecondsShown() const { return m_countdownSeconds.value_or(-1); }

    // Carries out the control's action when the control is shown and enabled; a tap on a
    // control that has gone or been disabled meanwhile does nothing.
    Q_INVOKABLE void activate(const QString& id);

signals:
    void servicesChanged();
    void footerChanged();
    void countdownChanged();
    // The invitation sheet is to open.
    void inviteRequested();
    // The track connection sheet is to open.
    void trackConnectionRequested();

private:
    struct Footer {
        QString trackName;
        RacePhase phase = RacePhase::staging;
        QString timingSource;
        Light light = NoLight;
        int lamps = 0;
        bool operator==(const Footer&) const = default;
    };

    void subscribe();
    // Composes the controls and the footer again when an input moved.
    void follow();
    // The countdown's seconds, on the heartbeat while it runs.
    void followCountdown();

    QPointer<RaceStore> m_store;
    QPointer<Cloud> m_cloud;
    QList<QMetaObject::Connection> m_subscriptions;
    std::optional<RaceControlInputs> m_inputs; // none without a race
    Footer m_footer;
    std::optional<int> m_countdownSeconds;
};

} // namespace korvelin
