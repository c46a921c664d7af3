/*
 * Advances and ends coroutine frames; the handle is cleared whenever a frame is destroyed, so no
 * frame is destroyed twice.
 */
#include "engine/core/Coroutine.h"

namespace engine {

Coroutine& Coroutine::operator=(Coroutine&& other) noexcept {
    if (this != &other) {
        Dispose();
        m_handle = std::exchange(other.m_handle, {});
    }
    return *this;
}

bool Coroutine::MoveNext() {
    if (!m_handle)
        return false;
    // The old test refers to an operation that may die once the body resumes.
    m_handle.promise().yielded = nullptr;
    m_handle.resume();
    if (!m_handle.done())
        return true;
    // Copied out first, because the promise dies with the frame.
    std::exception_ptr error = m_handle.promise().error;
    std::exchange(m_handle, {}).destroy();
    if (error)
        std::rethrow_exception(error);
    return false;
}

bool Coroutine::IsWaiting() const {
    return m_handle && m_handle.promise().yielded && !m_handle.promise().yielded();
}

void Coroutine::Dispose() {
    if (m_handle)
        std::exchange(m_handle, {}).destroy();
}

} // namespace engine
