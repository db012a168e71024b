#pragma once
// Internal: a type library as described in our XML format, and its parser.
//
//   <typelib name="ThingLib" uuid="{...}" version="1.0" lcid="0" helpstring="...">
//     <enum name="Colour" uuid="{...}" version="1.0">
//       <value name="Red" value="1"/>
//     </enum>
//     <interface name="IThing" uuid="{...}" base="IDispatch" flags="dual oleautomation">
//       <method name="Add" dispid="0x60020000" kind="method">      kind: method,
//         <param name="a" type="long"/>                              propget, propput,
//         <param name="sum" type="long*" flags="out retval"/>        propputref
//       </method>
//     </interface>
//     <dispinterface name="_IThingEvents" uuid="{...}">
//       <method name="Changed" dispid="1"/>
//     </dispinterface>
//     <coclass name="Thing" uuid="{...}" version="1.0" flags="cancreate">
//       <implements name="IThing" flags="default"/>
//       <implements name="_IThingEvents" flags="default source"/>
//     </coclass>
//   </typelib>
//
// Parameter types: char, unsigned char (byte), short, unsigned short, long,
// unsigned long, int, unsigned int, hyper, unsigned hyper, float, double,
// VARIANT_BOOL, SCODE, DATE, BSTR, VARIANT, CURRENCY, DECIMAL, IUnknown*,
// IDispatch*, an interface of the library with "*", an enum of the library,
// SAFEARRAY(<type>); one more "*" passes it by reference. Parameter flags:
// in (the default), out, retval, optional, lcid; default="<text>" gives an
// optional parameter its value. A parameter's flags, type and the method's
// place fix its virtual table slot: slots follow declaration order after the
// base interface's.

#include "platform/com/typelib.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Com::TypeLib {

inline constexpr std::size_t kMaxDescription = 1u << 20;

struct Type {
    VARTYPE vt = VT_EMPTY;  // with VT_ARRAY for a SAFEARRAY, VT_BYREF for one more "*"
    IID iid = IID_NULL;     // of an interface type
};

struct Param {
    std::wstring name;
    Type type;
    USHORT flags = PARAMFLAG_FIN;
    bool hasDefault = false;
    std::wstring defaultText;
};

struct Function {
    std::wstring name;
    MEMBERID id = 0;
    INVOKEKIND kind = INVOKE_FUNC;
    std::vector<Param> params;
    int slot = -1;  // in the virtual table; -1 in a dispatch interface
    std::wstring help;
};

struct Implemented {
    std::wstring name;
    int flags = 0;
};

struct TypeDescription {
    TYPEKIND kind = TKIND_INTERFACE;
    std::wstring name;
    GUID guid = IID_NULL;
    WORD major = 0;
    WORD minor = 0;
    WORD flags = 0;
    std::wstring help;
    std::wstring base;          // an interface's base
    int slots = 0;              // of the whole virtual table
    std::vector<Function> functions;
    std::vector<std::pair<std::wstring, LONG>> values;  // an enum's
    std::vector<Implemented> implemented;                // a coclass's
};

struct Library {
    std::wstring name;
    GUID libid = IID_NULL;
    WORD major = 0;
    WORD minor = 0;
    LCID lcid = 0;
    std::wstring help;
    std::vector<TypeDescription> types;
};

// Parses a description: false (error says why) when it is malformed, over
// kMaxDescription, nested too deep or over its counts.
bool Parse(std::string_view xml, Library& library, std::string& error);

// The built-in standard library.
const Library& StandardLibrary();

// The type called name in library, else in the standard library; null if none.
const TypeDescription* FindType(const Library& library, std::wstring_view name);

// The library embedded in file, or the standard one for "stdole2.tlb";
// TYPE_E_CANTLOADLIBRARY (logged) when there is none or it is malformed.
HRESULT LoadFromFile(const std::wstring& file, std::shared_ptr<const Library>& library);
// The registered library libid of version major with at least minor.
HRESULT LoadRegisteredDescription(REFGUID libid, WORD major, WORD minor, std::shared_ptr<const Library>& library);

} // namespace Com::TypeLib
