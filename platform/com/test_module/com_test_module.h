#pragma once
// What the COM tests and their test module share: class and interface
// identifiers, dispatch identifiers and the module's extra exports.

#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"

// The aggregatable class, with a dispatch interface and an event source.
inline constexpr CLSID CLSID_ComTestThing = Win32::MakeGuid("{6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F1}");
// A class that refuses aggregation.
inline constexpr CLSID CLSID_ComTestLoner = Win32::MakeGuid("{7A2B3C4D-5E6F-4081-92A3-B4C5D6E7F809}");
// The thing's dispatch interface (answered by its IDispatch).
inline constexpr IID DIID_IComTestThing = Win32::MakeGuid("{8B3C4D5E-6F70-4192-A3B4-C5D6E7F8091A}");
// The thing's outgoing dispatch interface.
inline constexpr IID DIID_ComTestEvents = Win32::MakeGuid("{9C4D5E6F-7081-42A3-B4C5-D6E7F8091A2B}");

inline constexpr const wchar_t* kComTestThingProgId = L"VorlaneComTest.Thing.1";
inline constexpr const wchar_t* kComTestThingIndependentProgId = L"VorlaneComTest.Thing";

// Members of the thing's dispatch interface.
enum ComTestDispId : DISPID {
    DISPID_ComTestValue = 1,      // property, any VARIANT
    DISPID_ComTestDescribe = 2,   // method (a, b, c) -> BSTR "a|b|c"
    DISPID_ComTestFire = 3,       // method (text, number): fires Happened(text, number)
    DISPID_ComTestModuleFile = 4, // property get: the module's path
    DISPID_ComTestShared = 5,     // property get: the value set through ComTestSetShared
};
// The event of DIID_ComTestEvents.
inline constexpr DISPID DISPID_ComTestHappened = 1;

// The loner's one interface.
struct IComTestLoner : IUnknown {
    virtual LONG STDMETHODCALLTYPE Answer() = 0;

protected:
    ~IComTestLoner() = default;
};
COM_DECLARE_IID(IComTestLoner, "{AD5E6F70-8192-43B4-C5D6-E7F8091A2B3C}")

// Extra exports, looked up by name.
using ComTestSetSharedFunction = HRESULT (*)(LONG value);
using ComTestLoadCountFunction = LONG (*)();
