#include "Launcher/AotMetadataLoader.h"

#include "ShareLib/SharedConstants.h"
#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "engine/scene/ComponentRegistry.h"
#include "runtime/RuntimeApi.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

QUENMARK_REGISTER_COMPONENT(AotMetadataLoader);

const std::vector<std::string> AotMetadataLoader::AotAssemblyNames = {
    "QuenmarkEngine", "QuenmarkRuntime", "QuenmarkResources", "QuenmarkShareLib", "QuenmarkLauncher"};

namespace {

constexpr const char* MissingFileFormat = "AOT metadata file missing on %s: %s";
constexpr const char* LoadedFormat = "AOT metadata of %s loaded: %s";

std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("Cannot read the AOT metadata file " + path.string());
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw std::runtime_error("Cannot read the AOT metadata file " + path.string());
    return bytes;
}

std::string Format(const char* format, const std::string& first, const std::string& second) {
    std::vector<char> text(std::snprintf(nullptr, 0, format, first.c_str(), second.c_str()) + 1);
    std::snprintf(text.data(), text.size(), format, first.c_str(), second.c_str());
    return text.data();
}

} // namespace

std::string AotMetadataLoader::GetVersionFolder() { return SharedConstants::GetVersion(); }

engine::Task<void> AotMetadataLoader::LoadAllAsync() {
    auto version = GetVersionFolder();
    for (auto& name : AotAssemblyNames) {
        auto path = engine::Application::StreamingAssetsPath() / MetadataFolderName / version /
                    (name + MetadataFileSuffix);
        if (!std::filesystem::exists(path)) {
            engine::Log::Error(
                Format(MissingFileFormat, engine::RuntimePlatformName(engine::Application::Platform()), path.string()));
            continue;
        }
        auto bytes = ReadWholeFile(path);
        auto code = runtime::RuntimeApi::LoadMetadataForAOTAssembly(bytes, runtime::HomologousImageMode::SuperSet);
        engine::Log::Info(Format(LoadedFormat, name, runtime::LoadImageErrorCodeName(code)));
    }
    co_return;
}
