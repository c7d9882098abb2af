#pragma once
// The route groups of the service. Each area of the online service adds its
// routes through one function here.

#include "server/accounts.h"
#include "server/api.h"
#include "server/catalog.h"
#include "server/rooms.h"

#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace korvelin::server {

// Sign-in, registration, sessions and the Apple and Google flows.
void addAuthRoutes(Api& api, AccountContext& context);
// The signed-in account: sign-in methods, password, user name, contact, devices.
void addAccountRoutes(Api& api, AccountContext& context);
// Uploads of recordings and results of the account's races.
void addUploadRoutes(Api& api, AccountContext& context);
// The results archive, its shared pages, history, participation and records.
void addArchiveRoutes(Api& api, AccountContext& context);
// The drivers and tracks that follow the account, by version.
void addPreferenceRoutes(Api& api, AccountContext& context);

// What the garage, catalogue and sharing routes use.
struct GarageContext {
    AccountContext& accounts;
    const Catalog& catalog;
    // Every catalogue request answers "catalogue_unavailable" (a test switch).
    bool catalogueUnavailable = false;
};
// The garage with the cars shared with the account, the catalogue and its
// pictures, and the sharing of cars and tracks.
void addGarageRoutes(Api& api, GarageContext& context);

// What the room routes use.
struct RoomContext {
    AccountContext& accounts;
    const Catalog& catalog;
    RoomRelay& relay;
};
// Online rooms: hosting, the line-up, the live relay between host and guests,
// and joining.
void addRoomRoutes(Api& api, RoomContext& context);

// The newest build of the app for Windows and the oldest one still supported.
struct AppUpdates {
    qint64 latestBuild = 0;
    qint64 minimumBuild = 0;
};
// The app build of this tree.
qint64 thisAppBuild();
// The update check the app makes once per start.
void addAppUpdateRoutes(Api& api, AppUpdates updates);

// Runs `work` on the worker pool, then `then` with its result on the loop.
// Beyond the bounded queue, 503 "service_busy" at once.
template <class Work, class Then>
QFuture<Reply> afterWork(AccountContext& context, Work&& work, Then&& then)
{
    std::shared_ptr<std::atomic<int>> queued = context.queuedHashes;
    if (queued->fetch_add(1) >= context.maxQueuedHashes) {
        queued->fetch_sub(1);
        throw ApiError(Status::ServiceUnavailable, "service_busy");
    }
    return QtConcurrent::run(&context.pool,
                             [queued, work = std::forward<Work>(work)]() mutable {
                                 // Counted out however the work ends.
                                 struct Release {
                                     std::atomic<int>& count;
                                     ~Release() { count.fetch_sub(1); }
                                 } release {*queued};
                                 return work();
                             })
        .then(context.loop, std::forward<Then>(then));
}

} // namespace korvelin::server
