#pragma once
// Executable modules over the dynamic linker. An HMODULE is the address at
// which the module is loaded, as on Windows, so the module holding any code or
// data address can be found (Win32::ModuleFromAddress) and GetModuleHandle of
// the program and GetModuleFileName work without a LoadLibrary.
//
// A few system libraries exist only as tables of the platform functions that
// callers look up by name: Win32::RegisterModuleExports("kernel32", {...})
// makes LoadLibrary(L"Kernel32.dll") return a pseudo-module whose
// GetProcAddress answers from that table. Names are matched without regard to
// case and with or without ".dll"; an unregistered bare name is handed to the
// dynamic linker, which normally fails with ERROR_MOD_NOT_FOUND.

#include "platform/win32/types.h"

#include <initializer_list>
#include <utility>

// reinterpret_cast it to the function's real type before calling; from
// void (*)() that draws no -Wcast-function-type warning.
using FARPROC = void (*)();


#define DONT_RESOLVE_DLL_REFERENCES 0x00000001
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008
#define LOAD_LIBRARY_AS_IMAGE_RESOURCE 0x00000020
#define LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE 0x00000040
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200
#define LOAD_LIBRARY_SEARCH_USER_DIRS 0x00000400
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000

// The module's full path (null: the program, through /proc/self/exe). When it
// does not fit, the text is cut to size - 1 characters and a NUL, size is
// returned and the error is ERROR_INSUFFICIENT_BUFFER. 0 and
// ERROR_MOD_NOT_FOUND for a handle that is no loaded module.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
inline DWORD GetModuleFileName(HMODULE module, LPWSTR fileName, DWORD size)
{
    return GetModuleFileNameW(module, fileName, size);
}

// Null: the program. A name: a pseudo-module, or a module already loaded under
// that name or path. Adds no reference.
HMODULE GetModuleHandleW(LPCWSTR moduleName);
inline HMODULE GetModuleHandle(LPCWSTR moduleName) { return GetModuleHandleW(moduleName); }

// Loads a shared object; "\" counts as "/" and a relative path with a folder
// is taken from the current folder. Each successful call needs a FreeLibrary.
// Fails with ERROR_MOD_NOT_FOUND (no such module) or ERROR_BAD_EXE_FORMAT
// (the file exists but is no loadable module).
HMODULE LoadLibraryW(LPCWSTR fileName);
inline HMODULE LoadLibrary(LPCWSTR fileName) { return LoadLibraryW(fileName); }
// file must be null. The search-path flags have no effect; loading as a data
// file or image resource is not supported (ERROR_NOT_SUPPORTED).
HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags);
inline HMODULE LoadLibraryEx(LPCWSTR fileName, HANDLE file, DWORD flags) { return LoadLibraryExW(fileName, file, flags); }

// A function or variable the module itself defines (not one of the libraries
// it depends on). Ordinals are not supported. Null and ERROR_PROC_NOT_FOUND.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);

// Drops one reference taken by LoadLibrary. Pseudo-modules stay.
BOOL FreeLibrary(HMODULE module);

namespace Win32 {

// The module whose image holds address; null (ERROR_MOD_NOT_FOUND) for an
// address outside every module (heap, stack).
HMODULE ModuleFromAddress(const void* address);

// Loads a module named by its bare file name from the program's own folder
// (the folder of GetModuleFileName(NULL)), never through the dynamic linker's
// search path; ".dll" finds the ".so" of the same stem. A name holding a
// folder gives ERROR_INVALID_PARAMETER. Freed with FreeLibrary.
HMODULE LoadProgramFolderLibrary(LPCWSTR fileName);

// Adds (or replaces) the entries of the pseudo-module moduleName.
void RegisterModuleExports(const wchar_t* moduleName, std::initializer_list<std::pair<const char*, void*>> exports);

} // namespace Win32
