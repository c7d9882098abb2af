#pragma once
// Ids from the service or the screens as one segment of a request path.

#include "services/cloud/cloud_error.h"

#include <QString>
#include <QUrl>

namespace korvelin {

// The text percent-encoded, so that a slash or a dot segment in an id cannot reach
// another path of the service. Empty text, "." and ".." are refused with the text for
// an unnamed failure.
inline QString pathSegment(const QString& text)
{
    const QString segment = QString::fromLatin1(QUrl::toPercentEncoding(text));
    if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
        throw CloudError::unknown();
    return segment;
}

} // namespace korvelin
