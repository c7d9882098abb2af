/*
 * Sends the app's outgoing requests through the channel as coroutines. The environment query turns
 * a failure into its fallback, the acknowledgement lets one pass to its awaiter, and the rest
 * finish without touching the channel.
 */
#include "app/app_bridge.h"

#include <QMetaType>

namespace korvelin {

QCoro::Task<QString> AppBridge::pushEnvironment()
{
    QVariant answer;
    QString method = QStringLiteral("pushEnvironment");
    try {
        answer = co_await m_channel.invoke(std::move(method), QVariant());
    } catch (const std::exception&) {
        co_return production;
    }
    // An empty QVariant has no QString type id either, so a missing answer takes the same
    // fallback.
    if (answer.typeId() != QMetaType::QString)
        co_return production;
    co_return answer.toString();
}

QCoro::Task<> AppBridge::acknowledgePushRace(QString code)
{
    QString method = QStringLiteral("acknowledgePushRace");
    QVariant argument(code);
    co_await m_channel.invoke(std::move(method), std::move(argument));
}

QCoro::Task<std::optional<QString>> AppBridge::initialLink()
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> AppBridge::initialPushRace()
{
    co_return std::nullopt;
}

QCoro::Task<> AppBridge::requestPushPermission()
{
    co_return;
}

} // namespace korvelin
