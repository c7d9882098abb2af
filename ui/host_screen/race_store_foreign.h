#pragma once
// The race store as a QML type, so screens can take it as a typed required property.

#include "services/race_store/race_store.h"

#include <QtQml/qqml.h>

namespace korvelin {

struct RaceStoreForeign {
    Q_GADGET
    QML_FOREIGN(korvelin::RaceStore)
    QML_NAMED_ELEMENT(RaceStore)
    QML_UNCREATABLE("The app shell owns the race store.")
};

} // namespace korvelin
