/*
 * Decides which service address the app uses, by checking and normalising an origin given as text
 * and by moving addresses from the former host to the default one.
 */
#include "services/cloud/cloud_origin.h"

#ifndef KORVELIN_DEFAULT_ORIGIN
#error "KORVELIN_DEFAULT_ORIGIN must be set by the build"
#endif

namespace korvelin {

QString builtInOrigin()
{
    return QStringLiteral(KORVELIN_DEFAULT_ORIGIN);
}

std::optional<QUrl> validatedOrigin(const QString& text)
{
    QUrl url(text.trimmed(), QUrl::TolerantMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return std::nullopt;
    const QString path = url.path();
    // An empty path and "/" are both accepted and both leave as "/", so the two spellings compare
    // equal.
    if (!(path.isEmpty() || path == QLatin1String("/")) || !url.userInfo().isEmpty() || url.hasQuery()
        || url.hasFragment())
        return std::nullopt;
    url.setPath(QStringLiteral("/"));
    return url;
}

std::optional<QUrl> migrateKorvelinOrigin(const std::optional<QUrl>& url, const QString& defaultOrigin)
{
    // port(443) supplies 443 when no port is given, so both spellings move while 8443 stays.
    if (!url || url->scheme() != QLatin1String("https") || url->host() != QLatin1String(formerOriginHost)
        || url->port(443) != 443 || !url->userInfo().isEmpty())
        return url;
    QUrl moved = *url;
    moved.setHost(QUrl(defaultOrigin).host());
    return moved;
}

} // namespace korvelin
