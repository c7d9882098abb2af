#pragma once
// Cooperative cancellation and the glue for tasks nobody awaits: a token that work
// looks at between its steps, a result many coroutines can wait for, a time limit
// on an awaited task, and the runner for detached tasks.

#include "platform/timers.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace korvelin {

// The work was cancelled or its answer is no longer wanted; never shown to the user.
class CancelledError : public std::exception {
public:
    const char* what() const noexcept override;
};

// A time limit on an awaited step ran out.
class TimeLimitError : public std::runtime_error {
public:
    TimeLimitError();
};

// Goes from not cancelled to cancelled once. Cancelling never interrupts anything:
// the work sees it when it next looks.
class CancelToken {
public:
    bool cancelled() const { return m_cancelled; }
    void cancel() { m_cancelled = true; }

    // Waits the full delay (a cancel does not shorten it), then throws CancelledError
    // when the token was cancelled meanwhile. The token must outlive the wait.
    QCoro::Task<> sleep(platform::TimerSource& timers, std::chrono::microseconds delay) const;

private:
    bool m_cancelled = false;
};

using CancelTokenPtr = std::shared_ptr<CancelToken>;

// A coroutine's hold on the QObject it runs for. The object may be destroyed while the
// coroutine waits, so after each co_await the coroutine calls check(), which throws
// CancelledError once the object is gone: nothing after it touches the object, and
// runDetached ends the task silently. A screen's view model ties its tasks to itself
// this way, so that a result for a closed screen is dropped.
class ObjectGuard {
public:
    explicit ObjectGuard(const QObject* object)
        : m_object(object)
    { }
    bool alive() const { return !m_object.isNull(); }
    void check() const
    {
        if (m_object.isNull())
            throw CancelledError();
    }

private:
    QPointer<const QObject> m_object;
};

// Runs a task that nobody awaits. CancelledError ends it silently; any other error
// goes to the debug log with the context (QCoro would otherwise drop it unseen).
void runDetached(QCoro::Task<> task, QString context);

// The writer's name of an error's type, for log lines that must not carry the text.
QString errorTypeName(const std::exception& error);

// A result that is set once and that any number of coroutines can await; each
// awaiter gets a copy of the value or the error rethrown. Hold it by shared_ptr.
template <class T = void>
class AsyncResult : public std::enable_shared_from_this<AsyncResult<T>> {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

public:
    bool isSettled() const { return m_value.has_value() || m_error != nullptr; }

    // Later settles are ignored.
    template <class... Value>
    void resolve(Value&&... value)
    {
        if (isSettled())
            return;
        m_value.emplace(std::forward<Value>(value)...);
        wakeAll();
    }
    void fail(std::exception_ptr error)
    {
        if (isSettled())
            return;
        m_error = std::move(error);
        wakeAll();
    }

    auto wait() { return Awaiter {this->shared_from_this()}; }

    // A result settled by the task's outcome.
    static std::shared_ptr<AsyncResult> of(QCoro::Task<T> task)
    {
        auto result = std::make_shared<AsyncResult>();
        settle(result, std::move(task));
        return result;
    }

private:
    struct Awaiter {
        std::shared_ptr<AsyncResult> result;
        bool await_ready() const noexcept { return result->isSettled(); }
        void await_suspend(std::coroutine_handle<> waiting) { result->m_waiting.push_back(waiting); }
        T await_resume() const
        {
            if (result->m_error)
                std::rethrow_exception(result->m_error);
            if constexpr (!std::is_void_v<T>)
                // Settled without an error: the value is there.
                return *result->m_value; // NOLINT(bugprone-unchecked-optional-access)
        }
    };

    void wakeAll()
    {
        // Keeps this alive while the resumed coroutines may drop their references.
        auto self = this->shared_from_this();
        for (auto waiting : std::exchange(m_waiting, {}))
            waiting.resume();
    }

    static QCoro::Task<> settle(std::shared_ptr<AsyncResult> result, QCoro::Task<T> task)
    {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                result->resolve();
            } else {
                result->resolve(co_await task);
            }
        } catch (...) {
            result->fail(std::current_exception());
        }
    }

    std::optional<Stored> m_value;
    std::exception_ptr m_error;
    std::vector<std::coroutine_handle<>> m_waiting;
};

// Awaits the task for at most the limit, then throws TimeLimitError. The task itself
// runs on to its end; its late outcome is dropped.
template <class T>
QCoro::Task<T> withTimeLimit(platform::TimerSource& timers, std::chrono::microseconds limit, QCoro::Task<T> task)
{
    auto result = AsyncResult<T>::of(std::move(task));
    platform::TimerHandle timer = timers.singleShot(limit, [weak = std::weak_ptr(result)] {
        if (auto pending = weak.lock())
            pending->fail(std::make_exception_ptr(TimeLimitError()));
    });
    co_return co_await result->wait();
}

} // namespace korvelin
