/*
 * Checks string lookup by module, truncation into small buffers, replacement of registered texts
 * and the fallback used by CString. Registered tables last for the whole process, so the tests
 * keep apart by using different module numbers and ids.
 */
#include "platform/win32/resources.h"
#include "platform/win32/cstring_test_support.h"

#include "platform/win32/cstring.h"
#include "platform/win32/errors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>

namespace {

// Module handles only need to be distinct.
HINSTANCE Module(int n) { return reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0x1000 + n)); }

class ResourceTest : public ::testing::Test {
protected:
    // The resource module set by a test would otherwise carry over into the next one.
    void TearDown() override { AfxSetResourceHandle(nullptr); }
};

TEST_F(ResourceTest, LoadStringTruncatesAndTerminates)
{
    Win32::RegisterStringTable(Module(1), {{100, L"Hello"}, {101, L""}});
    struct Case {
        int bufferSize;
        int result;
        const wchar_t* text;
    };
    // Size 6 is the smallest that holds "Hello" with its NUL; size 1 has room for the NUL alone.
    const Case cases[] = {
        {16, 5, L"Hello"},
        {6, 5, L"Hello"},
        {5, 4, L"Hell"},
        {2, 1, L"H"},
        {1, 0, L""},
    };
    for (const Case& c : cases) {
        wchar_t buffer[16];
        // The filler makes a missing terminator show up in the comparison.
        std::wmemset(buffer, L'#', 16);
        EXPECT_EQ(LoadStringW(Module(1), 100, buffer, c.bufferSize), c.result) << c.bufferSize;
        EXPECT_STREQ(buffer, c.text) << c.bufferSize;
    }

    // With size 0 the buffer argument is really the address of a pointer, which receives the
    // stored text.
    const wchar_t* readOnly = nullptr;
    EXPECT_EQ(LoadString(Module(1), 100, reinterpret_cast<LPWSTR>(&readOnly), 0), 5);
    ASSERT_NE(readOnly, nullptr);
    EXPECT_EQ(std::wstring(readOnly, 5), L"Hello");

    wchar_t buffer[8] = L"junk";
    // Cleared so that the error checked below must come from this call.
    SetLastError(0);
    EXPECT_EQ(LoadStringW(Module(1), 999, buffer, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_STREQ(buffer, L"");
    EXPECT_EQ(LoadStringW(Module(2), 100, buffer, 8), 0) << "each module has its own table";
    EXPECT_EQ(LoadStringW(Module(1), 100, nullptr, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(LoadStringW(Module(1), 100, buffer, -1), 0);
}

TEST_F(ResourceTest, ReRegisteringReplacesTextAndKeepsOldPointersValid)
{
    Win32::RegisterStringTable(Module(3), {{200, L"first"}});
    const wchar_t* old = nullptr;
    ASSERT_EQ(LoadStringW(Module(3), 200, reinterpret_cast<LPWSTR>(&old), 0), 5);
    // The null text for 201 is skipped, so that id stays unknown.
    Win32::RegisterStringTable(Module(3), {{200, L"second"}, {201, nullptr}});
    wchar_t buffer[16];
    EXPECT_EQ(LoadStringW(Module(3), 200, buffer, 16), 6);
    EXPECT_STREQ(buffer, L"second");
    // old still points at the replaced text, which must not be freed.
    EXPECT_STREQ(old, L"first");
    EXPECT_EQ(LoadStringW(Module(3), 201, buffer, 16), 0);
}

TEST_F(ResourceTest, CStringLoadsFromTheResourceModuleThenTheMainProgram)
{
    Win32::RegisterStringTable(nullptr, {{300, L"main 300"}, {301, L"main 301"}});
    Win32::RegisterStringTable(Module(4), {{300, L"satellite 300"}});

    CString s;
    EXPECT_TRUE(s.LoadString(300));
    EXPECT_EQ(s, L"main 300");

    AfxSetResourceHandle(Module(4));
    EXPECT_EQ(AfxGetResourceHandle(), Module(4));
    EXPECT_TRUE(s.LoadString(300));
    EXPECT_EQ(s, L"satellite 300");
    EXPECT_TRUE(s.LoadString(301));
    EXPECT_EQ(s, L"main 301") << "falls back to the main table";

    // A failed load must leave the string's content alone.
    s = L"unchanged";
    EXPECT_FALSE(s.LoadString(399));
    EXPECT_EQ(s, L"unchanged");

    EXPECT_TRUE(s.LoadString(Module(4), 300));
    EXPECT_EQ(s, L"satellite 300");
    EXPECT_FALSE(s.LoadString(Module(4), 301)) << "an explicit module does not fall back";

    CStringA narrow;
    Win32::RegisterStringTable(nullptr, {{302, L"Grüße"}});
    EXPECT_TRUE(narrow.LoadString(302));
    // The narrow string is UTF-8, where ü is C3 BC and ß is C3 9F. The literal is split because
    // the final e would otherwise be read as another hex digit of \x9F.
    EXPECT_STREQ(narrow, "Gr\xC3\xBC\xC3\x9F" "e");
}

} // namespace
