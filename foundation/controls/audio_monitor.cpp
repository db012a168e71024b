/*
 * Draws a level gauge by copying part of a ready-made colour ramp and filling the rest with a
 * plain colour. BuildRamp renders the ramp into a bitmap at the client size, on resize or on
 * request; Draw selects that bitmap and hands over to the horizontal or vertical routine. SetLevel
 * draws straight to the window, while Paint adds the sunken edge first. Both use m_meterRect,
 * which BuildRamp sets to the whole client area and Paint shrinks to the inside of the edge.
 * Changing the direction does not rebuild the ramp.
 */
#include "foundation/controls/audio_monitor.h"

#include "platform/mfc/resource_exception.h"

#include <algorithm>

BEGIN_MESSAGE_MAP(CAudioMonitor, CWnd)
    ON_WM_PAINT()
    ON_WM_SIZE()
END_MESSAGE_MAP()

namespace {

constexpr const wchar_t* kClassName = L"monitor";

// Runs from green through yellow to red as b goes from 0 to 510: 0 gives (0, 255, 0), 255 gives
// (255, 255, 0) and 510 gives (255, 0, 0).
COLORREF RampColour(int b) { return RGB(std::min(b, 255), std::min(510 - b, 255), 0); }

} // namespace

CAudioMonitor::CAudioMonitor()
{
    HINSTANCE instance = AfxGetInstanceHandle();
    WNDCLASSW existing{};
    // A second gauge in the same module finds the class here; registering it twice would fail and
    // throw.
    if (GetClassInfo(instance, kClassName, &existing))
        return;
    WNDCLASSW windowClass{};
    windowClass.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
    windowClass.lpfnWndProc = ::DefWindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursor(nullptr, IDC_ARROW);
    // A system colour index plus one is the Windows convention for a class background brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<ULONG_PTR>(COLOR_BTNFACE + 1));
    windowClass.lpszClassName = kClassName;
    if (!RegisterClassW(&windowClass))
        AfxThrowResourceException();
}

CAudioMonitor::~CAudioMonitor()
{
    if (GetSafeHwnd())
        DestroyWindow();
    m_ramp.DeleteObject();
}

void CAudioMonitor::SetVertical()
{
    m_horizontal = false;
    if (GetSafeHwnd())
        Invalidate();
}

void CAudioMonitor::SetHorizontal()
{
    m_horizontal = true;
    if (GetSafeHwnd())
        Invalidate();
}

void CAudioMonitor::SetRange(int minimum, int maximum)
{
    m_minimum = minimum;
    m_maximum = std::max(minimum, maximum);
    m_span = m_maximum - m_minimum;
    // The old level may lie outside the new range, and the bar length relies on minimum <= level
    // <= maximum.
    m_level = std::clamp(m_level, m_minimum, m_maximum);
}

void CAudioMonitor::SetLevel(int value)
{
    m_level = std::clamp(value, m_minimum, m_maximum);
    if (!GetSafeHwnd())
        return;
    CClientDC dc(this);
    Draw(&dc);
}

void CAudioMonitor::Draw(CDC* target)
{
    CDC rampDC;
    rampDC.CreateCompatibleDC(target);
    CBitmap* old = rampDC.SelectObject(&m_ramp);
    if (m_horizontal)
        DrawHorizontal(target, &rampDC);
    else
        DrawVertical(target, &rampDC);
    rampDC.SelectObject(old);
}

void CAudioMonitor::BuildRamp()
{
    GetClientRect(&m_meterRect);
    const int width = m_meterRect.Width();
    const int height = m_meterRect.Height();
    CClientDC dc(this);
    m_ramp.DeleteObject();
    // At least 1 x 1, so that a bitmap exists to select even for a window with no area.
    m_ramp.CreateCompatibleBitmap(&dc, std::max(width, 1), std::max(height, 1));
    CDC rampDC;
    rampDC.CreateCompatibleDC(&dc);
    CBitmap* old = rampDC.SelectObject(&m_ramp);
    // A zero height (a minimised window) is filled like an empty range
    // instead of dividing by it.
    if (m_span < 1 || (!m_horizontal && height < 1)) {
        rampDC.FillSolidRect(&m_meterRect, ::GetSysColor(COLOR_BTNFACE));
    } else if (m_horizontal) {
        for (int x = 0; width > 0 && x < width; ++x)
            rampDC.FillSolidRect(x, 0, 1, height, RampColour(510 * x / width));
    } else {
        for (int y = 0; y < height; ++y)
            rampDC.FillSolidRect(0, y, width, 1, RampColour(510 * (height - y) / height));
    }
    rampDC.SelectObject(old);
}

void CAudioMonitor::DrawHorizontal(CDC* target, CDC* rampDC)
{
    // An empty range has no bar, and the division below needs a span other than zero.
    if (m_span == 0)
        return;
    // With a width of 200, a range of 0 to 100 and level 50, the bar is 200 * 50 / 100 = 100
    // pixels.
    const int bar = static_cast<int>(static_cast<double>(m_meterRect.Width() * (m_level - m_minimum)) / m_span);
    target->BitBlt(m_meterRect.left, m_meterRect.top, bar, m_meterRect.Height(), rampDC, 0, 0, SRCCOPY);
    if (IsWindowEnabled())
        target->FillSolidRect(m_meterRect.left + bar, m_meterRect.top, m_meterRect.Width() - bar, m_meterRect.Height(),
                              m_remainderColor);
    else
        target->FillSolidRect(&m_meterRect, m_disabledColor);
}

void CAudioMonitor::DrawVertical(CDC* target, CDC* rampDC)
{
    if (m_span == 0)
        return;
    if (!IsWindowEnabled()) {
        target->FillSolidRect(&m_meterRect, m_disabledColor);
        return;
    }
    const int height = m_meterRect.Height();
    const int bar = static_cast<int>(static_cast<double>(height * (m_level - m_minimum)) / m_span);
    // The bar stands on the bottom edge and takes the ramp from row height - bar down, so the
    // green end stays at the bottom whatever the level.
    target->BitBlt(m_meterRect.left, m_meterRect.bottom - bar, m_meterRect.Width(), bar, rampDC, 0, height - bar,
                   SRCCOPY);
    target->FillSolidRect(m_meterRect.left, m_meterRect.top, m_meterRect.Width(), height - bar, m_remainderColor);
}

void CAudioMonitor::Paint()
{
    CPaintDC dc(this);
    GetClientRect(&m_meterRect);
    // BF_ADJUST shrinks m_meterRect to the area inside the edge, which keeps later SetLevel calls
    // from painting over it.
    dc.DrawEdge(&m_meterRect, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    Draw(&dc);
}

void CAudioMonitor::OnPaint() { Paint(); }

void CAudioMonitor::OnSize(UINT type, int cx, int cy)
{
    CWnd::OnSize(type, cx, cy);
    if (GetSafeHwnd())
        BuildRamp();
}
