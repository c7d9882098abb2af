/*
 * Records each request as a shared call and ends it either at once, from a canned answer, or when
 * the test drives it. The transport's list and the exchange handed to the client hold the same
 * call, so a test can still inspect it after the client drops its exchange. A call goes from open
 * through headSent to finished, unless it is aborted on the way.
 */
#include "tests/support/fake_http_transport.h"

#include <utility>

namespace korvelin::testing {

namespace {

QString routeKey(const QByteArray& method, const QString& path)
{
    return QString::fromLatin1(method) + u' ' + path;
}

class FakeExchange final : public HttpExchange {
public:
    explicit FakeExchange(std::shared_ptr<FakeHttpCall> call)
        : m_call(std::move(call))
    { }
    // Dropping the exchange aborts an unfinished call, so a later finish() reaches no receiver.
    ~FakeExchange() override { abort(); }

    void abort() override
    {
        if (m_call->state == FakeHttpCall::State::open || m_call->state == FakeHttpCall::State::headSent) {
            m_call->state = FakeHttpCall::State::aborted;
        }
    }

private:
    std::shared_ptr<FakeHttpCall> m_call;
};

} // namespace

Json FakeHttpCall::json() const
{
    return request.body ? parseJson(request.body->toStdString()) : Json();
}

void FakeHttpCall::sendHead()
{
    if (state != State::open)
        return;
    state = State::headSent;
    const auto head = m_events.head;
    head();
}

void FakeHttpCall::finish(int status, const QByteArray& body)
{
    deliver(HttpAnswer {status, body});
}

void FakeHttpCall::failTransport()
{
    // A missing status marks the failure; the head event still comes first if it wasn't sent yet.
    deliver(HttpAnswer {std::nullopt, {}});
}

void FakeHttpCall::deliver(HttpAnswer answer)
{
    if (state == State::finished || state == State::aborted)
        return;
    if (state == State::open) {
        state = State::headSent;
        const auto head = m_events.head;
        head();
        // The head handler may abort the call or finish it itself; the answer must not follow
        // then.
        if (state != State::headSent)
            return;
    }
    state = State::finished;
    // The receiver may drop this call while handling the answer.
    const auto finished = std::exchange(m_events.finished, nullptr);
    finished(std::move(answer));
}

void FakeHttpTransport::answer(const QByteArray& method, const QString& path, int status, const QByteArray& body)
{
    // A second answer for the same route, such as "GET /v1/a", replaces the first.
    m_answers.insert(routeKey(method, path), HttpAnswer {status, body});
}

void FakeHttpTransport::answerJson(const QByteArray& method, const QString& path, const Json& json)
{
    answer(method, path, 200, QByteArray::fromStdString(json.dump()));
}

void FakeHttpTransport::answerOffline(const QByteArray& method, const QString& path)
{
    m_answers.insert(routeKey(method, path), HttpAnswer {std::nullopt, {}});
}

QList<std::shared_ptr<FakeHttpCall>> FakeHttpTransport::callsTo(const QByteArray& method, const QString& path) const
{
    QList<std::shared_ptr<FakeHttpCall>> result;
    for (const auto& call : m_calls) {
        if (call->request.method == method && call->path() == path)
            result.append(call);
    }
    return result;
}

std::unique_ptr<HttpExchange> FakeHttpTransport::send(const HttpRequest& request, Events events)
{
    auto call = std::make_shared<FakeHttpCall>();
    call->request = request;
    call->m_events = std::move(events);
    // Listed before any answer goes out, so a handler already finds it in last().
    m_calls.append(call);
    auto exchange = std::make_unique<FakeExchange>(call);
    // Only the path is looked up, so a query string makes no difference.
    const auto canned = m_answers.constFind(routeKey(request.method, request.url.path()));
    // Both events fire inside send() here, before the caller holds the exchange.
    if (canned != m_answers.constEnd())
        call->deliver(*canned);
    return exchange;
}

} // namespace korvelin::testing
