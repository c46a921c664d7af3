/*
 * Limits the value when it is set and formats it when it is shown.
 */
#include "engine/ui/ProgressBar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace engine::ui {

void ProgressBar::SetValue(float value) {
    m_value = std::isnan(value) ? LowValue : std::clamp(value, LowValue, HighValue);
}

std::optional<std::string> ProgressBar::ShownValue() const {
    char text[32];
    // %g drops trailing zeros: 50 gives "50", 12.5 gives "12.5".
    std::snprintf(text, sizeof text, "%g", m_value);
    return text;
}

} // namespace engine::ui
