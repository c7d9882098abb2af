#pragma once
// The guest's race-control bar: the one request a guest can send at this moment of the
// followed race, and the guest store's command text under it. What the button says and
// does is one pure function of the board and the store's request flags, so the whole set
// can be checked as a table; the view model feeds it from the guest store and carries
// out the press.

#include "core/race/race.h"
#include "services/api_models/room_records.h"
#include "services/guest_store/guest_store.h"
#include "services/race_store/race_store.h" // the guest store holds a pointer to one

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace korvelin {

// What the bar depends on, read from the guest store.
struct DriverBarInputs {
    bool hasBoard = false;
    bool ownEntry = false;
    QList<DriverControl> offered;
    RacePhase phase = RacePhase::staging;
    bool pauseToken = false; // the snapshot names the current pause
    bool live = false;
    bool sendingStop = false;
    bool sendingResume = false;
    bool controlPending = false;
    bool operator==(const DriverBarInputs&) const = default;
};

// What a press sends.
enum class DriverBarAction { none, control, stop, resume };

struct DriverBar {
    bool shown = false;
    QString text;
    QString symbol;
    QColor colour;
    std::optional<DriverControl> control; // the offered control the button stands for
    DriverBarAction action = DriverBarAction::none;
    bool enabled() const { return action != DriverBarAction::none; }
    bool operator==(const DriverBar&) const = default;
};

// The bar for the inputs; hidden (shown false) when there is nothing to offer.
DriverBar driverBar(const DriverBarInputs& inputs);
// The inputs as the guest store holds them now.
DriverBarInputs driverBarInputs(const GuestStore& guest);

class DriverRaceControlsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(korvelin::GuestStore* guest READ guest WRITE setGuest NOTIFY guestChanged REQUIRED)
    Q_PROPERTY(bool shown READ shown NOTIFY barChanged)
    Q_PROPERTY(QString text READ text NOTIFY barChanged)
    Q_PROPERTY(QString symbol READ symbol NOTIFY barChanged)
    Q_PROPERTY(QColor colour READ colour NOTIFY barChanged)
    Q_PROPERTY(bool enabled READ enabled NOTIFY barChanged)
    Q_PROPERTY(QString commandText READ commandText NOTIFY commandTextChanged)

public:
    explicit DriverRaceControlsModel(QObject* parent = nullptr);
    ~DriverRaceControlsModel() override;

    GuestStore* guest() const { return m_guest; }
    void setGuest(GuestStore* guest);

    const DriverBar& bar() const { return m_bar; }
    bool shown() const { return m_bar.shown; }
    const QString& text() const { return m_bar.text; }
    const QString& symbol() const { return m_bar.symbol; }
    const QColor& colour() const { return m_bar.colour; }
    bool enabled() const { return m_bar.enabled(); }
    const QString& commandText() const { return m_commandText; }

    // The button: sends what the bar offers at this moment, if anything.
    Q_INVOKABLE void press();

signals:
    void guestChanged();
    void barChanged();
    void commandTextChanged();

private:
    void follow();

    QPointer<GuestStore> m_guest;
    DriverBar m_bar;
    QString m_commandText;
    QList<QMetaObject::Connection> m_subscriptions;
};

} // namespace korvelin
