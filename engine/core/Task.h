#pragma once

// engine::Task<T>: the result of an asynchronous method.
//
// A task starts eagerly and runs synchronously up to its first suspension, inside the call that
// created it. Awaiting a completed task does not suspend. Continuations run on the main thread,
// resumed by MainLoop. A task that ends with an error nobody observed reports that error to the
// engine log at exception level once the last reference to it is gone.

#include "engine/core/MainLoop.h"

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace engine {

namespace detail {

void ReportUnhandledTaskError(std::exception_ptr error);

struct TaskStateBase {
    bool done = false;
    bool observed = false;
    std::exception_ptr error;
    std::coroutine_handle<> continuation;

    ~TaskStateBase() {
        if (error && !observed)
            ReportUnhandledTaskError(error);
    }
    void RethrowIfFailed() {
        observed = true;
        if (error)
            std::rethrow_exception(error);
    }
};

template <typename T> struct TaskState : TaskStateBase {
    std::optional<T> value;
};
template <> struct TaskState<void> : TaskStateBase {};

template <typename T> struct PromiseBase {
    std::shared_ptr<TaskState<T>> state = std::make_shared<TaskState<T>>();

    struct FinalAwaiter {
        bool await_ready() const noexcept { return false; }
        template <typename P> std::coroutine_handle<> await_suspend(std::coroutine_handle<P> handle) noexcept {
            auto state = handle.promise().state;
            state->done = true;
            auto next = std::exchange(state->continuation, {});
            handle.destroy();
            return next ? next : std::noop_coroutine();
        }
        void await_resume() const noexcept {}
    };

    std::suspend_never initial_suspend() const noexcept { return {}; }
    FinalAwaiter final_suspend() const noexcept { return {}; }
    void unhandled_exception() { state->error = std::current_exception(); }

    // A coroutine destroyed before it completed (the loop was reset) takes its awaiter with it.
    ~PromiseBase() {
        if (!state->done) {
            if (auto next = std::exchange(state->continuation, {}))
                next.destroy();
        }
    }
};

} // namespace detail

template <typename T = void> class [[nodiscard]] Task {
public:
    struct promise_type : detail::PromiseBase<T> {
        Task get_return_object() { return Task(this->state); }
        template <typename U> void return_value(U&& value) { this->state->value.emplace(std::forward<U>(value)); }
    };

    Task() = default;

    bool IsCompleted() const { return m_state && m_state->done; }
    bool IsFaulted() const { return IsCompleted() && m_state->error; }

    auto operator co_await() const noexcept {
        struct Awaiter {
            std::shared_ptr<detail::TaskState<T>> state;
            bool await_ready() const noexcept { return state->done; }
            void await_suspend(std::coroutine_handle<> handle) const noexcept { state->continuation = handle; }
            T await_resume() const {
                state->RethrowIfFailed();
                return std::move(*state->value);
            }
        };
        return Awaiter{m_state};
    }

    // The result of a completed task; rethrows its error.
    T Result() const {
        m_state->RethrowIfFailed();
        return *m_state->value;
    }

private:
    explicit Task(std::shared_ptr<detail::TaskState<T>> state) : m_state(std::move(state)) {}
    std::shared_ptr<detail::TaskState<T>> m_state;
};

template <> class [[nodiscard]] Task<void> {
public:
    struct promise_type : detail::PromiseBase<void> {
        Task get_return_object() { return Task(this->state); }
        void return_void() {}
    };

    Task() = default;

    bool IsCompleted() const { return m_state && m_state->done; }
    bool IsFaulted() const { return IsCompleted() && m_state->error; }

    auto operator co_await() const noexcept {
        struct Awaiter {
            std::shared_ptr<detail::TaskState<void>> state;
            bool await_ready() const noexcept { return state->done; }
            void await_suspend(std::coroutine_handle<> handle) const noexcept { state->continuation = handle; }
            void await_resume() const { state->RethrowIfFailed(); }
        };
        return Awaiter{m_state};
    }

    void Result() const { m_state->RethrowIfFailed(); }

private:
    explicit Task(std::shared_ptr<detail::TaskState<void>> state) : m_state(std::move(state)) {}
    std::shared_ptr<detail::TaskState<void>> m_state;
};

// Awaitables ---------------------------------------------------------------------------------------

// Continue on the next frame.
struct NextFrame {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const { MainLoop::ResumeNextFrame(handle); }
    void await_resume() const noexcept {}
};

// Continue on the first frame at least `ms` milliseconds of the player's clock later. A delay of
// zero or less does not suspend.
struct Delay {
    double ms;
    bool await_ready() const noexcept { return ms <= 0; }
    void await_suspend(std::coroutine_handle<> handle) const { MainLoop::ResumeAfterMs(handle, ms); }
    void await_resume() const noexcept {}
};

// Continue on the first frame at which the condition holds; no suspension when it holds already.
struct WaitUntil {
    std::function<bool()> condition;
    bool await_ready() const { return condition(); }
    void await_suspend(std::coroutine_handle<> handle) const { MainLoop::ResumeWhen(handle, condition); }
    void await_resume() const noexcept {}
};

// Completes when every task has completed; then raises the first error, if any.
template <typename T>
    requires(!std::is_void_v<T>)
Task<std::vector<T>> WhenAll(std::vector<Task<T>> tasks) {
    std::exception_ptr firstError;
    std::vector<T> results;
    results.reserve(tasks.size());
    for (auto& task : tasks) {
        try {
            results.push_back(co_await task);
        } catch (...) {
            if (!firstError)
                firstError = std::current_exception();
            results.emplace_back();
        }
    }
    if (firstError)
        std::rethrow_exception(firstError);
    co_return results;
}

inline Task<void> WhenAll(std::vector<Task<void>> tasks) {
    std::exception_ptr firstError;
    for (auto& task : tasks) {
        try {
            co_await task;
        } catch (...) {
            if (!firstError)
                firstError = std::current_exception();
        }
    }
    if (firstError)
        std::rethrow_exception(firstError);
}

template <typename... Ts> Task<void> WhenAll(Task<Ts>... tasks) {
    std::exception_ptr firstError;
    auto one = [&firstError](auto& task) -> Task<void> {
        try {
            co_await task;
        } catch (...) {
            if (!firstError)
                firstError = std::current_exception();
        }
    };
    (co_await one(tasks), ...);
    if (firstError)
        std::rethrow_exception(firstError);
}

} // namespace engine
