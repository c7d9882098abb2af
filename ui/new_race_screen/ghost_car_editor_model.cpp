/*
 * Keeps the editor's own list of ghost cars and mirrors it into a row model for the view. Adding
 * and removing both build a changed copy of the list and pass it to update(), which stores it,
 * refreshes the rows and reports it through changed. The starting list takes a shorter path that
 * refreshes the rows without that report. The garage is only read, for the menu titles and for the
 * car to copy.
 */
#include "ui/new_race_screen/ghost_car_editor_model.h"

#include "services/cloud/cloud_garage.h"
#include "ui/new_race_screen/race_article_picker_model.h"

#include <QMetaType>

#include <utility>

namespace korvelin {

QVariant GhostCarRowList::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const GhostCarRow& row = at(index.row());
    switch (role) {
    case PositionRole:
        return row.position;
    case DesignationRole:
    case Qt::DisplayRole:
        return row.designation;
    default:
        return {};
    }
}

QHash<int, QByteArray> GhostCarRowList::roleNames() const
{
    return {{PositionRole, "position"}, {DesignationRole, "designation"}};
}

GhostCarEditorModel::GhostCarEditorModel(QObject* parent)
    : QObject(parent)
{ }

GhostCarEditorModel::~GhostCarEditorModel()
{
    QObject::disconnect(m_garageSubscription);
}

void GhostCarEditorModel::setCloud(Cloud* cloud)
{
    if (cloud == m_cloud)
        return;
    // The old client's garage must be let go first, or its changes would keep refreshing the
    // titles of the new one.
    QObject::disconnect(m_garageSubscription);
    m_cloud = cloud;
    if (m_cloud)
        m_garageSubscription =
            QObject::connect(&m_cloud->garage(), &CloudGarage::changed, this, &GhostCarEditorModel::garageChanged);
    emit cloudChanged();
    emit garageChanged();
}

void GhostCarEditorModel::setCars(const QList<Car>& cars)
{
    // An empty first list counts as the start as well, and so does an edit made before any list
    // was given, because update() sets the same flag.
    if (std::exchange(m_started, true))
        return;
    m_cars = cars;
    showRows();
}

void GhostCarEditorModel::setCarsValue(const QVariant& cars)
{
    // Only an exact QList<Car> is accepted. Any other value is ignored without using up the one
    // start.
    if (cars.metaType() == QMetaType::fromType<QList<Car>>())
        setCars(*static_cast<const QList<Car>*>(cars.constData()));
}

void GhostCarEditorModel::showRows()
{
    QList<GhostCarRow> rows;
    rows.reserve(m_cars.size());
    // The position is the row's key, so removing B from A, B, C removes the last row and changes
    // the designation of row 1 from B to C.
    for (qsizetype position = 0; position < m_cars.size(); ++position)
        rows.append({.position = static_cast<int>(position), .designation = m_cars.at(position).designation});
    m_rows.setItems(rows);
    emit listChanged();
}

QString GhostCarEditorModel::countText() const
{
    return QStringLiteral("%1 von %2").arg(m_cars.size()).arg(maximum);
}

QStringList GhostCarEditorModel::garageTitles() const
{
    QStringList titles;
    if (!m_cloud)
        return titles;
    // The titles keep the garage's order, because the index of a title is what appendFromGarage()
    // expects.
    for (const GarageVehicle& vehicle : m_cloud->garage().garage())
        titles.append(vehicle.car.designation);
    return titles;
}

void GhostCarEditorModel::remove(int position)
{
    if (position < 0 || position >= m_cars.size())
        return;
    // The change is made on a copy, so m_cars is replaced only in update(), together with the rows
    // and the signals.
    QList<Car> cars = m_cars;
    cars.removeAt(position);
    update(std::move(cars));
}

void GhostCarEditorModel::appendFromGarage(int index)
{
    if (!m_cloud)
        return;
    const QList<GarageVehicle>& garage = m_cloud->garage().garage();
    // The index is checked against the garage as it is now, which may have changed since the menu
    // was built.
    if (index < 0 || index >= garage.size())
        return;
    append(garage.at(index).car);
}

void GhostCarEditorModel::appendPicked(const QVariant& car)
{
    if (const std::optional<Car> picked = RaceArticlePickerModel::pickedCar(car))
        append(*picked);
}

void GhostCarEditorModel::append(const Car& car)
{
    // The limit is enforced here because garage and picker cars both pass through; a seventh car
    // is dropped without a signal.
    if (m_cars.size() >= maximum)
        return;
    // The race keeps its ghost cars without photo, so its record stays small.
    Car copy = car.copy();
    copy.photo.reset();
    QList<Car> cars = m_cars;
    cars.append(std::move(copy));
    update(std::move(cars));
}

void GhostCarEditorModel::update(QList<Car> cars)
{
    m_started = true;
    m_cars = std::move(cars);
    // The rows are refreshed before the report, so a listener of changed finds the list, the count
    // and the rows in agreement.
    showRows();
    emit changed(m_cars);
}

} // namespace korvelin
