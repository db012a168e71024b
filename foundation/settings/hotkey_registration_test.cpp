/*
 * Registers hot keys through HotkeySetting, simulates key presses and inspects the WM_HOTKEY
 * messages that arrive. The fixture supplies an application object and a window; each test decides
 * whether that window is the main window, which determines who receives the message.
 */
#include "foundation/settings/hotkey_setting.h"

#include "platform/mfc/mfc.h"
#include "platform/ui/test_api.h"
#include "platform/ui/ui.h"

#include <gtest/gtest.h>

namespace {

class HotkeyRegistration : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_main.CreateEx(0, nullptr, L"Main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(0, 0, 300, 200),
                                    nullptr, 0));
    }

    // The WM_HOTKEY messages waiting for window (null: the thread).
    static std::vector<MSG> HotkeyMessages(HWND window)
    {
        // A null window filter returns messages of the thread's windows as well as those posted to
        // the thread itself. The loop removes them all from the queue and keeps the ones for the
        // requested target.
        std::vector<MSG> result;
        MSG msg{};
        while (PeekMessageW(&msg, nullptr, WM_HOTKEY, WM_HOTKEY, PM_REMOVE))
            if (msg.hwnd == window)
                result.push_back(msg);
        return result;
    }

    // Declared before the window and so destroyed after it. Tests that set m_pMainWnd clear it at
    // their end, so the application does not point to a destroyed window.
    CWinApp m_app{L"Hotkey Test"};
    CWnd m_main;
};

TEST_F(HotkeyRegistration, RegistersTheKeyWithItsModifiersOnTheMainWindow)
{
    m_app.m_pMainWnd = &m_main;
    const HotkeySetting stop(true, true, false, 46, kHotkeyIdStop);
    ASSERT_TRUE(stop.Register());
    Ui::Test::PressKey(VK_F11, MOD_CONTROL | MOD_SHIFT);
    const auto messages = HotkeyMessages(m_main.GetSafeHwnd());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].wParam, static_cast<WPARAM>(kHotkeyIdStop));
    // The low word holds the modifiers, MOD_CONTROL 2 plus MOD_SHIFT 4 = 6; the high word holds
    // the key code, index 46 + 76 = 122 for F11.
    EXPECT_EQ(messages[0].lParam, MAKELPARAM(6, 122));
    EXPECT_TRUE(stop.Unregister());
    // The first call gave the registration up, so a second finds nothing to release.
    EXPECT_FALSE(stop.Unregister());
    m_app.m_pMainWnd = nullptr;
}

// m_pMainWnd stays null here, so the message arrives with a null window handle.
TEST_F(HotkeyRegistration, WithoutAMainWindowTheThreadGetsTheKey)
{
    const HotkeySetting recPause(false, false, true, 9, kHotkeyIdRecPause);
    ASSERT_TRUE(recPause.Register());
    Ui::Test::PressKey('9', MOD_ALT);
    const auto messages = HotkeyMessages(nullptr);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].lParam, MAKELPARAM(MOD_ALT, '9'));
    EXPECT_TRUE(recPause.Unregister());
}

TEST_F(HotkeyRegistration, TakenKeysUnsetIdentifiersAndNoKeys)
{
    m_app.m_pMainWnd = &m_main;
    // Index 44 is F9, the same combination that is now held elsewhere, so registering it must
    // fail.
    Ui::Test::TakeHotKeyElsewhere(MOD_CONTROL, VK_F9);
    EXPECT_FALSE(HotkeySetting(true, false, false, 44, kHotkeyIdRecPause).Register());
    Ui::Test::ReleaseHotKeysElsewhere();

    const HotkeySetting none(true, false, false, kHotkeyNoKey, kHotkeyIdRecPause);
    EXPECT_TRUE(none.Register());
    EXPECT_TRUE(none.Unregister());
    // The constructor would turn -1 into 47, so the field is set directly to reach the negative
    // case.
    HotkeySetting negative;
    negative.keyIndex = -1;
    negative.identifier = kHotkeyIdStop;
    EXPECT_FALSE(negative.Register());
    // A key whose identifier was never set cannot be unregistered.
    EXPECT_FALSE(HotkeySetting(true, false, false, 5, kHotkeyIdNone).Unregister());
    m_app.m_pMainWnd = nullptr;
}

} // namespace
