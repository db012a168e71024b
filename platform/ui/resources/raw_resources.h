#pragma once
// Typed resources compiled into a module: a table per module (keyed by the
// module's HMODULE, the address it is loaded at) beside the string tables of
// platform/win32/resources.h. Files are embedded by the CMake function
// vorlane_embed_resources (cmake/EmbedResources.cmake); dialog templates are
// entries of type RT_DIALOG (dialog_template.h).
//
// Types and names are integers (MAKEINTRESOURCE) or texts; texts compare
// without regard to case, and "#123" means the integer 123, as on Windows.
// A null module means the main program.

#include "platform/ui/ui_types.h"
#include "platform/win32/global_memory.h"
#include "platform/win32/types.h"

#include <cstddef>

struct HRSRC__;
using HRSRC = HRSRC__*;

#define RT_CURSOR MAKEINTRESOURCE(1)
#define RT_BITMAP MAKEINTRESOURCE(2)
#define RT_ICON MAKEINTRESOURCE(3)
#define RT_MENU MAKEINTRESOURCE(4)
#define RT_DIALOG MAKEINTRESOURCE(5)
#define RT_STRING MAKEINTRESOURCE(6)
#define RT_ACCELERATOR MAKEINTRESOURCE(9)
#define RT_RCDATA MAKEINTRESOURCE(10)
#define RT_GROUP_CURSOR MAKEINTRESOURCE(12)
#define RT_GROUP_ICON MAKEINTRESOURCE(14)
#define RT_VERSION MAKEINTRESOURCE(16)
#define RT_HTML MAKEINTRESOURCE(23)
#define RT_MANIFEST MAKEINTRESOURCE(24)

// Null with ERROR_RESOURCE_TYPE_NOT_FOUND (the module has no resource of that
// type) or ERROR_RESOURCE_NAME_NOT_FOUND. The language is ignored.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
inline HRSRC FindResource(HMODULE module, LPCWSTR name, LPCWSTR type) { return FindResourceW(module, name, type); }
HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language);
inline HRSRC FindResourceEx(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language)
{
    return FindResourceExW(module, type, name, language);
}
// The resource's bytes stay where the module keeps them: LoadResource hands
// out a handle that LockResource turns into the read-only first byte, and
// FreeResource does nothing. Null with ERROR_RESOURCE_DATA_NOT_FOUND for a
// handle that FindResource did not give.
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL resourceData);
BOOL FreeResource(HGLOBAL resourceData);
// 0 for an unknown handle.
DWORD SizeofResource(HMODULE module, HRSRC resource);

namespace Ui {

// Adds (or replaces) one resource of module; the bytes are not copied and must
// outlive the process (static data). Returns false for an empty type or name.
bool RegisterResource(HMODULE module, LPCWSTR type, LPCWSTR name, const void* data, std::size_t size);

// One entry of a compiled-in table; a null text type or name means the integer.
struct EmbeddedResource {
    const wchar_t* typeText;
    UINT typeId;
    const wchar_t* nameText;
    UINT nameId;
    const unsigned char* data;
    std::size_t size;
};

// A static object of this type registers its entries under the module that
// holds the entries (the program or the shared library it is part of).
class ResourceRegistrar {
public:
    ResourceRegistrar(const EmbeddedResource* entries, std::size_t count);
};

} // namespace Ui
