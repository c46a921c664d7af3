/*
 * Walks a fixed list of assembly names and feeds each one's metadata file to the runtime.
 * LoadAllAsync builds a path under the streaming assets from the version folder and the name,
 * checks it with IsFile, reads it with ReadWholeFile and passes the bytes on, logging the code
 * that comes back. A missing file is logged and skipped, whereas one that cannot be read throws
 * and ends the run. GameLauncher::PrepareAsync awaits this work when the component is present.
 */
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

constexpr const char* MissingFileFormat = "AOT metadata file missing on %s: %s (reinstall the game to restore it)";
constexpr const char* LoadedFormat = "AOT metadata of %s loaded: %s";

// A metadata file that is there but cannot be read ends the loading with an error naming it.
std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path) {
    std::string reason = "it cannot be opened";
    std::ifstream in(path, std::ios::binary);
    if (in) {
        try {
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (!in.bad())
                return bytes;
            reason = "reading it failed";
        } catch (const std::exception& error) {
            reason = error.what();
        }
    }
    throw std::runtime_error("Cannot read the AOT metadata file " + path.string() + " (" + reason +
                             "); reinstall the game to restore it.");
}

// A regular file only, as a directory or a device of that name holds no metadata image. Never
// raises: a path that cannot be checked counts as missing.
bool IsFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

std::string Format(const char* format, const std::string& first, const std::string& second) {
    // The first snprintf writes nothing and returns the length without the terminator, hence the +
    // 1: a result of 40 characters needs 41 bytes. The format must take exactly two strings.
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
        if (!IsFile(path)) {
            engine::Log::Error(
                Format(MissingFileFormat, engine::RuntimePlatformName(engine::Application::Platform()), path.string()));
            // The other assemblies are still tried, so one missing file costs one assembly.
            continue;
        }
        auto bytes = ReadWholeFile(path);
        // The code is logged whatever it is, and the loop goes on to the next name.
        auto code = runtime::RuntimeApi::LoadMetadataForAOTAssembly(bytes, runtime::HomologousImageMode::SuperSet);
        engine::Log::Info(Format(LoadedFormat, name, runtime::LoadImageErrorCodeName(code)));
    }
    // With no co_await in the body, this is what makes the function a coroutine.
    co_return;
}
