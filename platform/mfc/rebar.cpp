/*
 * Makes a rebar window and fills it with child windows, one band each. The AddBar overloads
 * prepare a REBARBANDINFO with text, bitmap or colours; AddBand then completes it with the child
 * and its minimum size and appends it. Create must succeed first, since AddBand refuses to work
 * without a rebar window.
 */
#include "platform/mfc/rebar.h"

#include "platform/mfc/gdi_objects.h"

IMPLEMENT_DYNAMIC(CReBarCtrl, CWnd)
IMPLEMENT_DYNAMIC(CReBar, CControlBar)

BOOL CReBar::Create(CWnd* parent, DWORD ctrlStyle, DWORD style, UINT id)
{
    // The CBRS_ bits are kept for the bar's layout and masked out below, so the control does not
    // take them for window styles.
    m_dwStyle = style & CBRS_ALL;
    const DWORD windowStyle = (style & ~static_cast<DWORD>(CBRS_ALL)) | ctrlStyle | WS_CHILD;
    CRect rect;
    // Without a parent window the rectangle stays empty and the bar starts with width 0.
    if (parent && parent->m_hWnd)
        parent->GetClientRect(&rect);
    return CWnd::Create(REBARCLASSNAME, nullptr, windowStyle, CRect(0, 0, rect.Width(), 0), parent, id);
}

BOOL CReBar::AddBand(CWnd* bar, REBARBANDINFO& band)
{
    if (!m_hWnd || !bar || !bar->m_hWnd)
        return FALSE;
    band.cbSize = sizeof band;
    // Added with |= so that the text, background or colour flags set by AddBar survive.
    band.fMask |= RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_STYLE;
    band.hwndChild = bar->m_hWnd;
    CSize size;
    // A control bar reports the size it wants; another window is taken at its present outer size.
    if (auto* controlBar = dynamic_cast<CControlBar*>(bar)) {
        size = controlBar->CalcFixedLayout(FALSE, TRUE);
    } else {
        CRect rect;
        bar->GetWindowRect(&rect);
        size = rect.Size();
    }
    // Negative sizes become 0, because a cast of -1 to UINT would give 4294967295.
    band.cxMinChild = static_cast<UINT>(size.cx > 0 ? size.cx : 0);
    band.cyMinChild = static_cast<UINT>(size.cy > 0 ? size.cy : 0);
    // Index -1 appends the band after the existing ones.
    return GetReBarCtrl().InsertBand(static_cast<UINT>(-1), &band);
}

BOOL CReBar::AddBar(CWnd* bar, LPCTSTR text, CBitmap* background, DWORD bandStyle)
{
    REBARBANDINFO band{};
    band.fStyle = bandStyle;
    if (text) {
        band.fMask |= RBBIM_TEXT;
        band.lpText = const_cast<LPWSTR>(text);
    }
    if (background && background->m_hObject) {
        band.fMask |= RBBIM_BACKGROUND;
        band.hbmBack = static_cast<HBITMAP>(background->m_hObject);
    }
    return AddBand(bar, band);
}

BOOL CReBar::AddBar(CWnd* bar, COLORREF foreground, COLORREF backgroundColour, LPCTSTR text, DWORD bandStyle)
{
    REBARBANDINFO band{};
    band.fStyle = bandStyle;
    band.fMask = RBBIM_COLORS;
    band.clrFore = foreground;
    band.clrBack = backgroundColour;
    if (text) {
        band.fMask |= RBBIM_TEXT;
        band.lpText = const_cast<LPWSTR>(text);
    }
    return AddBand(bar, band);
}

CSize CReBar::CalcFixedLayout(BOOL stretch, BOOL horizontal)
{
    CSize size = CControlBar::CalcFixedLayout(stretch, horizontal);
    // Only the height is replaced, by what the bands need now; the width stays as the base class
    // computed it.
    if (m_hWnd && horizontal)
        size.cy = static_cast<LONG>(GetReBarCtrl().GetBarHeight());
    return size;
}

CReBarCtrl& CReBar::GetReBarCtrl() const
{
    // Copied on each call, so the wrapper follows the bar's current window and holds null before
    // Create.
    m_control.m_hWnd = m_hWnd;
    return m_control;
}
