/*
 * Checks that the map keeps first-set order through replacement and removal, compares keys by
 * case, and reports null as the start position when empty.
 */
#include "platform/mfc/map_string_to_ptr.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The walk as "key=value" words, values as the ints they stand for.
std::wstring Walk(const CMapStringToPtr& map)
{
    std::wstring out;
    // No step expression is needed: GetNextAssoc moves position on and makes it null after the
    // last entry.
    for (POSITION position = map.GetStartPosition(); position;) {
        CString key;
        void* value = nullptr;
        map.GetNextAssoc(position, key, value);
        out += std::wstring(key.GetString()) + L"=" + std::to_wstring(reinterpret_cast<std::intptr_t>(value)) + L" ";
    }
    return out;
}

// Small numbers dressed as pointers; the map only stores them, so they are never dereferenced.
void* Value(std::intptr_t v) { return reinterpret_cast<void*>(v); }

TEST(MapStringToPtr, SetAgainReplacesInPlaceAndTheWalkKeepsTheFirstOrder)
{
    CMapStringToPtr map;
    map.InitHashTable(10);
    EXPECT_EQ(map.GetStartPosition(), nullptr);
    map.SetAt(L"b", Value(1));
    map.SetAt(L"a", Value(2));
    map.SetAt(L"B", Value(3));
    map.SetAt(L"b", Value(4));
    EXPECT_EQ(map.GetCount(), 3);
    // "b" keeps its first place but holds 4, and "B" counts as a separate key.
    EXPECT_EQ(Walk(map), L"b=4 a=2 B=3 ");
    void* found = nullptr;
    EXPECT_TRUE(map.Lookup(L"a", found));
    EXPECT_EQ(found, Value(2));
    EXPECT_FALSE(map.Lookup(L"A", found));
    EXPECT_TRUE(map.RemoveKey(L"b"));
    EXPECT_FALSE(map.RemoveKey(L"b"));
    EXPECT_EQ(Walk(map), L"a=2 B=3 ");
    map.RemoveAll();
    EXPECT_TRUE(map.IsEmpty());
    EXPECT_EQ(map.GetStartPosition(), nullptr);
}

} // namespace
