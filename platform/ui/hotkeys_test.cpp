/*
 * Exercises hot keys from registration to the posted WM_HOTKEY, first within one process and then
 * between two. Input is injected through Ui::Test, and a Recorder shows which messages the windows
 * received. Refusals are checked by their error code as well as by the result. For the case
 * between processes, a spawned child runs HotKeyTakerMain while the parent holds a combination,
 * and reports its findings through its exit code.
 */
#include "platform/ui/ui_test_support.h"

#include "platform/win32/errors.h"
#include "testing/child_process.h"

#include <gtest/gtest.h>

using UiTest::Recorder;

namespace {

TEST(HotKeysTest, ACombinationBelongsToOneRegistration)
{
    Recorder recorder;
    HWND a = recorder.Create(WS_POPUP);
    HWND b = recorder.Create(WS_POPUP);
    ASSERT_TRUE(RegisterHotKey(a, 1, MOD_CONTROL | MOD_SHIFT, 'R'));
    // Clears the error so that the code checked below must come from the refused call.
    SetLastError(0);
    EXPECT_FALSE(RegisterHotKey(b, 2, MOD_CONTROL | MOD_SHIFT | MOD_NOREPEAT, 'R'));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HOTKEY_ALREADY_REGISTERED));
    EXPECT_FALSE(UnregisterHotKey(b, 2));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HOTKEY_NOT_REGISTERED));
    ASSERT_TRUE(UnregisterHotKey(a, 1));
    EXPECT_TRUE(RegisterHotKey(b, 2, MOD_CONTROL | MOD_SHIFT, 'R'));
    // Window b is destroyed without unregistering, so the next call succeeds only if destruction
    // released the combination.
    DestroyWindow(b);
    EXPECT_TRUE(RegisterHotKey(a, 3, MOD_CONTROL | MOD_SHIFT, 'R')) << "a destroyed window gives its hot keys up";
}

TEST(HotKeysTest, TheTypedCombinationPostsWmHotkeyInsteadOfTheKey)
{
    Recorder recorder;
    HWND w = recorder.Create(WS_POPUP | WS_VISIBLE);
    SetFocus(w);
    ASSERT_TRUE(RegisterHotKey(w, 7, MOD_CONTROL | MOD_ALT, VK_F9));
    Ui::Test::PumpMessages();
    // Drops what focus and registration caused, leaving only the messages of the key press to be
    // counted.
    recorder.Clear();
    Ui::Test::PressKey(VK_F9, MOD_CONTROL | MOD_ALT);
    Ui::Test::PumpMessages();
    ASSERT_EQ(recorder.Count(w, WM_HOTKEY), 1);
    for (const auto& r : recorder.Records()) {
        if (r.message == WM_HOTKEY) {
            EXPECT_EQ(r.wParam, 7u);
            EXPECT_EQ(LOWORD(static_cast<DWORD_PTR>(r.lParam)), MOD_CONTROL | MOD_ALT);
            EXPECT_EQ(HIWORD(static_cast<DWORD_PTR>(r.lParam)), VK_F9);
        }
        if (r.message == WM_SYSKEYDOWN || r.message == WM_KEYDOWN) {
            EXPECT_NE(r.wParam, static_cast<WPARAM>(VK_F9));
        }
    }
    // A thread hot key.
    ASSERT_TRUE(RegisterHotKey(nullptr, 8, MOD_WIN, 'P'));
    Ui::Test::PressKey('P', MOD_WIN);
    MSG msg;
    // A window filter of -1 takes only messages posted to the thread itself, which is where a hot
    // key without a window arrives.
    ASSERT_TRUE(PeekMessage(&msg, reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)), WM_HOTKEY, WM_HOTKEY, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 8u);
    UnregisterHotKey(nullptr, 8);
}

TEST(HotKeysTest, AHotKeyTakenElsewhereFails)
{
    Recorder recorder;
    HWND w = recorder.Create(WS_POPUP);
    Ui::Test::TakeHotKeyElsewhere(MOD_CONTROL, VK_F12);
    EXPECT_FALSE(RegisterHotKey(w, 1, MOD_CONTROL, VK_F12));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HOTKEY_ALREADY_REGISTERED));
    Ui::Test::ReleaseHotKeysElsewhere();
    EXPECT_TRUE(RegisterHotKey(w, 1, MOD_CONTROL, VK_F12));
}

// Exit codes: 1 if the parent's combination was wrongly granted, 2 if the refusal had another
// error, 3 if a free combination was refused, and 0 if all went as expected.
int HotKeyTakerMain(const std::vector<std::string>&)
{
    if (RegisterHotKey(nullptr, 1, MOD_ALT | MOD_SHIFT, 'H'))
        return 1;
    if (GetLastError() != ERROR_HOTKEY_ALREADY_REGISTERED)
        return 2;
    return RegisterHotKey(nullptr, 2, MOD_ALT | MOD_SHIFT, 'J') ? 0 : 3;
}
const Vorlane::Testing::ChildMainRegistration hotKeyTaker("hotkey-taker", HotKeyTakerMain);

TEST(HotKeysTest, AHotKeyHeldByOneProcessFailsInAnother)
{
    Recorder recorder;
    HWND w = recorder.Create(WS_POPUP);
    ASSERT_TRUE(RegisterHotKey(w, 1, MOD_ALT | MOD_SHIFT, 'H'));
    // The window layer runs threads of its own: the child is a fresh process.
    const int child = Vorlane::Testing::RunSpawnedChild("hotkey-taker");
    // The child never calls UnregisterHotKey for its 'J' combination, so the parent's claim after
    // this depends on the child's end freeing it.
    EXPECT_EQ(child, 0);
    // The child has ended: its combination is free again.
    EXPECT_TRUE(RegisterHotKey(w, 2, MOD_ALT | MOD_SHIFT, 'J'));
}
} // namespace
