#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace engine::ui {

enum class DisplayStyle { Flex = 0, None = 1 };

// One element of a UI tree. An element owns its children; a parent that is disabled or not
// displayed takes everything inside it along.
class VisualElement : public std::enable_shared_from_this<VisualElement> {
public:
    VisualElement() = default;
    explicit VisualElement(std::string name) : m_name(std::move(name)) {}
    virtual ~VisualElement();
    VisualElement(const VisualElement&) = delete;
    VisualElement& operator=(const VisualElement&) = delete;

    const std::string& Name() const { return m_name; }
    void SetName(std::string name) { m_name = std::move(name); }

    // Style classes, in the order they were added, each once.
    void AddToClassList(const std::string& className);
    void RemoveFromClassList(const std::string& className);
    void EnableInClassList(const std::string& className, bool enable);
    bool ClassListContains(const std::string& className) const;
    const std::vector<std::string>& ClassList() const { return m_classes; }

    DisplayStyle Display() const { return m_display; }
    void SetDisplay(DisplayStyle display) { m_display = display; }
    // False when this element or one of its ancestors is not displayed.
    bool DisplayedInHierarchy() const;

    // Inline layout of the document (style="width: 64px; flex-grow: 1"): a width in pixels, 0 for
    // as wide as the content, and a share of the width its row has left over, 0 for none.
    float StyleWidth() const { return m_styleWidth; }
    void SetStyleWidth(float pixels) { m_styleWidth = pixels; }
    float FlexGrow() const { return m_flexGrow; }
    void SetFlexGrow(float share) { m_flexGrow = share; }

    void SetEnabled(bool enabled) { m_enabled = enabled; }
    bool EnabledSelf() const { return m_enabled; }
    // False when this element or one of its ancestors is disabled.
    bool EnabledInHierarchy() const;

    // Add, Clear and Children work on the content container, which is the element itself except
    // for containers such as the scroll view. Adding an element that has a parent moves it.
    void Add(std::shared_ptr<VisualElement> child);
    void Clear();
    const std::vector<std::shared_ptr<VisualElement>>& Children() const;
    virtual VisualElement& ContentContainer() { return *this; }
    const VisualElement& ContentContainer() const {
        return const_cast<VisualElement*>(this)->ContentContainer();
    }

    // The element's own children, content container included.
    const std::vector<std::shared_ptr<VisualElement>>& HierarchyChildren() const { return m_children; }
    VisualElement* Parent() const { return m_parent; }
    bool IsAncestorOf(const VisualElement& element) const;

    // The first element with that name (any name when empty) and kind, searched as the UI toolkit
    // does: this element first, then its descendants, depth first in document order. Null when none.
    template <typename T = VisualElement> std::shared_ptr<T> Q(const std::string& name = {}) {
        std::shared_ptr<T> found;
        FindFirst([&](VisualElement& element) {
            if (!name.empty() && element.Name() != name)
                return false;
            auto* typed = dynamic_cast<T*>(&element);
            auto owner = element.weak_from_this().lock();
            if (!typed || !owner)
                return false;
            found = std::shared_ptr<T>(owner, typed);
            return true;
        });
        return found;
    }

    // Visits this element and then its descendants, depth first in document order.
    void Walk(const std::function<void(VisualElement&)>& visit);

    // Runs the action once, at the first update of the UI after the current frame in which the
    // element is part of a UI document's tree.
    void Schedule(std::function<void()> action);
    bool HasActionsDueAt(int64_t frame) const;
    // Runs the actions scheduled before `frame`; the UI system calls it once per frame.
    void RunActionsDueAt(int64_t frame);

    // What the element shows to a user, for automation and tracing: its text and its value, or
    // nothing for a kind of element that shows no such thing.
    virtual std::optional<std::string> ShownText() const { return std::nullopt; }
    virtual std::optional<std::string> ShownValue() const { return std::nullopt; }
    virtual const char* KindName() const { return "VisualElement"; }

protected:
    // Adds to this element itself, whatever its content container is.
    void HierarchyAdd(std::shared_ptr<VisualElement> child);

private:
    bool FindFirst(const std::function<bool(VisualElement&)>& match);

    struct ScheduledAction {
        int64_t frame;
        std::function<void()> action;
    };

    std::string m_name;
    std::vector<std::string> m_classes;
    DisplayStyle m_display = DisplayStyle::Flex;
    float m_styleWidth = 0;
    float m_flexGrow = 0;
    bool m_enabled = true;
    VisualElement* m_parent = nullptr;
    std::vector<std::shared_ptr<VisualElement>> m_children;
    std::vector<ScheduledAction> m_scheduled;
};

} // namespace engine::ui
