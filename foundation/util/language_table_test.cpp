/*
 * Checks the table that maps language ids to text codes: its fixed contents, what an index lookup
 * does to a map, and iteration and removal. The first test reads the shared map that LanguageMap()
 * returns; the others build local maps, so their insertions don't reach it.
 */
#include "foundation/util/language_table.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace QVXUtl::QVXLanguage;

TEST(LanguageTable, HoldsTheSixKnownLanguagesInSeventeenBuckets)
{
    CLanguageMap& map = LanguageMap();
    EXPECT_EQ(map.GetHashTableSize(), 17u);
    std::map<int, std::wstring> entries;
    for (const auto& [language, code] : map)
        entries[language] = code.GetString();
    EXPECT_EQ(entries, (std::map<int, std::wstring>{
                           {0, L"UNKNOWN"}, {7, L"deu"}, {9, L"enu"}, {12, L"fra"}, {17, L"jpn"}, {18, L"kor"}}));
    // The std::map above would merge repeated keys, so the count also shows that no language is
    // stored twice.
    EXPECT_EQ(map.GetCount(), 6u);
}

TEST(LanguageTable, LookingUpAMissingLanguageAddsAnEmptyCode)
{
    CLanguageMap map;
    map.SetAt(English, L"enu");
    EXPECT_STREQ(map[English].GetString(), L"enu");
    // Reading through [] inserts the absent key, which takes the count from 1 to 2.
    EXPECT_STREQ(map[static_cast<eLanguage>(34)].GetString(), L"");
    EXPECT_EQ(map.GetCount(), 2u);
    CString code;
    EXPECT_TRUE(map.Lookup(static_cast<eLanguage>(34), code));
    EXPECT_FALSE(map.Lookup(Korean, code));
    EXPECT_EQ(map.GetCount(), 2u) << "Lookup adds nothing";
}

TEST(LanguageTable, WalksEveryEntryOnceAndFindsAnIdByItsCode)
{
    CLanguageMap map;
    // 1, 18 and 35 share a bucket.
    for (int id : {1, 18, 35, 7, 0})
        map.SetAt(static_cast<eLanguage>(id), CString(std::to_wstring(id).c_str()));
    int walked = 0;
    eLanguage found = None;
    for (const auto& entry : map) {
        ++walked;
        if (entry.second == L"35")
            found = entry.first;
    }
    EXPECT_EQ(walked, 5);
    EXPECT_EQ(found, 35);
    // Taking 18 out must leave 1 and 35 reachable in the same bucket: 5 entries become 4.
    EXPECT_TRUE(map.RemoveKey(static_cast<eLanguage>(18)));
    EXPECT_FALSE(map.RemoveKey(static_cast<eLanguage>(18)));
    EXPECT_EQ(std::distance(map.begin(), map.end()), 4);
    map.RemoveAll();
    EXPECT_TRUE(map.IsEmpty());
    EXPECT_TRUE(map.begin() == map.end());
}

} // namespace
