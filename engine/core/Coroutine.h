#pragma once

// engine::Coroutine: a method that the engine advances step by step, as game code writes its
// coroutines (the kind a component starts with StartCoroutine).
//
// The body runs nothing until it is advanced. Each `co_yield operation` hands over something to
// wait for, anything with `bool IsDone() const` such as a web request's send operation; the runner
// advances the body again once it is done. Disposing a coroutine that waits destroys its frame, so
// the destructors of its locals run there: a body releases what it holds across a wait with a
// local whose destructor does it, and that happens once, whichever way the body ends.

#include <concepts>
#include <coroutine>
#include <exception>
#include <functional>
#include <utility>

namespace engine {

template <typename T>
concept YieldOperation = requires(const T& operation) {
    { operation.IsDone() } -> std::convertible_to<bool>;
};

class [[nodiscard]] Coroutine {
public:
    struct promise_type {
        // The yielded operation's done test; empty before the first yield.
        std::function<bool()> yielded;
        std::exception_ptr error;

        Coroutine get_return_object() {
            return Coroutine(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        std::suspend_always initial_suspend() const noexcept { return {}; }
        std::suspend_always final_suspend() const noexcept { return {}; }
        void return_void() const noexcept {}
        void unhandled_exception() { error = std::current_exception(); }

        // The operation outlives the wait: it is a local of the body, or a temporary of the yield's
        // full expression, which ends only when the body goes on.
        template <YieldOperation Operation> std::suspend_always yield_value(const Operation& operation) {
            yielded = [&operation] { return static_cast<bool>(operation.IsDone()); };
            return {};
        }
    };

    Coroutine() = default;
    Coroutine(Coroutine&& other) noexcept : m_handle(std::exchange(other.m_handle, {})) {}
    Coroutine& operator=(Coroutine&& other) noexcept;
    Coroutine(const Coroutine&) = delete;
    Coroutine& operator=(const Coroutine&) = delete;
    ~Coroutine() { Dispose(); }

    // Runs the body up to its next yield or its end. True while it waits at a yield; false once it
    // has ended. An error that leaves the body ends the coroutine and is rethrown here.
    bool MoveNext();
    // True while the body waits at a yield whose operation is not done yet.
    bool IsWaiting() const;
    bool IsFinished() const { return !m_handle; }
    // Ends the coroutine where it stands: a waiting body's locals are destroyed. Does nothing to a
    // coroutine that has finished.
    void Dispose();

private:
    explicit Coroutine(std::coroutine_handle<promise_type> handle) : m_handle(handle) {}
    std::coroutine_handle<promise_type> m_handle;
};

} // namespace engine
