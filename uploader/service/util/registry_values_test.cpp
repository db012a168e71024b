/*
 * Tests the registry value functions on a key below HKEY_CURRENT_USER, and also the GUID and UTF-8
 * conversions. The registry tests write values through the key and read them back through the
 * functions, or the other way round, to check the exact stored form. Variables often start with a
 * marker or an old value, which shows whether a call replaced, cleared or kept them.
 */
#include "uploader/service/util/registry_values.h"

#include "uploader/service/util/guid_strings.h"
#include "uploader/service/util/text_conversions.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Both registry tests use this key, and the second expects it to be empty at its start, so values
// must not survive from one test to the next.
constexpr const wchar_t* kKey = L"Software\\Vorlane\\Test";

// The copy into a vector allows a whole array to be compared with ==.
std::vector<CString> Items(const CStringArray& array)
{
    std::vector<CString> items;
    for (INT_PTR i = 0; i < array.GetSize(); ++i)
        items.push_back(array[i]);
    return items;
}

} // namespace

TEST(RegistryValues, MultiStringsReadAsArrays)
{
    QVXUtl::CRegistryKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kKey), ERROR_SUCCESS);
    // sizeof counts the literal's own NUL as well, so five characters are stored: two strings and
    // the closing NUL.
    const wchar_t two[] = L"a\0b\0";
    const wchar_t none[] = L"";
    ASSERT_EQ(key.SetValue(L"Two", REG_MULTI_SZ, two, sizeof two), ERROR_SUCCESS);
    ASSERT_EQ(key.SetValue(L"Empty", REG_MULTI_SZ, none, sizeof none), ERROR_SUCCESS);
    ASSERT_EQ(key.SetStringValue(L"Plain", L"text"), ERROR_SUCCESS);

    CStringArray values;
    // The old entry must be gone after the first read, which proves that the array is replaced and
    // not extended.
    values.Add(L"stale");
    EXPECT_EQ(QVXUtl::QueryMultiStringValue(key, L"Two", values), ERROR_SUCCESS);
    EXPECT_EQ(Items(values), (std::vector<CString>{L"a", L"b"}));
    EXPECT_EQ(QVXUtl::QueryMultiStringValue(key, L"Empty", values), ERROR_SUCCESS);
    EXPECT_EQ(values.GetSize(), 0);
    EXPECT_EQ(QVXUtl::QueryMultiStringValue(key, L"Plain", values), ERROR_BADKEY);
    EXPECT_EQ(QVXUtl::QueryMultiStringValue(key, L"Missing", values), ERROR_FILE_NOT_FOUND);

    CStringArray written;
    written.Add(L"a");
    // The empty entry must be dropped, which leaves a, NUL, b, NUL, NUL: the 5 characters expected
    // below.
    written.Add(L"");
    written.Add(L"b");
    ASSERT_EQ(QVXUtl::SetMultiStringValue(key, L"Written", written), ERROR_SUCCESS);
    wchar_t raw[16] = {};
    DWORD type = 0;
    ULONG bytes = sizeof raw;
    ASSERT_EQ(key.QueryValue(L"Written", &type, raw, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, 5 * sizeof(wchar_t));
    // The explicit length keeps the comparison from stopping at the first NUL.
    EXPECT_EQ(std::wstring(raw, 5), std::wstring(L"a\0b\0\0", 5));
    ASSERT_EQ(QVXUtl::SetMultiStringValue(key, L"Nothing", CStringArray()), ERROR_SUCCESS);
    // bytes is both input and output: the previous read left the size of its value there, so the
    // buffer's capacity has to be set again.
    bytes = sizeof raw;
    ASSERT_EQ(key.QueryValue(L"Nothing", &type, raw, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, sizeof(wchar_t));
}

TEST(RegistryValues, StringsCountsAndNames)
{
    QVXUtl::CRegistryKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kKey), ERROR_SUCCESS);
    EXPECT_TRUE(QVXUtl::IsKeyEmpty(key));
    ASSERT_EQ(key.SetDWORDValue(L"Number", 7), ERROR_SUCCESS);
    const wchar_t multi[] = L"first\0second\0";
    ASSERT_EQ(key.SetValue(L"Multi", REG_MULTI_SZ, multi, sizeof multi), ERROR_SUCCESS);
    ASSERT_EQ(key.SetStringValue(L"Expand", L"%HOME%\\x", REG_EXPAND_SZ), ERROR_SUCCESS);
    EXPECT_EQ(QVXUtl::GetValueCount(key), 3u);
    EXPECT_FALSE(QVXUtl::IsKeyEmpty(key));

    CString text = L"unchanged";
    // A number is not an error for ReadStringValue: the code is success, and only the untouched
    // marker shows that nothing was read.
    EXPECT_EQ(QVXUtl::ReadStringValue(key, L"Number", &text), ERROR_SUCCESS);
    EXPECT_EQ(text, L"unchanged");
    EXPECT_EQ(QVXUtl::ReadStringValue(key, L"Multi", &text), ERROR_SUCCESS);
    EXPECT_EQ(text, L"first");
    EXPECT_EQ(QVXUtl::ReadStringValue(key, L"Expand", &text), ERROR_SUCCESS);
    EXPECT_EQ(text, L"%HOME%\\x");
    EXPECT_EQ(QVXUtl::ReadStringValue(key, L"Expand", nullptr), -1);

    CString name;
    // Index 1 relies on values being listed in the order of their creation: Number, Multi, Expand.
    // Index 3 is the first one past the end.
    EXPECT_EQ(QVXUtl::EnumValueName(key, 1, name), ERROR_SUCCESS);
    EXPECT_EQ(name, L"Multi");
    EXPECT_EQ(QVXUtl::EnumValueName(key, 3, name), ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE(name.IsEmpty());
}

TEST(GuidStrings, BothFormsReadOneBraceFails)
{
    GUID guid{};
    ASSERT_TRUE(QVXUtl::StringToGuid(L"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", guid));
    EXPECT_EQ(guid.Data1, 0x0F1E2D3Cu);
    EXPECT_EQ(QVXUtl::GuidToString(guid, false), L"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    EXPECT_EQ(QVXUtl::GuidToString(guid, true), L"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
    GUID braced{};
    ASSERT_TRUE(QVXUtl::StringToGuid(L"{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}", braced));
    EXPECT_EQ(braced, guid);
    for (const wchar_t* bad : {L"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", L"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}",
                               L"", L"nonsense"}) {
        // Starting from a valid GUID shows that a failed parse sets the output to zero.
        GUID out = guid;
        EXPECT_FALSE(QVXUtl::StringToGuid(bad, out));
        EXPECT_EQ(out, GUID{});
    }
}

TEST(TextConversions, Utf8BothWays)
{
    // The literal is split after \x9F because the following e is a hexadecimal digit and would be
    // read as part of the escape.
    EXPECT_EQ(std::string(QVXUtl::ToUtf8(L"Grüße €").GetString()), "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC");
    EXPECT_TRUE(QVXUtl::ToUtf8(L"").IsEmpty());
    // The length of 3 keeps the embedded NUL. The std::string forms carry it through, while the
    // CString results end before it with one character.
    const CString withNul(L"a\0b", 3);
    EXPECT_EQ(QVXUtl::ToUtf8String(withNul), std::string("a\0b", 3));
    EXPECT_EQ(QVXUtl::ToUtf8(withNul).GetLength(), 1);
    EXPECT_EQ(QVXUtl::FromUtf8String(std::string("x\0y", 3)), std::wstring(L"x\0y", 3));
    EXPECT_EQ(QVXUtl::Utf8StringToCString(std::string("x\0y", 3)), L"x");
    EXPECT_EQ(QVXUtl::ToUtf8String(std::wstring(L"\u00e9")), "\xC3\xA9");
}
