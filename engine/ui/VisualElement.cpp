/*
 * Keeps a tree of elements in which parents hold shared pointers to children and children hold a
 * plain pointer back. HierarchyAdd, Clear and the destructor keep the two directions in step, so
 * changes to the tree must go through them. State such as display and enabled is stored per
 * element and combined on demand by walking up the parents. Scheduled actions wait on their
 * element until the UI update asks for those from earlier frames.
 */
#include "engine/ui/VisualElement.h"

#include "engine/core/Log.h"
#include "engine/core/Time.h"

#include <algorithm>
#include <stdexcept>

namespace engine::ui {

VisualElement::~VisualElement() {
    // Children may outlive their parent when someone else holds them.
    for (auto& child : m_children)
        child->m_parent = nullptr;
}

void VisualElement::AddToClassList(const std::string& className) {
    if (!ClassListContains(className))
        m_classes.push_back(className);
}

void VisualElement::RemoveFromClassList(const std::string& className) {
    std::erase(m_classes, className);
}

void VisualElement::EnableInClassList(const std::string& className, bool enable) {
    if (enable)
        AddToClassList(className);
    else
        RemoveFromClassList(className);
}

bool VisualElement::ClassListContains(const std::string& className) const {
    return std::find(m_classes.begin(), m_classes.end(), className) != m_classes.end();
}

bool VisualElement::DisplayedInHierarchy() const {
    for (auto* element = this; element; element = element->m_parent)
        if (element->m_display == DisplayStyle::None)
            return false;
    return true;
}

bool VisualElement::EnabledInHierarchy() const {
    for (auto* element = this; element; element = element->m_parent)
        if (!element->m_enabled)
            return false;
    return true;
}

void VisualElement::Add(std::shared_ptr<VisualElement> child) {
    // A container may name another element as its content container; the call is passed on until
    // an element names itself.
    auto& container = ContentContainer();
    if (&container != this)
        container.Add(std::move(child));
    else
        HierarchyAdd(std::move(child));
}

void VisualElement::HierarchyAdd(std::shared_ptr<VisualElement> child) {
    if (!child)
        throw std::invalid_argument("VisualElement::Add: the child is null");
    // A cycle would make the upward and downward walks endless and keep the elements alive
    // forever.
    if (child.get() == this || child->IsAncestorOf(*this))
        throw std::invalid_argument("VisualElement::Add: '" + child->Name() +
                                    "' cannot be added inside itself or one of its descendants");
    // The parameter still holds the child, so leaving the old parent cannot destroy it. Adding a
    // child again to the same parent moves it to the end: A, B, C becomes B, C, A.
    if (auto* oldParent = child->m_parent)
        std::erase(oldParent->m_children, child);
    child->m_parent = this;
    m_children.push_back(std::move(child));
}

void VisualElement::Clear() {
    auto& container = ContentContainer();
    // Removed children may be held elsewhere, so their parent pointers are reset before the list
    // lets go of them.
    for (auto& child : container.m_children)
        child->m_parent = nullptr;
    container.m_children.clear();
}

const std::vector<std::shared_ptr<VisualElement>>& VisualElement::Children() const {
    return ContentContainer().m_children;
}

bool VisualElement::IsAncestorOf(const VisualElement& element) const {
    for (auto* parent = element.m_parent; parent; parent = parent->m_parent)
        if (parent == this)
            return true;
    return false;
}

bool VisualElement::FindFirst(const std::function<bool(VisualElement&)>& match) {
    if (match(*this))
        return true;
    // Goes through the live list, own parts outside the content container included, so unlike a
    // visitor of Walk the match must not change the tree.
    for (auto& child : m_children)
        if (child->FindFirst(match))
            return true;
    return false;
}

void VisualElement::Walk(const std::function<void(VisualElement&)>& visit) {
    visit(*this);
    // A visitor may change the tree; walk what the children were.
    auto children = m_children;
    for (auto& child : children)
        child->Walk(visit);
}

void VisualElement::Schedule(std::function<void()> action) {
    m_scheduled.push_back({Time::FrameCount(), std::move(action)});
}

bool VisualElement::HasActionsDueAt(int64_t frame) const {
    // Strictly earlier frames count: an action scheduled in frame 10 is not due at 10 but is at
    // 11. An action that schedules itself again therefore runs once per frame, not endlessly.
    return std::any_of(m_scheduled.begin(), m_scheduled.end(),
                       [frame](const ScheduledAction& scheduled) { return scheduled.frame < frame; });
}

void VisualElement::RunActionsDueAt(int64_t frame) {
    // Due actions leave the member list before any of them runs, so an action may call Schedule on
    // this element without disturbing the loop below.
    std::vector<ScheduledAction> due;
    std::erase_if(m_scheduled, [&](ScheduledAction& scheduled) {
        if (scheduled.frame >= frame)
            return false;
        due.push_back(std::move(scheduled));
        return true;
    });
    for (auto& scheduled : due) {
        // A throwing action is logged and the remaining ones still run.
        try {
            scheduled.action();
        } catch (...) {
            Log::Unhandled(std::current_exception());
        }
    }
}

} // namespace engine::ui
