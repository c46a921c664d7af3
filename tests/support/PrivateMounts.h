#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace testing_support {

// Mounts that only the calling process sees, for tests of a full disk or a read-only folder. Call
// them in a child process (ChildProcess::Run): the first call gives it a mount namespace of its
// own, so nothing outlives the child. Each gives an empty text on success, or why it failed (a
// test run without the right to mount then skips).
namespace PrivateMounts {

// A new, empty file system of `bytes` in memory over the folder.
std::string MountSmallDisk(const std::filesystem::path& folder, size_t bytes);
// The folder as it is, but read-only; root's rights do not reach past that.
std::string MakeReadOnly(const std::filesystem::path& folder);
// Writes a file in the folder until the disk refuses more.
std::string FillDisk(const std::filesystem::path& folder);

} // namespace PrivateMounts

} // namespace testing_support
