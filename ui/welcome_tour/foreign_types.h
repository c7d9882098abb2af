#pragma once
// The services as QML types, so the tour can take them as typed required properties.

#include "services/cloud/cloud.h"
#include "services/race_store/race_store.h"

#include <QtQml/qqml.h>

namespace korvelin {

struct WelcomeRaceStoreForeign {
    Q_GADGET
    QML_FOREIGN(korvelin::RaceStore)
    QML_NAMED_ELEMENT(RaceStore)
    QML_UNCREATABLE("The app shell owns the race store.")
};

struct WelcomeCloudForeign {
    Q_GADGET
    QML_FOREIGN(korvelin::Cloud)
    QML_NAMED_ELEMENT(Cloud)
    QML_UNCREATABLE("The app shell owns the service client.")
};

} // namespace korvelin
