// A local server for the cross-process tests. Started with "/Embedding", it
// records its arguments in <root>/com-test-server/<pid>.args, registers
// CLSID_ComRemoteThing's class object and an active object of the same
// class, and exits once its objects are gone. VORLANE_COM_TEST_SERVER set to
// "exit" makes it exit at once, "silent" never register.

#include "platform/com/test_server/com_test_server.h"

#include "platform/com/apartment.h"
#include "platform/com/connection_points.h"
#include "platform/com/dispatch.h"
#include "platform/com/error_info.h"
#include "platform/com/test_server/com_test_kinds.h"
#include "platform/com/local_server.h"
#include "platform/com/object.h"
#include "platform/com/remoting.h"
#include "platform/com/running_object_table.h"
#include "platform/com/runnable_object.h"
#include "platform/win32/root.h"
#include "platform/win32/text.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// The thread's error information for a failure: source and text.
void FailWithErrorInfo()
{
    // Builds the error object through ICreateErrorInfo, then asks it for IErrorInfo, the interface
    // that SetErrorInfo takes.
    CComPtr<ICreateErrorInfo> create;
    CreateErrorInfo(&create);
    create->SetSource(const_cast<LPOLESTR>(L"ComTestServer"));
    create->SetDescription(const_cast<LPOLESTR>(L"it failed"));
    create->SetHelpContext(7);
    CComPtr<IErrorInfo> info;
    create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
    SetErrorInfo(0, info);
}

// The object served to clients. It implements IDispatch by hand, with a switch over the member
// ids, and needs no type information. Events go out through m_events, which clients find through
// the connection point container.
class Thing : public Com::UnknownImpl,
              public IDispatch,
              public Com::ConnectionPointContainerImpl,
              public IRunnableObject {
public:
    explicit Thing(IUnknown* outer) : UnknownImpl(outer), m_events(*this, DIID_ComRemoteEvents)
    {
        // The container can offer the event connection point only once it has been added.
        AddConnectionPoint(&m_events);
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        // A count of 0 tells callers that there is no type information, which agrees with
        // GetTypeInfo answering E_NOTIMPL.
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        // kStore, kStoredPid and kClients have no name here, so they can be called by id only.
        static const struct {
            const wchar_t* name;
            DISPID id;
        } members[] = {{L"Echo", kEcho}, {L"Add", kAdd},   {L"Fail", kFail},           {L"Fire", kFire},
                       {L"Reverse", kReverse}, {L"Pid", kPid}, {L"Hang", kHang}, {L"Disconnect", kDisconnect},
                       {L"Nested", kNested}, {L"Locks", kLocks}};
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            // Only names[0] is a member name; the others would be argument names, which this
            // object does not know. They get DISPID_UNKNOWN and make the result
            // DISP_E_UNKNOWNNAME, while ids[0] is still filled in. Case is ignored.
            for (const auto& member : members)
                if (i == 0 && wcscasecmp(member.name, names[i]) == 0)
                    ids[i] = member.id;
            if (ids[i] == DISPID_UNKNOWN)
                hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* exception, UINT* argError) override
    {
        // Stands in when the caller wants no result, so that each case can write to out without
        // testing it; its destructor frees what was written.
        CComVariant ignored;
        VARIANT* out = result ? result : &ignored;
        switch (id) {
        case kEcho:
            if (params->cArgs != 1)
                return DISP_E_BADPARAMCOUNT;
            // Follows a by-reference argument to its value, so the result does not refer to the
            // caller's storage.
            return VariantCopyInd(out, &params->rgvarg[0]);
        case kAdd: {
            CComVariant a, b;
            if (params->cArgs != 2)
                return DISP_E_BADPARAMCOUNT;
            // DispGetParam counts from the first argument although rgvarg holds them in reverse:
            // position 0 of two is rgvarg[1]. It also converts, so "2" and 3 add up to 5.
            if (HRESULT hr = DispGetParam(params, 0, VT_I4, &a, argError); FAILED(hr))
                return hr;
            if (HRESULT hr = DispGetParam(params, 1, VT_I4, &b, argError); FAILED(hr))
                return hr;
            VariantClear(out);
            out->vt = VT_I4;
            out->lVal = a.lVal + b.lVal;
            return S_OK;
        }
        case kFail:
            // The failure is reported both ways: as the thread's error information and in the
            // caller's EXCEPINFO. The strings of the latter are the caller's to free.
            FailWithErrorInfo();
            if (exception) {
                *exception = EXCEPINFO{};
                exception->scode = kFailScode;
                exception->bstrSource = SysAllocString(L"ComTestServer");
                exception->bstrDescription = SysAllocString(L"it failed");
            }
            return DISP_E_EXCEPTION;
        case kFire: {
            if (params->cArgs != 1)
                return DISP_E_BADPARAMCOUNT;
            const HRESULT hr = m_events.FireDispatch(kOnEvent, &params->rgvarg[0], 1);
            // The outcome of the firing is returned as a VT_ERROR value and not as this call's
            // HRESULT, so a caller can tell a failing sink from a failing call.
            VariantClear(out);
            out->vt = VT_ERROR;
            out->scode = hr;
            return S_OK;
        }
        case kReverse:
            if (params->cArgs != 1 || params->rgvarg[0].vt != (VT_BYREF | VT_BSTR))
                return DISP_E_TYPEMISMATCH;
            {
                // A reference to the caller's own BSTR variable, so the assignment below replaces
                // the string there. A null string has length 0 and is replaced by an empty one.
                BSTR& text = *params->rgvarg[0].pbstrVal;
                std::wstring reversed(text ? text : L"", SysStringLen(text));
                std::reverse(reversed.begin(), reversed.end());
                SysFreeString(text);
                text = SysAllocStringLen(reversed.data(), static_cast<UINT>(reversed.size()));
            }
            return S_OK;
        case kPid:
            VariantClear(out);
            out->vt = VT_I4;
            out->lVal = static_cast<LONG>(::getpid());
            return S_OK;
        case kHang:
            // pause returns after a handled signal, hence the loop.
            for (;;)
                ::pause();
        case kDisconnect:
            // The cast picks one of the several IUnknown bases that Thing inherits through its
            // interfaces; a plain this would be ambiguous.
            return CoDisconnectObject(static_cast<IDispatch*>(this), 0);
        case kStore:
            if (params->cArgs != 1 || params->rgvarg[0].vt != VT_DISPATCH)
                return DISP_E_TYPEMISMATCH;
            // The smart pointer takes a reference of its own, so the object outlasts this call;
            // one stored earlier is released.
            m_stored = params->rgvarg[0].pdispVal;
            return S_OK;
        case kStoredPid:
            // The call is passed on to the kept object, so the answer is the id of the process
            // that object runs in. With nothing stored it is E_UNEXPECTED.
            return m_stored ? Com::Invoke(m_stored, kPid, DISPATCH_METHOD, nullptr, 0, out) : E_UNEXPECTED;
        case kClients:
            VariantClear(out);
            out->vt = VT_I4;
            out->lVal = Com::Remote::IncomingConnections();
            return S_OK;
        case kLocks:
            VariantClear(out);
            out->vt = VT_I4;
            out->lVal = Com::ModuleLocks();
            return S_OK;
        case kNested: {
            // Arguments are in reverse order: rgvarg[1] is the object to call back and rgvarg[0]
            // the depth handed to it.
            if (params->cArgs != 2 || params->rgvarg[1].vt != VT_DISPATCH)
                return DISP_E_TYPEMISMATCH;
            return Com::Invoke(params->rgvarg[1].pdispVal, kOnEvent, DISPATCH_METHOD, &params->rgvarg[0], 1, out);
        }
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    }

    HRESULT STDMETHODCALLTYPE GetRunningClass(LPCLSID clsid) override
    {
        *clsid = CLSID_ComRemoteThing;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Run(IBindCtx*) override
    {
        // Only sets the flag that IsRunning reports; the object is usable without it.
        m_running = true;
        return S_OK;
    }
    BOOL STDMETHODCALLTYPE IsRunning() override { return m_running; }
    HRESULT STDMETHODCALLTYPE LockRunning(BOOL, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetContainedObject(BOOL) override { return S_OK; }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(Thing, IDispatch),
                                                        COM_INTERFACE_ENTRY(Thing, IConnectionPointContainer),
                                                        COM_INTERFACE_ENTRY(Thing, IRunnableObject), {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    Com::ConnectionPoint m_events;
    // Atomic because calls in a multithreaded apartment can arrive on different threads.
    std::atomic<bool> m_running{false};
    CComPtr<IDispatch> m_stored;
};

// The creation function given to the class factory; main also uses it directly for the active
// object.
HRESULT CreateThing(IUnknown* outer, REFIID iid, void** object)
{
    return Com::CreateInstance<Thing>(outer, iid, object);
}

// The creation function for CLSID_ComTestKinds. The type information comes from this very
// executable, found through /proc/self/exe. The local pointer drops its reference on return,
// leaving the caller with the one from QueryInterface.
HRESULT CreateKinds(IUnknown* outer, REFIID iid, void** object)
{
    *object = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    CComPtr<IComTestKinds> kinds;
    const std::wstring program = Win32::WideFromUtf8(std::filesystem::read_symlink("/proc/self/exe").string());
    if (const HRESULT hr = CreateComTestKinds(program.c_str(), &kinds); FAILED(hr))
        return hr;
    return kinds->QueryInterface(iid, object);
}

} // namespace

int main(int argc, char** argv)
{
    const char* mode = std::getenv("VORLANE_COM_TEST_SERVER");
    const std::string behaviour = mode ? mode : "";
    // Comes before the arguments are recorded, so this mode leaves no .args file.
    if (behaviour == "exit")
        return 3;
    {
        const auto folder = Win32::RootSubdir("com-test-server");
        // The inner block closes the file before the server goes on, so its contents are written
        // before any waiting starts. One argument per line, without the program name.
        std::ofstream args(folder / (std::to_string(::getpid()) + ".args"));
        for (int i = 1; i < argc; ++i)
            args << argv[i] << "\n";
    }
    if (behaviour == "client") {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        IDispatch* thing = nullptr;
        if (FAILED(CoCreateInstance(CLSID_ComRemoteThing, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                    reinterpret_cast<void**>(&thing))))
            return 5;
        // Written only after the thing exists, so whoever sees the file knows that this process
        // holds a reference. The reference is deliberately kept during the sleep.
        std::ofstream(Win32::Root() / "com-test-client.ready") << "ready\n";
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (behaviour == "silent") {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    Com::Remote::RegisterDispatchInterface(DIID_ComRemoteEvents);
    // The running objects first: a client that finds the class finds the
    // server's module locks complete.
    IDispatch* active = nullptr;
    CreateThing(nullptr, IID_IDispatch, reinterpret_cast<void**>(&active));
    DWORD activeCookie = 0;
    // A strong registration holds its own reference, which keeps the active object alive after the
    // local one is released.
    RegisterActiveObject(active, CLSID_ComRemoteThing, ACTIVEOBJECT_STRONG, &activeCookie);
    CComPtr<IRunningObjectTable> table;
    GetRunningObjectTable(0, &table);
    CComPtr<IMoniker> name;
    CreateItemMoniker(L"!", kServerItemName, &name);
    DWORD itemCookie = 0;
    // Flags of 0 ask for a weak registration, so this entry does not keep the object alive; the
    // strong one above does.
    table->Register(0, active, name, &itemCookie);
    active->Release(); // the registration holds it: one module lock stays
    IClassFactory* factory = nullptr;
    Com::CreateInstance<Com::ClassFactory>(nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory), CreateThing);
    DWORD classCookie = 0;
    // "/second" changes only the class id of the factory. The active object stays registered under
    // CLSID_ComRemoteThing.
    const bool second = std::any_of(argv + 1, argv + argc, [](const char* arg) { return std::strcmp(arg, "/second") == 0; });
    if (FAILED(CoRegisterClassObject(second ? CLSID_ComRemoteThing2 : CLSID_ComRemoteThing, factory,
                                     CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &classCookie)))
        return 4;
    IClassFactory* kindsFactory = nullptr;
    Com::CreateInstance<Com::ClassFactory>(nullptr, IID_IClassFactory, reinterpret_cast<void**>(&kindsFactory),
                                           CreateKinds);
    DWORD kindsCookie = 0;
    if (FAILED(CoRegisterClassObject(CLSID_ComTestKinds, kindsFactory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                     &kindsCookie)))
        return 4;

    // Runs until the objects made for clients are gone again, or every client
    // that connected has gone, and never longer than a test may take.
    bool served = false;
    bool connected = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const LONG locks = Com::ModuleLocks();
        const int clients = Com::Remote::IncomingConnections();
        // One lock belongs to the active object, so more than one means that something was made
        // for a client. Both flags stay set once true, because the loop must tell "gone again"
        // from "not yet come".
        served = served || locks > 1;
        connected = connected || clients > 0;
        // Two ways to finish: locks went from 1 to 2 and back to 1, or a client that used only the
        // active object connected and left, with locks at 1 throughout.
        if ((served || (connected && clients == 0)) && locks <= 1)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Class objects go first, so that no new objects are requested while the rest is taken down.
    // COM is uninitialized last, since the revocations and releases need it.
    CoRevokeClassObject(classCookie);
    CoRevokeClassObject(kindsCookie);
    kindsFactory->Release();
    RevokeActiveObject(activeCookie, nullptr);
    table->Revoke(itemCookie);
    factory->Release();
    CoUninitialize();
    return 0;
}
