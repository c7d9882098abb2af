/*
 * Gives cancelled and timed-out work its error types, and runs coroutines that have no awaiter.
 * runDetached passes the task to a wrapper coroutine that awaits it and sorts its ending:
 * cancellation is swallowed, other errors are logged.
 */
#include "services/tasks/tasks.h"

#include "platform/debug_log.h"

#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cstdlib>
#include <cxxabi.h>
#endif

namespace korvelin {

const char* CancelledError::what() const noexcept
{
    return "CancelledError";
}

TimeLimitError::TimeLimitError()
    : std::runtime_error("Zeitlimit überschritten")
{ }

QCoro::Task<> CancelToken::sleep(platform::TimerSource& timers, std::chrono::microseconds delay) const
{
    co_await timers.sleep(delay);
    // Read after the wait, through this, which is why the token has to live that long.
    if (m_cancelled)
        throw CancelledError();
}

namespace {

QCoro::Task<> guarded(QCoro::Task<> task, QString context)
{
    try {
        co_await task;
    } catch (const CancelledError&) {
        // The normal end of cancelled work.
    } catch (const std::exception& error) {
        qCDebug(lcTasks).noquote() << context + QStringLiteral(": ") + QString::fromUtf8(error.what());
    } catch (...) {
        qCDebug(lcTasks).noquote() << context + QStringLiteral(": unbekannter Fehler");
    }
}

} // namespace

void runDetached(QCoro::Task<> task, QString context)
{
    // The wrapper takes both by value, so they stay in its coroutine frame after this function has
    // returned.
    guarded(std::move(task), std::move(context));
}

QString errorTypeName(const std::exception& error)
{
    const char* name = typeid(error).name();
#if __has_include(<cxxabi.h>)
    int status = 0;
    // The demangled name is allocated with malloc, so it is copied into the QString and then
    // released with free.
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && readable) {
        QString result = QString::fromUtf8(readable);
        std::free(readable);
        return result;
    }
#endif
    return QString::fromUtf8(name);
}

} // namespace korvelin
