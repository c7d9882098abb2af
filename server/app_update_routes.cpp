/*
 * Answers the app's update query with the latest and the minimum Windows build, and refuses to
 * compile without a build number.
 */
#include "server/routes.h"

#ifndef KORVELIN_BUILD_NUMBER
#error "KORVELIN_BUILD_NUMBER must be set by the build"
#endif

namespace korvelin::server {

qint64 thisAppBuild()
{
    return KORVELIN_BUILD_NUMBER;
}

// The handler holds its own copy of the updates, so the answer keeps the values given when the
// route was added.
void addAppUpdateRoutes(Api& api, AppUpdates updates)
{
    // Anonymous: the app asks before anyone signs in.
    api.route(Method::Get, "/v1/app-updates", [updates](const Call&) {
        Json windows = Json::object();
        windows["latestBuild"] = updates.latestBuild;
        windows["minimumBuild"] = updates.minimumBuild;
        Json platforms = Json::object();
        platforms["windows"] = std::move(windows);
        Json answer = Json::object();
        answer["platforms"] = std::move(platforms);
        return Reply(std::move(answer));
    });
}

} // namespace korvelin::server
