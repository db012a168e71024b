#pragma once
// Version information of our own executables and shared libraries. The build
// embeds it (vorlane_version_info() in cmake/VersionInfo.cmake) as a blob in
// the ELF section ".vorlane_version"; these functions read it from the file,
// without loading it, and lay it out in a block that VerQueryValue answers
// from:
//   "\"                                  VS_FIXEDFILEINFO
//   "\VarFileInfo\Translation"           {WORD language, WORD code page} pairs
//   "\StringFileInfo\<lang><cp>\<Name>"  the wide text of a string value, where
//                                        <lang><cp> is 8 hex digits such as
//                                        "040904b0" and Name one of
//                                        CompanyName, FileDescription,
//                                        FileVersion, InternalName,
//                                        LegalCopyright, OriginalFilename,
//                                        ProductName, ProductVersion.
// Names and hex digits match without regard to case; "/" may stand for "\".
// "Kernel32.dll" named without a folder is the system library: its file and
// product versions are the reported Windows version (system_info.h) as
// major.minor.build.0.

#include "platform/win32/types.h"


using PUINT = UINT*;

#define VS_FFI_SIGNATURE 0xFEEF04BDu
#define VS_FFI_STRUCVERSION 0x00010000u
#define VS_FFI_FILEFLAGSMASK 0x0000003Fu
#define VOS_NT_WINDOWS32 0x00040004u
#define VFT_UNKNOWN 0x00000000u
#define VFT_APP 0x00000001u
#define VFT_DLL 0x00000002u

struct VS_FIXEDFILEINFO {
    DWORD dwSignature;        // VS_FFI_SIGNATURE
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;    // major << 16 | minor
    DWORD dwFileVersionLS;    // build << 16 | revision
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;         // VFT_APP or VFT_DLL
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};

// The size of the block GetFileVersionInfo fills; *handle becomes 0. 0 with
// ERROR_FILE_NOT_FOUND (no such file), ERROR_BAD_FORMAT (not a readable
// 64-bit ELF file), ERROR_RESOURCE_TYPE_NOT_FOUND (no version information) or
// ERROR_RESOURCE_DATA_NOT_FOUND (version information that cannot be read).
DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle);
inline DWORD GetFileVersionInfoSize(LPCWSTR fileName, LPDWORD handle) { return GetFileVersionInfoSizeW(fileName, handle); }

// Fills data with the block. A buffer smaller than GetFileVersionInfoSize
// fails with ERROR_INSUFFICIENT_BUFFER (rather than a truncated block).
BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD length, LPVOID data);
inline BOOL GetFileVersionInfo(LPCWSTR fileName, DWORD handle, DWORD length, LPVOID data)
{
    return GetFileVersionInfoW(fileName, handle, length, data);
}

// Points *buffer into block. *length: bytes for "\" and the translations,
// characters including the NUL for a string value. FALSE with
// ERROR_RESOURCE_NAME_NOT_FOUND when the block has no such entry.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length);
inline BOOL VerQueryValue(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length)
{
    return VerQueryValueW(block, subBlock, buffer, length);
}
