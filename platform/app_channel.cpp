/*
 * Provides a channel that fails every call and one that records calls and plays back answers set
 * beforehand.
 */
#include "platform/app_channel.h"

namespace korvelin::platform {

AppChannel::~AppChannel() = default;

QCoro::Task<QVariant> NullAppChannel::invoke(QString method, QVariant /*argument*/)
{
    throw ChannelError("no native implementation for " + method.toStdString());
    // Never reached, but it makes this a coroutine, so the error surfaces when the task is
    // awaited, not at the call.
    co_return QVariant();
}

void NullAppChannel::setHandler(Handler /*handler*/)
{ }

void RecordingAppChannel::answer(const QString& method, const QVariant& value)
{
    m_answers.insert(method, value);
}

QStringList RecordingAppChannel::methods() const
{
    QStringList names;
    for (const Call& call : m_calls)
        names.append(call.method);
    return names;
}

QCoro::Task<> RecordingAppChannel::call(QString method, QVariant argument)
{
    if (!m_handler)
        co_return;
    // The copy keeps the callable alive while its task is suspended, even if setHandler replaces
    // the member.
    const Handler handler = m_handler;
    co_await handler(std::move(method), std::move(argument));
}

QCoro::Task<QVariant> RecordingAppChannel::invoke(QString method, QVariant argument)
{
    // Recorded before the lookup, so failed calls show in methods() too.
    m_calls.append({method, argument});
    const auto found = m_answers.constFind(method);
    if (found == m_answers.constEnd())
        throw ChannelError("no native implementation for " + method.toStdString());
    co_return *found;
}

void RecordingAppChannel::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

} // namespace korvelin::platform
