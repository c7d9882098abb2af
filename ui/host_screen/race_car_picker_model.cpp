/*
 * Loads the cars for one seat, shows them as rows and sends the chosen car to the cloud client.
 * load() and select() start detached coroutines, which leave their results in m_cars, m_busy and
 * m_error. refresh() builds the rows from these and the selected id and emits stateChanged, so a
 * field has to be set before it runs. A change that was taken ends in finished(), a refused one in
 * an error text with the rows freed again.
 */
#include "ui/host_screen/race_car_picker_model.h"

#include "services/cloud/cloud_rooms.h"
#include "services/tasks/tasks.h"

#include <QStringList>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace korvelin {

QString carChoiceSubtitle(const Car& car)
{
    // A scale of "1:32" with an empty article gives just "1:32", without a trailing separator.
    QStringList parts;
    for (const QString& part : {car.scale, car.article}) {
        if (!part.isEmpty())
            parts.append(part);
    }
    return parts.join(QStringLiteral(" · "));
}

QVariant CarChoiceList::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const CarChoice& choice = at(index.row());
    switch (role) {
    case CarIdRole:
        return choice.carId;
    case DesignationRole:
    case Qt::DisplayRole:
        return choice.designation;
    case SubtitleRole:
        return choice.subtitle;
    case PhotoRole:
        // QML reads an empty byte array as a detached buffer; none is plainly undefined.
        return choice.photo.isEmpty() ? QVariant() : QVariant(choice.photo);
    case InUseRole:
        return choice.inUse;
    case SelectableRole:
        return choice.selectable;
    default:
        return {};
    }
}

QHash<int, QByteArray> CarChoiceList::roleNames() const
{
    return {
        {CarIdRole, "carId"}, {DesignationRole, "designation"}, {SubtitleRole, "subtitle"}, {PhotoRole, "carPhoto"},
        {InUseRole, "inUse"}, {SelectableRole, "selectable"},
    };
}

RaceCarPickerModel::RaceCarPickerModel(QObject* parent)
    : QObject(parent)
{ }

void RaceCarPickerModel::setCloud(Cloud* cloud)
{
    if (cloud == m_cloud)
        return;
    // Held as a QPointer, so it turns null when the client is destroyed; loadCars() and applyCar()
    // then throw.
    m_cloud = cloud;
    emit seatChanged();
}

void RaceCarPickerModel::setRaceId(const QString& raceId)
{
    if (raceId == m_raceId)
        return;
    m_raceId = raceId;
    emit seatChanged();
}

void RaceCarPickerModel::setEntryId(const QString& entryId)
{
    if (entryId == m_entryId)
        return;
    m_entryId = entryId;
    emit seatChanged();
}

void RaceCarPickerModel::setDriverName(const QString& name)
{
    if (name == m_driverName)
        return;
    m_driverName = name;
    emit seatChanged();
}

QString RaceCarPickerModel::title() const
{
    return QStringLiteral("Auto für %1").arg(m_driverName);
}

void RaceCarPickerModel::setSelectedCarId(const QString& carId)
{
    if (carId == m_selectedCarId)
        return;
    m_selectedCarId = carId;
    emit seatChanged();
    // The mark for the car in use is part of the rows, so they are rebuilt from the cars already
    // loaded, without a new request.
    refresh();
}

void RaceCarPickerModel::load()
{
    m_error.clear();
    refresh();
    // The counter goes up before the coroutine gets its number: after a second load it is 2, and
    // the answer to load 1 is dropped.
    runDetached(runLoad(++m_loadGeneration), QStringLiteral("load the cars for a seat"));
}

QCoro::Task<> RaceCarPickerModel::runLoad(quint64 generation)
{
    const ObjectGuard alive(this);
    std::optional<QList<Car>> cars;
    try {
        // The base loadCars() is no coroutine itself and throws on the call when the client is
        // missing, so the call has to stand inside the try along with the await.
        QCoro::Task<QList<Car>> request = loadCars();
        cars = co_await std::move(request);
    } catch (const std::exception&) {
        // Shown as the picker's own text; the reason is the loader's to report.
    }
    // The model may be destroyed while the request is suspended, so no member is touched between
    // the await and this check.
    alive.check();
    if (generation != m_loadGeneration)
        co_return;
    // A failed reload leaves the earlier cars in place: the error text is set, but retryShown()
    // stays false.
    if (cars)
        m_cars = std::move(cars);
    else
        m_error = loadFailedText;
    refresh();
}

void RaceCarPickerModel::select(const QString& carId)
{
    if (m_busy || !m_cars)
        return;
    const auto car =
        std::find_if(m_cars->cbegin(), m_cars->cend(), [&](const Car& candidate) { return candidate.id == carId; });
    // The lookup matches ids exactly, while the test against the car in use ignores case, as
    // refresh() does.
    if (car == m_cars->cend() || car->id.compare(m_selectedCarId, Qt::CaseInsensitive) == 0)
        return;
    // Set before refresh(), which makes the rows unselectable because of it, and before the
    // coroutine starts, so that a second tap returns above.
    m_busy = true;
    m_error.clear();
    refresh();
    runDetached(runSelect(car->id), QStringLiteral("change a seat's car"));
}

// Takes the id by value: the coroutine can outlive the call, and a reload may replace m_cars
// meanwhile.
QCoro::Task<> RaceCarPickerModel::runSelect(QString carId)
{
    const ObjectGuard alive(this);
    bool ok = false;
    try {
        QCoro::Task<bool> request = applyCar(std::move(carId));
        ok = co_await std::move(request);
    } catch (const std::exception&) {
        // A change that threw counts as refused.
    }
    alive.check();
    if (ok) {
        // The rows stay disabled while the sheet closes, after the current event: the
        // answer may arrive inside another notification that must not see the route change.
        QMetaObject::invokeMethod(this, &RaceCarPickerModel::finished, Qt::QueuedConnection);
        co_return;
    }
    m_busy = false;
    m_error = changeFailedText;
    refresh();
}

QCoro::Task<QList<Car>> RaceCarPickerModel::loadCars()
{
    if (!m_cloud)
        throw std::runtime_error("no service client");
    return m_cloud->rooms().carsForSeat(m_raceId, m_entryId);
}

QCoro::Task<bool> RaceCarPickerModel::applyCar(QString carId)
{
    if (!m_cloud)
        throw std::runtime_error("no service client");
    return m_cloud->rooms().changeSeatCar(m_raceId, m_entryId, std::move(carId));
}

void RaceCarPickerModel::refresh()
{
    QList<CarChoice> rows;
    if (m_cars) {
        rows.reserve(m_cars->size());
        for (const Car& car : std::as_const(*m_cars)) {
            // Ids arrive upper-cased from the service; the caller's may not be.
            const bool inUse = !m_selectedCarId.isEmpty() && car.id.compare(m_selectedCarId, Qt::CaseInsensitive) == 0;
            rows.append({
                .carId = car.id,
                .designation = car.designation,
                .subtitle = carChoiceSubtitle(car),
                .photo = car.photo.value_or(QByteArray()),
                .inUse = inUse,
                .selectable = !inUse && !m_busy,
            });
        }
    }
    m_list.setItems(rows);
    emit stateChanged();
}

} // namespace korvelin
