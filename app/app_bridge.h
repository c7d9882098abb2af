#pragma once
// The app's outgoing calls over its platform channel. With no native side every call
// falls back: the push environment is "production", links and pushed races are none,
// and acknowledging a race fails.

#include "platform/app_channel.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace korvelin {

class AppBridge {
public:
    explicit AppBridge(platform::AppChannel& channel)
        : m_channel(channel)
    { }

    static inline const QString production = QStringLiteral("production");

    // The native side's answer; "production" for none, a failure or an answer that is no text.
    QCoro::Task<QString> pushEnvironment();
    // Throws platform::ChannelError when the native side does not confirm.
    QCoro::Task<> acknowledgePushRace(QString code);
    // The link that opened the app; this platform hands over none.
    QCoro::Task<std::optional<QString>> initialLink();
    // The race of the push notification that opened the app; none on this platform.
    QCoro::Task<std::optional<QString>> initialPushRace();
    QCoro::Task<> requestPushPermission();

private:
    platform::AppChannel& m_channel;
};

} // namespace korvelin
