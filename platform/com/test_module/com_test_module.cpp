// A module for the COM tests: an aggregatable class with a hand-written
// dispatch interface and an event source, a class that refuses aggregation,
// registration by script, and a shared value settable through an export.

#include "platform/com/test_module/com_test_module.h"

#include "platform/com/com_error.h"
#include "platform/com/connection_points.h"
#include "platform/com/object.h"
#include "platform/com/registrar.h"

#include <atomic>
#include <cwctype>
#include <mutex>
#include <string>

namespace {

// Set by ComTestSetShared and read by the Shared property; its address, a place inside this
// module, also goes to the registration calls.
std::atomic<LONG> g_shared{0};
std::atomic<LONG> g_loads{0};

// Runs when the dynamic loader maps the module, not on repeated loads of one already mapped.
// g_loads has a constant initialiser, so it is ready before any constructor runs.
__attribute__((constructor)) void CountLoad() { ++g_loads; }

// Ignores case. The loop stops at a difference or at the end of either name, and the last test
// demands that both ended: "Val" against "Value" stops at 'u' and fails.
bool SameName(const wchar_t* a, const wchar_t* b)
{
    for (; *a && *b; ++a, ++b)
        if (std::towlower(*a) != std::towlower(*b))
            return false;
    return *a == *b;
}

// The dispatch interface and the event source belong to one object, and FindInterface decides
// which identifiers it answers to. Value is kept per object under m_mutex, while Shared is one
// number for the whole module.
class Thing : public Com::UnknownImpl, public IDispatch, public Com::ConnectionPointContainerImpl {
public:
    explicit Thing(IUnknown* outer) : UnknownImpl(outer), m_events(*this, DIID_ComTestEvents)
    {
        // Bases are built before members, so the container is ready here to take the address of
        // m_events, which lives as long as the object's other members.
        AddConnectionPoint(&m_events);
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info)
            *info = nullptr;
        return E_NOTIMPL;
    }
    // Only the first name can be a member; further ones are argument names, which this class
    // doesn't know. Asking for "describe" and "a" gives 2 and DISPID_UNKNOWN with
    // DISP_E_UNKNOWNNAME, so the ids are all set even on that failure.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        if (!IsEqualIID(iid, IID_NULL))
            return DISP_E_UNKNOWNINTERFACE;
        if (!names || !ids || count == 0)
            return E_INVALIDARG;
        static const struct {
            const wchar_t* name;
            DISPID id;
        } members[] = {{L"Value", DISPID_ComTestValue},           {L"Describe", DISPID_ComTestDescribe},
                       {L"Fire", DISPID_ComTestFire},             {L"ModuleFile", DISPID_ComTestModuleFile},
                       {L"Shared", DISPID_ComTestShared}};
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            for (const auto& member : members)
                if (i == 0 && names[i] && SameName(names[i], member.name))
                    ids[i] = member.id;
            if (ids[i] == DISPID_UNKNOWN)
                hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }

    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO*, UINT* argError) override
    {
        if (!IsEqualIID(iid, IID_NULL))
            return DISP_E_UNKNOWNINTERFACE;
        if (!params)
            return E_INVALIDARG;
        // Dispatch builds strings and can throw, so it runs inside ExceptionBoundary rather than
        // being called directly.
        return Com::ExceptionBoundary([&] { return Dispatch(id, flags, *params, result, argError); });
    }

protected:
    // Asking for DIID_IComTestThing gives the IDispatch pointer, since that identifier names a set
    // of dispatch members rather than a separate vtable.
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {
            COM_INTERFACE_ENTRY(Thing, IDispatch),
            COM_INTERFACE_ENTRY_IID(DIID_IComTestThing, Thing, IDispatch),
            COM_INTERFACE_ENTRY(Thing, IConnectionPointContainer),
            {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    // Flags are tested as bits, so a caller passing method and property get together reaches
    // either kind of member. For Value, put wins over get. Members that take arguments check the
    // count before converting or storing them.
    HRESULT Dispatch(DISPID id, WORD flags, DISPPARAMS& params, VARIANT* result, UINT* argError)
    {
        const bool get = (flags & DISPATCH_PROPERTYGET) != 0;
        const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
        const bool method = (flags & DISPATCH_METHOD) != 0;
        switch (id) {
        case DISPID_ComTestValue:
            if (put) {
                if (params.cArgs != 1)
                    return DISP_E_BADPARAMCOUNT;
                // A property put passes the new value as a single named argument whose id is
                // DISPID_PROPERTYPUT.
                if (params.cNamedArgs != 1 || params.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
                    return DISP_E_PARAMNOTFOUND;
                std::lock_guard lock(m_mutex);
                return m_value.Copy(&params.rgvarg[0]);
            }
            if (get) {
                if (params.cArgs != 0)
                    return DISP_E_BADPARAMCOUNT;
                std::lock_guard lock(m_mutex);
                return result ? VariantCopy(result, &m_value) : S_OK;
            }
            return DISP_E_MEMBERNOTFOUND;
        case DISPID_ComTestDescribe: {
            if (!method)
                return DISP_E_MEMBERNOTFOUND;
            if (params.cArgs != 3 || params.cNamedArgs != 0)
                return DISP_E_BADPARAMCOUNT;
            std::wstring text;
            // DispGetParam counts from the left although rgvarg holds the last argument first, and
            // it converts to BSTR: 1, "x" and 2 give "1|x|2". A failed conversion returns before
            // result is touched.
            for (UINT position = 0; position < 3; ++position) {
                CComVariant argument;
                if (const HRESULT hr = DispGetParam(&params, position, VT_BSTR, &argument, argError); FAILED(hr))
                    return hr;
                text += (position ? L"|" : L"") + std::wstring(CComBSTR(argument.bstrVal).View());
            }
            return Answer(result, CComVariant(text.c_str()));
        }
        case DISPID_ComTestFire: {
            if (!method)
                return DISP_E_MEMBERNOTFOUND;
            if (params.cArgs != 2 || params.cNamedArgs != 0)
                return DISP_E_BADPARAMCOUNT;
            CComVariant text, number;
            if (const HRESULT hr = DispGetParam(&params, 0, VT_BSTR, &text, argError); FAILED(hr))
                return hr;
            if (const HRESULT hr = DispGetParam(&params, 1, VT_I4, &number, argError); FAILED(hr))
                return hr;
            // These are plain VARIANT copies that own nothing; text and number keep the string
            // alive until FireDispatch returns. m_mutex is not held, so a sink may call back into
            // Value.
            const VARIANT arguments[] = {text, number};
            return m_events.FireDispatch(DISPID_ComTestHappened, arguments, 2);
        }
        case DISPID_ComTestModuleFile:
            if (!get)
                return DISP_E_MEMBERNOTFOUND;
            // The address of a function in this module tells ModulePathOf which loaded file to
            // name.
            return Answer(result, CComVariant(Com::ModulePathOf(reinterpret_cast<const void*>(&CountLoad)).c_str()));
        case DISPID_ComTestShared:
            if (!get)
                return DISP_E_MEMBERNOTFOUND;
            return Answer(result, CComVariant(static_cast<int>(g_shared.load())));
        default: return DISP_E_MEMBERNOTFOUND;
        }
    }

    static HRESULT Answer(VARIANT* result, const CComVariant& value)
    {
        return result ? VariantCopy(result, &value) : S_OK;
    }

    std::mutex m_mutex;
    CComVariant m_value;
    Com::ConnectionPoint m_events;
};

class Loner : public Com::UnknownImpl, public IComTestLoner {
public:
    static constexpr bool kAggregatable = false;

    explicit Loner(IUnknown* outer) : UnknownImpl(outer) {}
    LONG STDMETHODCALLTYPE Answer() override { return 42; }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(Loner, IComTestLoner), {}};
        return Com::FindInTable(this, table, iid);
    }
};

constexpr Com::ClassEntry kClasses[] = {
    COM_CLASS_ENTRY(CLSID_ComTestThing, Thing),
    COM_CLASS_ENTRY(CLSID_ComTestLoner, Loner),
    {}};

// In registrar script syntax NoRemove keeps the shared CLSID key on unregistration, while
// ForceRemove clears a class's old key before writing it. The identifiers and program ids repeat
// those in the header as text, so change both together.
const wchar_t kRegistrationScript[] = LR"(HKCR
{
    VorlaneComTest.Thing.1 = s 'ComTest Thing'
    {
        CLSID = s '{6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F1}'
    }
    VorlaneComTest.Thing = s 'ComTest Thing'
    {
        CLSID = s '{6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F1}'
        CurVer = s 'VorlaneComTest.Thing.1'
    }
    NoRemove CLSID
    {
        ForceRemove {6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F1} = s 'ComTest Thing'
        {
            ProgID = s 'VorlaneComTest.Thing.1'
            VersionIndependentProgID = s 'VorlaneComTest.Thing'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Both'
            }
        }
        ForceRemove {7A2B3C4D-5E6F-4081-92A3-B4C5D6E7F809} = s 'ComTest Loner'
        {
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
        }
    }
}
)";

} // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    return Com::GetClassObject(kClasses, clsid, iid, object);
}

STDAPI DllCanUnloadNow() { return Com::CanUnloadModule(); }

STDAPI DllRegisterServer() { return Com::UpdateRegistryFromScript(kRegistrationScript, true, &g_shared); }

STDAPI DllUnregisterServer() { return Com::UpdateRegistryFromScript(kRegistrationScript, false, &g_shared); }

// Affects objects already made as well as later ones, since they read g_shared at each call.
STDAPI ComTestSetShared(LONG value)
{
    g_shared = value;
    return S_OK;
}

extern "C" __attribute__((visibility("default"))) LONG ComTestLoadCount() { return g_loads.load(); }
