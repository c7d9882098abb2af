#pragma once
// Small rules that the areas of the service client share.

#include "core/sorell_json/sorell_json.h"
#include "services/cloud/cloud.h"
#include "services/cloud/cloud_error.h"
#include "services/tasks/tasks.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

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

// Calls `emptied` on the area whenever the client's session ends.
template <class Area>
void whenSignedOut(Cloud& cloud, Area* area, void (Area::*emptied)())
{
    QObject::connect(&cloud, &Cloud::sessionChanged, area, [&cloud, area, emptied] {
        if (!cloud.signedIn())
            (area->*emptied)();
    });
}

// The list the service answers at the path, read record by record. A cancel gives none
// quietly; any other failure shows its text, unless it no longer concerns anyone, and
// gives none. None as well once the area is gone.
template <class Record>
QCoro::Task<std::optional<QList<Record>>> loadList(Cloud& cloud, const QObject* area, QString path,
                                                   CancelTokenPtr cancel)
{
    const ObjectGuard alive(area);
    const std::shared_ptr<CloudSession> session = cloud.session();
    QList<Record> list;
    try {
        OnlineOptions options {.cancel = cancel};
        const Json answer = co_await cloud.online(std::move(path), std::move(options));
        list = readAnswer([&] { return decodeList(answer, Record::fromJson); });
    } catch (const CancelledError&) {
        co_return std::nullopt;
    } catch (const std::exception& error) {
        if (alive.alive() && failureWanted(cloud, session, cancel))
            cloud.showMessage(QString::fromUtf8(error.what())); // a CloudError's what() is its message
        co_return std::nullopt;
    }
    if (!alive.alive())
        co_return std::nullopt;
    co_return list;
}

} // namespace korvelin
