#include "ui/guest_screen/guest_car_picker_model.h"

#include "services/cloud/cloud_garage.h"
#include "services/cloud/cloud_joining.h"

#include <QPointer>

#include <stdexcept>
#include <utility>

namespace korvelin {

QCoro::Task<QList<Car>> GuestCarPickerModel::loadCars()
{
    // Only the client is used after the wait: the picker may be gone by then, and the
    // picker itself drops the answer in that case.
    const QPointer<Cloud> client = cloud();
    if (!client)
        throw std::runtime_error("no service client");
    QCoro::Task<> load = client->garage().loadGarage();
    co_await std::move(load);
    if (!client)
        throw std::runtime_error("no service client");
    QList<Car> cars;
    const QList<GarageVehicle>& garage = client->garage().garage();
    cars.reserve(garage.size());
    for (const GarageVehicle& vehicle : garage)
        cars.append(vehicle.car);
    co_return cars;
}

QCoro::Task<bool> GuestCarPickerModel::applyCar(QString carId)
{
    Cloud* client = cloud();
    if (!client)
        throw std::runtime_error("no service client");
    return client->joining().changeOwnCar(raceId(), std::move(carId));
}

} // namespace korvelin
