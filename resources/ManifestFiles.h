#pragma once

#include "resources/ContentHash.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace resources {

// One file of a manifest, as read from the list; the name points into the list's storage.
struct ManifestFile {
    std::string_view name; // relative path below the package's base address, '/' between folders
    int64_t size = 0;
    ContentHash hash;
};

// The files of a manifest, held compactly: a manifest of a hundred thousand files must not cost
// a heap block or two per file. Every name lives in one shared buffer; an entry is 32 bytes. An
// open-addressed table (8 bytes a slot, at most half full) finds a file by name.
class ManifestFiles {
public:
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ManifestFile;
        using reference = ManifestFile;
        using pointer = void;
        using difference_type = std::ptrdiff_t;
        Iterator() = default;
        Iterator(const ManifestFiles* files, size_t index) : m_files(files), m_index(index) {}
        ManifestFile operator*() const { return (*m_files)[m_index]; }
        Iterator& operator++() {
            ++m_index;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++m_index;
            return before;
        }
        bool operator==(const Iterator& other) const { return m_index == other.m_index; }

    private:
        const ManifestFiles* m_files = nullptr;
        size_t m_index = 0;
    };

    ManifestFiles() = default;
    ManifestFiles(std::initializer_list<ManifestFile> files);

    // Throws std::length_error when the names outgrow what an entry can address (4 GiB). A name
    // listed twice is found at its first entry.
    void push_back(const ManifestFile& file);
    void reserve(size_t count);
    size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    ManifestFile operator[](size_t index) const;
    std::optional<ManifestFile> Find(std::string_view name) const;
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, m_entries.size()}; }

private:
    struct Entry {
        ContentHash hash;
        int64_t size = 0;
        uint32_t nameOffset = 0;
        uint32_t nameLength = 0;
    };

    std::string_view NameOf(uint32_t index) const {
        return std::string_view(m_names).substr(m_entries[index].nameOffset, m_entries[index].nameLength);
    }
    // The slot that holds the name, or the free slot where it would go.
    size_t SlotOf(std::string_view name, uint64_t hash) const;
    void Rehash(size_t slotCount);

    std::string m_names;
    std::vector<Entry> m_entries;
    // Per slot: the upper half of the name's hash, so that most slots of other names are passed
    // over without reading their names, and the entry's index + 1 (0: a free slot).
    std::vector<uint64_t> m_slots;
};

} // namespace resources
