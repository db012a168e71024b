#pragma once
// A dual interface with a method for every kind of automation parameter, for
// the tests of type libraries and their calls. Its description is
// com_test_kinds.xml; the two must agree slot by slot.

#include "platform/com/object.h"
#include "platform/com/safearray.h"
#include "platform/com/type_info_dispatch.h"

inline constexpr GUID LIBID_ComTestKinds = Win32::MakeGuid("{3B9D4E10-6A2C-4F85-B1D7-9E0C2A4F6B01}");
inline constexpr CLSID CLSID_ComTestKinds = Win32::MakeGuid("{3B9D4E10-6A2C-4F85-B1D7-9E0C2A4F6B02}");
inline constexpr IID DIID_ComTestKindsEvents = Win32::MakeGuid("{3B9D4E10-6A2C-4F85-B1D7-9E0C2A4F6B04}");

enum ComTestColour : LONG { ctcRed = 1, ctcGreen = 2, ctcBlue = 3 };

struct IComTestKinds : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE Numbers(CHAR a, BYTE b, SHORT c, USHORT d, LONG e, ULONG f, LONGLONG g,
                                              FLOAT h, DOUBLE i, DOUBLE* sum) = 0;
    virtual HRESULT STDMETHODCALLTYPE Flags(VARIANT_BOOL on, SCODE code, DATE when, VARIANT_BOOL* notOn,
                                            SCODE* codeBack, DATE* nextDay) = 0;
    virtual HRESULT STDMETHODCALLTYPE Concat(BSTR a, BSTR b, BSTR* joined) = 0;
    virtual HRESULT STDMETHODCALLTYPE Swap(BSTR* text, LONG* number) = 0;
    virtual HRESULT STDMETHODCALLTYPE Echo(VARIANT value, VARIANT* copy) = 0;
    virtual HRESULT STDMETHODCALLTYPE NextColour(ComTestColour colour, ComTestColour* next) = 0;
    virtual HRESULT STDMETHODCALLTYPE Sum(SAFEARRAY* values, LONG* total) = 0;
    virtual HRESULT STDMETHODCALLTYPE Range(LONG count, SAFEARRAY** texts) = 0;
    virtual HRESULT STDMETHODCALLTYPE Self(IComTestKinds** self) = 0;
    virtual HRESULT STDMETHODCALLTYPE Same(IUnknown* object, VARIANT_BOOL* same) = 0;
    virtual HRESULT STDMETHODCALLTYPE Fail(LONG code, BSTR description) = 0;
    virtual HRESULT STDMETHODCALLTYPE Optional(LONG a, VARIANT b, LONG c, LONG* total) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Name(BSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE Money(LONGLONG amount) = 0;

protected:
    ~IComTestKinds() = default;
};
COM_DECLARE_IID(IComTestKinds, "{3B9D4E10-6A2C-4F85-B1D7-9E0C2A4F6B03}")

// The dispatch identifiers of the description.
enum ComTestKindsMember : DISPID {
    kKindsNumbers = 1,
    kKindsFlags,
    kKindsConcat,
    kKindsSwap,
    kKindsEcho,
    kKindsNextColour,
    kKindsSum,
    kKindsRange,
    kKindsSelf,
    kKindsSame,
    kKindsFail,
    kKindsOptional,
    kKindsName,
    kKindsMoney,
};

// Creates the object over the type information of IComTestKinds in file
// (the program or module that embeds com_test_kinds.xml).
HRESULT CreateComTestKinds(LPCOLESTR file, IComTestKinds** object);
