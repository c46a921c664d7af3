/*
 * A boolean field that keeps a label beside its value and reports both as strings for automation,
 * the value spelled "true" or "false"; the value itself lives in the base class.
 */
#pragma once

#include "engine/ui/BaseField.h"

#include <string>

namespace engine::ui {

// A switch with a label text beside it.
class Toggle : public BaseField<bool> {
public:
    const std::string& Text() const { return m_text; }
    void SetText(std::string text) { m_text = std::move(text); }

    std::optional<std::string> ShownText() const override { return m_text; }
    std::optional<std::string> ShownValue() const override { return Value() ? "true" : "false"; }
    const char* KindName() const override { return "Toggle"; }

private:
    std::string m_text;
};

} // namespace engine::ui
