/*
 * Serves COM type libraries from descriptions embedded in a section of ELF binaries, and keeps the
 * registry entries that lead from a library id to its file. A load reads the section, parses it
 * into a Library and wraps that in a reference-counted object. Library and type objects share the
 * same const description, so a type object stays usable after its library object is released.
 * Loading by id first resolves id, version and language to a path and then takes the same file
 * route. Registration writes the TypeLib keys before the Interface keys, and removal goes the
 * other way round.
 */
#include "platform/com/typelib.h"

#include "platform/com/comptr.h"
#include "platform/com/type_info_invoke.h"
#include "platform/com/typelib_description.h"
#include "platform/win32/elf_section.h"
#include "platform/win32/regkey.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <atomic>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <vector>

namespace fs = std::filesystem;
using Com::TypeLib::Library;
using Com::TypeLib::TypeDescription;

namespace {

log4cxx::LoggerPtr TypelibLog() { return log4cxx::Logger::getLogger("Com.TypeLib"); }

constexpr char kSectionName[] = ".vorlane_typelib";

using SharedLibrary = std::shared_ptr<const Library>;

// Passes the length explicitly, so embedded nulls survive and an empty text gives an empty BSTR
// rather than null. The caller owns the result and frees it with SysFreeString.
BSTR Allocate(const std::wstring& text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

// Fills the documentation out pointers that are given.
HRESULT Document(const std::wstring& name, const std::wstring& help, BSTR* nameOut, BSTR* docOut,
                 DWORD* contextOut, BSTR* fileOut)
{
    if (nameOut)
        *nameOut = Allocate(name);
    // Missing help is reported as a null BSTR, not an empty one. RegisterTypeLib relies on this to
    // fall back to the library's name as title.
    if (docOut)
        *docOut = help.empty() ? nullptr : Allocate(help);
    if (contextOut)
        *contextOut = 0;
    if (fileOut)
        *fileOut = nullptr;
    return S_OK;
}

// Reference counting and QueryInterface for an object with a single interface. The count starts at
// 1, so a freshly created object can be stored straight into an out pointer without AddRef; that
// first reference belongs to the receiver.
template <class Interface>
class Counted : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Com::IidOf<Interface>())) {
            AddRef();
            *object = static_cast<Interface*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The decremented value is kept in a local because m_refs must not be read again: once the
        // count has dropped, this object may already be gone, either through the delete below or
        // through another thread's Release.
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    // Protected, so that outside code ends an object through Release. Virtual, so that the delete
    // in Release also runs the derived destructor, which lets go of the shared description.
    virtual ~Counted() = default;

private:
    std::atomic<ULONG> m_refs{1};
};

// A library object holding a share of the parsed description. Type indexes are positions in its
// types vector, which stays fixed because the description is const.
class TypeLibObject final : public Counted<ITypeLib> {
public:
    explicit TypeLibObject(SharedLibrary library) : m_library(std::move(library)) {}

    UINT STDMETHODCALLTYPE GetTypeInfoCount() override { return static_cast<UINT>(m_library->types.size()); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* kind) override
    {
        if (!kind)
            return E_INVALIDARG;
        if (index >= m_library->types.size())
            return TYPE_E_ELEMENTNOTFOUND;
        *kind = m_library->types[index].kind;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override
    {
        if (!info)
            return E_INVALIDARG;
        *info = nullptr;
        // A linear search in which the first type with this GUID wins. The index found goes
        // through GetTypeInfo, so object creation stays in one place.
        for (std::size_t i = 0; i < m_library->types.size(); ++i)
            if (IsEqualGUID(m_library->types[i].guid, guid))
                return GetTypeInfo(static_cast<UINT>(i), info);
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** attributes) override
    {
        if (!attributes)
            return E_INVALIDARG;
        *attributes = new TLIBATTR{m_library->libid, m_library->lcid, SYS_WIN32, m_library->major,
                                   m_library->minor, 0};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* context,
                                               BSTR* file) override
    {
        // Index -1 asks about the library itself, and has to be handled before the range check,
        // which rejects negative indexes.
        if (index == -1)
            return Document(m_library->name, m_library->help, name, doc, context, file);
        if (index < 0 || static_cast<std::size_t>(index) >= m_library->types.size())
            return TYPE_E_ELEMENTNOTFOUND;
        const TypeDescription& type = m_library->types[static_cast<std::size_t>(index)];
        return Document(type.name, type.help, name, doc, context, file);
    }
    // Pairs with the new in GetLibAttr. The structure has to come back here and not be freed by
    // other means.
    void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* attributes) override { delete attributes; }

    const SharedLibrary& Description() const { return m_library; }

private:
    SharedLibrary m_library;
};

// One type, addressed by its index in a shared description. Type() does not check the index, so
// whoever constructs an object must pass one below types.size(); GetTypeInfo tests it and
// GetImplTypeInfo takes it from its loop.
class TypeInfoObject final : public Counted<ITypeInfo> {
public:
    TypeInfoObject(SharedLibrary library, std::size_t index) : m_library(std::move(library)), m_index(index) {}

    HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** attributes) override
    {
        if (!attributes)
            return E_INVALIDARG;
        const TypeDescription& type = Type();
        // The braces zero the structure, so fields not assigned below read as zero or null.
        auto* attr = new TYPEATTR{};
        attr->guid = type.guid;
        attr->lcid = m_library->lcid;
        attr->memidConstructor = MEMBERID_NIL;
        attr->memidDestructor = MEMBERID_NIL;
        attr->typekind = type.kind;
        attr->cFuncs = static_cast<WORD>(type.functions.size());
        attr->cVars = static_cast<WORD>(type.values.size());
        // A coclass reports the length of its implemented list, while other kinds report 1 if they
        // name a base and 0 if not. A coclass listing three interfaces gives 3.
        attr->cImplTypes = static_cast<WORD>(type.kind == TKIND_COCLASS ? type.implemented.size()
                                             : type.base.empty()          ? 0
                                                                          : 1);
        // The table size is in bytes, not slots: with 8-byte pointers, 7 slots give 56.
        attr->cbSizeVft = static_cast<WORD>(type.slots * sizeof(void*));
        attr->cbAlignment = alignof(void*);
        attr->cbSizeInstance = type.kind == TKIND_ENUM ? sizeof(LONG) : sizeof(void*);
        attr->wTypeFlags = type.flags;
        attr->wMajorVerNum = type.major;
        attr->wMinorVerNum = type.minor;
        *attributes = attr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override
    {
        return Com::TypeLib::IdsOfNames(*m_library, Type(), names, count, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(PVOID instance, MEMBERID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* exception, UINT* argError) override
    {
        return Com::TypeLib::InvokeMember(*m_library, Type(), instance, id, flags, params, result, exception, argError);
    }
    HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc, DWORD* context,
                                               BSTR* file) override
    {
        const TypeDescription& type = Type();
        // MEMBERID_NIL asks about the type itself. Other ids are compared with the type's own
        // functions, and where several share an id the first one supplies the name and help.
        if (id == MEMBERID_NIL)
            return Document(type.name, type.help, name, doc, context, file);
        for (const auto& function : type.functions)
            if (function.id == id)
                return Document(function.name, function.help, name, doc, context, file);
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE GetImplTypeInfo(UINT index, ITypeInfo** info, INT* implTypeFlags) override
    {
        if (!info)
            return E_INVALIDARG;
        *info = nullptr;
        const TypeDescription& type = Type();
        // Related types are recorded by name, not by index, so this method first picks the name
        // and then searches for it. The flags come from the coclass entry and stay 0 for a base
        // interface.
        std::wstring name;
        int flags = 0;
        if (type.kind == TKIND_COCLASS && index < type.implemented.size()) {
            name = type.implemented[index].name;
            flags = type.implemented[index].flags;
        } else if (type.kind == TKIND_INTERFACE && index == 0 && !type.base.empty()) {
            name = type.base;
        } else {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        // The type's own library is searched first, so a name declared there wins over the same
        // name in the standard library. The new object gets the library in which the name was
        // found, because the index i is valid only there.
        for (const auto& owner : {m_library, Standard()}) {
            for (std::size_t i = 0; i < owner->types.size(); ++i) {
                if (owner->types[i].name == name) {
                    if (implTypeFlags)
                        *implTypeFlags = flags;
                    *info = new TypeInfoObject(owner, i);
                    return S_OK;
                }
            }
        }
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** library, UINT* index) override
    {
        // Makes a new library object on each call. It shares the description, but its pointer
        // differs from that of the ITypeLib the type was obtained from, so callers can't compare
        // the two for identity.
        if (!library)
            return E_INVALIDARG;
        *library = new TypeLibObject(m_library);
        if (index)
            *index = static_cast<UINT>(m_index);
        return S_OK;
    }
    void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* attributes) override { delete attributes; }

    static const SharedLibrary& Standard()
    {
        // The deleter does nothing because StandardLibrary() hands out a reference to an object
        // not owned here. Since the pointer keeps that object's address, LoadTypeLibEx can
        // recognise the standard library by comparing addresses.
        static const SharedLibrary standard(&Com::TypeLib::StandardLibrary(), [](const Library*) {});
        return standard;
    }

private:
    const TypeDescription& Type() const { return m_library->types[m_index]; }

    SharedLibrary m_library;
    std::size_t m_index;
};

// Defined outside the class because it needs the complete TypeInfoObject, which itself creates
// TypeLibObject.
HRESULT TypeLibObject::GetTypeInfo(UINT index, ITypeInfo** info)
{
    if (!info)
        return E_INVALIDARG;
    *info = nullptr;
    if (index >= m_library->types.size())
        return TYPE_E_ELEMENTNOTFOUND;
    *info = new TypeInfoObject(m_library, index);
    return S_OK;
}

std::wstring GuidText(REFGUID guid)
{
    // The braced form takes 38 characters: 32 digits, 4 hyphens and 2 braces. The 39th place is
    // for the terminator.
    wchar_t text[39];
    StringFromGUID2(guid, text, 39);
    return text;
}

// Both parts are hexadecimal, as RegisteredPath reads them back: version 1.10 becomes "1.a". The
// longest result, "ffff.ffff", fits the buffer.
std::wstring VersionText(WORD major, WORD minor)
{
    wchar_t text[16];
    std::swprintf(text, 16, L"%x.%x", major, minor);
    return text;
}

// Compares the whole string without regard to case, so "STDOLE2.TLB" matches but the same name
// with a folder in front does not.
bool IsStandardName(const std::wstring& file)
{
    std::wstring lower;
    for (wchar_t c : file)
        lower += static_cast<wchar_t>(std::towlower(c));
    return lower == L"stdole2.tlb" || lower == L"stdole32.tlb";
}

// Creates the key if needed and writes one string; a null name means the key's default value. The
// result is a Win32 error code, which Registered turns into an HRESULT.
LONG WriteText(const std::wstring& path, const wchar_t* name, const std::wstring& value)
{
    CRegKey key;
    if (const LONG error = key.Create(HKEY_CLASSES_ROOT, path.c_str()); error != ERROR_SUCCESS)
        return error;
    return key.SetStringValue(name, value.c_str());
}

// A missing key, a missing value and a stored empty string all come back as empty text, so callers
// treat empty as absent.
std::wstring ReadText(HKEY parent, const std::wstring& path, const wchar_t* name)
{
    CRegKey key;
    if (key.Open(parent, path.c_str(), KEY_READ) != ERROR_SUCCESS)
        return {};
    CString value;
    if (key.QueryStringValue(name, value) != ERROR_SUCCESS)
        return {};
    return std::wstring(value.GetString());
}

// Collects the names before returning, so a caller may delete keys while walking the result, as
// UnRegisterTypeLib does. A key that can't be opened gives an empty list.
std::vector<std::wstring> SubKeys(HKEY parent, const std::wstring& path)
{
    std::vector<std::wstring> names;
    CRegKey key;
    if (key.Open(parent, path.c_str(), KEY_READ) != ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        // Set anew for each key, because EnumKey takes the buffer size in it and returns the
        // name's length there. Left alone, a short name would shrink the room for the next one.
        DWORD length = 256;
        if (key.EnumKey(i, name, &length) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    return names;
}

// Whether a type is registered under Interface: automation interfaces only.
bool IsAutomation(const TypeDescription& type)
{
    // A dispatch type qualifies whatever its flags, while an interface needs the dual or the
    // automation flag. Enums and coclasses do not qualify.
    return type.kind == TKIND_DISPATCH ||
           (type.kind == TKIND_INTERFACE && (type.flags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION)));
}

HRESULT Registered(LONG error)
{
    if (error == ERROR_SUCCESS)
        return S_OK;
    return error == ERROR_ACCESS_DENIED ? E_ACCESSDENIED : TYPE_E_REGISTRYACCESS;
}

} // namespace

namespace Com::TypeLib {

// Sets library only on success; on failure the caller's pointer keeps what it held.
HRESULT LoadFromFile(const std::wstring& file, std::shared_ptr<const Library>& library)
{
    // The standard library comes from the built-in description, so no file of that name has to
    // exist.
    if (IsStandardName(file)) {
        library = TypeInfoObject::Standard();
        return S_OK;
    }
    // Works on a copy in which backslashes become slashes, so "bin\app.so" is opened as
    // "bin/app.so".
    std::wstring path = file;
    for (wchar_t& c : path)
        if (c == L'\\')
            c = L'/';
    std::string bytes;
    const DWORD error = Win32::ReadElfSection(Win32::ToUtf8(path), kSectionName, kMaxDescription, bytes);
    if (error != ERROR_SUCCESS) {
        LOG4CXX_WARN(TypelibLog(), "LoadFromFile(): no type library in " << Win32::ToUtf8(path) << " (error " << error
                                                                        << ")");
        return TYPE_E_CANTLOADLIBRARY;
    }
    // Parsing fills a private, mutable object that becomes the shared const description only after
    // Parse succeeds. A partly filled one is dropped on return.
    auto parsed = std::make_shared<Library>();
    std::string why;
    if (!Parse(bytes, *parsed, why)) {
        LOG4CXX_WARN(TypelibLog(), "LoadFromFile(): the type library in " << Win32::ToUtf8(path) << " is malformed: "
                                                                         << why);
        return TYPE_E_CANTLOADLIBRARY;
    }
    library = std::move(parsed);
    return S_OK;
}

} // namespace Com::TypeLib

HRESULT LoadTypeLibEx(LPCOLESTR file, REGKIND kind, ITypeLib** library)
{
    if (!library)
        return E_INVALIDARG;
    *library = nullptr;
    if (!file || !*file)
        return E_INVALIDARG;
    SharedLibrary description;
    if (const HRESULT hr = Com::TypeLib::LoadFromFile(file, description); FAILED(hr))
        return hr;
    auto* object = new TypeLibObject(description);
    // Registration happens only for REGKIND_REGISTER; REGKIND_DEFAULT, which LoadTypeLib passes,
    // writes nothing. The standard library is left out, as it has no file whose path could be
    // recorded.
    if (kind == REGKIND_REGISTER && description.get() != &Com::TypeLib::StandardLibrary()) {
        std::error_code ec;
        // The path is made absolute because a relative one would depend on the working directory
        // of whichever process loads the library later. If that fails, the path is empty and
        // RegisterTypeLib returns E_INVALIDARG.
        const fs::path absolute = fs::absolute(fs::path(Win32::ToUtf8(file)), ec);
        if (const HRESULT hr = RegisterTypeLib(object, Win32::WideFromUtf8(absolute.string()).c_str(), nullptr);
            FAILED(hr)) {
            // Drops the object's sole reference, which deletes it; *library is still null from the
            // start of the call.
            object->Release();
            return hr;
        }
    }
    *library = object;
    return S_OK;
}

HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** library) { return LoadTypeLibEx(file, REGKIND_DEFAULT, library); }

namespace Com::TypeLib {

// Picks a version first and a language second. The major version must match exactly and the
// highest minor not below the requested one wins. With 1.0, 1.2, 1.a and 2.0 registered, a request
// for 1.1 selects 1.a, minor 10.
HRESULT RegisteredPath(REFGUID libid, WORD major, WORD minor, LCID lcid, std::wstring& path)
{
    const std::wstring key = L"TypeLib\\" + GuidText(libid);
    // The highest registered minor version of this major one, at least minor.
    std::wstring best;
    unsigned bestMinor = 0;
    for (const std::wstring& version : SubKeys(HKEY_CLASSES_ROOT, key)) {
        unsigned a = 0, b = 0;
        wchar_t rest = 0;
        // The third conversion is there to fail. "1.2" yields two items and is accepted, whereas
        // "1.2x" also fills rest, yields three and is skipped.
        if (std::swscanf(version.c_str(), L"%x.%x%lc", &a, &b, &rest) != 2 || a != major || b < minor)
            continue;
        // The test for an empty best is needed because bestMinor starts at 0: a lone version "1.0"
        // would otherwise never be taken.
        if (best.empty() || b > bestMinor) {
            best = version;
            bestMinor = b;
        }
    }
    if (best.empty())
        return TYPE_E_LIBNOTREGISTERED;
    wchar_t exact[16], primary[16];
    std::swprintf(exact, 16, L"%x", lcid);
    std::swprintf(primary, 16, L"%x", lcid & 0x3FF);
    // Tries the exact language, then the primary one, then neutral. For lcid 0x409 the keys are
    // "409", "9" and "0". Only the chosen version is searched; a lower minor that has the language
    // is not considered.
    for (const wchar_t* language : {static_cast<const wchar_t*>(exact), static_cast<const wchar_t*>(primary), L"0"}) {
        path = ReadText(HKEY_CLASSES_ROOT, key + L"\\" + best + L"\\" + language + L"\\win32", nullptr);
        if (!path.empty())
            return S_OK;
    }
    return TYPE_E_LIBNOTREGISTERED;
}

HRESULT LoadRegisteredDescription(REFGUID libid, WORD major, WORD minor, std::shared_ptr<const Library>& library)
{
    std::wstring path;
    // Passes language 0, so just the neutral entry is looked up.
    if (const HRESULT hr = RegisteredPath(libid, major, minor, 0, path); FAILED(hr))
        return hr;
    return LoadFromFile(path, library);
}

} // namespace Com::TypeLib

HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** library)
{
    if (!library)
        return E_INVALIDARG;
    *library = nullptr;
    // Major version 2 of the standard library is answered without the registry, whatever minor
    // version is asked for.
    if (IsEqualGUID(libid, LIBID_STDOLE) && major == 2)
        return LoadTypeLibEx(L"stdole2.tlb", REGKIND_NONE, library);
    std::wstring path;
    if (const HRESULT hr = Com::TypeLib::RegisteredPath(libid, major, minor, lcid, path); FAILED(hr))
        return hr;
    // REGKIND_NONE keeps a load from rewriting the registration it has just read.
    return LoadTypeLibEx(path.c_str(), REGKIND_NONE, library);
}

HRESULT RegisterTypeLib(ITypeLib* library, LPCOLESTR fullPath, LPCOLESTR helpDir)
{
    if (!library || !fullPath || !*fullPath)
        return E_INVALIDARG;
    // Only our own libraries carry the description the Interface keys need.
    TLIBATTR* attr = nullptr;
    if (FAILED(library->GetLibAttr(&attr)))
        return E_INVALIDARG;
    const std::wstring libid = GuidText(attr->guid);
    const std::wstring version = VersionText(attr->wMajorVerNum, attr->wMinorVerNum);
    // The texts built from attr are copies, so the structure can be returned before they are used.
    library->ReleaseTLibAttr(attr);
    BSTR name = nullptr, doc = nullptr;
    library->GetDocumentation(-1, &name, &doc, nullptr, nullptr);
    const std::wstring title = doc ? doc : (name ? name : L"");
    SysFreeString(name);
    SysFreeString(doc);

    const std::wstring key = L"TypeLib\\" + libid + L"\\" + version;
    std::wstring folder = helpDir ? helpDir : L"";
    // Without a help folder the library's own folder is recorded: "/opt/app/lib.so" gives
    // "/opt/app". A path with no separator gives an empty value.
    if (folder.empty()) {
        const std::wstring path(fullPath);
        const std::size_t slash = path.find_last_of(L"/\\");
        folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
    }
    // From here on error carries the first failure. Each later write, and the loop over the types,
    // runs only while it is still ERROR_SUCCESS.
    LONG error = WriteText(key, nullptr, title);
    if (error == ERROR_SUCCESS)
        error = WriteText(key + L"\\FLAGS", nullptr, L"0");
    if (error == ERROR_SUCCESS)
        error = WriteText(key + L"\\HELPDIR", nullptr, folder);
    // The path goes under language 0 whatever the library's lcid. That is the last key
    // RegisteredPath tries, so the entry is found for any requested language.
    if (error == ERROR_SUCCESS)
        error = WriteText(key + L"\\0\\win32", nullptr, fullPath);
    for (UINT i = 0; error == ERROR_SUCCESS && i < library->GetTypeInfoCount(); ++i) {
        CComPtr<ITypeInfo> info;
        TYPEATTR* type = nullptr;
        // A type that can't be read is skipped and does not fail the registration. The smart
        // pointer is declared inside the loop, so each type object is released on every way out of
        // the pass.
        if (FAILED(library->GetTypeInfo(i, &info)) || FAILED(info->GetTypeAttr(&type)))
            continue;
        // A stand-alone description holding just the kind and flags, the two fields IsAutomation
        // reads.
        TypeDescription described;
        described.kind = type->typekind;
        described.flags = type->wTypeFlags;
        // Copied now because ReleaseTypeAttr deletes the structure, while the id is needed for the
        // key below.
        const GUID iid = type->guid;
        info->ReleaseTypeAttr(type);
        if (!IsAutomation(described))
            continue;
        BSTR typeName = nullptr;
        info->GetDocumentation(MEMBERID_NIL, &typeName, nullptr, nullptr, nullptr);
        const std::wstring interfaceKey = L"Interface\\" + GuidText(iid);
        error = WriteText(interfaceKey, nullptr, typeName ? typeName : L"");
        SysFreeString(typeName);
        // Names the shared automation marshaler as the interface's proxy. It works from the type
        // library, which is why the library's id and version are written beside it.
        if (error == ERROR_SUCCESS)
            error = WriteText(interfaceKey + L"\\ProxyStubClsid32", nullptr, GuidText(CLSID_PSOAInterface));
        // This id and the Version value below mark the key's owner; UnRegisterTypeLib compares
        // both to decide which interfaces to remove.
        if (error == ERROR_SUCCESS)
            error = WriteText(interfaceKey + L"\\TypeLib", nullptr, libid);
        if (error == ERROR_SUCCESS)
            error = WriteText(interfaceKey + L"\\TypeLib", L"Version", version);
    }
    if (error != ERROR_SUCCESS)
        LOG4CXX_WARN(TypelibLog(), "RegisterTypeLib(): writing the registration of " << Win32::ToUtf8(libid)
                                                                                << " failed with " << error);
    return Registered(error);
}

// Removes one version of a library as a whole; the language and system arguments are ignored.
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID, SYSKIND)
{
    const std::wstring id = GuidText(libid);
    const std::wstring version = VersionText(major, minor);
    const std::wstring key = L"TypeLib\\" + id;
    {
        // Opened just to check that the version is registered; if not, nothing is changed. The
        // block closes the handle before the key is deleted further down.
        CRegKey versionKey;
        if (versionKey.Open(HKEY_CLASSES_ROOT, (key + L"\\" + version).c_str(), KEY_READ) != ERROR_SUCCESS)
            return TYPE_E_REGISTRYACCESS;
    }
    // The automation interfaces registered with this library and version.
    for (const std::wstring& iid : SubKeys(HKEY_CLASSES_ROOT, L"Interface")) {
        const std::wstring typeLib = L"Interface\\" + iid + L"\\TypeLib";
        const std::wstring owner = ReadText(HKEY_CLASSES_ROOT, typeLib, nullptr);
        // The id is compared without regard to case, the version exactly. An interface since
        // registered for another version is therefore kept, and one without a TypeLib key reads as
        // empty and does not match.
        if (CString(owner.c_str()).CompareNoCase(id.c_str()) != 0 ||
            ReadText(HKEY_CLASSES_ROOT, typeLib, L"Version") != version)
            continue;
        // A failure returns before the version key is touched, so a repeated call still passes the
        // check at the top and can remove the rest.
        if (const LONG error = RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"Interface\\" + iid).c_str()); error != ERROR_SUCCESS)
            return Registered(error);
    }
    if (const LONG error = RegDeleteTreeW(HKEY_CLASSES_ROOT, (key + L"\\" + version).c_str()); error != ERROR_SUCCESS)
        return Registered(error);
    // The library's id key goes only when no other version is left under it. Its result is not
    // checked, since the version itself is already removed.
    if (SubKeys(HKEY_CLASSES_ROOT, key).empty())
        RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
    return S_OK;
}
