#pragma once
// IDispatch: late-bound calls by dispatch identifier, with the client helpers
// that build DISPPARAMS and DispGetParam for servers that read them.
//
// Arguments travel last-first: rgvarg[0] is the last argument. A property
// put passes its value as the one named argument DISPID_PROPERTYPUT.

#include "platform/com/unknown.h"
#include "platform/com/variant.h"

#include <initializer_list>

using DISPID = LONG;
using MEMBERID = DISPID;

#define DISPID_UNKNOWN (-1)
#define DISPID_VALUE 0
#define DISPID_PROPERTYPUT (-3)
#define DISPID_NEWENUM (-4)
#define DISPID_EVALUATE (-5)

#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8

struct DISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    PVOID pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};
using LPEXCEPINFO = EXCEPINFO*;

// Type information arrives with type libraries in a later layer; until then
// GetTypeInfo gives none.
struct ITypeInfo;

struct IDispatch : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                                    DISPID* ids) = 0;
    virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                             VARIANT* result, EXCEPINFO* exception, UINT* argError) = 0;

protected:
    ~IDispatch() = default;
};
using LPDISPATCH = IDispatch*;

COM_DECLARE_IID(IDispatch, "{00020400-0000-0000-C000-000000000046}")
inline constexpr IID IID_IDispatch = Com::IidOf<IDispatch>();

// The argument at position (0 = the first in the caller's order; a named
// argument whose DISPID equals position wins) converted to vt into *result
// (initialised here). DISP_E_PARAMNOTFOUND, or the conversion's failure with
// *argError set to the argument's index in rgvarg.
HRESULT DispGetParam(DISPPARAMS* params, UINT position, VARTYPE vt, VARIANT* result, UINT* argError);

// Frees the texts of an EXCEPINFO and zeroes it.
void ClearExceptionInfo(EXCEPINFO* info);

namespace Com {

// Invokes id with the arguments in the caller's order (first first). For a
// property put the last argument is the value, passed as the named argument
// DISPID_PROPERTYPUT. result (a valid VARIANT, cleared first) and exception
// may be null.
HRESULT Invoke(IDispatch* object, DISPID id, WORD flags, const VARIANT* args, UINT count, VARIANT* result,
               EXCEPINFO* exception = nullptr, UINT* argError = nullptr);
HRESULT Invoke(IDispatch* object, DISPID id, WORD flags, std::initializer_list<CComVariant> args,
               VARIANT* result = nullptr);

HRESULT GetProperty(IDispatch* object, DISPID id, VARIANT* value);
HRESULT PutProperty(IDispatch* object, DISPID id, const VARIANT& value);
HRESULT CallMethod(IDispatch* object, DISPID id, std::initializer_list<CComVariant> args, VARIANT* result = nullptr);
// The DISPID of one member name.
HRESULT GetDispatchId(IDispatch* object, LPCOLESTR name, DISPID* id);

} // namespace Com
