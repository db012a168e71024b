#pragma once
// The shell's link object (IShellLinkW with IPersistFile), an in-process
// class of the COM runtime. Link files are UTF-8 text of our own:
//
//   [ShellLink]
//   Path=/opt/app/app
//   Arguments=--start
//   WorkingDirectory=/opt/app
//   Description=...
//   ShowCommand=1
//   Hotkey=0
//   IconLocation=/opt/app/app.png
//   IconIndex=0
//
// one key a line, "\\", "\n" and "\r" escaped in values. Unknown keys are
// skipped; a file without the first line is no link (E_FAIL).

#include "platform/com/unknown.h"
#include "platform/win32/file_api.h"
#include "platform/win32/guid.h"
#include "platform/win32/shell.h"
#include "platform/win32/types.h"

using HWND = struct HWND__*;

#define SLR_NO_UI 0x0001u
#define SLR_ANY_MATCH 0x0002u
#define SLR_UPDATE 0x0004u
#define SLR_NOUPDATE 0x0008u
#define SLR_NOSEARCH 0x0010u
#define SLR_NOTRACK 0x0020u

#define SLGP_SHORTPATH 0x0001u
#define SLGP_UNCPRIORITY 0x0002u
#define SLGP_RAWPATH 0x0004u

#ifndef STGM_READ
#define STGM_READ 0x00000000u
#define STGM_WRITE 0x00000001u
#define STGM_READWRITE 0x00000002u
#endif

#ifndef SW_SHOWNORMAL
#define SW_SHOWNORMAL 1
#endif

struct IPersist : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* classId) = 0;

protected:
    ~IPersist() = default;
};

struct IPersistFile : IPersist {
    virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
    virtual HRESULT STDMETHODCALLTYPE Load(LPCOLESTR fileName, DWORD mode) = 0;
    virtual HRESULT STDMETHODCALLTYPE Save(LPCOLESTR fileName, BOOL remember) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveCompleted(LPCOLESTR fileName) = 0;
    // A CoTaskMemAlloc'ed copy of the current file name; S_FALSE without one.
    virtual HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* fileName) = 0;

protected:
    ~IPersistFile() = default;
};

struct IShellLinkW : IUnknown {
    // S_FALSE and an empty text when the link has no path.
    virtual HRESULT STDMETHODCALLTYPE GetPath(LPWSTR file, int cch, WIN32_FIND_DATAW* findData, DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIDList(PIDLIST_ABSOLUTE* list) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetIDList(PCIDLIST_ABSOLUTE list) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDescription(LPWSTR name, int cch) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDescription(LPCWSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetWorkingDirectory(LPWSTR dir, int cch) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetWorkingDirectory(LPCWSTR dir) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetArguments(LPWSTR args, int cch) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetArguments(LPCWSTR args) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHotkey(WORD* hotkey) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetHotkey(WORD hotkey) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetShowCmd(int* showCmd) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetShowCmd(int showCmd) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIconLocation(LPWSTR iconPath, int cch, int* icon) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetIconLocation(LPCWSTR iconPath, int icon) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetRelativePath(LPCWSTR pathRel, DWORD reserved) = 0;
    // Nothing moves here: S_OK once loaded, whatever the target's state.
    virtual HRESULT STDMETHODCALLTYPE Resolve(HWND window, DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPath(LPCWSTR file) = 0;

protected:
    ~IShellLinkW() = default;
};

COM_DECLARE_IID(IPersist, "{0000010C-0000-0000-C000-000000000046}")
COM_DECLARE_IID(IPersistFile, "{0000010B-0000-0000-C000-000000000046}")
COM_DECLARE_IID(IShellLinkW, "{000214F9-0000-0000-C000-000000000046}")

inline constexpr IID IID_IPersist = Com::IidOf<IPersist>();
inline constexpr IID IID_IPersistFile = Com::IidOf<IPersistFile>();
inline constexpr IID IID_IShellLinkW = Com::IidOf<IShellLinkW>();
inline constexpr CLSID CLSID_ShellLink = Win32::MakeGuid("{00021401-0000-0000-C000-000000000046}");

namespace Win32 {
// Makes CLSID_ShellLink a class of the process; later calls do nothing.
void RegisterShellLinkClass();
} // namespace Win32
