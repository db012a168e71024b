/*
 * Binds a HotkeySetting to the system for the main window of the current framework thread, or for
 * the calling thread when there is none. Both methods look that window up anew, so a key is
 * released only while the same window is found as at registration.
 */
#include "foundation/settings/hotkey_setting.h"

#include "platform/mfc/win_thread.h"
#include "platform/mfc/wnd.h"
#include "platform/ui/hotkeys.h"

namespace {

HWND MainWindow()
{
    CWinThread* thread = AfxGetThread();
    return thread && thread->m_pMainWnd ? thread->m_pMainWnd->GetSafeHwnd() : nullptr;
}

} // namespace

bool HotkeySetting::Register() const
{
    // The fields are public, so an index set beyond 47 also lands here and counts as no key.
    if (keyIndex > kHotkeyNoKey - 1)
        return true;
    if (keyIndex < 0)
        return false;
    UINT modifiers = 0;
    if (ctrl)
        modifiers |= MOD_CONTROL;
    if (shift)
        modifiers |= MOD_SHIFT;
    if (alt)
        modifiers |= MOD_ALT;
    return RegisterHotKey(MainWindow(), identifier, modifiers, GetVirtualKeyCode(keyIndex)) != FALSE;
}

bool HotkeySetting::Unregister() const
{
    if (keyIndex > kHotkeyNoKey - 1)
        return true;
    if (identifier == kHotkeyIdNone)
        return false;
    return UnregisterHotKey(MainWindow(), identifier) != FALSE;
}
