#pragma once
// The service origin: the built-in default, the check every origin passes before a
// request goes there, and the move away from the service's former host.

#include <QString>
#include <QUrl>

#include <optional>

namespace korvelin {

// The origin the app talks to unless the preference names another (a build setting).
QString builtInOrigin();

// The host the service used before; origins on it move to the default origin's host.
inline constexpr const char* formerOriginHost = "archiv.korvelin.de";

// The origin as an https address with the path "/", or none when the text is not a
// bare https origin (an optional port aside).
std::optional<QUrl> validatedOrigin(const QString& text);

// An https address on the former host with port 443 and no user info moves to the
// default origin's host, all else kept; anything else comes back unchanged.
std::optional<QUrl> migrateKorvelinOrigin(const std::optional<QUrl>& url,
                                          const QString& defaultOrigin = builtInOrigin());

} // namespace korvelin
