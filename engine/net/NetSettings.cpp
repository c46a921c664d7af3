/*
 * Keeps one process-wide CA file path behind a mutex; a reader gets its own copy, which a later
 * set cannot change.
 */
#include "engine/net/NetSettings.h"

#include <mutex>

namespace engine {

namespace {

std::mutex s_mutex;
std::filesystem::path s_caFile;

} // namespace

void NetSettings::SetCaFile(std::filesystem::path file) {
    std::lock_guard lock(s_mutex);
    s_caFile = std::move(file);
}

std::filesystem::path NetSettings::CaFile() {
    std::lock_guard lock(s_mutex);
    return s_caFile;
}

} // namespace engine
