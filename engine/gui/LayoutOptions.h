#pragma once

#include <optional>

namespace engine::gui {

// Sizes a control asks of the automatic layout, in GUI units; an unset one is left to the layout.
//   GUI::Label("Address", {.width = 790});
//   GUI::TextArea(text, {.width = 790, .minHeight = 50});
struct LayoutOptions {
    std::optional<float> width = std::nullopt;
    std::optional<float> minHeight = std::nullopt;
    std::optional<float> maxHeight = std::nullopt;

    bool operator==(const LayoutOptions&) const = default;
};

} // namespace engine::gui
