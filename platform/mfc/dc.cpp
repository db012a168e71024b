/*
 * Forwards drawing, clipping, mapping and text calls to GDI through the handle in m_hDC. Ownership
 * hangs on m_created: CreateCompatibleDC sets it, Attach and Detach clear it, and the CDC
 * destructor deletes the DC only while it is set. The window DCs attach a borrowed handle in their
 * constructors and give it back in their own destructors, before the base destructor runs. Handles
 * that GDI returns, such as a previously selected pen, go through FromHandle to become wrappers.
 */
#include "platform/mfc/dc.h"

#include "platform/mfc/temp_map.h"
#include "platform/mfc/wnd.h"
#include "platform/ui/paint.h"

IMPLEMENT_DYNAMIC(CDC, CObject)
IMPLEMENT_DYNAMIC(CPaintDC, CDC)
IMPLEMENT_DYNAMIC(CClientDC, CDC)
IMPLEMENT_DYNAMIC(CWindowDC, CDC)

namespace {

// Its address, not its value, is what FromHandle passes to Afx::Temporary as the kind of wrapper.
const char g_dcKind = 0;

// Detaches before deleting, so the wrapper goes while the DC, which it only borrowed, lives on.
void ReleaseTemporaryDC(CObject* object)
{
    auto* dc = static_cast<CDC*>(object);
    dc->Detach();
    delete dc;
}

// A null window gives a null handle, which GetDC and GetWindowDC take as the screen.
HWND WindowOf(CWnd* window) { return window ? window->m_hWnd : nullptr; }

} // namespace

CDC::~CDC()
{
    if (m_created)
        DeleteDC();
}

// Borrows dc: with m_created false the destructor leaves it alone. A null dc returns FALSE and
// changes nothing, so a window DC whose BeginPaint or GetDC failed simply stays empty.
BOOL CDC::Attach(HDC dc)
{
    if (!dc)
        return FALSE;
    m_hDC = dc;
    m_hAttribDC = dc;
    m_created = false;
    return TRUE;
}

// Gives up the handle without deleting it, so releasing it is now the caller's job. Returns null
// when nothing was held.
HDC CDC::Detach()
{
    HDC dc = m_hDC;
    m_hDC = nullptr;
    m_hAttribDC = nullptr;
    m_created = false;
    return dc;
}

CDC* CDC::FromHandle(HDC dc)
{
    if (!dc)
        return nullptr;
    return Afx::Temporary<CDC>(
        &g_dcKind, dc,
        [dc] {
            CDC* wrapper = new CDC;
            wrapper->Attach(dc);
            return wrapper;
        },
        ReleaseTemporaryDC);
}

// A null dc asks for a memory DC that matches the screen. The new DC is made before the old one is
// deleted, so a failure leaves this object as it was, and dc may even be this object.
BOOL CDC::CreateCompatibleDC(CDC* dc)
{
    HDC created = ::CreateCompatibleDC(dc ? dc->m_hDC : nullptr);
    if (!created)
        return FALSE;
    if (m_created)
        DeleteDC();
    m_hDC = created;
    m_created = true;
    return TRUE;
}

// Deletes the DC whether it was created or attached, so it is not for window DCs, whose handles go
// back through EndPaint or ReleaseDC.
BOOL CDC::DeleteDC()
{
    if (!m_hDC)
        return FALSE;
    // Detach clears the members first, so the destructor finds m_created false and does not delete
    // the handle again.
    HDC dc = Detach();
    return ::DeleteDC(dc);
}

int CDC::SaveDC() { return ::SaveDC(m_hDC); }
// A negative value counts back from the latest save: -1 undoes the last SaveDC.
BOOL CDC::RestoreDC(int saved) { return ::RestoreDC(m_hDC, saved); }
int CDC::GetDeviceCaps(int index) const { return ::GetDeviceCaps(m_hDC, index); }

CGdiObject* CDC::SelectStockObject(int index) { return CGdiObject::FromHandle(::SelectObject(m_hDC, ::GetStockObject(index))); }
// Goes through the HGDIOBJ overload, so a null pen leaves the DC's pen in place. The result wraps
// the previous pen; select it back before deleting the new one, since a GDI object must not be
// deleted while selected.
CPen* CDC::SelectObject(CPen* pen) { return CPen::FromHandle(static_cast<HPEN>(SelectObject(pen ? pen->m_hObject : nullptr))); }
CBrush* CDC::SelectObject(CBrush* brush)
{
    return CBrush::FromHandle(static_cast<HBRUSH>(SelectObject(brush ? brush->m_hObject : nullptr)));
}
CFont* CDC::SelectObject(CFont* font) { return CFont::FromHandle(static_cast<HFONT>(SelectObject(font ? font->m_hObject : nullptr))); }
// GDI accepts a bitmap only in a memory DC, and in one DC at a time.
CBitmap* CDC::SelectObject(CBitmap* bitmap)
{
    return CBitmap::FromHandle(static_cast<HBITMAP>(SelectObject(bitmap ? bitmap->m_hObject : nullptr)));
}
CGdiObject* CDC::SelectObject(CGdiObject* object) { return CGdiObject::FromHandle(SelectObject(object ? object->m_hObject : nullptr)); }
// Unlike in the other overloads, null has an effect here: it removes the clip region. GDI copies
// the region, so the caller may delete it straight afterwards.
int CDC::SelectObject(CRgn* region) { return ::SelectClipRgn(m_hDC, region ? static_cast<HRGN>(region->m_hObject) : nullptr); }
// Stops null before GDI sees it; the overloads for pens, brushes, fonts, bitmaps and CGdiObject
// rely on this.
HGDIOBJ CDC::SelectObject(HGDIOBJ object) { return object ? ::SelectObject(m_hDC, object) : nullptr; }

CFont* CDC::GetCurrentFont() const { return CFont::FromHandle(static_cast<HFONT>(::GetCurrentObject(m_hDC, OBJ_FONT))); }
CPen* CDC::GetCurrentPen() const { return CPen::FromHandle(static_cast<HPEN>(::GetCurrentObject(m_hDC, OBJ_PEN))); }
CBrush* CDC::GetCurrentBrush() const { return CBrush::FromHandle(static_cast<HBRUSH>(::GetCurrentObject(m_hDC, OBJ_BRUSH))); }
CBitmap* CDC::GetCurrentBitmap() const
{
    return CBitmap::FromHandle(static_cast<HBITMAP>(::GetCurrentObject(m_hDC, OBJ_BITMAP)));
}

COLORREF CDC::SetTextColor(COLORREF color) { return ::SetTextColor(m_hDC, color); }
COLORREF CDC::GetTextColor() const { return ::GetTextColor(m_hDC); }
COLORREF CDC::SetBkColor(COLORREF color) { return ::SetBkColor(m_hDC, color); }
COLORREF CDC::GetBkColor() const { return ::GetBkColor(m_hDC); }
int CDC::SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }
int CDC::GetBkMode() const { return ::GetBkMode(m_hDC); }
UINT CDC::SetTextAlign(UINT align) { return ::SetTextAlign(m_hDC, align); }
int CDC::SetROP2(int mode) { return ::SetROP2(m_hDC, mode); }

CPoint CDC::SetViewportOrg(int x, int y)
{
    // Starts at (0,0), so a failed call returns the same value as a viewport that was at the
    // origin.
    POINT old{};
    ::SetViewportOrgEx(m_hDC, x, y, &old);
    return old;
}

// Adds to the current origin: from (10,20), an offset of (5,-5) gives (15,15) and returns (10,20).
CPoint CDC::OffsetViewportOrg(int dx, int dy)
{
    POINT old{};
    ::OffsetViewportOrgEx(m_hDC, dx, dy, &old);
    return old;
}

CPoint CDC::GetViewportOrg() const
{
    POINT origin{};
    ::GetViewportOrgEx(m_hDC, &origin);
    return origin;
}

CPoint CDC::SetWindowOrg(int x, int y)
{
    POINT old{};
    ::SetWindowOrgEx(m_hDC, x, y, &old);
    return old;
}

int CDC::GetClipBox(LPRECT rect) const { return ::GetClipBox(m_hDC, rect); }
// The clip can only shrink here; bracket the call with SaveDC and RestoreDC to get the wider clip
// back.
int CDC::IntersectClipRect(int left, int top, int right, int bottom) { return ::IntersectClipRect(m_hDC, left, top, right, bottom); }
int CDC::IntersectClipRect(LPCRECT r) { return IntersectClipRect(r->left, r->top, r->right, r->bottom); }
int CDC::ExcludeClipRect(int left, int top, int right, int bottom) { return ::ExcludeClipRect(m_hDC, left, top, right, bottom); }
int CDC::ExcludeClipRect(LPCRECT r) { return ExcludeClipRect(r->left, r->top, r->right, r->bottom); }
int CDC::SelectClipRgn(CRgn* region) { return SelectObject(region); }
BOOL CDC::PtVisible(int x, int y) const { return ::PtVisible(m_hDC, x, y); }
BOOL CDC::RectVisible(LPCRECT rect) const { return ::RectVisible(m_hDC, rect); }

void CDC::FillRect(LPCRECT rect, CBrush* brush) { ::FillRect(m_hDC, rect, brush ? static_cast<HBRUSH>(*brush) : nullptr); }

// Draws an empty string with ETO_OPAQUE, which paints rect in the background colour, so no brush
// has to be made.
void CDC::FillSolidRect(LPCRECT rect, COLORREF color)
{
    // SetBkColor returns the colour it replaces, which is put back after the fill so that later
    // text keeps its background.
    const COLORREF old = ::SetBkColor(m_hDC, color);
    ::ExtTextOut(m_hDC, 0, 0, ETO_OPAQUE, rect, nullptr, 0, nullptr);
    ::SetBkColor(m_hDC, old);
}

// Turns a size into edges: (10,10,20,10) becomes left 10, top 10, right 30, bottom 20. A negative
// size is passed on as it is, and Draw3dRect relies on that.
void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF color)
{
    const RECT rect{x, y, x + cx, y + cy};
    FillSolidRect(&rect, color);
}

void CDC::FrameRect(LPCRECT rect, CBrush* brush) { ::FrameRect(m_hDC, rect, brush ? static_cast<HBRUSH>(*brush) : nullptr); }
void CDC::InvertRect(LPCRECT rect) { ::InvertRect(m_hDC, rect); }

void CDC::Draw3dRect(LPCRECT r, COLORREF topLeft, COLORREF bottomRight)
{
    Draw3dRect(r->left, r->top, r->right - r->left, r->bottom - r->top, topLeft, bottomRight);
}

// Draws a frame one unit thick inside the rectangle. For (10,10,20,10) the top line covers x 10 to
// 28 and the left line y 10 to 18; the right line is column 29 and the bottom line row 19, both at
// full length. The top right and bottom left corners therefore get bottomRight.
void CDC::Draw3dRect(int x, int y, int cx, int cy, COLORREF topLeft, COLORREF bottomRight)
{
    FillSolidRect(x, y, cx - 1, 1, topLeft);
    FillSolidRect(x, y, 1, cy - 1, topLeft);
    // Width -1 reaches back from the right edge: with x 10 and cx 20 it spans 30 to 29, the last
    // column inside.
    FillSolidRect(x + cx, y, -1, cy, bottomRight);
    FillSolidRect(x, y + cy, cx, -1, bottomRight);
}

// Drawn by XOR, so a second call with the same rect erases it.
void CDC::DrawFocusRect(LPCRECT rect) { ::DrawFocusRect(m_hDC, rect); }
BOOL CDC::DrawEdge(LPRECT rect, UINT edge, UINT flags) { return ::DrawEdge(m_hDC, rect, edge, flags); }
BOOL CDC::DrawFrameControl(LPRECT rect, UINT type, UINT state) { return ::DrawFrameControl(m_hDC, rect, type, state); }
BOOL CDC::Rectangle(int left, int top, int right, int bottom) { return ::Rectangle(m_hDC, left, top, right, bottom); }
BOOL CDC::Rectangle(LPCRECT r) { return Rectangle(r->left, r->top, r->right, r->bottom); }
BOOL CDC::RoundRect(int left, int top, int right, int bottom, int width, int height)
{
    return ::RoundRect(m_hDC, left, top, right, bottom, width, height);
}
BOOL CDC::RoundRect(LPCRECT r, POINT corner) { return RoundRect(r->left, r->top, r->right, r->bottom, corner.x, corner.y); }
BOOL CDC::Ellipse(int left, int top, int right, int bottom) { return ::Ellipse(m_hDC, left, top, right, bottom); }
BOOL CDC::Ellipse(LPCRECT r) { return Ellipse(r->left, r->top, r->right, r->bottom); }
BOOL CDC::Polygon(const POINT* points, int count) { return ::Polygon(m_hDC, points, count); }
BOOL CDC::Polyline(const POINT* points, int count) { return ::Polyline(m_hDC, points, count); }

CPoint CDC::MoveTo(int x, int y)
{
    POINT old{};
    ::MoveToEx(m_hDC, x, y, &old);
    return old;
}

// Stops just short of (x, y), which becomes the current position for the next LineTo.
BOOL CDC::LineTo(int x, int y) { return ::LineTo(m_hDC, x, y); }
COLORREF CDC::SetPixel(int x, int y, COLORREF color) { return ::SetPixel(m_hDC, x, y, color); }
COLORREF CDC::GetPixel(int x, int y) const { return ::GetPixel(m_hDC, x, y); }
BOOL CDC::PatBlt(int x, int y, int width, int height, DWORD rop) { return ::PatBlt(m_hDC, x, y, width, height, rop); }

// source may be null for raster operations that read no source, such as BLACKNESS.
BOOL CDC::BitBlt(int x, int y, int width, int height, CDC* source, int sourceX, int sourceY, DWORD rop)
{
    return ::BitBlt(m_hDC, x, y, width, height, source ? source->m_hDC : nullptr, sourceX, sourceY, rop);
}

BOOL CDC::StretchBlt(int x, int y, int width, int height, CDC* source, int sourceX, int sourceY, int sourceWidth,
                     int sourceHeight, DWORD rop)
{
    return ::StretchBlt(m_hDC, x, y, width, height, source ? source->m_hDC : nullptr, sourceX, sourceY, sourceWidth,
                        sourceHeight, rop);
}

int CDC::DrawText(LPCTSTR text, int count, LPRECT rect, UINT format) { return ::DrawText(m_hDC, text, count, rect, format); }
int CDC::DrawText(const CString& text, LPRECT rect, UINT format) { return DrawText(text.GetString(), text.GetLength(), rect, format); }
BOOL CDC::TextOut(int x, int y, LPCTSTR text, int count) { return ::TextOut(m_hDC, x, y, text, count); }
BOOL CDC::TextOut(int x, int y, const CString& text) { return TextOut(x, y, text.GetString(), text.GetLength()); }

BOOL CDC::ExtTextOut(int x, int y, UINT options, LPCRECT rect, LPCTSTR text, UINT count, const INT* dx)
{
    return ::ExtTextOut(m_hDC, x, y, options, rect, text, count, dx);
}

// Measures with the font now selected, so select the font first. The size stays zero if the call
// fails.
CSize CDC::GetTextExtent(LPCTSTR text, int count) const
{
    SIZE size{};
    ::GetTextExtentPoint32(m_hDC, text, count, &size);
    return size;
}

CSize CDC::GetTextExtent(const CString& text) const { return GetTextExtent(text.GetString(), text.GetLength()); }
BOOL CDC::GetTextMetrics(LPTEXTMETRIC metrics) const { return ::GetTextMetrics(m_hDC, metrics); }

// m_hWnd and m_ps are initialised before the body runs, so nothing clears what BeginPaint stores
// in m_ps for EndPaint.
CPaintDC::CPaintDC(CWnd* window) : m_hWnd(WindowOf(window)) { Attach(::BeginPaint(m_hWnd, &m_ps)); }

CPaintDC::~CPaintDC()
{
    ::EndPaint(m_hWnd, &m_ps);
    Detach();
}

CClientDC::CClientDC(CWnd* window) : m_hWnd(WindowOf(window)) { Attach(::GetDC(m_hWnd)); }

CClientDC::~CClientDC()
{
    // Taking the handle out first leaves the base destructor nothing to do; the null test covers a
    // failed GetDC.
    HDC dc = Detach();
    if (dc)
        ::ReleaseDC(m_hWnd, dc);
}

CWindowDC::CWindowDC(CWnd* window) : m_hWnd(WindowOf(window)) { Attach(::GetWindowDC(m_hWnd)); }

CWindowDC::~CWindowDC()
{
    HDC dc = Detach();
    if (dc)
        ::ReleaseDC(m_hWnd, dc);
}

BOOL CDC::IsPrinting() const { return m_bPrinting || Gdi::IsPrintingDC(m_hDC); }

CPoint CDC::GetWindowOrg() const
{
    POINT p{0, 0};
    ::GetWindowOrgEx(m_hDC, &p);
    return CPoint(p);
}

CPoint CDC::OffsetWindowOrg(int dx, int dy)
{
    POINT old{0, 0};
    ::OffsetWindowOrgEx(m_hDC, dx, dy, &old);
    return CPoint(old);
}

int CDC::SetMapMode(int mode) { return ::SetMapMode(m_hDC, mode); }
int CDC::GetMapMode() const { return ::GetMapMode(m_hDC); }

// Extents count only in MM_ISOTROPIC and MM_ANISOTROPIC, so call SetMapMode first. In the
// isotropic mode, set the window extent before the viewport extent.
CSize CDC::SetWindowExt(int x, int y)
{
    SIZE old{0, 0};
    ::SetWindowExtEx(m_hDC, x, y, &old);
    return CSize(old);
}

CSize CDC::GetWindowExt() const
{
    SIZE s{0, 0};
    ::GetWindowExtEx(m_hDC, &s);
    return CSize(s);
}

CSize CDC::SetViewportExt(int x, int y)
{
    SIZE old{0, 0};
    ::SetViewportExtEx(m_hDC, x, y, &old);
    return CSize(old);
}

CSize CDC::GetViewportExt() const
{
    SIZE s{0, 0};
    ::GetViewportExtEx(m_hDC, &s);
    return CSize(s);
}

void CDC::LPtoDP(LPPOINT points, int count) const { ::LPtoDP(m_hDC, points, count); }
// A RECT is laid out like two POINTs, so its corners convert as an array of two. The result is not
// normalised: where the y axis points up, top and bottom can change order.
void CDC::LPtoDP(LPRECT rect) const { ::LPtoDP(m_hDC, reinterpret_cast<LPPOINT>(rect), 2); }
void CDC::DPtoLP(LPPOINT points, int count) const { ::DPtoLP(m_hDC, points, count); }
void CDC::DPtoLP(LPRECT rect) const { ::DPtoLP(m_hDC, reinterpret_cast<LPPOINT>(rect), 2); }
int CDC::SetStretchBltMode(int mode) { return ::SetStretchBltMode(m_hDC, mode); }

BOOL CDC::AlphaBlend(int x, int y, int width, int height, CDC* source, int sourceX, int sourceY, int sourceWidth,
                     int sourceHeight, BLENDFUNCTION blend)
{
    return ::AlphaBlend(m_hDC, x, y, width, height, source ? source->m_hDC : nullptr, sourceX, sourceY, sourceWidth,
                        sourceHeight, blend);
}

// A null region or brush returns FALSE before either is dereferenced, and nothing is drawn.
BOOL CDC::FillRgn(CRgn* region, CBrush* brush)
{
    return region && brush && ::FillRgn(m_hDC, *region, *brush);
}

BOOL CDC::FrameRgn(CRgn* region, CBrush* brush, int width, int height)
{
    return region && brush && ::FrameRgn(m_hDC, *region, *brush, width, height);
}

BOOL CDC::DrawIcon(int x, int y, HICON icon) { return ::DrawIcon(m_hDC, x, y, icon); }

// Scales the icon to size. With a brush, DrawIconEx first composes the icon over that background
// off screen, which avoids flicker; null draws straight onto the DC.
BOOL CDC::DrawState(CPoint point, CSize size, HICON icon, UINT, HBRUSH brush)
{
    return ::DrawIconEx(m_hDC, point.x, point.y, icon, size.cx, size.cy, 0, brush, DI_NORMAL);
}

// meshCount counts the rectangles or triangles in mesh, not the vertices; mode decides which of
// the two mesh is read as.
BOOL CDC::GradientFill(TRIVERTEX* vertices, ULONG count, void* mesh, ULONG meshCount, DWORD mode)
{
    return ::GradientFill(m_hDC, vertices, count, mesh, meshCount, mode);
}
