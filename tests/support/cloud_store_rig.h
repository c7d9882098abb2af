#pragma once
// A service client on fakes signed in to the account whose library a race store on
// fakes holds: what the archive and preference operations work between.

#include "services/cloud/cloud.h"
#include "services/race_store/race_store.h"
#include "tests/support/fake_cloud_rig.h"
#include "tests/support/race_store_rig.h"

namespace korvelin::testing {

class CloudStoreRig {
public:
    CloudRig cloudRig;
    RaceStoreRig storeRig;
    Cloud& cloud = *cloudRig.cloud;
    RaceStore& store = *storeRig.store;
    FakeHttpTransport& transport = cloudRig.transport;

    static inline const QString token = QStringLiteral("token-1");

    // The session's id differs from the store's only in case.
    CloudStoreRig()
    {
        store.selectAccount(testAccount);
        cloudRig.signIn(token, testAccount.toLower());
    }
};

} // namespace korvelin::testing
