#pragma once
// The ghost cars of a new race: up to six cars that the Control Unit drives on its own
// and that the track counts together on channel 7. The editor keeps copies without
// photo, and reports every change at once: closing the sheet reports nothing more.

#include "core/models/models.h"
#include "services/cloud/cloud.h"
#include "ui/models/keyed_list_model.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace korvelin {

// One row: a ghost car by its position. Copies of one garage car share its id, so the
// position is the only key that tells them apart.
struct GhostCarRow {
    int position = 0;
    QString designation;
    bool operator==(const GhostCarRow&) const = default;
};

struct GhostCarRowKey {
    int operator()(const GhostCarRow& row) const { return row.position; }
};

class GhostCarRowList : public KeyedListModel<GhostCarRow, GhostCarRowKey> {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role { PositionRole = Qt::UserRole + 1, DesignationRole };
    using KeyedListModel::KeyedListModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

class GhostCarEditorModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Optional: without the client the garage menu is empty.
    Q_PROPERTY(korvelin::Cloud* cloud READ cloud WRITE setCloud NOTIFY cloudChanged)
    // The cars to start with (a QVariant holding a QList<Car>); only the first one given counts.
    Q_PROPERTY(QVariant cars READ carsValue WRITE setCarsValue NOTIFY listChanged)
    Q_PROPERTY(korvelin::GhostCarRowList* rows READ rows CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY listChanged)
    Q_PROPERTY(QString countText READ countText NOTIFY listChanged)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY listChanged)
    Q_PROPERTY(QStringList garageTitles READ garageTitles NOTIFY garageChanged)

public:
    static constexpr int maximum = 6;

    explicit GhostCarEditorModel(QObject* parent = nullptr);
    ~GhostCarEditorModel() override;

    Cloud* cloud() const { return m_cloud; }
    void setCloud(Cloud* cloud);

    const QList<Car>& cars() const { return m_cars; }
    // The editor starts from a copy of the first list it is given (the list, not the cars);
    // later ones change nothing, as the sheet edits its own list from then on.
    void setCars(const QList<Car>& cars);
    QVariant carsValue() const { return QVariant::fromValue(m_cars); }
    void setCarsValue(const QVariant& cars);

    GhostCarRowList* rows() { return &m_rows; }
    int count() const { return static_cast<int>(m_cars.size()); }
    // "<n> von 6".
    QString countText() const;
    // Below six cars the garage menu and the article field show.
    bool canAdd() const { return m_cars.size() < maximum; }
    // The garage's designations in its order, one menu action each.
    QStringList garageTitles() const;

    // Removes the car at that position.
    Q_INVOKABLE void remove(int position);
    // Appends a copy without photo of the garage's vehicle at that index.
    Q_INVOKABLE void appendFromGarage(int index);
    // Appends a copy without photo of the article picker's car (see RaceArticlePickerModel).
    Q_INVOKABLE void appendPicked(const QVariant& car);
    // Appends a copy without photo, unless the race has six ghost cars already.
    void append(const Car& car);

signals:
    void cloudChanged();
    void garageChanged();
    void listChanged();
    // Every new list, the moment it is made.
    void changed(const QList<korvelin::Car>& cars);

private:
    void update(QList<Car> cars);
    void showRows();

    QPointer<Cloud> m_cloud;
    QMetaObject::Connection m_garageSubscription;
    bool m_started = false;
    QList<Car> m_cars;
    GhostCarRowList m_rows;
};

} // namespace korvelin
