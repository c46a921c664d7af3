#include "resources/ManifestFiles.h"

#include <limits>
#include <stdexcept>

namespace resources {

ManifestFiles::ManifestFiles(std::initializer_list<ManifestFile> files) {
    reserve(files.size());
    for (auto& file : files)
        push_back(file);
}

void ManifestFiles::push_back(const ManifestFile& file) {
    if (m_names.size() + file.name.size() > std::numeric_limits<uint32_t>::max())
        throw std::length_error("the manifest's file names take more than 4 GiB");
    m_entries.push_back({file.hash, file.size, uint32_t(m_names.size()), uint32_t(file.name.size())});
    m_names += file.name;
}

ManifestFile ManifestFiles::operator[](size_t index) const {
    const Entry& entry = m_entries[index];
    return {std::string_view(m_names).substr(entry.nameOffset, entry.nameLength), entry.size, entry.hash};
}

} // namespace resources
