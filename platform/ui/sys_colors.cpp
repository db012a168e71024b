// System colours, metrics and parameters.

#include "platform/ui/sys_colors.h"

#include "platform/gdi/system_colors.h"
#include "platform/ui/desktop/animation.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/messages.h"
#include "platform/ui/monitors_internal.h"
#include "platform/ui/paint.h"
#include "platform/ui/styles.h"
#include "platform/ui/test_api.h"
#include "platform/win32/errors.h"

#include <cstring>
#include <cwchar>

namespace {

// Tells the windows first and then invalidates them with frames and children, so a window that
// refreshes cached colours on the message has done so before it paints. SendNotifyMessage does not
// wait for windows of other threads.
void Changed()
{
    SendNotifyMessage(HWND_BROADCAST, WM_SYSCOLORCHANGE, 0, 0);
    RedrawWindow(nullptr, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
}

LOGFONTW UiFont()
{
    LOGFONTW lf{};
    // A negative height asks for character height without internal leading: 9 pt at 96 DPI is 9 *
    // 96 / 72 = 12 pixels.
    lf.lfHeight = -12;
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = CLEARTYPE_QUALITY;
    std::wcscpy(lf.lfFaceName, L"Segoe UI");
    return lf;
}

} // namespace

DWORD GetSysColor(int index) { return Gdi::SystemColor(index); }

HBRUSH GetSysColorBrush(int index) { return Gdi::SystemColorBrush(index); }

BOOL SetSysColors(int count, const INT* elements, const COLORREF* colors)
{
    // Null arrays are accepted with a count of 0; nothing is set then, but the change is still
    // announced and the call succeeds.
    if (count < 0 || (count > 0 && (!elements || !colors))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (int i = 0; i < count; ++i)
        Gdi::SetSystemColor(elements[i], colors[i]);
    // Called once after the whole loop, so windows see the complete new set and get one
    // notification, not one per colour.
    Changed();
    return TRUE;
}

int GetSystemMetrics(int index)
{
    const auto monitors = Ui::Detail::MonitorsSnapshot();
    // The first monitor serves as the fallback when none is marked primary. front() needs a
    // snapshot with at least one monitor.
    RECT primary = monitors.front().rect, work = monitors.front().work;
    for (const auto& m : monitors)
        if (m.primary) {
            primary = m.rect;
            work = m.work;
        }
    // Spans the virtual screen; its left and top are returned as they are below and can be
    // negative when a monitor lies left of or above the primary one.
    const RECT virt = Ui::Detail::VirtualScreen();
    switch (index) {
    case SM_CXSCREEN: return primary.right - primary.left;
    case SM_CYSCREEN: return primary.bottom - primary.top;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVTHUMB:
    case SM_CXHTHUMB:
    case SM_CYVSCROLL:
    case SM_CXHSCROLL: return 17;
    case SM_CYCAPTION: return 23;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return 3;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR: return 32;
    case SM_CYMENU: return 20;
    case SM_CXFULLSCREEN: return work.right - work.left;
    // The work area less the 23 pixels reported for SM_CYCAPTION, so both numbers must change
    // together. A work area 1040 high gives 1017.
    case SM_CYFULLSCREEN: return work.bottom - work.top - 23;
    case SM_MOUSEPRESENT: return 1;
    case SM_SWAPBUTTON: return 0;
    case SM_CXMIN:
    case SM_CXMINTRACK: return 136;
    case SM_CYMIN:
    case SM_CYMINTRACK: return 39;
    case SM_CXSIZE: return 36;
    case SM_CYSIZE: return 22;
    case SM_CXFRAME:
    case SM_CYFRAME: return 4;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
    case SM_CXDRAG:
    case SM_CYDRAG: return 4;
    case SM_CXEDGE:
    case SM_CYEDGE: return 2;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    case SM_CYSMCAPTION: return 23;
    case SM_CXSMSIZE:
    case SM_CYSMSIZE: return 22;
    case SM_CXMENUSIZE:
    case SM_CYMENUSIZE: return 19;
    // Adds 8 pixels on each side: a virtual screen 1920 wide gives 1936.
    case SM_CXMAXTRACK: return virt.right - virt.left + 2 * 8;
    case SM_CYMAXTRACK: return virt.bottom - virt.top + 2 * 8;
    case SM_CXMAXIMIZED: return work.right - work.left + 2 * 8;
    case SM_CYMAXIMIZED: return work.bottom - work.top + 2 * 8;
    case SM_CXMENUCHECK:
    case SM_CYMENUCHECK: return 15;
    case SM_XVIRTUALSCREEN: return virt.left;
    case SM_YVIRTUALSCREEN: return virt.top;
    case SM_CXVIRTUALSCREEN: return virt.right - virt.left;
    case SM_CYVIRTUALSCREEN: return virt.bottom - virt.top;
    case SM_CMONITORS: return static_cast<int>(monitors.size());
    case SM_SAMEDISPLAYFORMAT: return 1;
    case SM_CXFOCUSBORDER:
    case SM_CYFOCUSBORDER: return 1;
    case SM_CXPADDEDBORDER: return 4;
    case SM_REMOTESESSION: return 0;
    // An unknown index gives the same 0 as a real answer such as SM_SWAPBUTTON, and no error is
    // set.
    default: return 0;
    }
}

// Takes the 96 DPI value and scales it, except for the indexes listed here: counts, yes/no answers
// and screen coordinates, which are not sizes that grow with DPI.
int GetSystemMetricsForDpi(int index, UINT dpi)
{
    const int value = GetSystemMetrics(index);
    switch (index) {
    case SM_CXSCREEN:
    case SM_CYSCREEN:
    case SM_XVIRTUALSCREEN:
    case SM_YVIRTUALSCREEN:
    case SM_CXVIRTUALSCREEN:
    case SM_CYVIRTUALSCREEN:
    case SM_CMONITORS:
    case SM_MOUSEPRESENT:
    case SM_SWAPBUTTON:
    case SM_SAMEDISPLAYFORMAT:
    case SM_REMOTESESSION: return value;
    // MulDiv rounds to the nearest integer: a 17 pixel scroll bar at 144 DPI is 25.5 and becomes
    // 26. A dpi of 0 counts as 96 and leaves the value unchanged.
    default: return MulDiv(value, dpi ? static_cast<int>(dpi) : 96, 96);
    }
}

BOOL SystemParametersInfo(UINT action, UINT, PVOID data, UINT)
{
    // A break out of any case leads to the shared ERROR_INVALID_PARAMETER at the end, so cases
    // that succeed must return by themselves.
    switch (action) {
    case SPI_GETWORKAREA: {
        if (!data)
            break;
        for (const auto& m : Ui::Detail::MonitorsSnapshot())
            if (m.primary)
                *static_cast<RECT*>(data) = m.work;
        return TRUE;
    }
    case SPI_GETNONCLIENTMETRICS: {
        auto* m = static_cast<NONCLIENTMETRICSW*>(data);
        // Two sizes are accepted: the full structure, and the older layout that lacks the trailing
        // iPaddedBorderWidth.
        if (!m || (m->cbSize != sizeof(NONCLIENTMETRICSW) && m->cbSize != sizeof(NONCLIENTMETRICSW) - sizeof(int)))
            break;
        // Kept aside because the memset wipes cbSize too. Clearing just this many bytes keeps the
        // write inside the buffer of a caller with the shorter layout.
        const UINT size = m->cbSize;
        std::memset(m, 0, size);
        m->cbSize = size;
        m->iBorderWidth = 1;
        m->iScrollWidth = m->iScrollHeight = 17;
        m->iCaptionWidth = 36;
        m->iCaptionHeight = 22;
        m->lfCaptionFont = UiFont();
        m->iSmCaptionWidth = 22;
        m->iSmCaptionHeight = 22;
        m->lfSmCaptionFont = UiFont();
        m->iMenuWidth = 19;
        m->iMenuHeight = 19;
        m->lfMenuFont = UiFont();
        m->lfStatusFont = UiFont();
        m->lfMessageFont = UiFont();
        // The shorter layout ends before this field, so writing it would run past the caller's
        // buffer.
        if (size == sizeof(NONCLIENTMETRICSW))
            m->iPaddedBorderWidth = 4;
        return TRUE;
    }
    case SPI_GETICONTITLELOGFONT:
        if (!data)
            break;
        *static_cast<LOGFONTW*>(data) = UiFont();
        return TRUE;
    case SPI_GETKEYBOARDCUES:
        if (!data)
            break;
        *static_cast<BOOL*>(data) = FALSE;
        return TRUE;
    case SPI_GETFOCUSBORDERWIDTH:
    case SPI_GETFOCUSBORDERHEIGHT:
        if (!data)
            break;
        *static_cast<UINT*>(data) = 1;
        return TRUE;
    case SPI_GETFONTSMOOTHING:
    case SPI_GETHIGHCONTRAST:
        if (!data)
            break;
        if (action == SPI_GETFONTSMOOTHING)
            *static_cast<BOOL*>(data) = TRUE;
        else
            return FALSE;
        return TRUE;
    default: {
        bool handled = false;
        // The separate flag is needed because FALSE alone could mean either a recognised action
        // that failed or an action not known there. Only the latter falls through to the error
        // below.
        const BOOL result = Ui::Detail::AnimationParametersInfo(action, data, &handled);
        if (handled)
            return result;
        break;
    }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

namespace Ui::Test {
void ResetSystemColors()
{
    Gdi::ResetSystemColors();
    // Windows are told about the reset just as after SetSysColors, so none keeps painting with a
    // test's colours.
    Changed();
}
} // namespace Ui::Test
