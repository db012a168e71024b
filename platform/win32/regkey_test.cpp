/*
 * Exercises the key wrapper against the registry under HKEY_CURRENT_USER: typed values written and
 * read back, character counts of string queries, and handle ownership together with key deletion.
 * Each test creates its own key below Software\Maker, so none depends on values another one wrote.
 * The ownership test is one long sequence in which later steps rely on the keys and handles left
 * by earlier ones.
 */
#include "platform/win32/regkey.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(CRegKey, TypedValuesRoundTripAndRefuseOtherTypes)
{
    CRegKey key;
    DWORD disposition = 0;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, L"Software\\Maker\\Typed", nullptr, REG_OPTION_NON_VOLATILE,
                         KEY_READ | KEY_WRITE, nullptr, &disposition),
              ERROR_SUCCESS);
    // This holds only where the key did not exist before; a registry kept from an earlier run
    // would report an existing key instead.
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    // The zero byte and the values above 127 would expose a reader that stops at NUL or treats the
    // data as text.
    const BYTE blob[] = {0, 1, 254, 255};
    ASSERT_EQ(key.SetDWORDValue(L"dword", 0xFFFFFFFFu), ERROR_SUCCESS);
    ASSERT_EQ(key.SetQWORDValue(L"qword", 0x1122334455667788ull), ERROR_SUCCESS);
    ASSERT_EQ(key.SetStringValue(L"text", L"Grüße"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetStringValue(L"path", L"%TEMP%\\x", REG_EXPAND_SZ), ERROR_SUCCESS);
    ASSERT_EQ(key.SetBinaryValue(L"blob", blob, sizeof blob), ERROR_SUCCESS);
    // The literal's implicit NUL closes the list, so 9 characters are stored: 3 + 1 + 3 + 1 + 1.
    ASSERT_EQ(key.SetMultiStringValue(L"list", L"one\0two\0"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetValue(L"raw", REG_NONE, "xy", 2), ERROR_SUCCESS);

    DWORD dword = 0;
    ULONGLONG qword = 0;
    // The value was written as "dword"; names are matched without regard to case.
    EXPECT_EQ(key.QueryDWORDValue(L"DWORD", dword), ERROR_SUCCESS);
    EXPECT_EQ(dword, 0xFFFFFFFFu);
    EXPECT_EQ(key.QueryQWORDValue(L"qword", qword), ERROR_SUCCESS);
    EXPECT_EQ(qword, 0x1122334455667788ull);
    CString text;
    EXPECT_EQ(key.QueryStringValue(L"text", text), ERROR_SUCCESS);
    EXPECT_EQ(text, L"Grüße");
    EXPECT_EQ(key.QueryStringValue(L"path", text), ERROR_SUCCESS);
    // %TEMP% comes back unexpanded: the reader accepts REG_EXPAND_SZ but leaves the variables
    // alone.
    EXPECT_EQ(text, L"%TEMP%\\x");
    BYTE readBlob[8] = {};
    ULONG bytes = sizeof readBlob;
    EXPECT_EQ(key.QueryBinaryValue(L"blob", readBlob, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, sizeof blob);
    EXPECT_EQ(std::memcmp(readBlob, blob, sizeof blob), 0);
    wchar_t list[16];
    ULONG chars = 16;
    EXPECT_EQ(key.QueryMultiStringValue(L"list", list, &chars), ERROR_SUCCESS);
    EXPECT_EQ(chars, 9u);
    EXPECT_EQ(std::wmemcmp(list, L"one\0two\0", 9), 0);
    DWORD type = 0;
    char raw[4];
    bytes = sizeof raw;
    EXPECT_EQ(key.QueryValue(L"raw", &type, raw, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_NONE));
    EXPECT_EQ(bytes, 2u);

    // The queries run in order while the array is built. bytes and chars are reset inside the
    // arguments because earlier calls overwrote them with result sizes.
    const struct {
        const char* what;
        LONG rc;
    } mismatches[] = {
        {"dword from text", key.QueryDWORDValue(L"text", dword)},
        {"qword from dword", key.QueryQWORDValue(L"dword", qword)},
        {"string from dword", key.QueryStringValue(L"dword", text)},
        {"binary from text", key.QueryBinaryValue(L"text", readBlob, &(bytes = sizeof readBlob))},
        {"multi from text", key.QueryMultiStringValue(L"text", list, &(chars = 16))},
    };
    for (const auto& c : mismatches)
        EXPECT_EQ(c.rc, ERROR_INVALID_DATA) << c.what;
    // An absent value keeps its own error code, distinct from the one for a wrong type.
    EXPECT_EQ(key.QueryDWORDValue(L"missing", dword), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key.SetStringValue(L"text", nullptr), ERROR_INVALID_PARAMETER);
}

TEST(CRegKey, StringQueryCountsCharactersWithTheNul)
{
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, L"Software\\Maker\\Strings"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetStringValue(L"name", L"hello"), ERROR_SUCCESS);

    // With a null buffer the incoming count does not matter: "hello" plus its NUL reports 6.
    ULONG chars = 0;
    EXPECT_EQ(key.QueryStringValue(L"name", nullptr, &chars), ERROR_SUCCESS);
    EXPECT_EQ(chars, 6u);
    // One character short: the text alone would fit, but not its NUL.
    wchar_t small[5] = {L'x', L'x', L'x', L'x', L'x'};
    chars = 5;
    EXPECT_EQ(key.QueryStringValue(L"name", small, &chars), ERROR_MORE_DATA);
    EXPECT_EQ(chars, 6u);
    wchar_t exact[6];
    chars = 6;
    EXPECT_EQ(key.QueryStringValue(L"name", exact, &chars), ERROR_SUCCESS);
    EXPECT_STREQ(exact, L"hello");
    EXPECT_EQ(chars, 6u);
}

TEST(CRegKey, OwnsItsHandleAndDeletesKeys)
{
    HKEY raw = nullptr;
    {
        CRegKey key;
        // Create also makes the missing keys along the path, so Owned and A exist for the steps
        // below.
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER, L"Software\\Maker\\Owned\\A\\B"), ERROR_SUCCESS);
        raw = key.Detach();
        EXPECT_EQ(key.m_hKey, nullptr);
        // Closing an emptied key succeeds without a registry call.
        EXPECT_EQ(key.Close(), ERROR_SUCCESS);
    }
    EXPECT_EQ(RegCloseKey(raw), ERROR_SUCCESS); // detached handles are not closed by the wrapper

    CRegKey parent;
    ASSERT_EQ(parent.Open(HKEY_CURRENT_USER, L"Software\\Maker\\Owned"), ERROR_SUCCESS);
    HKEY seen = parent;
    {
        CRegKey other(parent); // takes the handle over
        EXPECT_EQ(parent.m_hKey, nullptr);
        EXPECT_EQ(static_cast<HKEY>(other), seen);
        // Handing the handle back leaves other empty; otherwise its destructor would close the
        // handle parent holds.
        parent.Attach(other.Detach());
    }
    EXPECT_EQ(parent.m_hKey, seen);
    // Opening a sub-key through the key itself closes the parent only afterwards.
    CRegKey child;
    ASSERT_EQ(child.Open(parent, L"A"), ERROR_SUCCESS);
    ASSERT_EQ(child.Open(child, L"B"), ERROR_SUCCESS);
    EXPECT_EQ(child.SetDWORDValue(L"v", 1), ERROR_SUCCESS);
    EXPECT_EQ(child.DeleteValue(L"v"), ERROR_SUCCESS);
    EXPECT_EQ(child.DeleteValue(L"v"), ERROR_FILE_NOT_FOUND);

    wchar_t name[8];
    DWORD length = 8;
    EXPECT_EQ(parent.EnumKey(0, name, &length), ERROR_SUCCESS);
    EXPECT_STREQ(name, L"A");
    // A still contains B, so the plain delete refuses it and the recursive one below is needed.
    EXPECT_EQ(parent.DeleteSubKey(L"A"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(parent.RecurseDeleteKey(L"a"), ERROR_SUCCESS);
    // The first EnumKey set length to 1, the length of "A", so the buffer size has to be restored.
    length = 8;
    EXPECT_EQ(parent.EnumKey(0, name, &length), ERROR_NO_MORE_ITEMS);
    // child still has B open, but the recursive delete removed that key, so writing through the
    // handle fails.
    EXPECT_EQ(child.SetDWORDValue(L"v", 1), ERROR_KEY_DELETED);
    EXPECT_EQ(CRegKey().Open(HKEY_CURRENT_USER, L"Software\\Maker\\Missing"), ERROR_FILE_NOT_FOUND);
}
