#pragma once
// Reading the outcome of a task that has already finished, without an event loop
// (QCoro::waitFor would spin forever on a task that ended with an error).

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace korvelin::testing {

// The task's value, or its error rethrown. Throws std::logic_error while it still runs.
template <class T>
T finished(QCoro::Task<T>& task)
{
    if (!task.isReady())
        throw std::logic_error("the task has not finished");
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::optional<Stored> value;
    std::exception_ptr error;
    [](QCoro::Task<T>& awaited, std::optional<Stored>& out, std::exception_ptr& failure) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await awaited;
                out.emplace();
            } else {
                out.emplace(co_await awaited);
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }(task, value, error);
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

template <class T>
T finished(QCoro::Task<T>&& task)
{
    return finished(task);
}

} // namespace korvelin::testing
