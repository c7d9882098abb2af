#pragma once
// The service client and the guest store as QML types, so the guest views can take them
// as typed required properties.

#include "services/cloud/cloud.h"
#include "services/guest_store/guest_store.h"
#include "services/race_store/race_store.h" // the guest store holds a pointer to one

#include <QtQml/qqml.h>

namespace korvelin {

struct GuestScreenCloudForeign {
    Q_GADGET
    QML_FOREIGN(korvelin::Cloud)
    QML_NAMED_ELEMENT(Cloud)
    QML_UNCREATABLE("The app shell owns the service client.")
};

struct GuestScreenGuestStoreForeign {
    Q_GADGET
    QML_FOREIGN(korvelin::GuestStore)
    QML_NAMED_ELEMENT(GuestStore)
    QML_UNCREATABLE("The app shell owns the guest store.")
};

} // namespace korvelin
