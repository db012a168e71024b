/*
 * Drives one shared balloon through two timers on an owner window. ShowBeside clears the previous
 * balloon, sets the anchor and schedules the text; the first show tick that finds the focus on the
 * main window's thread calls Show, then starts the hide delay. Hide ends the cycle, whether it is
 * reached from that delay, from focus loss or from the next ShowBeside. Show builds a fresh
 * tooltip each time, so the old window wrapper has to go first.
 */
#include "plugin/balloon_help.h"

#include "platform/mfc/win_thread.h"
#include "platform/ui/controls/control_constants.h"
#include "platform/ui/input.h"
#include "platform/ui/timers.h"
#include "platform/ui/window.h"
#include "platform/win32/module.h"

namespace {

HWND MainWindow()
{
    CWnd* main = AfxGetMainWnd();
    return main ? main->GetSafeHwnd() : nullptr;
}

} // namespace

std::unique_ptr<BalloonHelp> BalloonHelp::s_instance;

BEGIN_MESSAGE_MAP(CBalloonHelpWnd, CWnd)
    ON_WM_KILLFOCUS()
END_MESSAGE_MAP()

CBalloonHelpWnd::~CBalloonHelpWnd()
{
    if (m_hWnd)
        DestroyWindow();
}

void CBalloonHelpWnd::OnKillFocus(CWnd* newWnd)
{
    if (m_balloon && m_balloon->IsShown())
        m_balloon->Hide();
    CWnd::OnKillFocus(newWnd);
}

BalloonHelp* BalloonHelp::Instance()
{
    if (!s_instance) {
        s_instance.reset(new BalloonHelp());
        // The address of a static in this code identifies the module that contains it, which for a
        // DLL is not the process's executable.
        static const int kAnchor = 0;
        s_instance->m_module = Win32::ModuleFromAddress(&kAnchor);
    }
    return s_instance.get();
}

BalloonHelp* BalloonHelp::Existing()
{
    return s_instance.get();
}

void BalloonHelp::Destroy()
{
    // The pointer becomes null before the destructor runs, so a tick that arrives during or after
    // teardown finds no balloon and kills its timer.
    s_instance.reset();
}

BalloonHelp::~BalloonHelp()
{
    if (m_owner && ::IsWindow(m_owner)) {
        ::KillTimer(m_owner, kShowTimer);
        ::KillTimer(m_owner, kHideTimer);
    }
    // Destroying a focused tooltip sends WM_KILLFOCUS, which can call Hide, so this runs while the
    // members are still alive. The check below catches a tooltip that was never subclassed.
    m_window.reset();
    if (m_tooltip && ::IsWindow(m_tooltip))
        ::DestroyWindow(m_tooltip);
}

void BalloonHelp::ShowBeside(CWnd* control, CString text)
{
    if (!control || !control->GetSafeHwnd())
        return;
    CRect rect;
    control->GetWindowRect(&rect);
    CWnd* parent = control->GetParent();
    const HWND owner = parent ? parent->GetSafeHwnd() : MainWindow();
    // Must precede Schedule, because it empties m_text and stops the old owner's timers. A control
    // at 100, 200 then gives the anchor 120, 220.
    Hide();
    m_anchorX = rect.left + 20;
    m_anchorY = rect.top + 20;
    if (m_tooltip && ::IsWindow(m_tooltip))
        ::SendMessageW(m_tooltip, TTM_TRACKPOSITION, 0, MAKELPARAM(m_anchorX, m_anchorY));
    Schedule(owner, text);
}

void BalloonHelp::Schedule(HWND owner, CString text)
{
    m_owner = owner;
    m_text = text;
    // Without an owner the text is stored but no timer will show it. Scheduling again on the same
    // owner replaces its timer, since the id is the same.
    if (owner)
        ::SetTimer(owner, kShowTimer, 0, &BalloonTimerProc);
}

void BalloonHelp::Show(HWND owner)
{
    if (m_text.IsEmpty())
        return;
    const HWND main = MainWindow();
    if (!main)
        return;
    m_owner = owner;
    // Relies on ShowBeside having cleared m_shown through Hide; otherwise the old window's focus
    // loss would run Hide here and empty m_text.
    m_window.reset();
    if (m_tooltip && ::IsWindow(m_tooltip))
        ::DestroyWindow(m_tooltip);
    m_tooltip = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASS, nullptr,
                                  WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX | TTS_BALLOON, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, main, nullptr, m_module, nullptr);
    if (!m_tooltip)
        return;
    ::SetWindowPos(m_tooltip, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    m_window = std::make_unique<CBalloonHelpWnd>(this);
    m_window->SubclassWindow(m_tooltip);
    ::SendMessageW(m_tooltip, TTM_SETMAXTIPWIDTH, 0, 200);
    ::SendMessageW(m_tooltip, TTM_SETDELAYTIME, TTDT_AUTOMATIC, 0);
    ::SendMessageW(m_tooltip, TTM_SETTITLEW, 1, reinterpret_cast<LPARAM>(m_title.GetString()));
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_SUBCLASS | TTF_TRACK;
    // The main window and id 0 together name the tool, and Hide must pass the same pair to
    // deactivate it.
    tool.hwnd = main;
    tool.uId = 0;
    ::GetClientRect(main, &tool.rect);
    tool.hinst = m_module;
    tool.lpszText = const_cast<LPWSTR>(m_text.GetString());
    ::SendMessageW(m_tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    ::SendMessageW(m_tooltip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    ::SendMessageW(m_tooltip, TTM_TRACKPOSITION, 0, MAKELPARAM(m_anchorX, m_anchorY));
    ::SendMessageW(m_tooltip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
    ::SetFocus(m_tooltip);
    m_shown = true;
}

void BalloonHelp::Hide()
{
    m_text.Empty();
    // Cleared before the tooltip is deactivated, so that a focus loss caused by hiding it does not
    // enter Hide again.
    m_shown = false;
    if (m_owner) {
        ::KillTimer(m_owner, kShowTimer);
        ::KillTimer(m_owner, kHideTimer);
    }
    m_hideDelay = kDefaultHideDelay;
    if (m_tooltip && ::IsWindow(m_tooltip)) {
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.hwnd = MainWindow();
        tool.uId = 0;
        ::SendMessageW(m_tooltip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&tool));
    }
}

void BalloonTimerProc(HWND window, UINT, UINT_PTR id, DWORD)
{
    BalloonHelp* balloon = BalloonHelp::Existing();
    if (!balloon) {
        ::KillTimer(window, id);
        return;
    }
    if (id == BalloonHelp::kShowTimer) {
        const HWND main = MainWindow();
        const HWND focus = ::GetFocus();
        // GetFocus sees only the calling thread's focus and gives null when another thread has it.
        // Returning leaves the repeating show timer running.
        if (!main || !focus ||
            ::GetWindowThreadProcessId(focus, nullptr) != ::GetWindowThreadProcessId(main, nullptr))
            return; // try again on the next tick
        balloon->Show(window);
        ::SetTimer(window, BalloonHelp::kHideTimer, balloon->HideDelay(), &BalloonTimerProc);
        ::KillTimer(window, BalloonHelp::kShowTimer);
    } else if (id == BalloonHelp::kHideTimer) {
        balloon->Hide();
        ::KillTimer(window, BalloonHelp::kHideTimer);
    }
}
