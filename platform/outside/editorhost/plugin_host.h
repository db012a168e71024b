#pragma once
// The video editor's interface to an upload plug-in. Plug-ins call it by
// position in the method table (IUnknown's three methods are 0 to 2); the
// ReservedNN slots are the editor's methods no plug-in may call.
//
// The three text getters answer twice: with a null buffer they write the
// text's length in characters (no terminating zero counted) through length;
// with a buffer they copy at most *length characters, and a terminating zero
// only when it still fits.

#include "platform/com/unknown.h"
#include "platform/ui/ui_types.h"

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
    // limit is the longest type name the plug-in passes (260).
    virtual HRESULT STDMETHODCALLTYPE GetMetaDataValue(const wchar_t* type, int limit, wchar_t* buffer,
                                                       int* length) = 0; // 30

protected:
    ~IPluginHost() = default;
};
COM_DECLARE_IID(IPluginHost, "{5CB86B9C-01F7-4B13-8960-4A522DCADDB7}")

inline constexpr IID IID_IPluginHost = Com::IidOf<IPluginHost>();

// The exports of an upload plug-in, by name.
namespace EditorHost {

using InitializeFn = void (*)(IUnknown* host, const wchar_t* registryKey);
using SetMainWndHandleFn = void (*)(HWND hostWindow);
using PreProductionWorkFn = BOOL (*)();
using RunPluginFn = BOOL (*)();
using PluginCleanupFn = void (*)();
using ReportPluginNameFn = void (*)(wchar_t* buffer, int bufferChars);
using GetUserEmailFn = void (*)(wchar_t* buffer, int bufferChars);
using CheckForUpdateFn = int (*)();
using HostVersionFn = void (*)();

} // namespace EditorHost
