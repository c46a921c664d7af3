#pragma once

// JSON records: a record type lists its fields once with QUENMARK_JSON_RECORD, and JsonUtility
// turns it into compact text with the fields in declaration order, and back.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace engine {

class JsonException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// JSON text nested deeper than this is refused as it is read. No record of the game comes close;
// deeper text only comes from a damaged or hostile file, and code that walks a document
// recursively (a copy, a dump) would run out of stack on it.
constexpr int MaxJsonDepth = 100;

// Parses JSON text (a string, a stream); throws JsonException for text that is not JSON or that
// nests arrays and objects more than MaxJsonDepth deep.
template <typename Json = nlohmann::ordered_json, typename Input> Json ParseJson(Input&& input) {
    try {
        return Json::parse(
            std::forward<Input>(input), [](int depth, typename Json::parse_event_t event, Json&) {
                bool opens =
                    event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
                if (opens && depth >= MaxJsonDepth)
                    throw JsonException("JSON text cannot be read: arrays and objects are nested more than " +
                                        std::to_string(MaxJsonDepth) + " deep");
                return true;
            });
    } catch (const nlohmann::json::exception& error) {
        throw JsonException(std::string("JSON text cannot be read: ") + error.what());
    }
}

class JsonUtility {
public:
    // Text that is not valid UTF-8 is written with U+FFFD in place of the bad bytes.
    template <typename T> static std::string ToJson(const T& record) {
        nlohmann::ordered_json json = record;
        return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }

    // A field missing from the text keeps the value of a new record.
    template <typename T> static T FromJson(const std::string& text) {
        try {
            return ParseJson(text).get<T>();
        } catch (const nlohmann::json::exception& error) {
            throw JsonException(std::string("JSON text cannot be read: ") + error.what());
        }
    }
};

// One field of a record: a missing member keeps the new record's value; a whole-number field takes
// only a whole number that fits it, never a wrapped or truncated one.
template <typename Json, typename T>
void ReadJsonField(const Json& json, const char* name, T& field, const T& newRecordValue) {
    auto member = json.find(name);
    if (member == json.end()) {
        field = newRecordValue;
        return;
    }
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        bool fits = false;
        if (member->is_number_unsigned()) {
            fits = member->template get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<T>::max());
        } else if (member->is_number_integer()) {
            auto value = member->template get<int64_t>();
            if constexpr (std::is_signed_v<T>)
                fits = value >= std::numeric_limits<T>::min() && value <= std::numeric_limits<T>::max();
            else
                fits = value >= 0 && static_cast<uint64_t>(value) <= std::numeric_limits<T>::max();
        }
        if (!fits)
            throw JsonException(std::string("JSON text cannot be read: the member '") + name + "' is " +
                                member->dump() + ", not a whole number from " +
                                std::to_string(std::numeric_limits<T>::min()) + " to " +
                                std::to_string(std::numeric_limits<T>::max()));
    }
    field = member->template get<T>();
}

} // namespace engine

// A null shared pointer is JSON null, and the other way round.
namespace nlohmann {
template <typename T> struct adl_serializer<std::shared_ptr<T>> {
    template <typename Json> static void to_json(Json& json, const std::shared_ptr<T>& value) {
        if (value)
            json = *value;
        else
            json = nullptr;
    }
    template <typename Json> static void from_json(const Json& json, std::shared_ptr<T>& value) {
        value = json.is_null() ? nullptr : std::make_shared<T>(json.template get<T>());
    }
};
} // namespace nlohmann

#define QUENMARK_JSON_RECORD(Type, ...)                                                                      \
    inline void to_json(nlohmann::ordered_json& nlohmann_json_j, const Type& nlohmann_json_t) {              \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_TO, __VA_ARGS__))                              \
    }                                                                                                        \
    inline void from_json(const nlohmann::ordered_json& nlohmann_json_j, Type& nlohmann_json_t) {            \
        if (!nlohmann_json_j.is_object())                                                                    \
            throw nlohmann::json::type_error::create(302, "a record must be a JSON object", &nlohmann_json_j); \
        const Type nlohmann_json_default_obj{};                                                              \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(QUENMARK_JSON_FROM, __VA_ARGS__))                            \
    }

#define QUENMARK_JSON_FROM(field)                                                                            \
    ::engine::ReadJsonField(nlohmann_json_j, #field, nlohmann_json_t.field, nlohmann_json_default_obj.field);
