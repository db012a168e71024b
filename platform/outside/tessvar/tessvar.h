#pragma once
// The Tessvar noise filter: its class, its parameter interface and the
// parameters it takes. The filter lives in the module Tessvar.so, which
// registers itself (DllRegisterServer) and is created by class identifier.
// It passes 16-bit PCM through unchanged.

#include "platform/com/unknown.h"
#include "platform/win32/guid.h"

inline constexpr CLSID CLSID_TessvarFilter = Win32::MakeGuid("3521B311-6262-45A8-A975-991A7FEB1A73");

// Parameter indexes.
enum TessvarParameter : UINT {
    TESSVAR_SUPPRESSION = 0, // 5..100, default 50
    TESSVAR_AGGRESSION = 1,  // 0..100, default 80
};

struct ITessvarParameters : IUnknown {
    // E_POINTER for a null value, E_INVALIDARG for an unknown index.
    virtual HRESULT STDMETHODCALLTYPE GetParameter(UINT index, float* value) = 0;
    // E_INVALIDARG for an unknown index, NaN or a value outside the range;
    // the value is then left unchanged.
    virtual HRESULT STDMETHODCALLTYPE SetParameter(UINT index, float value) = 0;

protected:
    ~ITessvarParameters() = default;
};

COM_DECLARE_IID(ITessvarParameters, "{6D6CBB61-A223-44AA-842F-A2F06750BE6E}")
inline constexpr IID IID_ITessvarParameters = Com::IidOf<ITessvarParameters>();
