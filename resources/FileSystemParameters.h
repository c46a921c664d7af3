#pragma once

#include "resources/IRemoteServices.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace resources {

// Keys of the named parameters a file system accepts.
struct FileSystemParametersDefine {
    // How much a cached file is checked when its package initialises: 1 it exists, 2 its size
    // matches, 3 its size and content hash match. Default 2.
    static constexpr const char* FILE_VERIFY_LEVEL = "FILE_VERIFY_LEVEL";
    // Seconds a download may receive nothing before it is given up as stalled. Default 30.
    static constexpr const char* DOWNLOAD_STALL_TIMEOUT = "DOWNLOAD_STALL_TIMEOUT";
};

// How a package reaches its files: for the cache file system, where the files are served and the
// folder they are kept in, plus named parameters.
class FileSystemParameters {
public:
    static constexpr int DefaultVerifyLevel = 2;
    static constexpr int DefaultStallTimeoutSeconds = 30;

    static FileSystemParameters CreateCacheFileSystemParameters(std::shared_ptr<IRemoteServices> remote,
                                                                std::filesystem::path rootFolder);

    // Throws std::invalid_argument for a key that is not one of FileSystemParametersDefine.
    void AddParameter(const std::string& key, int value);
    std::optional<int> GetParameter(const std::string& key) const;

    const std::shared_ptr<IRemoteServices>& RemoteServices() const { return m_remote; }
    const std::filesystem::path& RootFolder() const { return m_rootFolder; }

private:
    std::shared_ptr<IRemoteServices> m_remote;
    std::filesystem::path m_rootFolder;
    std::map<std::string, int> m_parameters;
};

} // namespace resources
