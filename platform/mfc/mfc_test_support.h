#pragma once
// Helpers of the framework's tests.

#include "platform/mfc/mfc.h"
#include "platform/ui/test_api.h"
#include "platform/win32/sync.h"

#include <string>

namespace MfcTest {

// Runs the calling thread's messages as the framework's loop does: each
// through AfxPreTranslateMessage, then translated and dispatched.
inline void Pump()
{
    MSG msg{};
    while (::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        if (!AfxPreTranslateMessage(&msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessage(&msg);
        }
    }
}

inline void Key(UINT key, UINT modifiers = 0)
{
    Ui::Test::PressKey(key, modifiers);
    Pump();
}

inline void Type(const std::wstring& text)
{
    Ui::Test::TypeText(text);
    Pump();
}

inline int FocusId() { return ::GetDlgCtrlID(::GetFocus()); }

// The centre of a control in screen coordinates.
inline POINT CenterOf(HWND control)
{
    RECT rect{};
    ::GetWindowRect(control, &rect);
    return POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

} // namespace MfcTest
