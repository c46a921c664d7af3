#pragma once

#include <memory>

namespace engine {

// A reference to an engine object (a component, a game object, an asset). It tests as not set
// when it was never assigned or when its object has been destroyed.
template <typename T> class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    Ref(const std::shared_ptr<T>& object) : m_object(object) {}
    template <typename U> Ref(const Ref<U>& other) : m_object(other.Weak()) {}

    bool IsSet() const {
        auto object = m_object.lock();
        return object && !object->IsDestroyed();
    }
    explicit operator bool() const { return IsSet(); }

    // The object; null when not set.
    std::shared_ptr<T> Get() const { return IsSet() ? m_object.lock() : nullptr; }
    T* operator->() const { return Get().get(); }
    T& operator*() const { return *Get(); }

    const std::weak_ptr<T>& Weak() const { return m_object; }
    bool operator==(const Ref& other) const { return Get() == other.Get(); }

private:
    std::weak_ptr<T> m_object;
};

} // namespace engine
