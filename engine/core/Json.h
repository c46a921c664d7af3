#pragma once

// JSON records: a record type lists its fields once with QUENMARK_JSON_RECORD, and JsonUtility
// turns it into compact text with the fields in declaration order, and back.

#include <nlohmann/json.hpp>

#include <memory>
#include <stdexcept>
#include <string>

namespace engine {

class JsonException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class JsonUtility {
public:
    template <typename T> static std::string ToJson(const T& record) {
        nlohmann::ordered_json json = record;
        return json.dump();
    }

    // A field missing from the text keeps the value of a new record.
    template <typename T> static T FromJson(const std::string& text) {
        try {
            return nlohmann::ordered_json::parse(text).get<T>();
        } catch (const nlohmann::json::exception& error) {
            throw JsonException(std::string("JSON text cannot be read: ") + error.what());
        }
    }
};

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
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_FROM_WITH_DEFAULT, __VA_ARGS__))               \
    }
