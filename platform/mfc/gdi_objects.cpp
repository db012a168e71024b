/*
 * Ties the life of a GDI handle to a C++ object. The creating methods pass their new handle to
 * Attach, which refuses null and otherwise deletes what the object held, so an object can be
 * created again and a failed creation leaves the old handle in place. A handle leaves through
 * Detach, which gives up ownership, or through DeleteObject, which the destructor also calls. The
 * FromHandle methods work differently: they hand out temporary wrappers, which are detached before
 * they are deleted so that the handle outlives them.
 */
#include "platform/mfc/gdi_objects.h"

#include "platform/mfc/dc.h"
#include "platform/mfc/temp_map.h"
#include "platform/ui/paint.h"
#include "platform/ui/pictures.h"
#include "platform/ui/sys_colors.h"
#include "platform/win32/resources.h"

#include <algorithm>
#include <cwchar>

IMPLEMENT_DYNAMIC(CGdiObject, CObject)
IMPLEMENT_DYNAMIC(CPen, CGdiObject)
IMPLEMENT_DYNAMIC(CBrush, CGdiObject)
IMPLEMENT_DYNAMIC(CFont, CGdiObject)
IMPLEMENT_DYNAMIC(CBitmap, CGdiObject)
IMPLEMENT_DYNAMIC(CRgn, CGdiObject)

namespace {

// One kind per class, so a handle's CFont and CGdiObject wrappers differ.
template <typename T>
const void* KindOf()
{
    // Only the address matters: each instantiation has its own static, so the pointer is a
    // distinct key for T.
    static const char kind = 0;
    return &kind;
}

void ReleaseTemporary(CObject* object)
{
    auto* gdi = static_cast<CGdiObject*>(object);
    // Must come before the delete: the destructor calls DeleteObject, which would otherwise
    // destroy a handle the wrapper only refers to.
    gdi->Detach();
    delete gdi;
}

// Finds or makes the temporary wrapper of a handle; null gives null. The key from KindOf<T> and
// the object made by the lambda must be of the same T, because the result is cast down to T
// without a check.
template <typename T>
T* TemporaryOf(HGDIOBJ handle)
{
    if (!handle)
        return nullptr;
    return static_cast<T*>(Afx::Temporary<CGdiObject>(
        KindOf<T>(), handle,
        [handle] {
            T* object = new T;
            // Only the handle is stored and m_borrowed stays false, so calling DeleteObject on a
            // temporary wrapper still deletes the real handle.
            object->m_hObject = handle;
            return static_cast<CGdiObject*>(object);
        },
        ReleaseTemporary));
}

} // namespace

CGdiObject::~CGdiObject() { DeleteObject(); }

BOOL CGdiObject::Attach(HGDIOBJ object)
{
    // Refused before the old handle is touched, so a failed create call keeps the current object.
    if (!object)
        return FALSE;
    // Frees the previous handle and clears its borrowed mark, so the new one counts as owned. The
    // handle passed in must not be the one already held, as it would be deleted here and then
    // stored.
    DeleteObject();
    m_hObject = object;
    return TRUE;
}

HGDIOBJ CGdiObject::Detach()
{
    HGDIOBJ object = m_hObject;
    m_hObject = nullptr;
    // The mark belongs to the handle, not to the object: left set, it would keep the next attached
    // handle from being deleted.
    m_borrowed = false;
    return object;
}

BOOL CGdiObject::DeleteObject()
{
    if (!m_hObject)
        return FALSE;
    // Read first, because Detach clears it.
    const bool borrowed = m_borrowed;
    HGDIOBJ object = Detach();
    // Letting go of a borrowed handle counts as success although nothing is deleted.
    return borrowed ? TRUE : ::DeleteObject(object);
}

int CGdiObject::GetObject(int bytes, LPVOID buffer) const { return m_hObject ? ::GetObject(m_hObject, bytes, buffer) : 0; }

UINT CGdiObject::GetObjectType() const { return m_hObject ? ::GetObjectType(m_hObject) : 0; }

BOOL CGdiObject::CreateStockObject(int index) { return Attach(::GetStockObject(index)); }

CGdiObject* CGdiObject::FromHandle(HGDIOBJ object) { return TemporaryOf<CGdiObject>(object); }

// A constructor can't return the failure; m_hObject is null afterwards if the pen was not created.
// The same goes for the CBrush constructors.
CPen::CPen(int style, int width, COLORREF color) { CreatePen(style, width, color); }
BOOL CPen::CreatePen(int style, int width, COLORREF color) { return Attach(::CreatePen(style, width, color)); }
BOOL CPen::CreatePenIndirect(const LOGPEN* pen) { return Attach(::CreatePenIndirect(pen)); }
CPen* CPen::FromHandle(HPEN pen) { return TemporaryOf<CPen>(pen); }

CBrush::CBrush(COLORREF color) { CreateSolidBrush(color); }
CBrush::CBrush(int hatchStyle, COLORREF color) { CreateHatchBrush(hatchStyle, color); }
BOOL CBrush::CreateSolidBrush(COLORREF color) { return Attach(::CreateSolidBrush(color)); }
BOOL CBrush::CreateHatchBrush(int index, COLORREF color) { return Attach(::CreateHatchBrush(index, color)); }
BOOL CBrush::CreateBrushIndirect(const LOGBRUSH* brush) { return Attach(::CreateBrushIndirect(brush)); }

BOOL CBrush::CreateSysColorBrush(int index)
{
    HBRUSH brush = ::GetSysColorBrush(index);
    if (!Attach(brush))
        return FALSE;
    // Set after Attach, which clears the mark when it replaces an earlier handle.
    m_borrowed = true;
    return TRUE;
}

CBrush* CBrush::FromHandle(HBRUSH brush) { return TemporaryOf<CBrush>(brush); }

BOOL CFont::CreateFontIndirect(const LOGFONT* font) { return Attach(::CreateFontIndirect(font)); }

BOOL CFont::CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic,
                       BYTE underline, BYTE strikeOut, BYTE charSet, BYTE outPrecision, BYTE clipPrecision,
                       BYTE quality, BYTE pitchAndFamily, LPCTSTR faceName)
{
    return Attach(::CreateFont(height, width, escapement, orientation, weight, italic, underline, strikeOut, charSet,
                               outPrecision, clipPrecision, quality, pitchAndFamily, faceName));
}

BOOL CFont::CreatePointFont(int pointSize, LPCTSTR faceName, CDC* dc)
{
    LOGFONT font{};
    font.lfCharSet = DEFAULT_CHARSET;
    // Holds tenths of a point for now; CreatePointFontIndirect turns it into pixels.
    font.lfHeight = pointSize;
    // Copies at most LF_FACESIZE - 1 characters, so the zeroed last one ends a longer name. A null
    // name leaves the face empty.
    if (faceName)
        std::wcsncpy(font.lfFaceName, faceName, LF_FACESIZE - 1);
    return CreatePointFontIndirect(&font, dc);
}

// Scales the height by DPI / 720, there being 720 tenths of a point to the inch. A height of 120
// (12 points) at 96 DPI gives 120 * 96 / 720 = 16, stored as -16.
BOOL CFont::CreatePointFontIndirect(const LOGFONT* font, CDC* dc)
{
    if (!font)
        return FALSE;
    // Without a dc the screen's is taken just to read its DPI and is released at once; a caller's
    // DC is never released here. With no DC at all, 96 is used.
    HDC hdc = dc ? dc->m_hDC : ::GetDC(nullptr);
    const int dpi = hdc ? ::GetDeviceCaps(hdc, LOGPIXELSY) : 96;
    if (!dc && hdc)
        ::ReleaseDC(nullptr, hdc);
    // The caller's record stays unscaled, so it can be used again with another DC.
    LOGFONT scaled = *font;
    // Tenths of a point to pixels: the height is given as a negative em size.
    scaled.lfHeight = -::MulDiv(font->lfHeight, dpi ? dpi : 96, 720);
    return CreateFontIndirect(&scaled);
}

int CFont::GetLogFont(LOGFONT* font) const { return GetObject(sizeof(LOGFONT), font); }
CFont* CFont::FromHandle(HFONT font) { return TemporaryOf<CFont>(font); }

BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height)
{
    return Attach(::CreateCompatibleBitmap(dc ? dc->m_hDC : nullptr, width, height));
}

BOOL CBitmap::CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits)
{
    return Attach(::CreateBitmap(width, height, planes, bitsPerPixel, bits));
}

int CBitmap::GetBitmap(BITMAP* bitmap) const { return GetObject(sizeof(BITMAP), bitmap); }
CBitmap* CBitmap::FromHandle(HBITMAP bitmap) { return TemporaryOf<CBitmap>(bitmap); }

BOOL CRgn::CreateRectRgn(int left, int top, int right, int bottom) { return Attach(::CreateRectRgn(left, top, right, bottom)); }
BOOL CRgn::CreateRectRgnIndirect(LPCRECT rect) { return Attach(::CreateRectRgnIndirect(rect)); }
BOOL CRgn::CreateRoundRectRgn(int left, int top, int right, int bottom, int width, int height)
{
    return Attach(::CreateRoundRectRgn(left, top, right, bottom, width, height));
}
BOOL CRgn::CreateEllipticRgn(int left, int top, int right, int bottom)
{
    return Attach(::CreateEllipticRgn(left, top, right, bottom));
}

// The result is written into the region this object already holds, and no handle is created, so
// one of the Create methods must have succeeded first.
int CRgn::CombineRgn(const CRgn* a, const CRgn* b, int mode)
{
    return ::CombineRgn(static_cast<HRGN>(m_hObject), a ? static_cast<HRGN>(a->m_hObject) : nullptr,
                        b ? static_cast<HRGN>(b->m_hObject) : nullptr, mode);
}

BOOL CRgn::PtInRegion(int x, int y) const { return ::PtInRegion(static_cast<HRGN>(m_hObject), x, y); }
int CRgn::GetRgnBox(LPRECT rect) const { return ::GetRgnBox(static_cast<HRGN>(m_hObject), rect); }
CRgn* CRgn::FromHandle(HRGN region) { return TemporaryOf<CRgn>(region); }

BOOL CBitmap::CreateBitmapIndirect(const BITMAP* bitmap) { return Attach(::CreateBitmapIndirect(bitmap)); }

DWORD CBitmap::GetBitmapBits(DWORD bytes, LPVOID bits) const
{
    // The cap keeps the cast to LONG from turning negative: 0xFFFFFFFF becomes 0x7FFFFFFF and not
    // -1.
    return static_cast<DWORD>(::GetBitmapBits(*this, static_cast<LONG>(std::min<DWORD>(bytes, 0x7FFFFFFF)), bits));
}

DWORD CBitmap::SetBitmapBits(DWORD bytes, const void* bits) { return static_cast<DWORD>(::SetBitmapBits(*this, bytes, bits)); }

// The id travels inside the pointer value, so the overload below must pass the name on without
// reading it as text.
BOOL CBitmap::LoadBitmap(UINT id) { return LoadBitmap(MAKEINTRESOURCE(id)); }

BOOL CBitmap::LoadBitmap(LPCTSTR name) { return Attach(::LoadBitmap(AfxGetResourceHandle(), name)); }

CSize CBitmap::GetBitmapDimension() const
{
    BITMAP bm{};
    // An object without a bitmap ends here too, since GetObject then returns 0.
    if (!GetBitmap(&bm))
        return CSize(0, 0);
    return CSize(bm.bmWidth, bm.bmHeight);
}

// Reshapes the existing region in place, unlike CreateRectRgn, which replaces the handle.
BOOL CRgn::SetRectRgn(int left, int top, int right, int bottom) { return ::SetRectRgn(*this, left, top, right, bottom); }
BOOL CRgn::SetRectRgn(LPCRECT rect) { return rect && SetRectRgn(rect->left, rect->top, rect->right, rect->bottom); }
// RGN_COPY reads only the first source, hence the null second one. A null source leaves this
// region unchanged.
int CRgn::CopyRgn(const CRgn* source) { return source ? ::CombineRgn(*this, *source, nullptr, RGN_COPY) : RGN_ERROR; }
int CRgn::OffsetRgn(int dx, int dy) { return ::OffsetRgn(*this, dx, dy); }
BOOL CRgn::RectInRegion(LPCRECT rect) const { return ::RectInRegion(*this, rect); }
BOOL CRgn::EqualRgn(const CRgn* other) const { return other && ::EqualRgn(*this, *other); }
