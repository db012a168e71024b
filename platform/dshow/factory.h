#pragma once
// Factory templates: a module lists its filter classes in a table, and the
// module's DllGetClassObject and DllCanUnloadNow answer from it.
//
//   CFactoryTemplate g_Templates[] = {{L"Thing", &CLSID_Thing, CThing::CreateInstance, nullptr, nullptr}};
//   int g_cTemplates = 1;
//   DSHOW_MODULE_ENTRY_POINTS(g_Templates, g_cTemplates)

#include "platform/dshow/dshow_base.h"

using LPFNNewCOMObject = CUnknown* (*)(LPUNKNOWN outer, HRESULT* hr);
using LPFNInitRoutine = void (*)(BOOL loading, const CLSID* clsid);

struct CFactoryTemplate {
    const WCHAR* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const void* m_pAMovieSetup_Filter;

    BOOL IsClassID(REFCLSID clsid) const { return m_ClsID && IsEqualCLSID(*m_ClsID, clsid); }
    // The new object with one reference, asked for iid.
    HRESULT CreateInstance(LPUNKNOWN outer, REFIID iid, void** object) const;
};

namespace DShow {

// IClassFactory for a template: IUnknown and IClassFactory only, else
// E_NOINTERFACE; CLASS_E_CLASSNOTAVAILABLE for a CLSID not in the table.
HRESULT GetClassObject(const CFactoryTemplate* templates, int count, REFCLSID clsid, REFIID iid, void** object);
// S_OK when no object of this module and no server lock lives.
HRESULT CanUnloadNow();
// Runs every template's init routine on load (DLL_PROCESS_ATTACH) and unload.
BOOL EntryPoint(const CFactoryTemplate* templates, int count, ULONG reason);

} // namespace DShow

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1

#define DSHOW_MODULE_ENTRY_POINTS(templates, count)                                          \
    STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)                      \
    {                                                                                        \
        return ::DShow::GetClassObject(templates, count, clsid, iid, object);                \
    }                                                                                        \
    STDAPI DllCanUnloadNow() { return ::DShow::CanUnloadNow(); }                             \
    extern "C" __attribute__((visibility("default"))) BOOL DllEntryPoint(HANDLE, ULONG reason, LPVOID) \
    {                                                                                        \
        return ::DShow::EntryPoint(templates, count, reason);                                \
    }
