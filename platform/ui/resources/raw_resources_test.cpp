// The test program embeds (dialogs.cmake):
//   RCDATA 100 hello.txt, PNG 371 bytes.bin, "TEMPLATE" "Greeting" hello.txt,
//   RCDATA 101 empty.bin
// and the test module VORLANE_RESOURCE_TEST_MODULE embeds RCDATA 100 module.txt.
#include "platform/ui/resources/raw_resources.h"

#include "platform/win32/errors.h"
#include "platform/win32/module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Runs the whole find, load, lock and size sequence. The two marker texts keep a missing resource
// and a null data pointer apart from an empty resource, which gives an empty string.
std::string Bytes(HMODULE module, LPCWSTR name, LPCWSTR type)
{
    HRSRC found = FindResource(module, name, type);
    if (!found)
        return "<none>";
    HGLOBAL loaded = LoadResource(module, found);
    const char* data = static_cast<const char*>(LockResource(loaded));
    // The explicit size keeps zero bytes inside the data, which a C string constructor would stop
    // at.
    return data ? std::string(data, SizeofResource(module, found)) : "<null>";
}

TEST(RawResources, EmbeddedFilesAreFoundByTypeAndName)
{
    EXPECT_EQ(Bytes(nullptr, MAKEINTRESOURCE(100), RT_RCDATA), "Hello, resources.\n");
    const std::string png = Bytes(nullptr, MAKEINTRESOURCE(371), L"PNG");
    // The expected file holds the values 0 to 255 three times over, 3 * 256 = 768 bytes, so byte
    // 300 must be 44. This shows that zero bytes and values above 127 survive embedding.
    ASSERT_EQ(png.size(), 768u);
    for (std::size_t i = 0; i < png.size(); ++i)
        ASSERT_EQ(static_cast<unsigned char>(png[i]), i % 256) << i;
    // Text names and types compare without case; "#n" is the integer n.
    EXPECT_EQ(Bytes(nullptr, L"greeting", L"template"), "Hello, resources.\n");
    // Registered under the integer 100, so the text form must be converted to the same key.
    EXPECT_EQ(Bytes(nullptr, L"#100", RT_RCDATA), "Hello, resources.\n");
    EXPECT_EQ(Bytes(nullptr, MAKEINTRESOURCE(371), L"png"), png);
    // The program's module handle is the same table as null.
    EXPECT_EQ(Bytes(GetModuleHandle(nullptr), MAKEINTRESOURCE(100), RT_RCDATA), "Hello, resources.\n");
}

TEST(RawResources, EmptyFileGivesZeroSizeAndNulTerminatedData)
{
    // A file without bytes must still be found: the handle and the data pointer are not null, and
    // the size alone tells that it is empty.
    HRSRC found = FindResource(nullptr, MAKEINTRESOURCE(101), RT_RCDATA);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(SizeofResource(nullptr, found), 0u);
    const char* data = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data[0], '\0');
    // Text resources can be read as C strings.
    const char* hello = static_cast<const char*>(
        LockResource(LoadResource(nullptr, FindResource(nullptr, MAKEINTRESOURCE(100), RT_RCDATA))));
    // The comparison reads up to a terminating zero, so it also needs one right after the embedded
    // bytes.
    EXPECT_STREQ(hello, "Hello, resources.\n");
}

TEST(RawResources, MissingResourcesReportWhatIsMissing)
{
    struct Case {
        LPCWSTR name;
        LPCWSTR type;
        DWORD error;
    };
    // "Greeting" exists, but under the type TEMPLATE, so asking for it as RCDATA is a missing
    // name. The last three rows have no usable key, being zero, empty or null, and fail before the
    // table is searched. RT_HTML and "GIF" must stay unregistered in this program for their rows
    // to hold.
    const Case cases[] = {
        {MAKEINTRESOURCE(999), RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
        {L"Greeting", RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
        {MAKEINTRESOURCE(100), RT_HTML, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {MAKEINTRESOURCE(100), L"GIF", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {MAKEINTRESOURCE(0), RT_RCDATA, ERROR_INVALID_PARAMETER},
        {L"", RT_RCDATA, ERROR_INVALID_PARAMETER},
        {nullptr, RT_RCDATA, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // Cleared so that an error left by the previous row cannot satisfy this one.
        SetLastError(0);
        EXPECT_EQ(FindResource(nullptr, c.name, c.type), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // A handle that no FindResource gave is refused, not read.
    int notAResource = 0;
    // The address of a plain local variable: refusing it has to rest on the address alone.
    HRSRC bogus = reinterpret_cast<HRSRC>(&notAResource);
    EXPECT_EQ(LoadResource(nullptr, bogus), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
    EXPECT_EQ(SizeofResource(nullptr, bogus), 0u);
    EXPECT_EQ(LoadResource(nullptr, nullptr), nullptr);
}

TEST(RawResources, EachModuleHasItsOwnTable)
{
    HMODULE module = LoadLibrary(VORLANE_RESOURCE_TEST_MODULE);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(Bytes(module, MAKEINTRESOURCE(100), RT_RCDATA), "module text");
    // The PNG belongs to the program, so this shows that a lookup in a module does not fall back
    // to the program's table.
    EXPECT_EQ(Bytes(module, MAKEINTRESOURCE(371), L"PNG"), "<none>");
    // Both modules use the same type and the same integer; loading the second must leave the
    // program's entry as it was.
    EXPECT_EQ(Bytes(nullptr, MAKEINTRESOURCE(100), RT_RCDATA), "Hello, resources.\n");
    FreeLibrary(module);
}

TEST(RawResources, RegisteringAgainReplacesTheBytes)
{
    // Static because the table keeps the pointers and does not copy the bytes. The sizes given
    // below, 5 and 7, leave out the terminating zeros.
    static const char first[] = "first";
    static const char second[] = "second!";
    HMODULE module = GetModuleHandle(nullptr);
    ASSERT_TRUE(Ui::RegisterResource(module, L"TEXT", MAKEINTRESOURCE(5), first, 5));
    HRSRC found = FindResource(nullptr, MAKEINTRESOURCE(5), L"TEXT");
    // Null and the program's handle, and "TEXT" and "text", must lead to the same entry, or this
    // would add a second one.
    ASSERT_TRUE(Ui::RegisterResource(nullptr, L"text", MAKEINTRESOURCE(5), second, 7));
    // The handle found before the replacement must still be the current one.
    EXPECT_EQ(FindResource(module, MAKEINTRESOURCE(5), L"TEXT"), found);
    EXPECT_EQ(Bytes(module, MAKEINTRESOURCE(5), L"Text"), "second!");
    EXPECT_FALSE(Ui::RegisterResource(module, L"", MAKEINTRESOURCE(5), first, 5));
    EXPECT_FALSE(Ui::RegisterResource(module, RT_RCDATA, nullptr, first, 5));
}

} // namespace
