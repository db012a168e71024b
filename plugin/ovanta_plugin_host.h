/*
 * Declares the COM interface through which the plug-in calls the editor. When the host's own
 * header can be found it is used as it stands; otherwise the declaration below takes its place.
 * Calls go through the virtual table, so the order and signatures of the methods are the contract,
 * not their names.
 */
#pragma once
// The editor's interface to its upload plug-in.

#if __has_include("platform/outside/editorhost/plugin_host.h")
#include "platform/outside/editorhost/plugin_host.h"
#else
// Until the editor host is part of the tree: its interface as it publishes it.
#include "platform/com/unknown.h"
#include "platform/ui/ui_types.h"

// IUnknown fills slots 0 to 2, so the first method here sits in slot 3, and the trailing numbers
// give the slots. The Reserved entries keep later methods in place: removing Reserved04 would make
// SetProgress call slot 4 instead of 5.
struct IPluginHost : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE PluginPhaseFinished() = 0; // 3
    virtual HRESULT STDMETHODCALLTYPE Reserved04() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetProgress(float percent) = 0; // 5
    virtual HRESULT STDMETHODCALLTYPE Reserved06() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved07() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved08() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved09() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved11() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved12() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved13() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved14() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved15() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved16() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMetaDataList(wchar_t* buffer, int* length) = 0; // 17
    virtual HRESULT STDMETHODCALLTYPE Reserved18() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved19() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved20() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved21() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved22() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved23() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved24() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProductionInfo(wchar_t* buffer, int* length) = 0; // 25
    virtual HRESULT STDMETHODCALLTYPE Reserved26() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved27() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved28() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved29() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMetaDataValue(const wchar_t* type, int limit, wchar_t* buffer,
                                                       int* length) = 0; // 30

protected:
    // Protected and not virtual: callers cannot delete through the interface, and no destructor
    // entry shifts the slots.
    ~IPluginHost() = default;
};
// Must come before IidOf reads the identifier below.
COM_DECLARE_IID(IPluginHost, "{5CB86B9C-01F7-4B13-8960-4A522DCADDB7}")

inline constexpr IID IID_IPluginHost = Com::IidOf<IPluginHost>();
#endif
