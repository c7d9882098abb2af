#pragma once
// The service client as a QML type, so the prompt can take it as a typed required property.

#include "services/cloud/cloud.h"

#include <QtQml/qqml.h>

namespace korvelin {

struct UpdateCloudForeign {
    Q_GADGET
    QML_FOREIGN(korvelin::Cloud)
    QML_NAMED_ELEMENT(Cloud)
    QML_UNCREATABLE("The app shell owns the service client.")
};

} // namespace korvelin
