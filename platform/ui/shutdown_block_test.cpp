/*
 * Checks the shutdown reasons from three sides: how long a stored reason lasts, which error each
 * bad argument sets, and whether both functions can be found by name in User32. Stored text is
 * read back through Ui::Test::ShutdownBlockReason, since the API has no getter of its own. Windows
 * come from a UiTest::Recorder local to each test.
 */
#include "platform/ui/shutdown_block.h"

#include "platform/ui/ui_test_support.h"
#include "platform/win32/errors.h"
#include "platform/win32/module.h"

#include <gtest/gtest.h>

namespace {

TEST(ShutdownBlockTest, AReasonIsKeptPerWindowUntilDestroyedOrTheWindowGoes)
{
    UiTest::Recorder recorder;
    HWND first = recorder.Create();
    HWND second = recorder.Create();
    ASSERT_TRUE(ShutdownBlockReasonCreate(first, L"Recording."));
    EXPECT_EQ(Ui::Test::ShutdownBlockReason(first), std::wstring(L"Recording."));
    EXPECT_EQ(Ui::Test::ShutdownBlockReason(second), std::nullopt);
    // A second create without a destroy in between must overwrite the text, not fail or keep the
    // old one.
    ASSERT_TRUE(ShutdownBlockReasonCreate(first, L"Still recording."));
    EXPECT_EQ(Ui::Test::ShutdownBlockReason(first), std::wstring(L"Still recording."));

    EXPECT_TRUE(ShutdownBlockReasonDestroy(first));
    EXPECT_EQ(Ui::Test::ShutdownBlockReason(first), std::nullopt);
    EXPECT_FALSE(ShutdownBlockReasonDestroy(first)) << "nothing left to destroy";

    ASSERT_TRUE(ShutdownBlockReasonCreate(second, L"Busy."));
    // No ShutdownBlockReasonDestroy call here: the entry has to vanish because the window did.
    DestroyWindow(second);
    EXPECT_EQ(Ui::Test::ShutdownBlockReason(second), std::nullopt) << "a destroyed window holds no reason";
}

TEST(ShutdownBlockTest, BadArgumentsAreRefusedWithTheirErrors)
{
    UiTest::Recorder recorder;
    HWND window = recorder.Create();
    const struct {
        HWND window;
        LPCWSTR reason;
        DWORD error;
    } cases[] = {
        {nullptr, L"x", ERROR_INVALID_WINDOW_HANDLE},
        {reinterpret_cast<HWND>(0x7777), L"x", ERROR_INVALID_WINDOW_HANDLE},
        {window, nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        ::SetLastError(0);
        EXPECT_FALSE(ShutdownBlockReasonCreate(c.window, c.reason));
        EXPECT_EQ(::GetLastError(), c.error);
    }
    // The refused null reason must not have left an entry behind for the valid window.
    EXPECT_EQ(Ui::Test::ShutdownBlockReason(window), std::nullopt);
}

TEST(ShutdownBlockTest, BothFunctionsResolveFromUser32)
{
    // The module was registered as "User32.dll"; the different case here checks that the name is
    // matched without regard to case.
    HMODULE user32 = ::LoadLibraryW(L"USER32.DLL");
    ASSERT_NE(user32, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(::GetProcAddress(user32, "ShutdownBlockReasonCreate")),
              reinterpret_cast<void*>(&ShutdownBlockReasonCreate));
    EXPECT_EQ(reinterpret_cast<void*>(::GetProcAddress(user32, "ShutdownBlockReasonDestroy")),
              reinterpret_cast<void*>(&ShutdownBlockReasonDestroy));
}

} // namespace
