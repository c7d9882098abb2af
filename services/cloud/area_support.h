#pragma once
// Small rules that the areas of the service client (garage, sharing) share.

#include "services/cloud/cloud.h"
#include "services/cloud/cloud_error.h"

#include <QString>
#include <QUrl>

#include <memory>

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

// Whether the failure of a request started under that session and token still concerns
// anyone: a failure after sign-out, a change of session or a cancel is dropped like an
// answer would be, so it cannot leave a text behind.
inline bool failureWanted(const Cloud& cloud, const std::shared_ptr<CloudSession>& session,
                          const CancelTokenPtr& cancel)
{
    return cloud.session() == session && !(cancel && cancel->cancelled());
}

} // namespace korvelin
