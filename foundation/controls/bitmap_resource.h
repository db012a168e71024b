#pragma once
// GDI+ bitmaps held by their owner, and loaded from the program's resources.
// GDI+ must have been started (GdiplusStartup) before these are used.

#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/ui/ui_types.h"
#include "platform/win32/types.h"

namespace QVXCtrl::QVXGDIPlus {

// Owns one GDI+ bitmap, or none; callers draw it through the pointer.
class Bitmap {
public:
    Bitmap() = default;
    // Deletes the bitmap and clears the pointer.
    virtual ~Bitmap();
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    Gdiplus::Bitmap* bitmap = nullptr;
};

class BitmapResource : public Bitmap {
public:
    // Drops the bitmap held, then makes one from resource name of type in
    // module (null: the application's resource module). True when a bitmap
    // was made and decoded; bytes that are no image leave a bitmap whose
    // status is the failure, and false. A missing or empty resource leaves none.
    bool Load(LPCWSTR name, LPCWSTR type, HMODULE module = nullptr);
    // Load of the "PNG" resource id of the application's resource module.
    bool LoadPng(UINT id);
};

} // namespace QVXCtrl::QVXGDIPlus
