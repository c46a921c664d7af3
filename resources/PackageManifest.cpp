#include "resources/PackageManifest.h"

#include "resources/PackageNames.h"

#include "engine/core/TextEscape.h"

#include <nlohmann/json.hpp>

#include <unordered_set>

namespace resources {

std::string PackageManifest::ToJson() const {
    nlohmann::ordered_json json;
    json["format"] = Format;
    json["package"] = package;
    json["version"] = version;
    json["files"] = nlohmann::ordered_json::array();
    for (auto& file : files)
        json["files"].push_back({{"name", file.name}, {"size", file.size}, {"hash", file.hash.ToHex()}});
    return json.dump(1);
}

PackageManifest PackageManifest::FromJson(std::string_view text) {
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        throw ManifestError(std::string("the manifest is not valid JSON: ") + error.what());
    }
    if (!json.is_object())
        throw ManifestError("the manifest is not a JSON object");
    if (!json.contains("format") || !json["format"].is_number_integer() || json["format"].get<int64_t>() != Format)
        throw ManifestError("the manifest is not of format " + std::to_string(Format) +
                            "; rebuild the package with this version of quenmark-pack");
    auto text_field = [&](const char* key) {
        if (!json.contains(key) || !json[key].is_string())
            throw ManifestError(std::string("the manifest has no text field '") + key + "'");
        return json[key].get<std::string>();
    };
    PackageManifest manifest;
    manifest.package = text_field("package");
    manifest.version = text_field("version");
    if (auto checked = PackageNames::CheckPackageName(manifest.package); !checked)
        throw ManifestError("the manifest's package name is refused: " + checked.ErrorMessage());
    if (auto checked = PackageNames::CheckVersion(manifest.version); !checked)
        throw ManifestError("the manifest's version is refused: " + checked.ErrorMessage());
    if (!json.contains("files") || !json["files"].is_array())
        throw ManifestError("the manifest has no list 'files'");

    std::unordered_set<std::string> names;
    size_t index = 0;
    for (auto& entry : json["files"]) {
        std::string where = "file entry " + std::to_string(index++);
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string())
            throw ManifestError(where + " has no text field 'name'");
        ManifestFile file;
        file.name = entry["name"].get<std::string>();
        where += " ('" + engine::EscapeControlCharacters(file.name) + "')";
        if (auto checked = PackageNames::CheckFileName(file.name); !checked)
            throw ManifestError(where + " is refused: " + checked.ErrorMessage());
        if (!names.insert(file.name).second)
            throw ManifestError(where + " is listed twice");
        if (!entry.contains("size") || !entry["size"].is_number_integer() || entry["size"].get<int64_t>() < 0)
            throw ManifestError(where + " has no size of 0 or more bytes");
        file.size = entry["size"].get<int64_t>();
        auto hash = entry.contains("hash") && entry["hash"].is_string()
                        ? ContentHash::FromHex(entry["hash"].get<std::string>())
                        : std::nullopt;
        if (!hash)
            throw ManifestError(where + " has no hash of 32 hex digits");
        file.hash = *hash;
        manifest.files.push_back(std::move(file));
    }
    return manifest;
}

int64_t PackageManifest::TotalBytes() const {
    int64_t total = 0;
    for (auto& file : files)
        total += file.size;
    return total;
}

} // namespace resources
