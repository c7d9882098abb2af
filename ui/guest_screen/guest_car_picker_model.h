#pragma once
// The guest's car change in the followed room: the race car picker over the cars of the
// account's online garage, applied as the account's own car in the room. The room is the
// picker's race id; the car in use is the own seat's car there, read when the sheet opens.

#include "ui/host_screen/race_car_picker_model.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace korvelin {

class GuestCarPickerModel : public RaceCarPickerModel {
    Q_OBJECT
    QML_ELEMENT
    // The sheet's title; the seat picker's own names a driver.
    Q_PROPERTY(QString sheetTitle READ sheetTitle CONSTANT)

public:
    using RaceCarPickerModel::RaceCarPickerModel;

    static QString sheetTitle() { return QStringLiteral("Auto wechseln"); }

protected:
    // The garage freshly loaded (a failed load keeps the old list, so it never throws
    // for the service), then its cars in order.
    QCoro::Task<QList<Car>> loadCars() override;
    // The account's own car in the room; true once the service took it.
    QCoro::Task<bool> applyCar(QString carId) override;
};

} // namespace korvelin
