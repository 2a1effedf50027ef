/*
 * Checks a bounded cache that maps byte-string keys to string values. Reading an entry makes it
 * the most recent, so an insert past the limit evicts the entry least recently used. Keys compare
 * as whole byte strings, including embedded NUL bytes. Setting a key that is already present
 * replaces its value and adds no entry.
 */
#include "provider/SigningIdentifierCache.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

TEST(SigningIdentifierCacheTest, KeepsAtMostItsLimitDroppingTheEntryUsedLongestAgo)
{
    SigningIdentifierCache cache(512);
    for (int i = 0; i < 512; ++i) {
        cache.setObject("token" + std::to_string(i), "id" + std::to_string(i));
    }
    EXPECT_EQ(cache.object("token0"), "id0");  // now the most recently used
    cache.setObject("token512", "id512");
    EXPECT_EQ(cache.count(), 512u);
    // After token0 is read, token1 is the least recently used entry, so inserting token512 evicts
    // it and the count stays at 512.
    EXPECT_EQ(cache.object("token1"), std::nullopt);
    EXPECT_EQ(cache.object("token0"), "id0");
    EXPECT_EQ(cache.object("token512"), "id512");
}

TEST(SigningIdentifierCacheTest, KeysAreWholeByteStrings)
{
    SigningIdentifierCache cache(4);
    cache.setObject(std::string("\x01\x00", 2), "a");
    cache.setObject(std::string("\x01", 1), "b");
    EXPECT_EQ(cache.object(std::string("\x01\x00", 2)), "a");
    EXPECT_EQ(cache.object(std::string("\x01", 1)), "b");
    // Setting an existing key overwrites its value, so the count is still two afterwards.
    cache.setObject(std::string("\x01", 1), "c");
    EXPECT_EQ(cache.object(std::string("\x01", 1)), "c");
    EXPECT_EQ(cache.count(), 2u);
}

}  // namespace
}  // namespace varnel
