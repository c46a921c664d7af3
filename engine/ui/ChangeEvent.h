#pragma once

namespace engine::ui {

// Raised by a field when its value changes.
template <typename T> struct ChangeEvent {
    T previousValue;
    T newValue;
};

} // namespace engine::ui
