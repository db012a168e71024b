#pragma once
// Error information: a thread's description of its last failure (source,
// text, help), set by an object before it returns a failed HRESULT and taken
// by the caller. It travels with a failed reply between processes and becomes
// EXCEPINFO when ITypeInfo::Invoke reports DISP_E_EXCEPTION.

#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

struct IErrorInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* helpFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* helpContext) = 0;

protected:
    ~IErrorInfo() = default;
};

struct ICreateErrorInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR source) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR description) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR helpFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD helpContext) = 0;

protected:
    ~ICreateErrorInfo() = default;
};

struct ISupportErrorInfo : IUnknown {
    // S_OK when failures of interface iid come with error information.
    virtual HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) = 0;

protected:
    ~ISupportErrorInfo() = default;
};

COM_DECLARE_IID(IErrorInfo, "{1CF2B120-547D-101B-8E65-08002B2BD119}")
COM_DECLARE_IID(ICreateErrorInfo, "{22F03340-547D-101B-8E65-08002B2BD119}")
COM_DECLARE_IID(ISupportErrorInfo, "{DF0B3D60-548F-101B-8E65-08002B2BD119}")
inline constexpr IID IID_IErrorInfo = Com::IidOf<IErrorInfo>();
inline constexpr IID IID_ICreateErrorInfo = Com::IidOf<ICreateErrorInfo>();
inline constexpr IID IID_ISupportErrorInfo = Com::IidOf<ISupportErrorInfo>();

// A new, empty error object answering ICreateErrorInfo and IErrorInfo.
HRESULT CreateErrorInfo(ICreateErrorInfo** info);
// Replaces the thread's error information (null clears it).
HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
// Hands over the thread's error information and clears it: S_FALSE with
// *info null when there is none.
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info);
