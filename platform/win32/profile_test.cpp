/*
 * Tests the profile class against the registry itself: values are written through CWinAppProfile,
 * then read back through it or through CRegKey at the expected path. The first test expects
 * HKEY_CURRENT_USER to have no Software key, so it needs an empty user hive, and the others create
 * what they read.
 */
#include "platform/win32/profile.h"

#include "platform/win32/regkey.h"

#include <gtest/gtest.h>

#include <cstring>

// Without a registry key, writes have to fail and reads have to give the default, and none of
// those calls may create a key as a side effect.
TEST(Profile, NothingIsKeptUntilARegistryKeyIsSet)
{
    CWinAppProfile app(L"Recorder");
    EXPECT_EQ(app.m_pszRegistryKey, nullptr);
    EXPECT_FALSE(app.WriteProfileInt(L"Settings", L"Count", 3));
    EXPECT_FALSE(app.WriteProfileString(L"Settings", L"Name", L"x"));
    EXPECT_EQ(app.GetProfileInt(L"Settings", L"Count", 7), 7u);
    EXPECT_EQ(app.GetProfileString(L"Settings", L"Name", L"fallback"), L"fallback");
    EXPECT_EQ(app.GetAppRegistryKey(), nullptr);
    CRegKey software;
    EXPECT_EQ(software.Open(HKEY_CURRENT_USER, L"Software", KEY_READ), ERROR_FILE_NOT_FOUND);
}

// Covers the three value types, the place they are stored and the fallbacks for missing or
// mismatched entries.
TEST(Profile, ValuesRoundTripUnderSoftwareKeyApplicationSection)
{
    CWinAppProfile app(L"Recorder");
    app.SetRegistryKey(L"Maker");
    EXPECT_STREQ(app.m_pszRegistryKey, L"Maker");
    EXPECT_STREQ(app.m_pszProfileName, L"Recorder");

    // The zero in the middle shows that the length comes from the stored size and not from a
    // terminator.
    const BYTE blob[] = {9, 8, 7, 0, 6};
    ASSERT_TRUE(app.WriteProfileInt(L"Settings", L"Count", -2));
    ASSERT_TRUE(app.WriteProfileString(L"Settings", L"Name", L"Ünïcode name"));
    ASSERT_TRUE(app.WriteProfileBinary(L"Window", L"Placement", const_cast<BYTE*>(blob), sizeof blob));

    // Lower-case names must find the entries written as "Settings" and "Count". The cast turns the
    // unsigned result back into -2.
    EXPECT_EQ(static_cast<int>(app.GetProfileInt(L"settings", L"count", 0)), -2);
    EXPECT_EQ(app.GetProfileString(L"Settings", L"Name"), L"Ünïcode name");
    LPBYTE data = nullptr;
    UINT bytes = 0;
    ASSERT_TRUE(app.GetProfileBinary(L"Window", L"Placement", &data, &bytes));
    ASSERT_EQ(bytes, sizeof blob);
    EXPECT_EQ(std::memcmp(data, blob, bytes), 0);
    delete[] data;

    // Stored where and as the framework keeps them.
    CRegKey key;
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, L"Software\\Maker\\Recorder\\Settings", KEY_READ), ERROR_SUCCESS);
    DWORD count = 0;
    EXPECT_EQ(key.QueryDWORDValue(L"Count", count), ERROR_SUCCESS);
    // -2 as an unsigned 32-bit number: 0x100000000 - 2.
    EXPECT_EQ(count, 0xFFFFFFFEu);
    CString name;
    EXPECT_EQ(key.QueryStringValue(L"Name", name), ERROR_SUCCESS);

    // Missing entries and entries of another type give the default.
    const struct {
        const wchar_t* section;
        const wchar_t* entry;
    } missing[] = {{L"Settings", L"Nothing"}, {L"NoSection", L"Count"}, {L"Settings", L"Name"}};
    // The rows are a missing entry, a missing section, and an entry that exists but holds a
    // string.
    for (const auto& m : missing)
        EXPECT_EQ(app.GetProfileInt(m.section, m.entry, 5), 5u);
    EXPECT_EQ(app.GetProfileString(L"Settings", L"Count", L"def"), L"def");
    EXPECT_EQ(app.GetProfileString(L"Settings", L"Nothing"), L"");
    // Starts from a non-null pointer, so the null seen afterwards must have been set by the
    // failing call.
    data = reinterpret_cast<LPBYTE>(1);
    EXPECT_FALSE(app.GetProfileBinary(L"Settings", L"Name", &data, &bytes));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(bytes, 0u);
}

// Deleting one entry must leave its neighbour, and deleting the section must leave the application
// key above it.
TEST(Profile, NullValueDeletesTheEntryAndNullEntryTheSection)
{
    CWinAppProfile app(L"Recorder");
    app.SetRegistryKey(L"Maker");
    ASSERT_TRUE(app.WriteProfileString(L"Recent", L"File1", L"/a"));
    ASSERT_TRUE(app.WriteProfileString(L"Recent", L"File2", L"/b"));

    EXPECT_TRUE(app.WriteProfileString(L"Recent", L"File1", nullptr));
    EXPECT_EQ(app.GetProfileString(L"Recent", L"File1", L"gone"), L"gone");
    EXPECT_EQ(app.GetProfileString(L"Recent", L"File2"), L"/b");
    EXPECT_FALSE(app.WriteProfileString(L"Recent", L"File1", nullptr)); // nothing left to delete

    // The section still holds File2 here: values don't prevent the deletion, only sub-keys would.
    EXPECT_TRUE(app.WriteProfileString(L"Recent", nullptr, nullptr));
    EXPECT_EQ(app.GetProfileString(L"Recent", L"File2", L"gone"), L"gone");
    CRegKey key;
    EXPECT_EQ(key.Open(HKEY_CURRENT_USER, L"Software\\Maker\\Recorder\\Recent", KEY_READ), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key.Open(HKEY_CURRENT_USER, L"Software\\Maker\\Recorder", KEY_READ), ERROR_SUCCESS);
}

// The expected name is that of the test program, so renaming the executable breaks this test.
TEST(Profile, ApplicationNameDefaultsToTheExecutable)
{
    CWinAppProfile app;
    EXPECT_STREQ(app.m_pszAppName, L"platform_win32_test");
    app.SetRegistryKey(L"Maker");
    ASSERT_TRUE(app.WriteProfileInt(L"S", L"E", 1));
    CRegKey key;
    EXPECT_EQ(key.Open(HKEY_CURRENT_USER, L"Software\\Maker\\platform_win32_test\\S", KEY_READ),
              ERROR_SUCCESS);

    // The handle belongs to the caller, hence the RegCloseKey at the end.
    HKEY section = app.GetSectionKey(L"S");
    ASSERT_NE(section, nullptr);
    DWORD value = 0, size = sizeof value;
    EXPECT_EQ(RegQueryValueExW(section, L"E", nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);
    RegCloseKey(section);
}
