/*
 * Checks CRegistryKey against a real key under HKEY_CURRENT_USER, which the fixture opens or
 * creates before each of its tests. Values are written raw, so that odd terminators and types
 * reach the reading code as they are. The last test uses a key that was never opened.
 */
#include "foundation/util/registry_utils.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class RegistryKeyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_key.Create(HKEY_CURRENT_USER, L"Software\\Vorlane\\RegistryKeyTest"), ERROR_SUCCESS);
    }

    // Stores exactly the characters given and adds no terminator, which is what makes the
    // unterminated case possible.
    void SetRaw(const wchar_t* name, DWORD type, const std::wstring& data)
    {
        ASSERT_EQ(m_key.SetValue(name, type, data.data(), static_cast<ULONG>(data.size() * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }

    QVXUtl::CRegistryKey m_key;
};

TEST_F(RegistryKeyTest, QueryStringValueReadsEachStringTypeUpToItsFirstNul)
{
    // The explicit length keeps the NUL in the data: 10 characters and the terminator make 11.
    // Without it the string would stop before the first NUL.
    SetRaw(L"sz", REG_SZ, std::wstring(L"plain text\0", 11));
    SetRaw(L"expand", REG_EXPAND_SZ, std::wstring(L"%HOME%/x\0", 9));
    // 5 + 1 for the first string, 6 + 1 for the second and 1 to end the list make 14.
    SetRaw(L"multi", REG_MULTI_SZ, std::wstring(L"first\0second\0\0", 14));
    SetRaw(L"unterminated", REG_SZ, L"no nul");
    SetRaw(L"empty", REG_SZ, std::wstring(L"\0", 1));
    DWORD number = 42;
    ASSERT_EQ(m_key.SetValue(L"dword", REG_DWORD, &number, sizeof number), ERROR_SUCCESS);
    ASSERT_EQ(m_key.SetValue(L"binary", REG_BINARY, "ab", 2), ERROR_SUCCESS);

    struct Case {
        const wchar_t* name;
        const wchar_t* expected;
    } cases[] = {
        {L"sz", L"plain text"},
        {L"expand", L"%HOME%/x"},
        {L"multi", L"first"},
        {L"unterminated", L"no nul"},
        {L"empty", L""},
        {L"dword", L""},
        {L"binary", L""},
        {L"missing", L""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(m_key.QueryStringValue(c.name).GetString(), c.expected) << c.name;
}

TEST_F(RegistryKeyTest, EnumeratesAndCountsSubKeys)
{
    for (const wchar_t* name : {L"Alpha", L"Beta", L"Gamma"}) {
        CRegKey sub;
        ASSERT_EQ(sub.Create(m_key, name), ERROR_SUCCESS);
    }
    EXPECT_EQ(m_key.GetSubKeyCount(), 3u);
    // The old text shows that a later empty name was really cleared.
    CString name = L"stale";
    FILETIME written{};
    // Index 1 is Beta only if the sub-keys come in name order.
    EXPECT_EQ(m_key.EnumSubKey(1, name, &written), ERROR_SUCCESS);
    EXPECT_STREQ(name.GetString(), L"Beta");
    EXPECT_EQ(m_key.EnumSubKey(2, name), ERROR_SUCCESS);
    EXPECT_STREQ(name.GetString(), L"Gamma");
    EXPECT_EQ(m_key.EnumSubKey(3, name), ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE(name.IsEmpty());
}

TEST(RegistryKey, UnopenedKeyGivesErrorsAndEmptyResults)
{
    QVXUtl::CRegistryKey key;
    EXPECT_EQ(static_cast<HKEY>(key), nullptr);
    CString name = L"stale";
    EXPECT_NE(key.EnumSubKey(0, name), ERROR_SUCCESS);
    EXPECT_TRUE(name.IsEmpty());
    EXPECT_EQ(key.GetSubKeyCount(), 0u);
    EXPECT_TRUE(key.QueryStringValue(L"x").IsEmpty());
}

} // namespace
