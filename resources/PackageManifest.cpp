/*
 * Writes a package manifest as JSON and reads it back with checks on each field. FromJson walks
 * the text once with simdjson's on-demand parser, taking keys in any order, and hands the file
 * list to ReadFiles. Strings are read in place where possible, so the padded text must outlive the
 * walk. Malformed JSON arrives as an exception, a refused entry as a text, and both end as an
 * engine::Error. A full second parse runs only when a problem has to be told apart from broken
 * JSON.
 */
#include "resources/PackageManifest.h"

#include "resources/PackageNames.h"

#include "engine/core/TextEscape.h"

#include <nlohmann/json.hpp>
#include <simdjson.h>
#include <xxhash.h>

#include <optional>

namespace resources {

namespace {

// A caller that offers JsonPadding spare bytes must thereby satisfy the parser, which may read
// that far past the end of the text.
static_assert(PackageManifest::JsonPadding >= simdjson::SIMDJSON_PADDING);

// A key as it stands in the text when it holds no escape, so that only the rare escaped key costs
// a copy into the parser's string buffer.
std::string_view KeyOf(simdjson::ondemand::field& field) {
    // The raw key starts just after its opening quote, so the first quote met without a backslash
    // before it is the closing one.
    const char* raw = field.key().raw();
    size_t length = 0;
    while (raw[length] != '"' && raw[length] != '\\')
        ++length;
    if (raw[length] == '"')
        return {raw, length};
    return field.unescaped_key();
}

// A text value, read in place when it holds no escape; nothing when the value is no text.
std::optional<std::string_view> TextOf(simdjson::ondemand::value& value) {
    std::string_view token = value.raw_json_token(); // runs up to the next token
    // For a value followed by spaces and a comma, the token still holds the spaces; they must go
    // before the last character can be tested for a quote.
    token = token.substr(0, token.find_last_not_of(" \t\r\n") + 1);
    if (token.size() >= 2 && token.front() == '"' && token.back() == '"') {
        std::string_view text = token.substr(1, token.size() - 2);
        if (text.find('\\') == std::string_view::npos)
            return text;
    }
    std::string_view text;
    // Reached by strings with an escape and by values that are no string; the latter give an error
    // code and so nothing.
    if (value.get_string().get(text))
        return std::nullopt;
    return text;
}

// Reads the list of files into `files`; returns why the first refused entry is refused, or an
// empty text. Malformed JSON throws simdjson_error.
std::string ReadFiles(simdjson::ondemand::array list, ManifestFiles& files) {
    // Running sum of the sizes, kept only to refuse a list whose total would overflow.
    int64_t total = 0;
    size_t index = 0;
    for (auto element : list) {
        // Only a refused entry needs its description.
        auto where = [&index](std::optional<std::string_view> name = std::nullopt) {
            std::string text = "file entry " + std::to_string(index);
            return name ? text + " ('" + engine::EscapeControlCharacters(std::string(*name)) + "')" : text;
        };
        simdjson::ondemand::object entry;
        // An entry that is no object gets the same message as one without a name.
        if (element.get_object().get(entry))
            return where() + " has no text field 'name'";
        std::optional<std::string_view> name;
        std::optional<int64_t> size;
        std::optional<ContentHash> hash;
        // Fields may come in any order and unknown ones are passed over, so the checks wait until
        // the whole entry is read. When a key is repeated, its last value counts.
        for (simdjson::ondemand::field field : entry) {
            std::string_view key = KeyOf(field);
            simdjson::ondemand::value value = field.value();
            if (key == "name") {
                name = TextOf(value);
            } else if (key == "size") {
                int64_t number = 0;
                // A size that is no 64-bit integer, such as 1.5 or "12", counts as missing and is
                // refused below.
                size = value.get_int64().get(number) ? std::nullopt : std::optional(number);
            } else if (key == "hash") {
                auto text = TextOf(value);
                hash = text ? ContentHash::FromHex(*text) : std::nullopt;
            }
        }
        if (!name)
            return where() + " has no text field 'name'";
        if (auto checked = PackageNames::CheckFileName(*name); !checked)
            return where(name) + " is refused: " + checked.ErrorMessage();
        if (!size || *size < 0)
            return where(name) + " has no size of 0 or more bytes";
        // The builtin returns true when the sum does not fit, so the total is never used after it
        // wraps.
        if (__builtin_add_overflow(total, *size, &total))
            return where(name) + " makes the sizes of the files add up to more than " +
                   std::to_string(std::numeric_limits<int64_t>::max()) + " bytes";
        if (!hash)
            return where(name) + " has no hash of 32 hex digits";
        // This must come before push_back, which would accept a second entry of the same name and
        // leave it out of reach of Find.
        if (files.Find(*name))
            return where(name) + " is listed twice";
        // The name is copied into the list's own buffer, so the manifest does not depend on the
        // JSON text afterwards.
        files.push_back({*name, *size, *hash});
        ++index;
    }
    return {};
}

} // namespace

std::string PackageManifest::ToJson() const {
    // ordered_json keeps the keys in the order they are set here, with the file list last; the
    // plain json type would sort them.
    nlohmann::ordered_json json;
    json["format"] = Format;
    json["package"] = package;
    json["version"] = version;
    json["files"] = nlohmann::ordered_json::array();
    for (auto file : files)
        json["files"].push_back({{"name", file.name}, {"size", file.size}, {"hash", file.hash.ToHex()}});
    return json.dump(1);
}

engine::Result<PackageManifest> PackageManifest::FromJson(std::string_view text, size_t spareBytes) {
    // Declared outside the branch because text becomes a view of this copy, which has to live
    // until parsing ends.
    std::optional<simdjson::padded_string> copy;
    if (spareBytes < JsonPadding)
        text = copy.emplace(text);
    // Declares the spare bytes after the text as readable: they belong either to the caller's
    // buffer or to the copy's own padding.
    simdjson::padded_string_view padded(text, text.size() + JsonPadding);
    simdjson::ondemand::parser parser;
    PackageManifest manifest;
    std::optional<int64_t> format;
    std::optional<std::string> package, version;
    bool haveFiles = false;
    std::string entryProblem;
    try {
        // The reader looks at no more than it needs: only a whole parse tells JSON that is no object,
        // or a refused entry, from text that is no JSON at all.
        auto throwUnlessJson = [&padded] {
            simdjson::dom::parser whole;
            if (auto error = whole.parse(padded).error())
                throw simdjson::simdjson_error(error);
        };
        simdjson::ondemand::document document = parser.iterate(padded);
        if (document.type() != simdjson::ondemand::json_type::object) {
            throwUnlessJson();
            return engine::Error{"the manifest is not a JSON object"};
        }
        for (simdjson::ondemand::field field : document.get_object()) {
            std::string_view key = KeyOf(field);
            simdjson::ondemand::value value = field.value();
            if (key == "format") {
                int64_t number = 0;
                // A format of the wrong type becomes nothing, which the comparison with Format
                // below refuses like a missing one.
                format = value.get_int64().get(number) ? std::nullopt : std::optional(number);
            } else if (key == "package" || key == "version") {
                auto found = TextOf(value);
                (key == "package" ? package : version) = found ? std::optional<std::string>(*found) : std::nullopt;
            } else if (key == "files") {
                simdjson::ondemand::array list;
                haveFiles = !value.get_array().get(list);
                // A repeated "files" key starts from an empty list, so its entries do not mix with
                // those of the earlier one.
                manifest.files = ManifestFiles();
                if (haveFiles)
                    entryProblem = ReadFiles(list, manifest.files);
            }
            // A syntax error further on outranks the refused entry: the full parse throws for it,
            // and only valid JSON gets to the break.
            if (!entryProblem.empty()) {
                throwUnlessJson();
                break;
            }
        }
        const char* rest = nullptr;
        // After a complete walk a readable location means that text follows the closing brace.
        // After a refused entry the walk stopped midway, so the test would mean nothing.
        if (entryProblem.empty() && !document.current_location().get(rest))
            throw simdjson::simdjson_error(simdjson::TRAILING_CONTENT);
    } catch (const simdjson::simdjson_error& error) {
        return engine::Error{std::string("the manifest is not valid JSON: ") + error.what()};
    }

    if (format != Format)
        return engine::Error{"the manifest is not of format " + std::to_string(Format) +
                             "; rebuild the package with this version of quenmark-pack"};
    for (auto [field, key] : {std::pair{&package, "package"}, std::pair{&version, "version"}})
        if (!*field)
            return engine::Error{std::string("the manifest has no text field '") + key + "'"};
    manifest.package = std::move(*package);
    manifest.version = std::move(*version);
    if (auto checked = PackageNames::CheckPackageName(manifest.package); !checked)
        return engine::Error{"the manifest's package name is refused: " + checked.ErrorMessage()};
    if (auto checked = PackageNames::CheckVersion(manifest.version); !checked)
        return engine::Error{"the manifest's version is refused: " + checked.ErrorMessage()};
    if (!haveFiles)
        return engine::Error{"the manifest has no list 'files'"};
    // Reported after the format and the names, so a manifest of another format is told about that
    // and not about an entry it lays out differently.
    if (!entryProblem.empty())
        return engine::Error{entryProblem};
    return manifest;
}

int64_t PackageManifest::TotalBytes() const {
    int64_t total = 0;
    // For a manifest from FromJson this sum cannot overflow, as ReadFiles refuses a list whose
    // sizes exceed the range.
    for (auto file : files)
        total += file.size;
    return total;
}

} // namespace resources
