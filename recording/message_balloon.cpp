/*
 * Shows a warning balloon at a window and removes it when a timer on that window runs out. Two
 * globals hold the open balloon and its owner. Showing sets them only after every step has
 * succeeded, and closing, whether by the timer or by a caller, clears both, so a failed attempt
 * leaves no state behind.
 */
#include "recording/message_balloon.h"

#include "platform/ui/controls/control_constants.h"
#include "platform/ui/ui.h"

#include <log4cxx/logger.h>

namespace {

log4cxx::LoggerPtr MessageBalloonLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("MessageBalloon");
    return logger;
}

// The timer is set on the owner's window, so this id must differ from the ids of the owner's other
// timers; setting the same one again would replace it.
constexpr UINT_PTR kBalloonTimer = 257;
constexpr UINT kBalloonMs = 5000;

// The user-interface thread's one balloon and the window whose timer ends it.
HWND g_balloon = nullptr;
HWND g_owner = nullptr;

void CALLBACK MessageBalloonTimerProc(HWND window, UINT, UINT_PTR id, DWORD)
{
    // A window timer repeats until it is killed.
    KillTimer(window, id);
    CloseOvantaMessageBalloon();
}

} // namespace

bool IsOvantaMessageBalloonShown()
{
    // The handle may be stale: a balloon is destroyed together with its owner window. The IsWindow
    // test then lets a new one be shown.
    return g_balloon && IsWindow(g_balloon);
}

void CloseOvantaMessageBalloon()
{
    // An early close must stop the timer too, or it would later end a newer balloon of the same
    // owner ahead of its time.
    if (g_owner && IsWindow(g_owner))
        KillTimer(g_owner, kBalloonTimer);
    if (g_balloon && IsWindow(g_balloon))
        DestroyWindow(g_balloon);
    g_balloon = nullptr;
    g_owner = nullptr;
}

bool ShowOvantaMessageBalloon(HWND owner, const CString& title, const CString& text, bool rightSide)
{
    if (IsOvantaMessageBalloonShown() || !owner || !IsWindow(owner))
        return false;
    HWND balloon = CreateWindowExW(0, L"tooltips_class32", L"OvantaMessageBalloon",
                                   WS_POPUP | TTS_BALLOON | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                                   CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr, nullptr, nullptr);
    if (!balloon) {
        LOG4CXX_WARN(MessageBalloonLog(), "ShowOvantaMessageBalloon(): The balloon could not be made");
        return false;
    }
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    // A tracking tool appears when it is told to and where it is told to, not when the mouse rests
    // on something.
    tool.uFlags = TTF_TRACK;
    tool.hwnd = owner;
    tool.lpszText = const_cast<LPWSTR>(static_cast<LPCWSTR>(text));
    RECT rect{};
    const bool made = SendMessage(balloon, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool)) &&
                      SendMessage(balloon, TTM_SETTITLEW, TTI_WARNING, reinterpret_cast<LPARAM>(
                                                                          static_cast<LPCWSTR>(title))) &&
                      GetWindowRect(owner, &rect);
    // The globals are not set yet, so destroying the window undoes everything.
    if (!made) {
        DestroyWindow(balloon);
        return false;
    }
    // Ten pixels inside the chosen edge: an owner from 100 to 500 gives 490 or 110. The vertical
    // position is its bottom edge.
    const int x = rightSide ? rect.right - 10 : rect.left + 10;
    SendMessage(balloon, TTM_TRACKPOSITION, 0, MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(rect.bottom)));
    SendMessage(balloon, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
    // Without the timer nothing would end the balloon by itself, so it is taken back.
    if (!SetTimer(owner, kBalloonTimer, kBalloonMs, &MessageBalloonTimerProc)) {
        DestroyWindow(balloon);
        return false;
    }
    g_balloon = balloon;
    g_owner = owner;
    return true;
}
