#pragma once
// The service client as a QML type, so views can take it as a typed required property.

#include "services/cloud/cloud.h"

#include <QtQml/qqml.h>

namespace korvelin {

struct LegalLinksCloudForeign {
    Q_GADGET
    QML_FOREIGN(korvelin::Cloud)
    QML_NAMED_ELEMENT(Cloud)
    QML_UNCREATABLE("The app shell owns the service client.")
};

} // namespace korvelin
