#pragma once
// The privacy page and the legal notice that the app's legal links open: plain
// German HTML like the shared result page, without script.

#include "server/api.h"

namespace korvelin::server {

Document privacyPage();
Document legalNoticePage();

// GET /datenschutz and /impressum.
void addLegalRoutes(Api& api);

} // namespace korvelin::server
