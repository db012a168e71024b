#pragma once
// Shell items of files and their images: SHCreateItemFromParsingName gives
// an item whose image factory shrinks a picture (PNG, JPEG, GIF, BMP, ICO)
// or a video's first frame to fit a size, keeping its aspect and never
// enlarging it, as a 32-bpp top-down DIB section. A video FFmpeg cannot
// decode has no image. "Shell32.dll" is a pseudo-module that exports
// SHCreateItemFromParsingName.

#include "platform/com/unknown.h"
#include "platform/gdi/gdi.h"

struct IBindCtx;

using SFGAOF = ULONG;
using PCWSTR = const wchar_t*;

enum SIGDN : int {
    SIGDN_NORMALDISPLAY = 0x00000000,
    SIGDN_PARENTRELATIVEPARSING = static_cast<int>(0x80018001),
    SIGDN_DESKTOPABSOLUTEPARSING = static_cast<int>(0x80028000),
    SIGDN_PARENTRELATIVEEDITING = static_cast<int>(0x80031001),
    SIGDN_DESKTOPABSOLUTEEDITING = static_cast<int>(0x8004C000),
    SIGDN_FILESYSPATH = static_cast<int>(0x80058000),
    SIGDN_URL = static_cast<int>(0x80068000),
    SIGDN_PARENTRELATIVE = static_cast<int>(0x80080001),
};

using SICHINTF = DWORD;

using SIIGBF = int;
#define SIIGBF_RESIZETOFIT 0x00000000
#define SIIGBF_BIGGERSIZEOK 0x00000001
#define SIIGBF_MEMORYONLY 0x00000002
#define SIIGBF_ICONONLY 0x00000004
#define SIIGBF_THUMBNAILONLY 0x00000008
#define SIIGBF_INCACHEONLY 0x00000010

// The item's image could not be made.
#define WTS_E_FAILEDEXTRACTION static_cast<HRESULT>(0x8004B200u)

struct IShellItem : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE BindToHandler(IBindCtx* context, REFGUID handler, REFIID iid, void** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetParent(IShellItem** parent) = 0;
    // The name in task memory (CoTaskMemFree).
    virtual HRESULT STDMETHODCALLTYPE GetDisplayName(SIGDN form, LPWSTR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAttributes(SFGAOF mask, SFGAOF* attributes) = 0;
    virtual HRESULT STDMETHODCALLTYPE Compare(IShellItem* other, SICHINTF hint, int* order) = 0;

protected:
    ~IShellItem() = default;
};

struct IShellItemImageFactory : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetImage(SIZE size, SIIGBF flags, HBITMAP* bitmap) = 0;

protected:
    ~IShellItemImageFactory() = default;
};

COM_DECLARE_IID(IShellItem, "{43826D1E-E718-42EE-BC55-A1E261C37BFE}")
COM_DECLARE_IID(IShellItemImageFactory, "{BCC18B79-BA16-442F-80C4-8A59C30C463B}")

// An item for an existing file or folder (a path; "\" counts as "/").
// HRESULT_FROM_WIN32 of the error for one that does not exist.
HRESULT SHCreateItemFromParsingName(PCWSTR path, IBindCtx* context, REFIID iid, void** item);

namespace ShellImage {
// Registers "Shell32.dll"'s SHCreateItemFromParsingName; later calls do
// nothing. Also done when the library is loaded.
void RegisterExports();
} // namespace ShellImage
