/*
 * Checks that text set as CF_UNICODETEXT can be read back as it was and as UTF-8 CF_TEXT, and that
 * one thread's open clipboard shuts out another. Each block set comes from TextBlock. Order
 * matters: open, empty, set, close, then open again to read.
 */
#include "platform/ui/ui_test_support.h"

#include "platform/win32/errors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

using UiTest::Recorder;

namespace {

HGLOBAL TextBlock(const wchar_t* text)
{
    // Counts the terminating NUL, up to which the clipboard takes the text: L"x" needs two
    // wchar_t.
    const std::size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
    std::memcpy(GlobalLock(block), text, bytes);
    GlobalUnlock(block);
    return block;
}

TEST(ClipboardTest, TextGoesInAndComesOutInBothForms)
{
    Recorder recorder;
    HWND w = recorder.Create(WS_POPUP);
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, TextBlock(L"x")), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLIPBOARD_NOT_OPEN));
    ASSERT_TRUE(OpenClipboard(w));
    ASSERT_TRUE(EmptyClipboard());
    EXPECT_EQ(GetClipboardOwner(), w);
    ASSERT_NE(SetClipboardData(CF_UNICODETEXT, TextBlock(L"Grüße")), nullptr);
    ASSERT_TRUE(CloseClipboard());
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));

    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE wide = GetClipboardData(CF_UNICODETEXT);
    ASSERT_NE(wide, nullptr);
    EXPECT_STREQ(static_cast<const wchar_t*>(GlobalLock(wide)), L"Grüße");
    GlobalUnlock(wide);
    HANDLE narrow = GetClipboardData(CF_TEXT);
    ASSERT_NE(narrow, nullptr);
    // The literal is split because \x9Fe would be read as one hex escape.
    EXPECT_STREQ(static_cast<const char*>(GlobalLock(narrow)), "Gr\xC3\xBC\xC3\x9F" "e");
    GlobalUnlock(narrow);
    EXPECT_EQ(GetClipboardData(2), nullptr);
    CloseClipboard();
}

TEST(ClipboardTest, OnlyOneThreadHasItOpen)
{
    ASSERT_TRUE(OpenClipboard(nullptr));
    BOOL opened = TRUE;
    // Joining at once makes opened readable here while this thread still holds the clipboard.
    std::thread([&] { opened = OpenClipboard(nullptr); }).join();
    EXPECT_FALSE(opened);
    CloseClipboard();
    std::thread([&] {
        opened = OpenClipboard(nullptr);
        CloseClipboard();
    }).join();
    EXPECT_TRUE(opened);
}
} // namespace
