#pragma once
// Shell folders and the temporary folder of this machine. Every folder lives
// below Win32::Root(); <user> is the login name (GetUserName):
//
//   CSIDL_PROFILE            <root>/users/<user>
//   CSIDL_APPDATA            <root>/users/<user>/AppData/Roaming
//   CSIDL_LOCAL_APPDATA      <root>/users/<user>/AppData/Local
//   CSIDL_PERSONAL           <root>/users/<user>/Documents
//   CSIDL_MYVIDEO            <root>/users/<user>/Videos
//   CSIDL_DESKTOPDIRECTORY   <root>/users/<user>/Desktop
//   CSIDL_STARTUP            <root>/users/<user>/AppData/Roaming/Start Menu/Programs/Startup
//   CSIDL_COMMON_APPDATA     <root>/ProgramData
//   CSIDL_COMMON_STARTUP     <root>/ProgramData/Start Menu/Programs/Startup
//   CSIDL_PROGRAM_FILES      <root>/Program Files
//   CSIDL_PROGRAM_FILESX86   <root>/Program Files (x86)
//   CSIDL_WINDOWS            <root>/Windows
//   CSIDL_SYSTEM             <root>/Windows/System32
//   GetTempPath              <root>/users/<user>/AppData/Local/Temp/
//
// Paths use "/" and carry no trailing "/" (GetTempPath's ends with one, as on
// Windows). A folder is reported whether or not it exists yet; it is created,
// with its parents, only when CSIDL_FLAG_CREATE (or create=TRUE) asks for it.
// GetTempPath always creates its folder. The temporary folder does not follow
// TMPDIR so that each root keeps its own files.

#include "platform/win32/types.h"

#define CSIDL_PERSONAL 0x0005
#define CSIDL_MYDOCUMENTS CSIDL_PERSONAL
#define CSIDL_STARTUP 0x0007
#define CSIDL_MYVIDEO 0x000e
#define CSIDL_DESKTOPDIRECTORY 0x0010
#define CSIDL_COMMON_STARTUP 0x0018
#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_WINDOWS 0x0024
#define CSIDL_SYSTEM 0x0025
#define CSIDL_PROGRAM_FILES 0x0026
#define CSIDL_PROFILE 0x0028
#define CSIDL_PROGRAM_FILESX86 0x002a

#define CSIDL_FLAG_DONT_VERIFY 0x4000
#define CSIDL_FLAG_CREATE 0x8000
#define CSIDL_FLAG_MASK 0xFF00

#define SHGFP_TYPE_CURRENT 0
#define SHGFP_TYPE_DEFAULT 1

// The folder of csidl (flags from CSIDL_FLAG_* may be or-ed in) into path,
// which holds MAX_PATH characters. The owner window, token and SHGFP_TYPE_*
// flags are accepted and have no effect. S_OK; E_INVALIDARG for an unknown
// CSIDL or a null path; E_FAIL (and an empty path) when the folder's path does
// not fit in MAX_PATH; the Win32 error as an HRESULT when it cannot be created.
HRESULT SHGetFolderPathW(void* owner, int csidl, HANDLE token, DWORD flags, LPWSTR path);
inline HRESULT SHGetFolderPath(void* owner, int csidl, HANDLE token, DWORD flags, LPWSTR path)
{
    return SHGetFolderPathW(owner, csidl, token, flags, path);
}

// The same folder as a BOOL; create=TRUE acts as CSIDL_FLAG_CREATE.
BOOL SHGetSpecialFolderPathW(void* owner, LPWSTR path, int csidl, BOOL create);
inline BOOL SHGetSpecialFolderPath(void* owner, LPWSTR path, int csidl, BOOL create)
{
    return SHGetSpecialFolderPathW(owner, path, csidl, create);
}

// The temporary folder, ending with "/". Returns its length without the NUL;
// when bufferLength is too small, the length it needs including the NUL (and
// the buffer is left alone); 0 when the folder cannot be created.
DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer);
inline DWORD GetTempPath(DWORD bufferLength, LPWSTR buffer) { return GetTempPathW(bufferLength, buffer); }
