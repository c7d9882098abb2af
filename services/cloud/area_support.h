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
#include <type_traits>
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

// The path of a room, or of one of its actions when a tail is given.
inline QString roomPath(const QString& roomId, const QString& tail = QString())
{
    QString path = QStringLiteral("v1/rooms/") + pathSegment(roomId);
    if (!tail.isEmpty())
        path += u'/' + tail;
    return path;
}

// One request whose failure the user sees: the answer as `read` gives it, or none. A
// cancel gives none quietly; any other failure, an answer that does not read included,
// shows its text unless it no longer concerns anyone. None as well once the area is gone.
template <class Read, class Value = std::decay_t<std::invoke_result_t<Read, const Json&>>>
QCoro::Task<std::optional<Value>> requestShowingFailure(Cloud& cloud, const QObject* area, QString path,
                                                        OnlineOptions options, Read read)
{
    const ObjectGuard alive(area);
    const std::shared_ptr<CloudSession> session = cloud.session();
    const CancelTokenPtr cancel = options.cancel;
    std::optional<Value> value;
    try {
        const Json answer = co_await cloud.online(std::move(path), std::move(options));
        value = readAnswer([&] { return read(answer); });
    } catch (const CancelledError&) {
        co_return std::nullopt;
    } catch (const std::exception& error) {
        if (alive.alive() && failureWanted(cloud, session, cancel))
            cloud.showMessage(QString::fromUtf8(error.what())); // a CloudError's what() is its message
        co_return std::nullopt;
    }
    if (!alive.alive())
        co_return std::nullopt;
    co_return value;
}

// For a request whose answer is ignored: only that it came counts.
inline bool answered(const Json& /*answer*/)
{
    return true;
}

// The list the service answers at the path, read record by record; none as a request
// showing its failure gives none.
template <class Record>
QCoro::Task<std::optional<QList<Record>>> loadList(Cloud& cloud, const QObject* area, QString path,
                                                   CancelTokenPtr cancel)
{
    OnlineOptions options {.cancel = std::move(cancel)};
    // Named: GCC 12 mishandles lambdas inside co_await expressions.
    const auto read = [](const Json& answer) { return decodeList(answer, Record::fromJson); };
    co_return co_await requestShowingFailure(cloud, area, std::move(path), std::move(options), read);
}

} // namespace korvelin
