#pragma once
// Type libraries: descriptions of interfaces, dispatch interfaces, enums and
// classes. A library is written in our XML description format
// (typelib_description.h) and embedded in an executable or module, one per
// file, in the ELF section ".vorlane_typelib" (vorlane_type_library() in
// cmake/TypeLibrary.cmake); it is read from the file, never loaded or run.
//
// Registration writes, under HKEY_CLASSES_ROOT:
//   TypeLib\{LIBID}\<major>.<minor>      default: the help string (or name)
//     FLAGS                              default: "0"
//     HELPDIR                            default: the help folder
//     0\win32                            default: the file's path
//   Interface\{IID}                      default: the interface's name, for
//     ProxyStubClsid32                   each dual or automation interface
//     TypeLib                            and dispatch interface: the automation
//                                        marshaler, LIBID and "Version"
// Versions are written in hexadecimal, as "1.0".
//
// "stdole2.tlb" (LIBID {00020430-0000-0000-C000-000000000046}, 2.0) is built
// in: IUnknown and IDispatch, the bases other libraries name.

#include "platform/com/dispatch.h"

struct ITypeLib;

enum TYPEKIND {
    TKIND_ENUM = 0,
    TKIND_RECORD,
    TKIND_MODULE,
    TKIND_INTERFACE,
    TKIND_DISPATCH,
    TKIND_COCLASS,
    TKIND_ALIAS,
    TKIND_UNION,
    TKIND_MAX
};

enum SYSKIND { SYS_WIN16 = 0, SYS_WIN32, SYS_MAC, SYS_WIN64 };

enum REGKIND { REGKIND_DEFAULT = 0, REGKIND_REGISTER, REGKIND_NONE };

enum INVOKEKIND {
    INVOKE_FUNC = 1,
    INVOKE_PROPERTYGET = 2,
    INVOKE_PROPERTYPUT = 4,
    INVOKE_PROPERTYPUTREF = 8
};

#define TYPEFLAG_FAPPOBJECT 0x01
#define TYPEFLAG_FCANCREATE 0x02
#define TYPEFLAG_FHIDDEN 0x10
#define TYPEFLAG_FDUAL 0x40
#define TYPEFLAG_FNONEXTENSIBLE 0x80
#define TYPEFLAG_FOLEAUTOMATION 0x100
#define TYPEFLAG_FDISPATCHABLE 0x1000

#define IMPLTYPEFLAG_FDEFAULT 0x1
#define IMPLTYPEFLAG_FSOURCE 0x2

#define PARAMFLAG_NONE 0x00
#define PARAMFLAG_FIN 0x01
#define PARAMFLAG_FOUT 0x02
#define PARAMFLAG_FLCID 0x04
#define PARAMFLAG_FRETVAL 0x08
#define PARAMFLAG_FOPT 0x10
#define PARAMFLAG_FHASDEFAULT 0x20

#define MEMBERID_NIL DISPID_UNKNOWN

struct TYPEATTR {
    GUID guid;
    LCID lcid;
    MEMBERID memidConstructor;
    MEMBERID memidDestructor;
    ULONG cbSizeInstance;
    TYPEKIND typekind;
    WORD cFuncs;
    WORD cVars;       // enum values
    WORD cImplTypes;  // base interface or implemented interfaces
    WORD cbSizeVft;   // bytes of the virtual table
    WORD cbAlignment;
    WORD wTypeFlags;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
};
using LPTYPEATTR = TYPEATTR*;

struct TLIBATTR {
    GUID guid;
    LCID lcid;
    SYSKIND syskind;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wLibFlags;
};
using LPTLIBATTR = TLIBATTR*;

struct ITypeInfo : IUnknown {
    // Freed with ReleaseTypeAttr.
    virtual HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** attributes) = 0;
    // The member's name (names[0], compared without case) and then its
    // parameters' names; DISP_E_UNKNOWNNAME with the ids not found set to
    // MEMBERID_NIL.
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) = 0;
    // Calls member id of instance (a pointer to this interface) through its
    // virtual table, converting the arguments as IDispatch::Invoke does:
    // DISP_E_MEMBERNOTFOUND, DISP_E_BADPARAMCOUNT, DISP_E_PARAMNOTOPTIONAL,
    // DISP_E_TYPEMISMATCH or DISP_E_BADVARTYPE with *argError, and a failed
    // HRESULT of the method as DISP_E_EXCEPTION with exception->scode and the
    // thread's error information. A dispatch interface is called through the
    // instance's own IDispatch::Invoke.
    virtual HRESULT STDMETHODCALLTYPE Invoke(PVOID instance, MEMBERID id, WORD flags, DISPPARAMS* params,
                                             VARIANT* result, EXCEPINFO* exception, UINT* argError) = 0;
    // MEMBERID_NIL: the type itself. Each out pointer may be null.
    virtual HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID id, BSTR* name, BSTR* docString,
                                                       DWORD* helpContext, BSTR* helpFile) = 0;
    // The type of implemented interface index: a coclass's interfaces, an
    // interface's base. TYPE_E_ELEMENTNOTFOUND past the end.
    virtual HRESULT STDMETHODCALLTYPE GetImplTypeInfo(UINT index, ITypeInfo** info, INT* implTypeFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** library, UINT* index) = 0;
    virtual void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* attributes) = 0;

protected:
    ~ITypeInfo() = default;
};
using LPTYPEINFO = ITypeInfo*;

struct ITypeLib : IUnknown {
    virtual UINT STDMETHODCALLTYPE GetTypeInfoCount() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** info) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* kind) = 0;
    // TYPE_E_ELEMENTNOTFOUND when the library describes no such type.
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) = 0;
    // Freed with ReleaseTLibAttr.
    virtual HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** attributes) = 0;
    // index -1: the library itself.
    virtual HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* name, BSTR* docString, DWORD* helpContext,
                                                       BSTR* helpFile) = 0;
    virtual void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* attributes) = 0;

protected:
    ~ITypeLib() = default;
};
using LPTYPELIB = ITypeLib*;

COM_DECLARE_IID(ITypeInfo, "{00020401-0000-0000-C000-000000000046}")
COM_DECLARE_IID(ITypeLib, "{00020402-0000-0000-C000-000000000046}")
inline constexpr IID IID_ITypeInfo = Com::IidOf<ITypeInfo>();
inline constexpr IID IID_ITypeLib = Com::IidOf<ITypeLib>();

// The built-in standard library and the marshaler registered for automation interfaces.
inline constexpr GUID LIBID_STDOLE = Win32::MakeGuid("{00020430-0000-0000-C000-000000000046}");
inline constexpr CLSID CLSID_PSOAInterface = Win32::MakeGuid("{00020424-0000-0000-C000-000000000046}");

// The library embedded in file (an ELF executable or module), or the
// built-in "stdole2.tlb". TYPE_E_CANTLOADLIBRARY when the file has none or
// its description is malformed or too large (logged). REGKIND_REGISTER also
// registers it; REGKIND_DEFAULT and REGKIND_NONE do not.
HRESULT LoadTypeLibEx(LPCOLESTR file, REGKIND kind, ITypeLib** library);
HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** library);
// The registered library libid of version major with at least minor (the
// highest such), for lcid, its own language or language neutral.
// TYPE_E_LIBNOTREGISTERED when none is registered.
HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** library);
// fullPath is written as the library's file; helpDir may be null.
HRESULT RegisterTypeLib(ITypeLib* library, LPCOLESTR fullPath, LPCOLESTR helpDir);
// Removes the version's key (the library's key too when no version is left)
// and the Interface keys naming this library. TYPE_E_REGISTRYACCESS when the
// version was not registered.
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind);
