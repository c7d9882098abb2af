#pragma once
// The route groups of the service. Each area of the online service adds its
// routes through one function here.

#include "server/accounts.h"
#include "server/api.h"

#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace korvelin::server {

// Sign-in, registration, sessions and the Apple and Google flows.
void addAuthRoutes(Api& api, AccountContext& context);
// The signed-in account: sign-in methods, password, user name, contact, devices.
void addAccountRoutes(Api& api, AccountContext& context);

// Runs `work` on the worker pool, then `then` with its result on the loop.
template <class Work, class Then>
QFuture<Reply> afterWork(AccountContext& context, Work&& work, Then&& then)
{
    return QtConcurrent::run(&context.pool, std::forward<Work>(work)).then(context.loop, std::forward<Then>(then));
}

} // namespace korvelin::server
