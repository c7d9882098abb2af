#pragma once
// The rule for picture addresses that arrive from the service: the screens hand them
// to the image loader, which would as readily read a local file or a resource.

#include <QString>
#include <QUrl>

#include <optional>

namespace korvelin {

// The catalogue's picture address as it may be loaded: only web addresses with a host,
// so an answer never points the image loader at a local file or resource.
inline QUrl loadableImage(const std::optional<QUrl>& address)
{
    if (!address || !address->isValid() || address->host().isEmpty())
        return {};
    const QString scheme = address->scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ? *address : QUrl();
}

} // namespace korvelin
