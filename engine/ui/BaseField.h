#pragma once

#include "engine/core/Log.h"
#include "engine/ui/ChangeEvent.h"
#include "engine/ui/VisualElement.h"

#include <exception>
#include <functional>
#include <utility>
#include <vector>

namespace engine::ui {

// An element that holds a value the user can edit, and tells its listeners when it changes.
template <typename T> class BaseField : public VisualElement {
public:
    using Callback = std::function<void(const ChangeEvent<T>&)>;

    const T& Value() const { return m_value; }

    // As a user's edit: listeners hear of it only when the value differs. A listener that fails is
    // reported as unhandled and the others still hear of the change.
    void SetValue(T value) {
        if (value == m_value)
            return;
        ChangeEvent<T> event{m_value, value};
        m_value = std::move(value);
        auto callbacks = m_callbacks;
        for (auto& callback : callbacks) {
            try {
                callback(event);
            } catch (...) {
                Log::Unhandled(std::current_exception());
            }
        }
    }

    void SetValueWithoutNotify(T value) { m_value = std::move(value); }
    void RegisterValueChangedCallback(Callback callback) { m_callbacks.push_back(std::move(callback)); }

private:
    T m_value{};
    std::vector<Callback> m_callbacks;
};

} // namespace engine::ui
