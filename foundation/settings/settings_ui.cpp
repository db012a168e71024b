/*
 * Ties the settings to the window system: waiting during durable writes, system-wide hotkeys and
 * monitor geometry. ServeMessagesWhileSaving records its calling thread and installs
 * WaitServingMessages, which compares each waiting thread with that one. Hotkeys belong to the
 * main window of the calling thread. The display class remembers the bounds of the whole desktop
 * from its latest monitor list and converts coordinates with them; static initialization registers
 * it as the built-in source.
 */
#include "foundation/settings/display_information.h"
#include "foundation/settings/hotkey_setting.h"
#include "foundation/settings/save_waits.h"

#include "foundation/util/monitor_list.h"
#include "foundation/xml/xml_support.h"
#include "platform/mfc/win_thread.h"
#include "platform/mfc/wnd.h"
#include "platform/ui/hotkeys.h"
#include "platform/ui/message_queue.h"
#include "platform/win32/sync.h"

#include <atomic>

namespace {

// Null without an MFC thread object or main window; RegisterHotKey then binds the hotkey to the
// calling thread instead of a window.
HWND MainWindow()
{
    CWinThread* thread = AfxGetThread();
    return thread && thread->m_pMainWnd ? thread->m_pMainWnd->GetSafeHwnd() : nullptr;
}

// Zero is no valid thread id, so before ServeMessagesWhileSaving runs no thread is taken for the
// serving one.
std::atomic<DWORD> g_servingThread{0};

// On the thread that asked for it, messages sent to its windows (from other
// threads and processes) and, in a single-threaded apartment, its queued COM
// calls run while it waits; posted messages (timers, input, post-backs) keep
// their turn in the thread's own loop, so that no handler the save interrupts
// runs again within it. Other threads just wait.
void WaitServingMessages(HANDLE done)
{
    if (GetCurrentThreadId() != g_servingThread.load()) {
        WaitForSingleObject(done, INFINITE);
        return;
    }
    // With one handle, WAIT_OBJECT_0 + 1 reports a sent message and the wait starts again; a
    // signalled handle or a failed wait ends the loop.
    while (MsgWaitForMultipleObjectsEx(1, &done, INFINITE, QS_SENDMESSAGE, 0) == WAIT_OBJECT_0 + 1) {
    }
}

} // namespace

void SettingsSaves::ServeMessagesWhileSaving()
{
    // Stored before the wait function is installed, so that a write using it already finds the
    // thread.
    g_servingThread = GetCurrentThreadId();
    XmlParsing::detail::SetDurableWriteWait(&WaitServingMessages);
}

bool HotkeySetting::Register() const
{
    // No key chosen counts as success with nothing registered, while a negative index fails.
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
    // Window and identifier must be those given to Register, or the hotkey is not found.
    return UnregisterHotKey(MainWindow(), identifier) != FALSE;
}

void COvantaDisplayInformation::GetMonitorRects(std::vector<RECT>& rects)
{
    QVXUtl::CMonitorList list;
    list.Refresh();
    rects.clear();
    m_virtualScreen = list.m_union;
    m_valid = true;
    for (POSITION position = list.GetHeadPosition(); position;)
        rects.push_back(static_cast<QVXUtl::CMonitorInfo*>(list.GetNext(position))->m_rect);
}

// Fills the bounds once; a later change of the monitors reaches the conversions with the next
// GetMonitorRects call.
void COvantaDisplayInformation::EnsureValid()
{
    if (m_valid)
        return;
    std::vector<RECT> scratch;
    GetMonitorRects(scratch);
}

void COvantaDisplayInformation::ToVirtualScreenOrigin(std::vector<RECT>& rects)
{
    EnsureValid();
    for (RECT& r : rects)
        ShiftByVirtualScreen(r, m_virtualScreen, -1);
}

void COvantaDisplayInformation::FromVirtualScreenOrigin(RECT& rect)
{
    EnsureValid();
    ShiftByVirtualScreen(rect, m_virtualScreen, 1);
}

int COvantaDisplayInformation::GetVirtualScreenWidth()
{
    EnsureValid();
    // Monitors spanning -1920 to 1920 give 1920 - (-1920) = 3840.
    return m_virtualScreen.right - m_virtualScreen.left;
}

int COvantaDisplayInformation::GetVirtualScreenHeight()
{
    EnsureValid();
    return m_virtualScreen.bottom - m_virtualScreen.top;
}

RECT GetMonitorRectAt(IDisplayInformation* information, int index)
{
    if (!information || index < 0)
        return RECT{};
    std::vector<RECT> rects;
    information->GetMonitorRects(rects);
    return static_cast<std::size_t>(index) < rects.size() ? rects[static_cast<std::size_t>(index)] : RECT{};
}

// Unlike GetMonitorRectAt, an index outside the list falls back to the first monitor: with two
// monitors, index 5 gives rects[0].
RECT GetMonitorRectOrFirst(IDisplayInformation* information, int index)
{
    if (!information)
        return RECT{};
    std::vector<RECT> rects;
    information->GetMonitorRects(rects);
    if (rects.empty())
        return RECT{};
    if (index >= 0 && static_cast<std::size_t>(index) < rects.size())
        return rects[static_cast<std::size_t>(index)];
    return rects[0];
}

void DeleteDisplayInformation(std::unique_ptr<IDisplayInformation>& holder) { holder.reset(); }

void InstallSystemDisplayInformation()
{
    SetBuiltInDisplayInformationFactory([] { return std::make_unique<COvantaDisplayInformation>(); });
}

namespace {
// A window program that links these settings sees the system's monitors.
[[maybe_unused]] const bool g_installed = (InstallSystemDisplayInformation(), true);
} // namespace
