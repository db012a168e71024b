#pragma once
// OLE picture objects over GDI bitmaps: IPicture and IPictureDisp, made by
// OleCreatePictureIndirect from a PICTDESC. Bitmaps only (PICTYPE_BITMAP);
// with fOwn the picture deletes its bitmap when it goes.

#include "platform/com/dispatch.h"
#include "platform/gdi/gdi_types.h"

using OLE_HANDLE = UINT;
using OLE_XSIZE_HIMETRIC = LONG;
using OLE_YSIZE_HIMETRIC = LONG;

#define PICTYPE_UNINITIALIZED (-1)
#define PICTYPE_NONE 0
#define PICTYPE_BITMAP 1
#define PICTYPE_METAFILE 2
#define PICTYPE_ICON 3
#define PICTYPE_ENHMETAFILE 4

struct PICTDESC {
    UINT cbSizeofstruct;
    UINT picType;
    union {
        struct {
            HBITMAP hbitmap;
            HPALETTE hpal;
        } bmp;
        struct {
            HICON hicon;
        } icon;
    };
};
using LPPICTDESC = PICTDESC*;

// The members a picture's holder reads; the drawing members are left out.
struct IPicture : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Handle(OLE_HANDLE* handle) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Type(SHORT* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Width(OLE_XSIZE_HIMETRIC* width) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Height(OLE_YSIZE_HIMETRIC* height) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_KeepOriginalFormat(BOOL* keep) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_KeepOriginalFormat(BOOL keep) = 0;

protected:
    ~IPicture() = default;
};
COM_DECLARE_IID(IPicture, "{7BF80980-BF32-101A-8BBB-00AA00300CAB}")
inline constexpr IID IID_IPicture = Com::IidOf<IPicture>();

// The automation face of a picture: IDispatch with the properties Handle (0),
// Type (3), Width (4) and Height (5).
struct IPictureDisp : IDispatch {
protected:
    ~IPictureDisp() = default;
};
COM_DECLARE_IID(IPictureDisp, "{7BF80981-BF32-101A-8BBB-00AA00300CAB}")
inline constexpr IID IID_IPictureDisp = Com::IidOf<IPictureDisp>();

#define DISPID_PICT_HANDLE 0
#define DISPID_PICT_TYPE 3
#define DISPID_PICT_WIDTH 4
#define DISPID_PICT_HEIGHT 5

// E_INVALIDARG for a description that is no bitmap (or a bitmap handle that
// is not a bitmap), E_POINTER for null pointers, E_NOINTERFACE for an iid
// other than IUnknown, IPicture, IPictureDisp and IDispatch.
HRESULT OleCreatePictureIndirect(LPPICTDESC description, REFIID iid, BOOL own, LPVOID* picture);

namespace Gdi {

// The bitmap of a picture (IPicture or IPictureDisp), without a reference
// of its own; null when it is none.
HBITMAP PictureBitmap(IUnknown* picture);

} // namespace Gdi
