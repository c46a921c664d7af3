/*
 * Stores manifest entries with their names in one buffer and finds them through a hash table with
 * linear probing. The upper half of a name's hash serves both as the tag kept in its slot and as
 * the start of the probe. Adding an entry grows the table first, which keeps it at most half full
 * and lets each probe end.
 */
#include "resources/ManifestFiles.h"

#include <xxhash.h>

#include <limits>
#include <stdexcept>
#include <utility>

namespace resources {

ManifestFiles::ManifestFiles(std::initializer_list<ManifestFile> files) {
    reserve(files.size());
    for (auto& file : files)
        push_back(file);
}

void ManifestFiles::reserve(size_t count) {
    m_entries.reserve(count);
    if (count * 2 > m_slots.size())
        Rehash(count * 2);
}

void ManifestFiles::push_back(const ManifestFile& file) {
    if (m_names.size() + file.name.size() > std::numeric_limits<uint32_t>::max())
        throw std::length_error("the manifest's file names take more than 4 GiB");
    // With 16 slots the ninth entry needs 18, so the table grows to 32. An empty table asks for 0
    // and gets the minimum of 16.
    if ((m_entries.size() + 1) * 2 > m_slots.size())
        Rehash(m_slots.size() * 2);
    uint64_t hash = XXH3_64bits(file.name.data(), file.name.size());
    size_t slot = SlotOf(file.name, hash);
    m_entries.push_back({file.hash, file.size, uint32_t(m_names.size()), uint32_t(file.name.size())});
    m_names += file.name;
    // A taken slot means the name is already listed; it keeps pointing at the first entry.
    if (m_slots[slot] == 0)
        m_slots[slot] = (hash & ~uint64_t(0xffffffff)) | m_entries.size();
}

ManifestFile ManifestFiles::operator[](size_t index) const {
    const Entry& entry = m_entries[index];
    return {NameOf(uint32_t(index)), entry.size, entry.hash};
}

std::optional<ManifestFile> ManifestFiles::Find(std::string_view name) const {
    if (m_slots.empty())
        return std::nullopt;
    uint64_t found = m_slots[SlotOf(name, XXH3_64bits(name.data(), name.size()))];
    if (found == 0)
        return std::nullopt;
    return (*this)[uint32_t(found) - 1];
}

size_t ManifestFiles::SlotOf(std::string_view name, uint64_t hash) const {
    size_t mask = m_slots.size() - 1;
    uint64_t tag = hash & ~uint64_t(0xffffffff);
    // The table must not be empty or full: the mask needs a power of two, and a free slot ends the
    // search for an unknown name.
    for (size_t slot = (hash >> 32) & mask;; slot = (slot + 1) & mask) {
        uint64_t entry = m_slots[slot];
        if (entry == 0 || ((entry & ~uint64_t(0xffffffff)) == tag && NameOf(uint32_t(entry) - 1) == name))
            return slot;
    }
}

void ManifestFiles::Rehash(size_t slotCount) {
    size_t size = 16;
    while (size < slotCount)
        size *= 2;
    std::vector<uint64_t> old = std::exchange(m_slots, std::vector<uint64_t>(size));
    for (uint64_t entry : old)
        if (entry != 0) {
            // The stored tag is enough to place an entry again, so no name is read or hashed.
            size_t slot = (entry >> 32) & (size - 1);
            while (m_slots[slot] != 0)
                slot = (slot + 1) & (size - 1);
            m_slots[slot] = entry;
        }
}

} // namespace resources
