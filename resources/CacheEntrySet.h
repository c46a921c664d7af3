#pragma once

#include "resources/ContentHash.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace resources {

// What a cached file holds, as its name says: "<hash>_<size>". Sizes are never negative.
struct CacheEntry {
    ContentHash hash;
    int64_t size = 0;
    bool operator==(const CacheEntry&) const = default;
};

// A set of cache entries in one flat array, probed linearly from a slot picked by the hash: no heap
// block per entry, 24 bytes a slot. A cache holds up to hundreds of thousands of entries and is
// listed at every start. Not thread-safe.
class CacheEntrySet {
public:
    CacheEntrySet() = default;
    CacheEntrySet(CacheEntrySet&&) noexcept = default;
    CacheEntrySet& operator=(CacheEntrySet&&) noexcept = default;

    // Makes room for `count` entries in all, so that adding them does not grow the array again.
    void Reserve(size_t count);
    // False when the entry was there already. Throws std::invalid_argument for a negative size.
    bool Insert(const CacheEntry& entry);
    bool Contains(const CacheEntry& entry) const;
    size_t Size() const { return m_count; }
    bool Empty() const { return m_count == 0; }

private:
    size_t SlotOf(const CacheEntry& entry) const;
    void Rebuild(size_t capacity);

    std::unique_ptr<CacheEntry[]> m_slots; // an empty slot has size -1
    size_t m_capacity = 0;
    size_t m_count = 0;
};

} // namespace resources
