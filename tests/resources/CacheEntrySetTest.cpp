/*
 * Fills a CacheEntrySet with thousands of near-identical entries, once grown on demand and once
 * reserved up front, and probes it for losses, duplicates and false hits. A second test covers the
 * empty set, the all-zero entry and negative sizes, which mark free slots inside the set.
 */
#include "resources/CacheEntrySet.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace resources;

namespace {

// Entries whose hashes differ in few bits, as a worst case for the slot they start from.
std::vector<CacheEntry> CloseEntries(uint64_t count) {
    std::vector<CacheEntry> entries;
    // The pair (i % 7, i / 7) differs for each i, so no entry repeats: 15 gives high 1, low 2 and
    // size 0.
    for (uint64_t i = 0; i < count; ++i)
        entries.push_back({{i % 7, i / 7}, int64_t(i % 3)});
    return entries;
}

} // namespace

TEST(CacheEntrySetTest, KeepsEveryEntryThroughGrowthAndFindsNoOther) {
    for (bool reserved : {false, true}) {
        SCOPED_TRACE(reserved ? "reserved" : "grown");
        CacheEntrySet set;
        auto entries = CloseEntries(20000);
        if (reserved)
            set.Reserve(entries.size());
        for (auto& entry : entries)
            EXPECT_TRUE(set.Insert(entry));
        EXPECT_EQ(set.Size(), entries.size());
        for (auto& entry : entries) {
            ASSERT_TRUE(set.Contains(entry));
            ASSERT_FALSE(set.Insert(entry)) << "a second copy";
            // Sizes run from 0 to 2 and high from 0 to 6, so size + 3 and high + 7 fall outside
            // what was inserted.
            ASSERT_FALSE(set.Contains({entry.hash, entry.size + 3})) << "same hash, other size";
            ASSERT_FALSE(set.Contains({{entry.hash.high + 7, entry.hash.low}, entry.size}));
        }
        EXPECT_EQ(set.Size(), entries.size());
        set.Reserve(3 * entries.size());
        for (auto& entry : entries)
            ASSERT_TRUE(set.Contains(entry)) << "lost when the array was made larger";
    }
}

TEST(CacheEntrySetTest, EmptySetAndNegativeSizes) {
    CacheEntrySet set;
    EXPECT_TRUE(set.Empty());
    EXPECT_FALSE(set.Contains({}));
    EXPECT_FALSE(set.Contains({{1, 2}, -1}));
    EXPECT_THROW(set.Insert({{1, 2}, -1}), std::invalid_argument);
    EXPECT_TRUE(set.Insert({}));
    EXPECT_TRUE(set.Contains({}));
    EXPECT_FALSE(set.Contains({{1, 2}, -1})) << "the mark of an empty slot is no entry";
}
