/*
 * Lets code draw through objects instead of raw handles. The handle lives in CDC; the three window
 * classes add only how it is obtained on construction and released on destruction, so the object's
 * lifetime is the time the DC is held. Drawing code typically selects an object, draws, then
 * selects the previous one back. Overloads that take a POINT, SIZE, RECT or CString unpack it and
 * call the basic form.
 */
#pragma once
// The framework's device contexts: CDC over an HDC, and the window DCs that
// get and give back their HDC (CPaintDC: BeginPaint/EndPaint, CClientDC:
// GetDC/ReleaseDC, CWindowDC: GetWindowDC/ReleaseDC).

#include "platform/gdi/gdi.h"
#include "platform/mfc/geometry.h"
#include "platform/mfc/gdi_objects.h"
#include "platform/ui/ui_types.h"
#include "platform/win32/cstring.h"

class CWnd;

// Either owns its DC or borrows it, and both kinds draw alike. The difference shows only when the
// object is destroyed or given another DC.
class CDC : public CObject {
    DECLARE_DYNAMIC(CDC)
public:
    CDC() = default;
    // A DC made by CreateCompatibleDC is deleted; an attached one is not.
    ~CDC() override;
    // Copying is barred because two objects holding the same created DC would both delete it.
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    // Public, but assigning it directly bypasses m_created; go through Attach and Detach so that
    // handle and ownership change together.
    HDC m_hDC = nullptr;
    HDC m_hAttribDC = nullptr;   // the same DC here; kept for code that borrows both
    // No CDC method sets this; the code that runs a print job has to, unless the DC itself is
    // marked.
    BOOL m_bPrinting = FALSE;

    // Lets a CDC be passed straight to Win32 functions. Ownership stays with the object, so the
    // handle is good only while the object holds it.
    operator HDC() const { return m_hDC; }
    HDC GetSafeHdc() const { return m_hDC; }
    BOOL Attach(HDC dc);
    // The way to keep a created DC alive beyond this object: the caller then has to call
    // ::DeleteDC on the result.
    HDC Detach();
    // A temporary wrapper for a DC no object owns (see temp_map.h).
    static CDC* FromHandle(HDC dc);

    // A fresh memory DC holds a one-pixel monochrome bitmap, so select a real bitmap before
    // drawing into it.
    BOOL CreateCompatibleDC(CDC* dc);
    BOOL DeleteDC();
    // Returns the level to hand to RestoreDC, or 0 on failure. Selected objects, colours, mapping
    // and clip are saved together.
    int SaveDC();
    BOOL RestoreDC(int saved);
    int GetDeviceCaps(int index) const;
    // A printer DC: m_bPrinting, or a DC marked by Gdi::SetPrinting.
    BOOL IsPrinting() const;

    // Objects. The previous object comes back as a temporary wrapper.
    CGdiObject* SelectStockObject(int index);
    CPen* SelectObject(CPen* pen);
    CBrush* SelectObject(CBrush* brush);
    CFont* SelectObject(CFont* font);
    CBitmap* SelectObject(CBitmap* bitmap);
    CGdiObject* SelectObject(CGdiObject* object);
    // Selecting a region sets the clip; the result is the region kind.
    int SelectObject(CRgn* region);
    // Takes and returns raw handles, without a wrapper; null selects nothing and returns null.
    HGDIOBJ SelectObject(HGDIOBJ object);
    CFont* GetCurrentFont() const;
    CPen* GetCurrentPen() const;
    CBrush* GetCurrentBrush() const;
    CBitmap* GetCurrentBitmap() const;

    // Attributes.
    COLORREF SetTextColor(COLORREF color);
    COLORREF GetTextColor() const;
    COLORREF SetBkColor(COLORREF color);
    COLORREF GetBkColor() const;
    int SetBkMode(int mode);
    int GetBkMode() const;
    UINT SetTextAlign(UINT align);
    int SetROP2(int mode);
    // Moves where logical (0,0) lands on the device. Returns the old origin, so a caller can set
    // it back afterwards.
    CPoint SetViewportOrg(int x, int y);
    CPoint SetViewportOrg(POINT point) { return SetViewportOrg(point.x, point.y); }
    CPoint OffsetViewportOrg(int dx, int dy);
    CPoint GetViewportOrg() const;
    CPoint SetWindowOrg(int x, int y);
    CPoint SetWindowOrg(POINT point) { return SetWindowOrg(point.x, point.y); }
    CPoint GetWindowOrg() const;
    CPoint OffsetWindowOrg(int dx, int dy);

    // Mapping modes.
    int SetMapMode(int mode);
    int GetMapMode() const;
    CSize SetWindowExt(int x, int y);
    CSize SetWindowExt(SIZE size) { return SetWindowExt(size.cx, size.cy); }
    CSize GetWindowExt() const;
    CSize SetViewportExt(int x, int y);
    CSize SetViewportExt(SIZE size) { return SetViewportExt(size.cx, size.cy); }
    CSize GetViewportExt() const;
    // Converts in place; the default count suits the address of a single point.
    void LPtoDP(LPPOINT points, int count = 1) const;
    void LPtoDP(LPRECT rect) const;
    void DPtoLP(LPPOINT points, int count = 1) const;
    void DPtoLP(LPRECT rect) const;
    int SetStretchBltMode(int mode);

    // Clipping.
    int GetClipBox(LPRECT rect) const;
    int IntersectClipRect(int left, int top, int right, int bottom);
    int IntersectClipRect(LPCRECT rect);
    int ExcludeClipRect(int left, int top, int right, int bottom);
    int ExcludeClipRect(LPCRECT rect);
    // Same as selecting the region: null removes the clip. The region is taken in device
    // coordinates, whatever the mapping mode.
    int SelectClipRgn(CRgn* region);
    BOOL PtVisible(int x, int y) const;
    BOOL RectVisible(LPCRECT rect) const;

    // Drawing.
    void FillRect(LPCRECT rect, CBrush* brush);
    // Changes the background colour only for the length of the call.
    void FillSolidRect(LPCRECT rect, COLORREF color);
    void FillSolidRect(int x, int y, int cx, int cy, COLORREF color);
    void FrameRect(LPCRECT rect, CBrush* brush);
    void InvertRect(LPCRECT rect);
    void Draw3dRect(LPCRECT rect, COLORREF topLeft, COLORREF bottomRight);
    void Draw3dRect(int x, int y, int cx, int cy, COLORREF topLeft, COLORREF bottomRight);
    void DrawFocusRect(LPCRECT rect);
    // rect is not const because BF_ADJUST in flags shrinks it to the area inside the edge.
    BOOL DrawEdge(LPRECT rect, UINT edge, UINT flags);
    BOOL DrawFrameControl(LPRECT rect, UINT type, UINT state);
    BOOL Rectangle(int left, int top, int right, int bottom);
    BOOL Rectangle(LPCRECT rect);
    BOOL RoundRect(int left, int top, int right, int bottom, int width, int height);
    BOOL RoundRect(LPCRECT rect, POINT corner);
    BOOL Ellipse(int left, int top, int right, int bottom);
    BOOL Ellipse(LPCRECT rect);
    BOOL Polygon(const POINT* points, int count);
    BOOL Polyline(const POINT* points, int count);
    CPoint MoveTo(int x, int y);
    CPoint MoveTo(POINT point) { return MoveTo(point.x, point.y); }
    BOOL LineTo(int x, int y);
    BOOL LineTo(POINT point) { return LineTo(point.x, point.y); }
    COLORREF SetPixel(int x, int y, COLORREF color);
    COLORREF GetPixel(int x, int y) const;
    BOOL PatBlt(int x, int y, int width, int height, DWORD rop);
    BOOL BitBlt(int x, int y, int width, int height, CDC* source, int sourceX, int sourceY, DWORD rop);
    BOOL StretchBlt(int x, int y, int width, int height, CDC* source, int sourceX, int sourceY, int sourceWidth,
                    int sourceHeight, DWORD rop);
    BOOL AlphaBlend(int x, int y, int width, int height, CDC* source, int sourceX, int sourceY, int sourceWidth,
                    int sourceHeight, BLENDFUNCTION blend);
    BOOL FillRgn(CRgn* region, CBrush* brush);
    BOOL FrameRgn(CRgn* region, CBrush* brush, int width, int height);
    BOOL DrawIcon(int x, int y, HICON icon);
    BOOL DrawIcon(POINT point, HICON icon) { return DrawIcon(point.x, point.y, icon); }
    BOOL DrawState(CPoint point, CSize size, HICON icon, UINT flags, HBRUSH brush = nullptr);
    BOOL GradientFill(TRIVERTEX* vertices, ULONG count, void* mesh, ULONG meshCount, DWORD mode);

    // Text.
    int DrawText(LPCTSTR text, int count, LPRECT rect, UINT format);
    // Passes the string's own length as the count. rect is not const because DT_CALCRECT writes
    // the measured size into it.
    int DrawText(const CString& text, LPRECT rect, UINT format);
    BOOL TextOut(int x, int y, LPCTSTR text, int count);
    BOOL TextOut(int x, int y, const CString& text);
    BOOL ExtTextOut(int x, int y, UINT options, LPCRECT rect, LPCTSTR text, UINT count, const INT* dx);
    CSize GetTextExtent(LPCTSTR text, int count) const;
    CSize GetTextExtent(const CString& text) const;
    BOOL GetTextMetrics(LPTEXTMETRIC metrics) const;

protected:
    bool m_created = false;   // made by CreateCompatibleDC: deleted here
};

// For use while handling WM_PAINT: BeginPaint validates the update region, so constructing a
// second one for the same message would find nothing left to paint.
class CPaintDC : public CDC {
    DECLARE_DYNAMIC(CPaintDC)
public:
    explicit CPaintDC(CWnd* window);
    ~CPaintDC() override;
    // Filled by BeginPaint and needed unchanged by EndPaint. Painting code can read rcPaint from
    // it to limit its work.
    PAINTSTRUCT m_ps{};

protected:
    // The handle, not the CWnd, is kept, so the destructor does not touch the window object.
    HWND m_hWnd;
};

// Its origin is the corner of the client area. The DC is held until destruction, so keep the
// object's scope short.
class CClientDC : public CDC {
    DECLARE_DYNAMIC(CClientDC)
public:
    // window null: the screen.
    explicit CClientDC(CWnd* window);
    ~CClientDC() override;

protected:
    HWND m_hWnd;
};

// Reaches the whole window, title bar and borders included, so (0,0) is the corner of the window
// and not of the client area.
class CWindowDC : public CDC {
    DECLARE_DYNAMIC(CWindowDC)
public:
    explicit CWindowDC(CWnd* window);
    ~CWindowDC() override;

protected:
    // ReleaseDC needs the same window that GetWindowDC was given, so this stays as the constructor
    // set it.
    HWND m_hWnd;
};
