#pragma once

#include "engine/ui/BaseField.h"

#include <string>

namespace engine::ui {

// A one-line text the user edits; its text is its value.
class TextField : public BaseField<std::string> {
public:
    std::optional<std::string> ShownValue() const override { return Value(); }
    const char* KindName() const override { return "TextField"; }
};

} // namespace engine::ui
