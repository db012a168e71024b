#pragma once
// Compiled-in string tables, one per module, and the current resource module.

#include "platform/win32/types.h"

#include <initializer_list>
#include <utility>

namespace Win32 {
// Adds entries to a module's string table (nullptr = the main program); an id
// registered again takes the new text.
void RegisterStringTable(HINSTANCE module, std::initializer_list<std::pair<UINT, const wchar_t*>> entries);
} // namespace Win32

// Copies string id of module into buffer, truncated to cchBufferMax - 1 units
// and NUL-terminated, and returns the units copied (0 when not found, with
// ERROR_RESOURCE_NAME_NOT_FOUND). With cchBufferMax 0, buffer receives a
// read-only pointer to the text (reinterpret buffer as const wchar_t**) and
// the text's length is returned.
int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int cchBufferMax);
inline int LoadString(HINSTANCE module, UINT id, LPWSTR buffer, int cchBufferMax)
{
    return LoadStringW(module, id, buffer, cchBufferMax);
}

// The module CString::LoadString and AfxFormatString* look in first
// (nullptr = the main program): the current module's while a module's
// framework state is current on the thread, else the process's.
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE module);

namespace Win32 {
// Installed by the framework layer: the resource handle slot of the module
// state current on the calling thread, null outside any module's state.
using ResourceHandleSlot = HINSTANCE* (*)();
void SetResourceHandleSlot(ResourceHandleSlot slot);
} // namespace Win32

namespace Win32 {
// The text of string id: the current resource module first, then the main
// program. Null when neither has it. The pointer stays valid for the process.
const wchar_t* FindResourceString(UINT id, int* length = nullptr);
} // namespace Win32
