/*
 * Wraps Win32 calls for edit fields, child window placement, window text and the foreground
 * window. The child movers share one path: MoveChildWindowBy calls AdjustChildWindowRect, which
 * starts from the rectangle GetChildWindowRect gives. The foreground functions judge success by
 * asking which window is in front afterwards.
 */
#include "foundation/util/window_utils.h"

#include "platform/ui/ui.h"
#include "platform/win32/thread.h"
#include "platform/win32/time.h"

#include <cwchar>
#include <vector>

#ifndef EM_SETSEL
#define EM_SETSEL 0x00B1u
#endif
#ifndef EM_SCROLLCARET
#define EM_SCROLLCARET 0x00B7u
#endif

bool IsEditControl(HWND window)
{
    // Room for five characters and the null, one more than "Edit" needs, so a longer class name
    // shows a fifth character and does not match.
    wchar_t name[6] = {};
    if (!window || GetClassNameW(window, name, 6) <= 0)
        return false;
    return wcscasecmp(name, L"Edit") == 0;
}

void HandleSelectAllKey(const MSG* message)
{
    // GetKeyState sets the high bit while a key is down, which makes its result negative.
    if (!message || message->message != WM_KEYDOWN || message->wParam != 'A' || GetKeyState(VK_CONTROL) >= 0)
        return;
    HWND focus = GetFocus();
    if (!IsEditControl(focus))
        return;
    // The range 0 to -1 is the edit control's form for the whole text.
    SendMessageW(focus, EM_SETSEL, 0, -1);
    SendMessageW(focus, EM_SCROLLCARET, 0, 0);
}

RECT GetChildWindowRect(HWND parent, HWND child)
{
    RECT rect{};
    if (!parent || !child || !IsWindow(child) || !GetWindowRect(child, &rect))
        return RECT{};
    POINT corners[2] = {{rect.left, rect.top}, {rect.right, rect.bottom}};
    ScreenToClient(parent, &corners[0]);
    ScreenToClient(parent, &corners[1]);
    return RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
}

void MoveChildWindowBy(HWND parent, HWND child, int dy) { AdjustChildWindowRect(parent, child, 0, dy, 0, dy); }

void AdjustChildWindowRect(HWND parent, HWND child, int dLeft, int dTop, int dRight, int dBottom)
{
    if (!parent || !child)
        return;
    // MoveWindow expects a child's position in the parent's client coordinates. Each edge moves by
    // itself, so dLeft -5 with dRight 5 widens the child by 10.
    RECT rect = GetChildWindowRect(parent, child);
    rect.left += dLeft;
    rect.top += dTop;
    rect.right += dRight;
    rect.bottom += dBottom;
    MoveWindow(child, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
}

CString GetWindowTextString(HWND window)
{
    const int length = GetWindowTextLengthW(window);
    // The extra element holds the null, and with a length of 0 it still gives GetWindowTextW a
    // valid buffer.
    std::vector<wchar_t> buffer(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
    GetWindowTextW(window, buffer.data(), static_cast<int>(buffer.size()));
    return CString(buffer.data());
}

namespace QVXUtl {

bool BringWindowToForeground(HWND window)
{
    BringWindowToTop(window);
    SetForegroundWindow(window);
    return GetForegroundWindow() == window;
}

bool ForceForegroundWindow(HWND window)
{
    BringWindowToTop(window);
    if (SetForegroundWindow(window) && GetForegroundWindow() == window)
        return true;
    HWND foreground = GetForegroundWindow();
    // There can be no foreground window for a moment while activation changes, so this waits up to
    // ten times 10 ms.
    for (int i = 0; !foreground && i < 10; ++i) {
        Sleep(10);
        foreground = GetForegroundWindow();
    }
    if (foreground) {
        const DWORD foregroundThread = GetWindowThreadProcessId(foreground, nullptr);
        const DWORD thisThread = GetCurrentThreadId();
        if (foregroundThread && thisThread && foregroundThread != thisThread &&
            AttachThreadInput(foregroundThread, thisThread, TRUE)) {
            SetForegroundWindow(window);
            // Detached at once, so the two threads do not go on sharing their input state.
            AttachThreadInput(foregroundThread, thisThread, FALSE);
        }
    }
    SetForegroundWindow(window);
    return GetForegroundWindow() == window;
}

} // namespace QVXUtl
