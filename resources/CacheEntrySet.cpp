#include "resources/CacheEntrySet.h"

#include <stdexcept>

namespace resources {

namespace {

constexpr int64_t EmptySlot = -1;

// Slots are filled up to three quarters: beyond that, probes for absent entries grow long.
size_t CapacityFor(size_t count) {
    return count + count / 3 + 1;
}

} // namespace

size_t CacheEntrySet::SlotOf(const CacheEntry& entry) const {
    // The hash halves are uniform for real content, but mixed again so that any values spread.
    uint64_t key = entry.hash.low ^ (entry.hash.high << 32 | entry.hash.high >> 32) ^
                   uint64_t(entry.size) * 0x9e3779b97f4a7c15;
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccd;
    key ^= key >> 33;
    return size_t((unsigned __int128)key * m_capacity >> 64);
}

void CacheEntrySet::Reserve(size_t count) {
    if (CapacityFor(count) > m_capacity)
        Rebuild(CapacityFor(count));
}

void CacheEntrySet::Rebuild(size_t capacity) {
    std::unique_ptr<CacheEntry[]> old = std::move(m_slots);
    size_t oldCapacity = m_capacity;
    m_slots = std::make_unique_for_overwrite<CacheEntry[]>(capacity);
    m_capacity = capacity;
    for (size_t i = 0; i < capacity; ++i)
        m_slots[i].size = EmptySlot;
    m_count = 0;
    for (size_t i = 0; i < oldCapacity; ++i)
        if (old[i].size != EmptySlot)
            Insert(old[i]);
}

bool CacheEntrySet::Insert(const CacheEntry& entry) {
    if (entry.size < 0)
        throw std::invalid_argument("A cache entry cannot have the negative size " +
                                    std::to_string(entry.size));
    if (CapacityFor(m_count + 1) > m_capacity)
        Rebuild(CapacityFor(2 * m_count + 16));
    for (size_t i = SlotOf(entry);; i = i + 1 == m_capacity ? 0 : i + 1) {
        CacheEntry& slot = m_slots[i];
        if (slot.size == EmptySlot) {
            slot = entry;
            ++m_count;
            return true;
        }
        if (slot == entry)
            return false;
    }
}

bool CacheEntrySet::Contains(const CacheEntry& entry) const {
    if (m_count == 0 || entry.size < 0)
        return false;
    for (size_t i = SlotOf(entry);; i = i + 1 == m_capacity ? 0 : i + 1) {
        const CacheEntry& slot = m_slots[i];
        if (slot.size == EmptySlot)
            return false;
        if (slot == entry)
            return true;
    }
}

} // namespace resources
