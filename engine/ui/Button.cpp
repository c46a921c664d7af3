#include "engine/ui/Button.h"

#include "engine/core/Log.h"

namespace engine::ui {

void Button::Clicked(std::function<void()> handler) {
    m_handlers.push_back(std::move(handler));
}

void Button::Click() {
    if (!EnabledInHierarchy())
        return;
    // A handler may rebuild the tree this button lives in, or add handlers.
    auto handlers = m_handlers;
    for (auto& handler : handlers) {
        try {
            handler();
        } catch (...) {
            Log::Unhandled(std::current_exception());
        }
    }
}

} // namespace engine::ui
