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
#include <vector>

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

// Reading a record names where the text does not fit it, in the words of the record's fields
// ("entry 2 of 'servers': 'host' is 7, not a text"), not in the JSON library's.
namespace json_detail {

constexpr const char* CannotRead = "JSON text cannot be read: ";

template <typename T> struct IsList : std::false_type {};
template <typename T, typename A> struct IsList<std::vector<T, A>> : std::true_type {};
template <typename T> struct IsShared : std::false_type {};
template <typename T> struct IsShared<std::shared_ptr<T>> : std::true_type {};

template <typename T> std::string KindName() {
    if constexpr (std::is_same_v<T, std::string>)
        return "a text";
    else if constexpr (std::is_same_v<T, bool>)
        return "true or false";
    else if constexpr (std::is_integral_v<T>)
        return "a whole number from " + std::to_string(std::numeric_limits<T>::min()) + " to " +
               std::to_string(std::numeric_limits<T>::max());
    else if constexpr (std::is_arithmetic_v<T>)
        return "a number";
    else if constexpr (IsShared<T>::value)
        return KindName<typename T::element_type>() + " or null";
    else if constexpr (IsList<T>::value)
        return "a list";
    else
        return "an object";
}

template <typename Json> std::string Shown(const Json& value) {
    constexpr size_t Longest = 40;
    std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return text.size() <= Longest ? text : text.substr(0, Longest) + "...";
}

// The problem found inside `where`, with `where` put in front of what it already names.
inline JsonException Within(const std::string& where, const JsonException& inner) {
    std::string problem = inner.what();
    if (problem.rfind(CannotRead, 0) == 0)
        problem.erase(0, std::string(CannotRead).size());
    return JsonException(CannotRead + where + ": " + problem);
}

template <typename Json, typename T> void ReadValue(const Json& value, const std::string& where, T& out) {
    auto mismatch = [&] {
        return JsonException(CannotRead + where + " is " + Shown(value) + ", not " + KindName<T>());
    };
    if constexpr (IsShared<T>::value) {
        if (value.is_null()) {
            out = nullptr;
            return;
        }
        auto item = std::make_shared<typename T::element_type>();
        ReadValue(value, where, *item);
        out = std::move(item);
    } else if constexpr (IsList<T>::value) {
        if (!value.is_array())
            throw mismatch();
        T list;
        list.reserve(value.size());
        for (size_t i = 0; i < value.size(); ++i)
            ReadValue(value[i], "entry " + std::to_string(i + 1) + " of " + where, list.emplace_back());
        out = std::move(list);
    } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        bool fits = false;
        if (value.is_number_unsigned()) {
            fits = value.template get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<T>::max());
        } else if (value.is_number_integer()) {
            auto number = value.template get<int64_t>();
            if constexpr (std::is_signed_v<T>)
                fits = number >= std::numeric_limits<T>::min() && number <= std::numeric_limits<T>::max();
            else
                fits = number >= 0 && static_cast<uint64_t>(number) <= std::numeric_limits<T>::max();
        }
        if (!fits)
            throw mismatch();
        out = value.template get<T>();
    } else {
        try {
            out = value.template get<T>();
        } catch (const JsonException& inner) {
            throw Within(where, inner);
        } catch (const nlohmann::json::exception&) {
            throw mismatch();
        }
    }
}

} // namespace json_detail

// One field of a record: a missing member keeps the new record's value; a whole-number field takes
// only a whole number that fits it, never a wrapped or truncated one.
template <typename Json, typename T>
void ReadJsonField(const Json& json, const char* name, T& field, const T& newRecordValue) {
    auto member = json.find(name);
    if (member == json.end())
        field = newRecordValue;
    else
        json_detail::ReadValue(*member, std::string("'") + name + "'", field);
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
