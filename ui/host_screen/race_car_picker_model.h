#pragma once
// The car choice for one seat of the hosted room, opened from a row of the live timing
// board: the cars the service allows for that seat, the car in use marked, and the
// change of the seat's car. The sheet closes once the service took the change; a
// refused change keeps it open with its own text (the client's message holds the
// service's reason).

#include "core/models/models.h"
#include "services/cloud/cloud.h"
#include "ui/models/keyed_list_model.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace korvelin {

// One row of the picker.
struct CarChoice {
    QString carId;
    QString designation;
    QString subtitle;
    QByteArray photo; // empty: the car symbol shows
    bool inUse = false;
    bool selectable = false;
    bool operator==(const CarChoice&) const = default;
};

struct CarChoiceKey {
    QString operator()(const CarChoice& choice) const { return choice.carId; }
};

// The non-empty ones of the car's scale and article number, joined by " · ".
QString carChoiceSubtitle(const Car& car);

// The selectable cars in the order the service gave them.
class CarChoiceList : public KeyedListModel<CarChoice, CarChoiceKey> {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role { CarIdRole = Qt::UserRole + 1, DesignationRole, SubtitleRole, PhotoRole, InUseRole, SelectableRole };
    using KeyedListModel::KeyedListModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

class RaceCarPickerModel
    : public QObject
    , public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(korvelin::Cloud* cloud READ cloud WRITE setCloud NOTIFY seatChanged REQUIRED)
    // The seat: the room's race id and the entry id of the seat in it.
    Q_PROPERTY(QString raceId READ raceId WRITE setRaceId NOTIFY seatChanged REQUIRED)
    Q_PROPERTY(QString entryId READ entryId WRITE setEntryId NOTIFY seatChanged REQUIRED)
    Q_PROPERTY(QString driverName READ driverName WRITE setDriverName NOTIFY seatChanged)
    Q_PROPERTY(QString title READ title NOTIFY seatChanged)
    // The id of the car in use; empty for none.
    Q_PROPERTY(QString selectedCarId READ selectedCarId WRITE setSelectedCarId NOTIFY seatChanged)
    Q_PROPERTY(korvelin::CarChoiceList* cars READ cars CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
    Q_PROPERTY(bool retryShown READ retryShown NOTIFY stateChanged)

public:
    static inline const QString loadFailedText = QStringLiteral("Die Garage konnte nicht geladen werden.");
    static inline const QString changeFailedText = QStringLiteral("Das Auto konnte nicht gewechselt werden.");

    explicit RaceCarPickerModel(QObject* parent = nullptr);

    Cloud* cloud() const { return m_cloud; }
    void setCloud(Cloud* cloud);
    QString raceId() const { return m_raceId; }
    void setRaceId(const QString& raceId);
    QString entryId() const { return m_entryId; }
    void setEntryId(const QString& entryId);
    QString driverName() const { return m_driverName; }
    void setDriverName(const QString& name);
    // "Auto für <driver name>".
    QString title() const;
    QString selectedCarId() const { return m_selectedCarId; }
    void setSelectedCarId(const QString& carId);
    CarChoiceList* cars() { return &m_list; }

    // Neither cars nor a failure yet: the activity indicator shows.
    bool loading() const { return !m_cars && m_error.isEmpty(); }
    // Loaded without a car: "Keine Autos".
    bool empty() const { return m_cars && m_cars->isEmpty(); }
    // A change runs; every row is disabled meanwhile.
    bool busy() const { return m_busy; }
    QString errorText() const { return m_error; }
    // The load failed: "Erneut versuchen".
    bool retryShown() const { return !m_cars && !m_error.isEmpty(); }

    // Loads the cars; again after a failed load, with the failure's text cleared first.
    Q_INVOKABLE void load();
    // Changes the seat's car; nothing while a change runs, for the car in use or an
    // unknown id.
    Q_INVOKABLE void select(const QString& carId);

    void classBegin() override { }
    // The cars load as soon as the sheet is built.
    void componentComplete() override { load(); }

signals:
    void seatChanged();
    void stateChanged();
    // The service took the change; whoever shows the sheet closes it.
    void finished();

protected:
    // The two routines of the picker. The seat's: the cars the service allows (an empty
    // list on any failure, so only a missing client fails), and the change of its car.
    virtual QCoro::Task<QList<Car>> loadCars();
    virtual QCoro::Task<bool> applyCar(QString carId);

private:
    QCoro::Task<> runLoad(quint64 generation);
    QCoro::Task<> runSelect(QString carId);
    void refresh();

    QPointer<Cloud> m_cloud;
    QString m_raceId;
    QString m_entryId;
    QString m_driverName;
    QString m_selectedCarId;
    std::optional<QList<Car>> m_cars; // none until loaded
    bool m_busy = false;
    QString m_error;
    quint64 m_loadGeneration = 0; // a newer load makes older answers stale
    CarChoiceList m_list;
};

} // namespace korvelin
