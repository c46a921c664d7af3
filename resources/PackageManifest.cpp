#include "resources/PackageManifest.h"

#include "resources/PackageNames.h"

#include "engine/core/TextEscape.h"

#include <nlohmann/json.hpp>
#include <simdjson.h>
#include <xxhash.h>

#include <optional>

namespace resources {

namespace {

// The names seen so far, as indices into the list, in an open-addressed table: a set of strings
// would cost a heap block per name.
class NameIndex {
public:
    explicit NameIndex(const ManifestFiles& files, size_t expected) : m_files(files) { Resize(expected); }

    // False when the name of file `index` was seen before.
    bool Insert(size_t index) {
        if ((m_count + 1) * 2 > m_slots.size())
            Resize(m_slots.size());
        std::string_view name = m_files[index].name;
        for (size_t slot = Slot(name);; slot = (slot + 1) & (m_slots.size() - 1)) {
            if (m_slots[slot] == 0) {
                m_slots[slot] = uint32_t(index + 1);
                ++m_count;
                return true;
            }
            if (m_files[m_slots[slot] - 1].name == name)
                return false;
        }
    }

private:
    size_t Slot(std::string_view name) const {
        return XXH3_64bits(name.data(), name.size()) & (m_slots.size() - 1);
    }

    void Resize(size_t atLeast) {
        size_t size = 16;
        while (size < atLeast * 2)
            size *= 2;
        std::vector<uint32_t> old = std::exchange(m_slots, std::vector<uint32_t>(size));
        for (uint32_t entry : old)
            if (entry != 0)
                for (size_t slot = Slot(m_files[entry - 1].name);; slot = (slot + 1) & (size - 1))
                    if (m_slots[slot] == 0) {
                        m_slots[slot] = entry;
                        break;
                    }
    }

    const ManifestFiles& m_files;
    std::vector<uint32_t> m_slots;
    size_t m_count = 0;
};

// Reads the list of files into `files`; returns why the first refused entry is refused, or an
// empty text. Malformed JSON throws simdjson_error.
std::string ReadFiles(simdjson::ondemand::array list, ManifestFiles& files) {
    size_t expected = list.count_elements();
    files.reserve(expected);
    NameIndex names(files, expected);
    int64_t total = 0;
    size_t index = 0;
    for (auto element : list) {
        // Only a refused entry needs its description.
        auto where = [&index](std::optional<std::string_view> name = std::nullopt) {
            std::string text = "file entry " + std::to_string(index);
            return name ? text + " ('" + engine::EscapeControlCharacters(std::string(*name)) + "')" : text;
        };
        simdjson::ondemand::object entry;
        if (element.get_object().get(entry))
            return where() + " has no text field 'name'";
        std::optional<std::string_view> name;
        std::optional<int64_t> size;
        std::optional<ContentHash> hash;
        for (auto field : entry) {
            std::string_view key = field.unescaped_key();
            simdjson::ondemand::value value = field.value();
            if (key == "name") {
                std::string_view text;
                name = value.get_string().get(text) ? std::nullopt : std::optional(text);
            } else if (key == "size") {
                int64_t number = 0;
                size = value.get_int64().get(number) ? std::nullopt : std::optional(number);
            } else if (key == "hash") {
                std::string_view text;
                hash = value.get_string().get(text) ? std::nullopt : ContentHash::FromHex(text);
            }
        }
        if (!name)
            return where() + " has no text field 'name'";
        if (auto checked = PackageNames::CheckFileName(*name); !checked)
            return where(name) + " is refused: " + checked.ErrorMessage();
        if (!size || *size < 0)
            return where(name) + " has no size of 0 or more bytes";
        if (__builtin_add_overflow(total, *size, &total))
            return where(name) + " makes the sizes of the files add up to more than " +
                   std::to_string(std::numeric_limits<int64_t>::max()) + " bytes";
        if (!hash)
            return where(name) + " has no hash of 32 hex digits";
        files.push_back({*name, *size, *hash});
        if (!names.Insert(index))
            return where(name) + " is listed twice";
        ++index;
    }
    return {};
}

} // namespace

std::string PackageManifest::ToJson() const {
    nlohmann::ordered_json json;
    json["format"] = Format;
    json["package"] = package;
    json["version"] = version;
    json["files"] = nlohmann::ordered_json::array();
    for (auto file : files)
        json["files"].push_back({{"name", file.name}, {"size", file.size}, {"hash", file.hash.ToHex()}});
    return json.dump(1);
}

engine::Result<PackageManifest> PackageManifest::FromJson(std::string_view text) {
    simdjson::padded_string padded(text);
    simdjson::ondemand::parser parser;
    PackageManifest manifest;
    std::optional<int64_t> format;
    std::optional<std::string> package, version;
    bool haveFiles = false;
    std::string entryProblem;
    try {
        simdjson::ondemand::document document = parser.iterate(padded);
        if (document.type() != simdjson::ondemand::json_type::object) {
            // Only a whole parse tells JSON that is no object from text that is no JSON.
            simdjson::dom::parser whole;
            if (auto error = whole.parse(padded).error())
                throw simdjson::simdjson_error(error);
            return engine::Error{"the manifest is not a JSON object"};
        }
        for (auto field : document.get_object()) {
            std::string_view key = field.unescaped_key();
            simdjson::ondemand::value value = field.value();
            std::string_view textValue;
            if (key == "format") {
                int64_t number = 0;
                format = value.get_int64().get(number) ? std::nullopt : std::optional(number);
            } else if (key == "package") {
                package =
                    value.get_string().get(textValue) ? std::nullopt : std::optional<std::string>(textValue);
            } else if (key == "version") {
                version =
                    value.get_string().get(textValue) ? std::nullopt : std::optional<std::string>(textValue);
            } else if (key == "files") {
                simdjson::ondemand::array list;
                haveFiles = !value.get_array().get(list);
                manifest.files = ManifestFiles();
                if (haveFiles)
                    entryProblem = ReadFiles(list, manifest.files);
            }
            if (!entryProblem.empty())
                break;
        }
        const char* rest = nullptr;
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
    if (!entryProblem.empty())
        return engine::Error{entryProblem};
    return manifest;
}

int64_t PackageManifest::TotalBytes() const {
    int64_t total = 0;
    for (auto file : files)
        total += file.size;
    return total;
}

} // namespace resources
