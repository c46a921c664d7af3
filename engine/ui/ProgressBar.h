#pragma once

#include "engine/ui/VisualElement.h"

namespace engine::ui {

// Progress as a percentage, with an optional title shown over the bar.
class ProgressBar : public VisualElement {
public:
    static constexpr float LowValue = 0;
    static constexpr float HighValue = 100;

    float Value() const { return m_value; }
    // Clamped to 0..100; a value that is not a number counts as 0.
    void SetValue(float value);
    const std::string& Title() const { return m_title; }
    void SetTitle(std::string title) { m_title = std::move(title); }

    std::optional<std::string> ShownText() const override { return m_title; }
    std::optional<std::string> ShownValue() const override;
    const char* KindName() const override { return "ProgressBar"; }

private:
    float m_value = 0;
    std::string m_title;
};

} // namespace engine::ui
