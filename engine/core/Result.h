#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace engine {

// Why something failed, as a sentence a user may read ("the version text is empty").
struct Error {
    std::string message;
};

// The outcome of work that may fail as a matter of course (data from outside refused, a server
// that does not answer): a value, or the error saying why there is none. Misuse by the caller is
// not such an outcome; it throws (docs/engineering.md, "Errors").
//
//   engine::Result<Manifest> ReadManifest(const std::string& text) {
//       if (text.empty())
//           return engine::Error{"the manifest is empty"};
//       return Manifest{...};
//   }
template <typename T> class [[nodiscard]] Result {
public:
    Result(T value) : m_outcome(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_outcome(std::in_place_index<1>, std::move(error)) {}

    bool IsOk() const { return m_outcome.index() == 0; }
    explicit operator bool() const { return IsOk(); }

    // The value; asking a failed result for it is a mistake of the caller (std::logic_error).
    T& Value() & { return Checked(*this); }
    const T& Value() const& { return Checked(*this); }
    T&& Value() && { return std::move(Checked(*this)); }
    T* operator->() { return &Value(); }
    const T* operator->() const { return &Value(); }

    // Empty when the result is a value.
    const std::string& ErrorMessage() const {
        static const std::string none;
        return IsOk() ? none : std::get<1>(m_outcome).message;
    }
    // The error, to hand on as the caller's own; only for a failed result.
    Error TakeError() && { return std::move(std::get<1>(m_outcome)); }

private:
    template <typename Self> static auto& Checked(Self& self) {
        if (!self.IsOk())
            throw std::logic_error("a failed result has no value: " + self.ErrorMessage());
        return std::get<0>(self.m_outcome);
    }

    std::variant<T, Error> m_outcome;
};

// The outcome of work that gives nothing back: success, or the error saying why not.
template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) {}

    bool IsOk() const { return !m_failed; }
    explicit operator bool() const { return IsOk(); }
    const std::string& ErrorMessage() const { return m_error.message; }
    Error TakeError() && { return std::move(m_error); }

private:
    Error m_error;
    bool m_failed = false;
};

} // namespace engine
