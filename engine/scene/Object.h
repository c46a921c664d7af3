#pragma once

#include <memory>
#include <string>

namespace engine {

// Base of everything the engine owns and may destroy.
class Object : public std::enable_shared_from_this<Object> {
public:
    virtual ~Object() = default;

    const std::string& Name() const { return m_name; }
    void SetName(std::string name) { m_name = std::move(name); }
    bool IsDestroyed() const { return m_destroyed; }
    void MarkDestroyed() { m_destroyed = true; }

private:
    std::string m_name;
    bool m_destroyed = false;
};

} // namespace engine
