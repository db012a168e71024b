/*
 * Wraps a GDI bitmap in a COM object that reads the bitmap's size once and serves handle, type and
 * size both through IPicture and, by DISPID, through IDispatch. OleCreatePictureIndirect checks
 * the description first and then creates the object, which deletes the bitmap at its end only if
 * it was told to own it. PictureBitmap goes the other way, from an interface pointer back to the
 * bitmap: it knows its own class by a private IID and asks other pictures for their handle.
 */
#include "platform/gdi/picture.h"

#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/gdi/gdi.h"

namespace {

// Pixels to HIMETRIC (0.01 mm) at 96 dots per inch.
LONG Himetric(LONG pixels) { return static_cast<LONG>((static_cast<long long>(pixels) * 2540 + 48) / 96); }

class Picture : public Com::UnknownImpl, public IPicture, public IPictureDisp {
public:
    static constexpr bool kAggregatable = false;
    Picture(IUnknown* outer, HBITMAP bitmap, bool own) : UnknownImpl(outer), m_bitmap(bitmap), m_own(own)
    {
        BITMAP info{};
        // GetObject returns the number of bytes it filled in. On any other result the size stays 0
        // x 0, which also reads as 0 in HIMETRIC.
        if (GetObject(bitmap, sizeof info, &info) == sizeof info) {
            m_width = info.bmWidth;
            m_height = info.bmHeight;
        }
    }
    ~Picture() override
    {
        if (m_own && m_bitmap)
            DeleteObject(m_bitmap);
    }

    HBITMAP Bitmap() const { return m_bitmap; }

    // IPicture
    HRESULT STDMETHODCALLTYPE get_Handle(OLE_HANDLE* handle) override
    {
        // OLE_HANDLE has 32 bits, so only the low half of a 64-bit handle value is passed on.
        // PictureBitmap widens it again with zeros, which restores handles that fit into 32 bits.
        if (!handle)
            return E_POINTER;
        *handle = static_cast<OLE_HANDLE>(reinterpret_cast<ULONG_PTR>(m_bitmap));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Type(SHORT* type) override
    {
        if (!type)
            return E_POINTER;
        *type = PICTYPE_BITMAP;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Width(OLE_XSIZE_HIMETRIC* width) override
    {
        if (!width)
            return E_POINTER;
        *width = Himetric(m_width);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Height(OLE_YSIZE_HIMETRIC* height) override
    {
        if (!height)
            return E_POINTER;
        *height = Himetric(m_height);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_KeepOriginalFormat(BOOL* keep) override
    {
        if (!keep)
            return E_POINTER;
        *keep = m_keep;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_KeepOriginalFormat(BOOL keep) override
    {
        m_keep = keep;
        return S_OK;
    }

    // IPictureDisp: the properties by DISPID.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        // Zero type infos agrees with GetTypeInfo, which answers E_NOTIMPL.
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info)
            *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        static const struct {
            const wchar_t* name;
            DISPID id;
        } kMembers[] = {{L"Handle", DISPID_PICT_HANDLE},
                        {L"Type", DISPID_PICT_TYPE},
                        {L"Width", DISPID_PICT_WIDTH},
                        {L"Height", DISPID_PICT_HEIGHT}};
        if (!names || !ids)
            return E_POINTER;
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            // Only names[0] can be a member; the names after it would be argument names, and these
            // properties have no arguments. Asking for "width" and "x" gives 4 and DISPID_UNKNOWN,
            // with DISP_E_UNKNOWNNAME as the result.
            for (const auto& member : kMembers)
                if (i == 0 && names[i] && wcscasecmp(names[i], member.name) == 0)
                    ids[i] = member.id;
            if (ids[i] == DISPID_UNKNOWN)
                hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO*, UINT*) override
    {
        // The flags are a bit set, so a call that combines the property read with a method call
        // passes, while a pure write is turned away.
        if (!(flags & DISPATCH_PROPERTYGET))
            return DISP_E_MEMBERNOTFOUND;
        if (params && params->cArgs != 0)
            return DISP_E_BADPARAMCOUNT;
        LONG value = 0;
        switch (id) {
        case DISPID_PICT_HANDLE:
            // A handle value with its top bit set shows up as a negative lVal; casting it back to
            // OLE_HANDLE gives the same bits as get_Handle.
            value = static_cast<LONG>(reinterpret_cast<ULONG_PTR>(m_bitmap));
            break;
        case DISPID_PICT_TYPE:
            value = PICTYPE_BITMAP;
            break;
        case DISPID_PICT_WIDTH:
            value = Himetric(m_width);
            break;
        case DISPID_PICT_HEIGHT:
            value = Himetric(m_height);
            break;
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
        if (result) {
            // Clearing releases what the variant held before, so the caller must pass an
            // initialised one. A null result is allowed and merely skips the value.
            VariantClear(result);
            result->vt = id == DISPID_PICT_TYPE ? VT_I2 : VT_I4;
            if (result->vt == VT_I2)
                result->iVal = static_cast<SHORT>(value);
            else
                result->lVal = value;
        }
        return S_OK;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        // Each interface is a separate base with its own vtable, so the pointer must be cast to
        // exactly the interface asked for before it turns into a void pointer.
        if (IsEqualIID(iid, IID_IPicture))
            return static_cast<IPicture*>(this);
        if (IsEqualIID(iid, IID_IPictureDisp) || IsEqualIID(iid, IID_IDispatch))
            return static_cast<IPictureDisp*>(this);
        if (IsEqualIID(iid, PictureClass()))
            return static_cast<IPicture*>(this); // read back as the class itself
        return nullptr;
    }

public:
    // Identifies our own pictures (never handed out as an interface).
    static const IID& PictureClass()
    {
        static constexpr IID iid = Win32::MakeGuid("{3C6E2F10-8B1D-4E55-A0C4-5D2B7E9F1A01}");
        return iid;
    }

private:
    HBITMAP m_bitmap;
    bool m_own;
    // The size in pixels; the getters and Invoke convert it on each call.
    LONG m_width = 0;
    LONG m_height = 0;
    BOOL m_keep = TRUE;
};

} // namespace

HRESULT OleCreatePictureIndirect(LPPICTDESC description, REFIID iid, BOOL own, LPVOID* picture)
{
    // The out pointer is checked and cleared before anything else, so the failures found below
    // leave the caller with null.
    if (!picture)
        return E_POINTER;
    *picture = nullptr;
    if (!description)
        return E_POINTER;
    // The tests run from left to right: the size must cover the first two fields before picType is
    // read, and picType must say bitmap before the bmp member of the union is used. GetObjectType
    // then turns away null and handles of other kinds.
    if (description->cbSizeofstruct < sizeof(UINT) * 2 || description->picType != PICTYPE_BITMAP ||
        GetObjectType(description->bmp.hbitmap) != OBJ_BITMAP)
        return E_INVALIDARG;
    return Com::CreateInstance<Picture>(nullptr, iid, picture, description->bmp.hbitmap, own != FALSE);
}

namespace Gdi {

HBITMAP PictureBitmap(IUnknown* picture)
{
    if (!picture)
        return nullptr;
    void* ours = nullptr;
    if (SUCCEEDED(picture->QueryInterface(Picture::PictureClass(), &ours)) && ours) {
        // The void pointer was made from an IPicture pointer, so it has to go back through
        // IPicture; a direct cast to Picture could miss the start of the object.
        Picture* found = static_cast<Picture*>(static_cast<IPicture*>(ours));
        HBITMAP bitmap = found->Bitmap();
        // Gives back the reference QueryInterface took. The bitmap stays valid only as long as the
        // caller keeps the picture, or whoever else owns the bitmap, alive.
        static_cast<IPicture*>(found)->Release();
        return bitmap;
    }
    // Another picture: its handle, as a 32-bit handle value.
    CComPtr<IPicture> other;
    OLE_HANDLE handle = 0;
    SHORT type = 0;
    // The type is checked before the handle is fetched, since a picture of another type would
    // return a handle that is no bitmap.
    if (FAILED(picture->QueryInterface(IID_IPicture, reinterpret_cast<void**>(&other))) || !other ||
        FAILED(other->get_Type(&type)) || type != PICTYPE_BITMAP || FAILED(other->get_Handle(&handle)))
        return nullptr;
    HBITMAP bitmap = reinterpret_cast<HBITMAP>(static_cast<ULONG_PTR>(handle));
    // The value came from a foreign object, so it is passed on only if it names a bitmap here.
    return GetObjectType(bitmap) == OBJ_BITMAP ? bitmap : nullptr;
}

} // namespace Gdi
