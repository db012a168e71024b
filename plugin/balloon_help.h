#pragma once
// The balloon tip that explains a removed character: one per process, shown
// beside a field once the focus is on a window of the plug-in's thread and
// hidden after a delay or when it loses the focus. Window timers on the
// owner drive it: 257 shows, 256 hides.

#include "platform/mfc/wnd.h"
#include "platform/win32/cstring.h"

#include <memory>

class BalloonHelp;

// Subclasses the current tooltip window to hide the balloon on focus loss.
class CBalloonHelpWnd : public CWnd {
public:
    explicit CBalloonHelpWnd(BalloonHelp* balloon) : m_balloon(balloon) {}
    ~CBalloonHelpWnd() override;

protected:
    void OnKillFocus(CWnd* newWnd);

private:
    BalloonHelp* m_balloon;

    DECLARE_MESSAGE_MAP()
};

class BalloonHelp {
public:
    static constexpr UINT_PTR kShowTimer = 257;
    static constexpr UINT_PTR kHideTimer = 256;
    static constexpr UINT kDefaultHideDelay = 5000;

    // The process's balloon, created on first use.
    static BalloonHelp* Instance();
    // The balloon when it exists; null before the first use.
    static BalloonHelp* Existing();
    // Deletes the balloon (the module unloads).
    static void Destroy();

    ~BalloonHelp();
    BalloonHelp(const BalloonHelp&) = delete;
    BalloonHelp& operator=(const BalloonHelp&) = delete;

    // Hides any balloon, anchors the next one 20 pixels into the control and
    // schedules text on the control's parent (the main window for a control
    // without one).
    void ShowBeside(CWnd* control, CString text);
    void Hide();
    void Schedule(HWND owner, CString text);
    // A new tooltip window at the anchor, tracking, with the focus.
    void Show(HWND owner);

    bool IsShown() const { return m_shown; }
    HWND TooltipWindow() const { return m_tooltip; }
    const CString& Text() const { return m_text; }
    POINT Anchor() const { return {m_anchorX, m_anchorY}; }
    UINT HideDelay() const { return m_hideDelay; }

private:
    BalloonHelp() = default;

    HWND m_tooltip = nullptr;
    bool m_shown = false;
    int m_anchorX = 0;
    int m_anchorY = 0;
    UINT m_hideDelay = kDefaultHideDelay;
    CString m_text;
    CString m_title; // always empty
    HINSTANCE m_module = nullptr;
    HWND m_owner = nullptr;
    std::unique_ptr<CBalloonHelpWnd> m_window;

    static std::unique_ptr<BalloonHelp> s_instance;
};

// Timer 257 shows the balloon once the focus is on the plug-in's thread, timer
// 256 hides it; without a balloon the timer that fired is killed.
void BalloonTimerProc(HWND window, UINT message, UINT_PTR id, DWORD time);
