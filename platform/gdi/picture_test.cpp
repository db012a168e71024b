/*
 * Checks pictures made from bitmaps: what they report through both interfaces, who deletes the
 * bitmap in the end, and which descriptions are refused. Both tests build their input with
 * BitmapDescription, and the second then changes the type to provoke the errors.
 */
#include "platform/gdi/picture.h"

#include "platform/gdi/gdi.h"

#include <gtest/gtest.h>

namespace {

PICTDESC BitmapDescription(HBITMAP bitmap)
{
    PICTDESC description{};
    description.cbSizeofstruct = sizeof description;
    description.picType = PICTYPE_BITMAP;
    description.bmp.hbitmap = bitmap;
    return description;
}

// An owning picture deletes its bitmap with its last reference; one that does
// not own it leaves the bitmap to its caller.
TEST(PictureTest, DeletesItsBitmapOnlyWhenItOwnsIt)
{
    for (const BOOL own : {TRUE, FALSE}) {
        SCOPED_TRACE(own ? "owned" : "not owned");
        HBITMAP bitmap = CreateBitmap(16, 8, 1, 32, nullptr);
        ASSERT_NE(bitmap, nullptr);
        PICTDESC description = BitmapDescription(bitmap);
        IPictureDisp* disp = nullptr;
        ASSERT_EQ(OleCreatePictureIndirect(&description, IID_IPictureDisp, own, reinterpret_cast<void**>(&disp)), S_OK);
        // PictureBitmap leaves no reference behind; otherwise the two releases below would not end
        // the picture.
        EXPECT_EQ(Gdi::PictureBitmap(disp), bitmap);

        IPicture* picture = nullptr;
        ASSERT_EQ(disp->QueryInterface(IID_IPicture, reinterpret_cast<void**>(&picture)), S_OK);
        OLE_HANDLE handle = 0;
        SHORT type = 0;
        OLE_XSIZE_HIMETRIC width = 0;
        EXPECT_EQ(picture->get_Handle(&handle), S_OK);
        EXPECT_EQ(reinterpret_cast<HBITMAP>(static_cast<ULONG_PTR>(handle)), bitmap);
        EXPECT_EQ(picture->get_Type(&type), S_OK);
        EXPECT_EQ(type, PICTYPE_BITMAP);
        // The width is (16 * 2540 + 48) / 96 = 40688 / 96, which integer division cuts to 423.
        EXPECT_EQ(picture->get_Width(&width), S_OK);
        EXPECT_EQ(width, 423); // 16 pixels at 96 dpi in 0.01 mm
        CComVariant byDispatch;
        EXPECT_EQ(Com::Invoke(disp, DISPID_PICT_HANDLE, DISPATCH_PROPERTYGET, {}, &byDispatch), S_OK);
        EXPECT_EQ(static_cast<OLE_HANDLE>(byDispatch.lVal), handle);
        // Both references have to go before the bitmap's fate can be checked, as the picture lives
        // until the last one.
        picture->Release();
        disp->Release();

        EXPECT_EQ(GetObjectType(bitmap) == OBJ_BITMAP, own == FALSE);
        // An owning picture has already deleted the bitmap at this point.
        if (!own)
            DeleteObject(bitmap);
    }
}

TEST(PictureTest, RefusesWhatIsNoBitmap)
{
    HBITMAP bitmap = CreateBitmap(4, 4, 1, 32, nullptr);
    // A valid GDI object of the wrong kind, so that the refusal rests on the object's type and not
    // on a dead handle.
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    struct Case {
        const char* what;
        UINT type;
        HGDIOBJ handle;
        IID iid;
        HRESULT expected;
    } cases[] = {
        {"an icon description", PICTYPE_ICON, bitmap, IID_IPicture, E_INVALIDARG},
        {"a brush as bitmap", PICTYPE_BITMAP, brush, IID_IPicture, E_INVALIDARG},
        {"a null bitmap", PICTYPE_BITMAP, nullptr, IID_IPicture, E_INVALIDARG},
        {"an interface it lacks", PICTYPE_BITMAP, bitmap, IID_IClassFactory, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PICTDESC description = BitmapDescription(static_cast<HBITMAP>(c.handle));
        description.picType = c.type;
        // Starts out non-null, so the null check below shows that the call itself cleared the
        // pointer.
        void* picture = reinterpret_cast<void*>(1);
        EXPECT_EQ(OleCreatePictureIndirect(&description, c.iid, FALSE, &picture), c.expected);
        EXPECT_EQ(picture, nullptr);
    }
    EXPECT_EQ(OleCreatePictureIndirect(nullptr, IID_IPicture, FALSE, nullptr), E_POINTER);
    EXPECT_EQ(GetObjectType(bitmap), static_cast<DWORD>(OBJ_BITMAP)); // refused pictures never take it
    DeleteObject(bitmap);
    DeleteObject(brush);
}

} // namespace
