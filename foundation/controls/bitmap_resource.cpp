/*
 * Turns a program resource into a GDI+ bitmap: the bytes are found, copied into a global memory
 * block, wrapped in a stream and decoded from there. The base class owns the result and deletes
 * it.
 */
#include "foundation/controls/bitmap_resource.h"

#include "platform/com/stream.h"
#include "platform/ui/resources/raw_resources.h"
#include "platform/win32/global_memory.h"
#include "platform/win32/resources.h"

#include <cstring>

namespace QVXCtrl::QVXGDIPlus {

Bitmap::~Bitmap()
{
    delete bitmap;
    bitmap = nullptr;
}

bool BitmapResource::Load(LPCWSTR name, LPCWSTR type, HMODULE module)
{
    delete bitmap;
    bitmap = nullptr;

    if (!module)
        module = AfxGetResourceHandle();   // null here is the main program

    HRSRC resource = ::FindResource(module, name, type);
    if (!resource)
        return false;
    const DWORD size = ::SizeofResource(module, resource);
    if (size == 0)
        return false;
    HGLOBAL loaded = ::LoadResource(module, resource);
    if (!loaded)
        return false;
    const void* bytes = ::LockResource(loaded);
    if (!bytes)
        return false;

    // CreateStreamOnHGlobal needs a movable block of its own; resource memory is read-only and
    // cannot be handed over.
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, size);
    if (!block)
        return false;
    void* copy = ::GlobalLock(block);
    if (!copy) {
        ::GlobalFree(block);
        return false;
    }
    std::memcpy(copy, bytes, size);
    ::GlobalUnlock(block);

    IStream* stream = nullptr;
    if (SUCCEEDED(::CreateStreamOnHGlobal(block, TRUE, &stream)) && stream)
        bitmap = Gdiplus::Bitmap::FromStream(stream, FALSE);   // the block now belongs to the stream
    const bool made = bitmap && bitmap->GetLastStatus() == Gdiplus::Ok;
    // The stream was created with TRUE, so its last release frees the block. Without a stream the
    // block is still owned here.
    if (stream)
        stream->Release();
    else
        ::GlobalFree(block);
    return made;
}

bool BitmapResource::LoadPng(UINT id) { return Load(MAKEINTRESOURCE(id), L"PNG", nullptr); }

} // namespace QVXCtrl::QVXGDIPlus
