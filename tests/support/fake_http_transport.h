#pragma once
// An in-process HTTP transport: canned answers by method and path, and calls that
// stay open until the test answers, times out or fails them.

#include "core/sorell_json/sorell_json.h"
#include "services/cloud/http_transport.h"

#include <QHash>
#include <QList>

#include <memory>
#include <optional>

namespace korvelin::testing {

class FakeHttpCall {
public:
    enum class State { open, headSent, finished, aborted };

    HttpRequest request;
    State state = State::open;

    QString path() const { return request.url.path(); }
    // The body as JSON; null when there is none.
    Json json() const;

    // These do nothing once the call has finished or was aborted.
    void sendHead();
    void finish(int status, const QByteArray& body);
    void finishJson(const Json& answer) { finish(200, QByteArray::fromStdString(answer.dump())); }
    void failTransport();

private:
    friend class FakeHttpTransport;
    void deliver(HttpAnswer answer);

    HttpTransport::Events m_events;
};

class FakeHttpTransport final : public HttpTransport {
public:
    // Every later call to method and path (the address's path, "/v1/...") gets this
    // answer at once.
    void answer(const QByteArray& method, const QString& path, int status, const QByteArray& body);
    void answerJson(const QByteArray& method, const QString& path, const Json& json);
    // Every later call to method and path fails as if there were no connection.
    void answerOffline(const QByteArray& method, const QString& path);
    void clearAnswers() { m_answers.clear(); }

    const QList<std::shared_ptr<FakeHttpCall>>& calls() const { return m_calls; }
    std::shared_ptr<FakeHttpCall> last() const { return m_calls.isEmpty() ? nullptr : m_calls.last(); }
    // The calls to a method and path, in order.
    QList<std::shared_ptr<FakeHttpCall>> callsTo(const QByteArray& method, const QString& path) const;

    std::unique_ptr<HttpExchange> send(const HttpRequest& request, Events events) override;

private:
    QHash<QString, HttpAnswer> m_answers;
    QList<std::shared_ptr<FakeHttpCall>> m_calls;
};

} // namespace korvelin::testing
