#pragma once
// The running object table: objects registered under monikers so that other
// code finds them by name, in this process and in the user's other
// processes. Registrations live in the registering process and are listed
// by display name in the per-user table of local_server.h; IsRunning and
// GetObject ask the listed processes after this one. Enumeration, change
// times and equality by IsEqual cover this process's entries. A
// registration holds a reference to its object until Revoke, whatever the
// flags.

#include "platform/com/moniker.h"

#include <string>

#define ROTFLAGS_REGISTRATIONKEEPSALIVE 0x1
#define ROTFLAGS_ALLOWANYCLIENT 0x2

struct IRunningObjectTable : IUnknown {
    // MK_S_MONIKERALREADYREGISTERED (with a new cookie) when an equal
    // moniker is registered already; E_INVALIDARG for a null argument.
    virtual HRESULT STDMETHODCALLTYPE Register(DWORD flags, IUnknown* object, IMoniker* name, DWORD* cookie) = 0;
    // Releases the object; E_INVALIDARG for an unknown cookie.
    virtual HRESULT STDMETHODCALLTYPE Revoke(DWORD cookie) = 0;
    // S_OK when an equal moniker is registered, else S_FALSE.
    virtual HRESULT STDMETHODCALLTYPE IsRunning(IMoniker* name) = 0;
    // The object of the first equal moniker; MK_E_UNAVAILABLE when none.
    virtual HRESULT STDMETHODCALLTYPE GetObject(IMoniker* name, IUnknown** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE NoteChangeTime(DWORD cookie, FILETIME* time) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IMoniker* name, FILETIME* time) = 0;
    // The monikers registered now, in the order of registration.
    virtual HRESULT STDMETHODCALLTYPE EnumRunning(IEnumMoniker** enumerator) = 0;

protected:
    ~IRunningObjectTable() = default;
};
using LPRUNNINGOBJECTTABLE = IRunningObjectTable*;

COM_DECLARE_IID(IRunningObjectTable, "{00000010-0000-0000-C000-000000000046}")
inline constexpr IID IID_IRunningObjectTable = Com::IidOf<IRunningObjectTable>();

// The process's table (reserved must be 0). E_INVALIDARG for a null pointer.
HRESULT GetRunningObjectTable(DWORD reserved, LPRUNNINGOBJECTTABLE* table);

namespace Com::Detail {

// This process's registration of display name, for another process.
HRESULT FindRunningHere(const std::wstring& name, IUnknown** object);
// The per-user listing of this process's running objects (local_server.cpp).
void ListRunningObject(const std::wstring& name);
void UnlistRunningObject(const std::wstring& name);
HRESULT FindRunningElsewhere(const std::wstring& name, IUnknown** object);

} // namespace Com::Detail
