// The automation marshaler: proxies and stubs for every dual or automation
// interface of a registered type library, made from its description. A
// proxy's virtual table holds libffi closures that send the [in] values and
// fill the [out] ones from the reply; the stub reads the values and calls the
// object's slot through ITypeInfo's calling code. The table carries the words
// a C++ virtual table has before its first slot (offset to the object's top,
// the class's type information), so a proxy is a C++ object to dynamic_cast
// and the sanitizers' object-type check.

#include "platform/com/remote_internal.h"

#include "platform/com/ffi_types.h"
#include "platform/com/remote_variant.h"
#include "platform/com/type_info_invoke.h"
#include "platform/com/variant_types.h"
#include "platform/win32/regkey.h"

#include <log4cxx/logger.h>

#include <cstring>
#include <cwchar>
#include <deque>
#include <typeinfo>

namespace {

using Com::TypeLib::Function;
using Com::TypeLib::Param;

log4cxx::LoggerPtr RemoteAutomationLog() { return log4cxx::Logger::getLogger("Com.Automation"); }

std::wstring GuidText(REFGUID guid)
{
    wchar_t text[39];
    StringFromGUID2(guid, text, 39);
    return text;
}

std::wstring InterfaceValue(const std::wstring& key, const wchar_t* name)
{
    CRegKey opened;
    if (opened.Open(HKEY_CLASSES_ROOT, key.c_str(), KEY_READ) != ERROR_SUCCESS)
        return {};
    CString value;
    return opened.QueryStringValue(name, value) == ERROR_SUCCESS ? std::wstring(value.GetString()) : std::wstring();
}

// Bytes of a native value of base type vt (arrays are pointers).
std::size_t NativeSize(VARTYPE vt)
{
    return (vt & VT_ARRAY) ? sizeof(SAFEARRAY*) : Com::Detail::ValueSize(vt);
}

bool IsOut(const Param& param) { return param.flags & PARAMFLAG_FOUT; }
bool IsSent(const Param& param)
{
    return (param.flags & PARAMFLAG_FIN) && !(param.flags & (PARAMFLAG_FRETVAL | PARAMFLAG_FLCID));
}

} // namespace

namespace Com::Remote {

// The classes automation proxies are objects of, as their virtual tables'
// head words say: calls through IUnknown and IDispatch are calls on an object
// of theirs. The interface's own C++ class is not known here (only its
// description is), so a call through it is on an object of an unrelated
// class to UndefinedBehaviorSanitizer's object-type check (vptr): the
// sanitizer trees exempt these two classes by name from that one check
// (cmake/ubsan.supp); every other class keeps it.
struct AutomationProxy : IDispatch {};
struct AutomationUnknownProxy : IUnknown {};

} // namespace Com::Remote

namespace Com::Remote::Detail {

namespace {

struct Thunks;

// A proxy of one automation interface: the interface pointer is its address.
struct VtableProxy {
    void* const* vtable;
    ProxyManager* manager;
    const Thunks* thunks;
    IDispatch* dispatch; // the IDispatch calls of a dual interface
};

struct Method {
    const Function* function = nullptr;
    std::uint16_t slot = 0;
    const Thunks* owner = nullptr;
    std::vector<ffi_type*> types;
    ffi_cif cif{};
};

// The words of a virtual table before its first slot.
constexpr std::size_t kVtableHead = 2;

// What every proxy of one interface shares; made once, kept for the process.
struct Thunks {
    IID iid{};
    AutomationInterface automation;
    std::vector<void*> vtable; // kVtableHead words, then the slots
    std::deque<Method> methods;

    void* const* Slots() const { return vtable.data() + kVtableHead; }
};

HRESULT ProxyQueryInterface(VtableProxy* self, REFIID iid, void** object)
{
    return self->manager->QueryInterface(iid, object);
}
ULONG ProxyAddRef(VtableProxy* self) { return self->manager->AddRef(); }
ULONG ProxyRelease(VtableProxy* self) { return self->manager->Release(); }
HRESULT ProxyGetTypeInfoCount(VtableProxy* self, UINT* count) { return self->dispatch->GetTypeInfoCount(count); }
HRESULT ProxyGetTypeInfo(VtableProxy* self, UINT index, LCID lcid, ITypeInfo** info)
{
    return self->dispatch->GetTypeInfo(index, lcid, info);
}
HRESULT ProxyGetIDsOfNames(VtableProxy* self, REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids)
{
    return self->dispatch->GetIDsOfNames(iid, names, count, lcid, ids);
}
HRESULT ProxyInvoke(VtableProxy* self, DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                    VARIANT* result, EXCEPINFO* exception, UINT* argError)
{
    return self->dispatch->Invoke(id, iid, lcid, flags, params, result, exception, argError);
}
HRESULT ProxyNotImplemented(VtableProxy*) { return E_NOTIMPL; }

// Zeroes an out parameter's storage before anything can fail.
void ClearOut(const Param& param, void* out)
{
    const VARTYPE base = param.type.vt & ~VT_BYREF;
    if (base == VT_VARIANT)
        VariantInit(static_cast<VARIANT*>(out));
    else
        std::memset(out, 0, NativeSize(base));
}

// Moves value (of the parameter's base type) into the caller's storage; an
// [in, out] value there is freed first.
HRESULT StoreOut(const Param& param, VARIANT& value, void* out)
{
    const VARTYPE base = param.type.vt & ~VT_BYREF;
    if (base == VT_VARIANT) {
        if (param.flags & PARAMFLAG_FIN)
            VariantClear(static_cast<VARIANT*>(out));
        std::memcpy(out, &value, sizeof value);
        VariantInit(&value);
        return S_OK;
    }
    if (base == VT_UNKNOWN || base == VT_DISPATCH) {
        if (value.vt != VT_UNKNOWN && value.vt != VT_DISPATCH && value.vt != VT_EMPTY)
            return RPC_E_SERVERFAULT;
        void* typed = nullptr;
        if (value.vt != VT_EMPTY && value.punkVal) {
            const IID& iid = !IsEqualIID(param.type.iid, IID_NULL) ? param.type.iid
                             : base == VT_DISPATCH                   ? IID_IDispatch
                                                                     : IID_IUnknown;
            if (FAILED(value.punkVal->QueryInterface(iid, &typed)))
                return E_NOINTERFACE;
        }
        VariantClear(&value);
        if (param.flags & PARAMFLAG_FIN)
            if (auto* old = *static_cast<IUnknown**>(out))
                old->Release();
        *static_cast<void**>(out) = typed;
        return S_OK;
    }
    if (value.vt != base)
        return RPC_E_SERVERFAULT;
    if (param.flags & PARAMFLAG_FIN) {
        VARIANT old;
        VariantInit(&old);
        old.vt = base;
        std::memcpy(&old.llVal, out, NativeSize(base));
        VariantClear(&old);
    }
    std::memcpy(out, &value.llVal, NativeSize(base));
    VariantInit(&value); // the caller owns it now
    return S_OK;
}

HRESULT CallRemote(VtableProxy* self, const Method& method, void** args)
{
    const Function& function = *method.function;
    Connection* channel = self->manager->Channel().get();
    Writer request;
    for (std::size_t p = 0; p < function.params.size(); ++p) {
        const Param& param = function.params[p];
        const VARTYPE vt = param.type.vt;
        const VARTYPE base = vt & ~VT_BYREF;
        if ((base & VT_TYPEMASK) == VT_CY || (base & VT_TYPEMASK) == VT_DECIMAL)
            return DISP_E_BADVARTYPE;
        if (param.flags & PARAMFLAG_FLCID)
            continue;
        void* argument = args[p];
        if (vt & VT_BYREF) {
            void* target = *static_cast<void**>(argument);
            if (!target)
                return E_POINTER;
            if (!IsSent(param)) {
                ClearOut(param, target);
                continue;
            }
            VARIANT reference;
            VariantInit(&reference);
            reference.vt = vt;
            reference.byref = target;
            if (const HRESULT hr = WriteVariant(request, channel, reference); FAILED(hr))
                return hr;
            continue;
        }
        VARIANT value;
        VariantInit(&value);
        if (base == VT_VARIANT) {
            std::memcpy(&value, argument, sizeof value);
        } else {
            value.vt = base;
            std::memcpy(&value.llVal, argument, NativeSize(base));
        }
        if (const HRESULT hr = WriteVariant(request, channel, value); FAILED(hr))
            return hr;
    }
    std::string reply;
    if (const HRESULT hr = self->manager->Call(self->thunks->iid, method.slot, request, reply); FAILED(hr))
        return hr;
    Reader reader(reply.data(), reply.size());
    const HRESULT hr = ReplyResult(reader);
    if (FAILED(hr))
        return hr;
    for (std::size_t p = 0; p < function.params.size(); ++p) {
        const Param& param = function.params[p];
        if (!IsOut(param))
            continue;
        VARIANT value;
        VariantInit(&value);
        if (const HRESULT read = ReadVariant(reader, channel, value); FAILED(read))
            return read;
        const HRESULT stored = StoreOut(param, value, *static_cast<void**>(args[p]));
        VariantClear(&value);
        if (FAILED(stored))
            return stored;
    }
    return hr;
}

void MethodEntry(ffi_cif*, void* returned, void** args, void* data)
{
    const auto& method = *static_cast<const Method*>(data);
    auto* self = *static_cast<VtableProxy**>(args[0]);
    HRESULT hr = E_UNEXPECTED;
    try {
        hr = CallRemote(self, method, args + 1);
    } catch (...) {
        LOG4CXX_ERROR(RemoteAutomationLog(), "MethodEntry(): slot " << method.slot << " threw");
    }
    *static_cast<ffi_sarg*>(returned) = hr;
}

template <class Function>
void* Entry(Function function)
{
    return reinterpret_cast<void*>(function);
}

// The thunks of automation interface iid, made at its first proxy.
const Thunks* ThunksFor(REFIID iid, const AutomationInterface& automation)
{
    static std::mutex mutex;
    static auto* made = new std::map<std::wstring, Thunks*>; // kept for the process: closures stay valid
    std::lock_guard lock(mutex);
    const std::wstring key = GuidText(iid);
    if (auto found = made->find(key); found != made->end())
        return found->second;
    auto thunks = std::make_unique<Thunks>();
    thunks->iid = iid;
    thunks->automation = automation;
    const auto& type = *automation.type;
    thunks->vtable.assign(kVtableHead + static_cast<std::size_t>(type.slots), Entry(&ProxyNotImplemented));
    thunks->vtable[0] = nullptr; // the proxy is its own top
    const bool dispatchable = type.flags & TYPEFLAG_FDISPATCHABLE;
    thunks->vtable[1] = const_cast<std::type_info*>(dispatchable ? &typeid(AutomationProxy)
                                                                 : &typeid(AutomationUnknownProxy));
    void** slots = thunks->vtable.data() + kVtableHead;
    slots[0] = Entry(&ProxyQueryInterface);
    slots[1] = Entry(&ProxyAddRef);
    slots[2] = Entry(&ProxyRelease);
    if (dispatchable && type.slots >= 7) {
        slots[3] = Entry(&ProxyGetTypeInfoCount);
        slots[4] = Entry(&ProxyGetTypeInfo);
        slots[5] = Entry(&ProxyGetIDsOfNames);
        slots[6] = Entry(&ProxyInvoke);
    }
    for (const Function* function : Com::TypeLib::FunctionsOf(*automation.library, type)) {
        if (function->slot < 3 || function->slot >= type.slots)
            continue;
        Method& method = thunks->methods.emplace_back();
        method.function = function;
        method.slot = static_cast<std::uint16_t>(function->slot);
        method.owner = thunks.get();
        method.types.push_back(&ffi_type_pointer);
        for (const Param& param : function->params)
            method.types.push_back(param.flags & PARAMFLAG_FLCID ? &ffi_type_sint32
                                                                 : Com::TypeLib::NativeType(param.type.vt));
        void* code = nullptr;
        auto* closure = static_cast<ffi_closure*>(ffi_closure_alloc(sizeof(ffi_closure), &code));
        if (!closure ||
            ffi_prep_cif(&method.cif, FFI_DEFAULT_ABI, static_cast<unsigned>(method.types.size()), &ffi_type_sint32,
                         method.types.data()) != FFI_OK ||
            ffi_prep_closure_loc(closure, &method.cif, MethodEntry, &method, code) != FFI_OK) {
            LOG4CXX_ERROR(RemoteAutomationLog(), "ThunksFor(): no closure for slot " << function->slot);
            continue;
        }
        slots[static_cast<std::size_t>(function->slot)] = code;
    }
    Thunks* kept = thunks.release();
    made->emplace(key, kept);
    return kept;
}

bool FindRegistered(REFIID iid, AutomationInterface& found);

} // namespace

bool FindAutomationInterface(REFIID iid, AutomationInterface& found)
{
    // Descriptions found stay for the process; a missing one is looked up again.
    static std::mutex mutex;
    static auto* known = new std::map<std::wstring, AutomationInterface>;
    {
        std::lock_guard lock(mutex);
        if (auto it = known->find(GuidText(iid)); it != known->end()) {
            found = it->second;
            return true;
        }
    }
    if (!FindRegistered(iid, found))
        return false;
    std::lock_guard lock(mutex);
    known->emplace(GuidText(iid), found);
    return true;
}

namespace {

bool FindRegistered(REFIID iid, AutomationInterface& found)
{
    const std::wstring key = L"Interface\\" + GuidText(iid) + L"\\TypeLib";
    const std::wstring libidText = InterfaceValue(key, nullptr);
    if (libidText.empty())
        return false;
    GUID libid{};
    unsigned major = 0, minor = 0;
    if (FAILED(IIDFromString(libidText.c_str(), &libid)) ||
        std::swscanf(InterfaceValue(key, L"Version").c_str(), L"%x.%x", &major, &minor) != 2)
        return false;
    std::shared_ptr<const TypeLib::Library> library;
    if (FAILED(TypeLib::LoadRegisteredDescription(libid, static_cast<WORD>(major), static_cast<WORD>(minor), library)))
        return false;
    for (const auto& type : library->types) {
        if (IsEqualIID(type.guid, iid) && type.kind == TKIND_INTERFACE &&
            (type.flags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION))) {
            found.library = library;
            found.type = &type;
            return true;
        }
    }
    return false;
}

} // namespace

IUnknown* MakeAutomationProxy(ProxyManager* manager, REFIID iid, void (*&deleter)(IUnknown*))
{
    AutomationInterface automation;
    if (!FindAutomationInterface(iid, automation))
        return nullptr;
    const Thunks* thunks = ThunksFor(iid, automation);
    auto* proxy = new VtableProxy{thunks->Slots(), manager, thunks, nullptr};
    if (automation.type->flags & TYPEFLAG_FDISPATCHABLE)
        proxy->dispatch = MakeDispatchProxy(manager, iid);
    deleter = [](IUnknown* unknown) {
        auto* self = reinterpret_cast<VtableProxy*>(unknown);
        if (self->dispatch)
            DeleteDispatchProxy(self->dispatch);
        delete self;
    };
    return reinterpret_cast<IUnknown*>(proxy);
}

void ServeAutomation(Connection* connection, const AutomationInterface& automation, IUnknown* typed,
                     std::uint16_t slot, Reader& args, Writer& reply)
{
    const Function* function = nullptr;
    for (const Function* each : TypeLib::FunctionsOf(*automation.library, *automation.type))
        if (each->slot == slot)
            function = each;
    if (!function) {
        ReplyWith(reply, RPC_E_INVALIDMETHOD);
        return;
    }
    const std::size_t count = function->params.size();
    std::vector<CComVariant> values(count), references(count);
    std::vector<const VARIANT*> pointers(count, nullptr);
    for (std::size_t p = 0; p < count; ++p) {
        const Param& param = function->params[p];
        if (param.flags & (PARAMFLAG_FRETVAL | PARAMFLAG_FLCID))
            continue;
        if (IsSent(param) && FAILED(ReadVariant(args, connection, values[p]))) {
            LOG4CXX_WARN(RemoteAutomationLog(), "ServeAutomation(): malformed arguments of slot " << slot);
            ReplyWith(reply, E_INVALIDARG);
            return;
        }
        if (param.type.vt & VT_BYREF) {
            // The method writes into the value through a reference.
            references[p].vt = VT_BYREF | VT_VARIANT;
            references[p].pvarVal = &values[p];
            pointers[p] = &references[p];
        } else {
            pointers[p] = &values[p];
        }
    }
    if (!args.AtEnd()) {
        ReplyWith(reply, E_INVALIDARG);
        return;
    }
    CComVariant retval;
    HRESULT result = S_OK;
    if (const HRESULT hr = TypeLib::CallFunction(*function, typed, pointers, &retval, nullptr, &result); FAILED(hr)) {
        ReplyWith(reply, hr);
        return;
    }
    ReplyWith(reply, result);
    if (FAILED(result))
        return;
    for (std::size_t p = 0; p < count; ++p) {
        const Param& param = function->params[p];
        if (!IsOut(param))
            continue;
        if (const HRESULT hr = WriteVariant(reply, connection, param.flags & PARAMFLAG_FRETVAL ? retval : values[p]);
            FAILED(hr)) {
            reply.Data().resize(5);
            ReplyWith(reply, hr);
            return;
        }
    }
}

} // namespace Com::Remote::Detail
