#pragma once
// The app's one method channel to the native side of the process ("de.korvelin/app"):
// outgoing calls that answer a value or fail, and one handler for incoming calls. The
// desktop has no native side: its channel fails every call and never calls in.

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <stdexcept>

namespace korvelin::platform {

// An outgoing call failed: no native side, a platform error, or the call's own error.
class ChannelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AppChannel {
public:
    // Handles one incoming call; what it throws goes back to the caller as the call's error.
    using Handler = std::function<QCoro::Task<>(QString method, QVariant argument)>;

    static inline const QString name = QStringLiteral("de.korvelin/app");

    virtual ~AppChannel();
    // The answer of the native side; a null QVariant for none. Throws ChannelError.
    virtual QCoro::Task<QVariant> invoke(QString method, QVariant argument) = 0;
    // Replaces the handler of incoming calls.
    virtual void setHandler(Handler handler) = 0;
};

// No native side: every call fails as an unimplemented method would, nothing calls in.
class NullAppChannel final : public AppChannel {
public:
    QCoro::Task<QVariant> invoke(QString method, QVariant argument) override;
    void setHandler(Handler handler) override;
};

// For tests: records every outgoing call and answers it as scripted (a call without
// an answer fails as on a platform without a native side); hands incoming calls to the handler.
class RecordingAppChannel final : public AppChannel {
public:
    struct Call {
        QString method;
        QVariant argument;
    };

    void answer(const QString& method, const QVariant& value);
    const QList<Call>& calls() const { return m_calls; }
    QStringList methods() const;
    bool hasHandler() const { return static_cast<bool>(m_handler); }
    // An incoming call as the native side would make it.
    QCoro::Task<> call(QString method, QVariant argument);

    QCoro::Task<QVariant> invoke(QString method, QVariant argument) override;
    void setHandler(Handler handler) override;

private:
    QList<Call> m_calls;
    QHash<QString, QVariant> m_answers;
    Handler m_handler;
};

} // namespace korvelin::platform
