/*
 * Builds the settings of a cache file system and keeps its named integer parameters in a map. A
 * key is checked when it is added, its value is not. A key that was never added reads back as
 * nothing, not as its default.
 */
#include "resources/FileSystemParameters.h"

#include <stdexcept>

namespace resources {

FileSystemParameters
FileSystemParameters::CreateCacheFileSystemParameters(std::shared_ptr<IRemoteServices> remote,
                                                      std::filesystem::path rootFolder) {
    FileSystemParameters parameters;
    parameters.m_remote = std::move(remote);
    parameters.m_rootFolder = std::move(rootFolder);
    return parameters;
}

void FileSystemParameters::AddParameter(const std::string& key, int value) {
    // The std::string on the left makes this compare text, not the addresses of the constants.
    if (key != FileSystemParametersDefine::FILE_VERIFY_LEVEL &&
        key != FileSystemParametersDefine::DOWNLOAD_STALL_TIMEOUT)
        throw std::invalid_argument("Unknown file system parameter '" + key +
                                    "'; use one of FileSystemParametersDefine (" +
                                    FileSystemParametersDefine::FILE_VERIFY_LEVEL + ", " +
                                    FileSystemParametersDefine::DOWNLOAD_STALL_TIMEOUT + ")");
    // Adding a key again replaces its earlier value.
    m_parameters[key] = value;
}

std::optional<int> FileSystemParameters::GetParameter(const std::string& key) const {
    auto found = m_parameters.find(key);
    if (found == m_parameters.end())
        return std::nullopt;
    return found->second;
}

} // namespace resources
