#pragma once
// The guest store and the service client as QML types, so screens can take them as typed
// required properties. (The race store's type comes from Korvelin.HostScreen.)

#include "services/cloud/cloud.h"
#include "services/guest_store/guest_store.h"

#include <QtQml/qqml.h>

namespace korvelin {

struct GuestStoreForeign {
    Q_GADGET
    QML_FOREIGN(korvelin::GuestStore)
    QML_NAMED_ELEMENT(GuestStore)
    QML_UNCREATABLE("The app shell owns the guest store.")
};

struct CloudForeign {
    Q_GADGET
    QML_FOREIGN(korvelin::Cloud)
    QML_NAMED_ELEMENT(Cloud)
    QML_UNCREATABLE("The app shell owns the service client.")
};

} // namespace korvelin
