/*
 * Answers the recorder's automation interface from a script that a test sets. The class factory
 * and the objects it creates hold one shared state through a shared_ptr, so a new script or a kill
 * reaches objects that already exist, and the state lasts while a client still holds an object.
 * Calls of the recorder's own methods pass through Answer, which logs them, applies a scripted
 * fault or else runs the method's body on a copy of the script. Events go the other way, from
 * FireStatusChanged through each object's connection point. Serve must succeed before a client can
 * create the class.
 */
#include "testing/scripted_recorder.h"

#include "platform/com/connection_points.h"
#include "platform/com/local_server.h"
#include "platform/com/object.h"
#include "platform/com/remoting.h"
#include "platform/com/runnable_object.h"
#include "platform/com/safearray.h"
#include "platform/com/type_info_dispatch.h"
#include "platform/com/typelib.h"
#include "platform/win32/text.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>

namespace Vorlane::Testing {

class RecorderObject;

// One lock guards all of these fields and each object's m_killed as well. It is not recursive, so
// code that holds it must not call into an object, a sink or a release that could end in
// ~RecorderObject.
struct ScriptedRecorder::Shared {
    mutable std::mutex lock;
    mutable std::condition_variable called;
    RecorderScript script;
    std::vector<RecorderCall> calls;
    // Plain pointers that keep nothing alive: an object adds itself in its constructor and takes
    // itself out in its destructor.
    std::vector<RecorderObject*> objects;
    bool dead = false;
    int created = 0;
};

namespace {

// Resolves the running program's own path, because the recorder's type library is embedded in it.
// read_symlink throws when the link cannot be read.
std::wstring SelfPath() { return Win32::WideFromUtf8(std::filesystem::read_symlink("/proc/self/exe").string()); }

} // namespace

class RecorderObject : public Com::UnknownImpl,
                       public Com::TypeInfoDispatch<IOvantaRecorder>,
                       public Com::ConnectionPointContainerImpl,
                       public IRunnableObject {
public:
    RecorderObject(IUnknown* outer, std::shared_ptr<ScriptedRecorder::Shared> shared)
        : UnknownImpl(outer), m_shared(std::move(shared)), m_events(*this, DIID__IRecorderEvents)
    {
        AddConnectionPoint(&m_events);
        std::lock_guard guard(m_shared->lock);
        m_shared->objects.push_back(this);
        // Counts up only, so Created() still includes objects that have since been destroyed.
        ++m_shared->created;
    }
    // Takes the shared lock, so the last release of an object must not happen on a thread that
    // already holds it.
    ~RecorderObject() override
    {
        std::lock_guard guard(m_shared->lock);
        std::erase(m_shared->objects, this);
    }
    HRESULT FinalConstruct() override
    {
        // The result is not passed on: the object is created whether or not its type information
        // loads.
        LoadTypeInfoFromFile(SelfPath().c_str());
        return S_OK;
    }

    // Call it without the shared lock: a sink may ask for the recorder's state in its handler, and
    // that call ends in Answer, which takes the lock.
    HRESULT Fire() { return m_events.FireDispatch(DISPID_RecorderStatusChanged, nullptr, 0); }
    void Disconnect()
    {
        {
            // The flag goes up before the connections are cut, so a call on a direct pointer fails
            // from here on too. The lock is dropped again before the sinks are released, since
            // that can run a client's code.
            std::lock_guard guard(m_shared->lock);
            m_killed = true;
        }
        m_events.UnadviseAll();
        CoDisconnectObject(static_cast<IOvantaRecorder*>(this), 0);
    }

    HRESULT STDMETHODCALLTYPE GetRecorderState(OvantaRecorderState* state) override
    {
        // The pointer is checked inside the body, so a call with a null pointer is still logged,
        // and a scripted fault wins over E_POINTER.
        return Answer("GetRecorderState", {}, 0, [&](const RecorderScript& s) {
            if (!state)
                return E_POINTER;
            *state = static_cast<OvantaRecorderState>(s.state);
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE StartRecording(BSTR profile) override
    {
        // The body gets a copy of the script, so the new state has to go through MoveTo to reach
        // the shared one. A faulted StartRecording does not run the body and leaves the state as
        // it was.
        return Answer("StartRecording", Text(profile), 0, [this](const RecorderScript& s) {
            if (s.stateFollowsCalls)
                MoveTo(orsCapturing);
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE StopRecording() override
    {
        // The state before the call is not looked at: with stateFollowsCalls set, a stop without a
        // start moves to orsPostRecord too.
        return Answer("StopRecording", {}, 0, [this](const RecorderScript& s) {
            if (s.stateFollowsCalls)
                MoveTo(orsPostRecord);
            return S_OK;
        });
    }
    // Pausing and resuming leave the state alone, even with stateFollowsCalls; a test that wants
    // another state sets it with SetState.
    HRESULT STDMETHODCALLTYPE PauseRecording() override { return Plain("PauseRecording"); }
    HRESULT STDMETHODCALLTYPE ResumeRecording() override { return Plain("ResumeRecording"); }
    HRESULT STDMETHODCALLTYPE GetLoggedInUser(BSTR* user) override
    {
        return Answer("GetLoggedInUser", {}, 0, [&](const RecorderScript& s) {
            // The caller owns the returned string and frees it with SysFreeString. With no user
            // set it is an empty string, not a null one.
            if (!user)
                return E_POINTER;
            *user = SysAllocStringLen(s.user.data(), static_cast<UINT>(s.user.size()));
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE Login(LONG parent) override
    {
        // The parent window is only logged, as the call's number. Logging in or out does not
        // change the scripted user; SetUser does.
        return Answer("Login", {}, parent, [](const RecorderScript&) { return S_OK; });
    }
    HRESULT STDMETHODCALLTYPE Logout(LONG parent) override
    {
        return Answer("Logout", {}, parent, [](const RecorderScript&) { return S_OK; });
    }
    HRESULT STDMETHODCALLTYPE GetUserProfiles(VARIANT* profiles) override
    {
        return Answer("GetUserProfiles", {}, 0, [&](const RecorderScript& s) -> HRESULT {
            if (!profiles)
                return E_POINTER;
            VariantInit(profiles);
            // A raw answer comes first, so it is returned even when profiles is absent.
            if (s.rawProfiles)
                return VariantCopy(profiles, &*s.rawProfiles);
            if (!s.profiles)
                return E_FAIL;
            // An empty list gives an array of no elements and S_OK, which a client can tell from
            // the E_FAIL of an absent list.
            SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(s.profiles->size()));
            if (!array)
                return E_OUTOFMEMORY;
            // SafeArrayPutElement copies the string, so text may free its own at the end of each
            // turn. Two profiles fill the indices 0 and 1.
            for (LONG i = 0; i < static_cast<LONG>(s.profiles->size()); ++i) {
                CComBSTR text((*s.profiles)[i].c_str());
                SafeArrayPutElement(array, &i, text.m_str);
            }
            profiles->vt = VT_ARRAY | VT_BSTR;
            // The array now belongs to the caller's VARIANT, whose VariantClear destroys it.
            profiles->parray = array;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetHotkey(OvantaRecorderHotkey, LONG*, LONG*, LONG*, LONG*) override
    {
        // The call is logged although it is not implemented, its arguments are left out of the
        // log, and its outputs stay untouched. A fault scripted under the same name replaces
        // E_NOTIMPL; the other methods answered by Plain work alike.
        return Plain("GetHotkey", E_NOTIMPL);
    }
    HRESULT STDMETHODCALLTYPE RegisterHotkey(OvantaRecorderHotkey, LONG, LONG, LONG, LONG) override
    {
        return Plain("RegisterHotkey", E_NOTIMPL);
    }
    HRESULT STDMETHODCALLTYPE GetAudioDevices(VARIANT*) override { return Plain("GetAudioDevices", E_NOTIMPL); }
    HRESULT STDMETHODCALLTYPE GetSelectedAudioDevice(BSTR*) override
    {
        return Plain("GetSelectedAudioDevice", E_NOTIMPL);
    }
    HRESULT STDMETHODCALLTYPE SelectAudioDevice(BSTR) override { return Plain("SelectAudioDevice", E_NOTIMPL); }
    HRESULT STDMETHODCALLTYPE GetAutomaticGainControlEnabled(LONG*) override
    {
        return Plain("GetAutomaticGainControlEnabled", E_NOTIMPL);
    }
    HRESULT STDMETHODCALLTYPE SetAutomaticGainControlEnabled(LONG) override
    {
        return Plain("SetAutomaticGainControlEnabled", E_NOTIMPL);
    }
    HRESULT STDMETHODCALLTYPE GetAutomaticGainControlFeatureAvailable(LONG*) override
    {
        return Plain("GetAutomaticGainControlFeatureAvailable", E_NOTIMPL);
    }
    HRESULT STDMETHODCALLTYPE SelectMonitor(LONG display) override
    {
        return Answer("SelectMonitor", {}, display, [](const RecorderScript&) { return S_OK; });
    }
    // S_FALSE is a success code: SUCCEEDED accepts it, so a client has to compare the value
    // itself.
    HRESULT STDMETHODCALLTYPE CheckOutOfDate(LONG) override { return Plain("CheckOutOfDate", S_FALSE); }
    HRESULT STDMETHODCALLTYPE SetSystemAudioEnabled(LONG) override { return Plain("SetSystemAudioEnabled", E_NOTIMPL); }
    HRESULT STDMETHODCALLTYPE GetSystemAudioEnabled(LONG*) override { return Plain("GetSystemAudioEnabled", E_NOTIMPL); }
    HRESULT STDMETHODCALLTYPE IsSystemAudioSupported(LONG*) override
    {
        return Plain("IsSystemAudioSupported", E_NOTIMPL);
    }

    // The IRunnableObject methods do not go through Answer: they are not logged, cannot be given a
    // fault and do not look at the dead or killed flags.
    HRESULT STDMETHODCALLTYPE GetRunningClass(LPCLSID clsid) override
    {
        *clsid = CLSID_OvantaRecorder;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Run(IBindCtx*) override { return S_OK; }
    BOOL STDMETHODCALLTYPE IsRunning() override { return TRUE; }
    HRESULT STDMETHODCALLTYPE LockRunning(BOOL, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetContainedObject(BOOL) override { return S_OK; }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(RecorderObject, IOvantaRecorder),
                                                        COM_INTERFACE_ENTRY_IID(IID_IDispatch, RecorderObject, IOvantaRecorder),
                                                        COM_INTERFACE_ENTRY(RecorderObject, IConnectionPointContainer),
                                                        COM_INTERFACE_ENTRY(RecorderObject, IRunnableObject),
                                                        {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    // A null BSTR counts as an empty text, for which SysStringLen gives 0. Taking the length from
    // the BSTR keeps embedded null characters.
    static std::wstring Text(BSTR text) { return std::wstring(text ? text : L"", SysStringLen(text)); }

    // The order matters. A dead or killed object refuses first, so such calls are not logged. The
    // call is then logged and waiters are woken before the fault lookup, so a failing call counts
    // too: with E_FAIL scripted for "Login", one Login returns E_FAIL and CallCount("Login") is 1.
    template <class Body>
    HRESULT Answer(const char* method, const std::wstring& text, LONG number, Body body)
    {
        RecorderScript script;
        {
            std::lock_guard guard(m_shared->lock);
            if (m_shared->dead || m_killed)
                return RPC_E_DISCONNECTED;
            m_shared->calls.push_back({method, text, number});
            m_shared->called.notify_all();
            if (auto fault = m_shared->script.faults.find(method); fault != m_shared->script.faults.end())
                return fault->second;
            script = m_shared->script;
        }
        // Runs after the lock is released, because a body may call MoveTo, which takes the lock
        // again.
        return body(script);
    }
    HRESULT Plain(const char* method, HRESULT answer = S_OK)
    {
        return Answer(method, {}, 0, [answer](const RecorderScript&) { return answer; });
    }

    void MoveTo(LONG state)
    {
        std::lock_guard guard(m_shared->lock);
        m_shared->script.state = state;
    }

    std::shared_ptr<ScriptedRecorder::Shared> m_shared;
    Com::ConnectionPoint m_events;
    // Not reset once set: Revive clears only the shared dead flag, so objects from before the kill
    // go on failing while new ones answer.
    bool m_killed = false; // guarded by the shared lock
};

namespace {

class RecorderFactory : public Com::UnknownImpl, public IClassFactory {
public:
    RecorderFactory(IUnknown* outer, std::shared_ptr<ScriptedRecorder::Shared> shared)
        : UnknownImpl(outer), m_shared(std::move(shared))
    {
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        // Aggregation is refused here, so the objects this factory creates have no outer object.
        if (outer)
            return CLASS_E_NOAGGREGATION;
        {
            // A client may still hold the factory after Kill, and revoking does not take it away,
            // so the flag is checked here. The lock ends with this block because RecorderObject's
            // constructor takes it.
            std::lock_guard guard(m_shared->lock);
            if (m_shared->dead)
                return CO_E_SERVER_EXEC_FAILURE;
        }
        return Com::CreateInstance<RecorderObject>(nullptr, iid, object, m_shared);
    }
    // Changes nothing about the server's life: the class stays registered until Revoke.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(RecorderFactory, IClassFactory), {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    std::shared_ptr<ScriptedRecorder::Shared> m_shared;
};

} // namespace

HRESULT RegisterRecorderTypeLibrary()
{
    const std::wstring path = SelfPath();
    CComPtr<ITypeLib> library;
    // REGKIND_NONE loads the library without registering it, which leaves registration to the
    // explicit call below, whose result the caller gets.
    if (const HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library); FAILED(hr))
        return hr;
    return RegisterTypeLib(library, path.c_str(), nullptr);
}

ScriptedRecorder::ScriptedRecorder() : m_shared(std::make_shared<Shared>()) {}

ScriptedRecorder::~ScriptedRecorder() { Revoke(); }

// The event interface and the type library are registered first, so that calls and events can
// cross processes by the time a client can create the class. The first failure ends it, with no
// class object registered. Call it only while no registration stands, because m_cookie has room
// for one; Kill revokes before Revive serves again.
HRESULT ScriptedRecorder::Serve()
{
    Com::Remote::RegisterDispatchInterface(DIID__IRecorderEvents);
    if (const HRESULT hr = RegisterRecorderTypeLibrary(); FAILED(hr))
        return hr;
    CComPtr<IClassFactory> factory;
    if (const HRESULT hr = Com::CreateInstance<RecorderFactory>(nullptr, IID_IClassFactory,
                                                                reinterpret_cast<void**>(&factory), m_shared);
        FAILED(hr))
        return hr;
    return CoRegisterClassObject(CLSID_OvantaRecorder, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &m_cookie);
}

// A cookie of 0 means nothing is registered, so a second call does nothing, as when the destructor
// follows Kill.
void ScriptedRecorder::Revoke()
{
    if (m_cookie)
        CoRevokeClassObject(m_cookie);
    m_cookie = 0;
}

// Replaces the whole script, including a state that calls have moved on. A call that has already
// taken its copy in Answer still finishes with the old script.
void ScriptedRecorder::SetScript(const RecorderScript& script)
{
    std::lock_guard guard(m_shared->lock);
    m_shared->script = script;
}

RecorderScript ScriptedRecorder::Script() const
{
    std::lock_guard guard(m_shared->lock);
    return m_shared->script;
}

void ScriptedRecorder::SetState(LONG state)
{
    std::lock_guard guard(m_shared->lock);
    m_shared->script.state = state;
}

void ScriptedRecorder::SetUser(const std::wstring& user)
{
    std::lock_guard guard(m_shared->lock);
    m_shared->script.user = user;
}

std::vector<RecorderCall> ScriptedRecorder::Calls() const
{
    std::lock_guard guard(m_shared->lock);
    return m_shared->calls;
}

std::vector<std::string> ScriptedRecorder::CallNames() const
{
    std::vector<std::string> names;
    // Calls() returns a copy, which lives until the loop ends, so the lock is not held while the
    // names are gathered.
    for (const RecorderCall& call : Calls())
        names.push_back(call.method);
    return names;
}

// Counting starts afresh: after two Logins, a clear and one more Login, CallCount("Login") is 1,
// and WaitForCall counts from the clear as well.
void ScriptedRecorder::ClearCalls()
{
    std::lock_guard guard(m_shared->lock);
    m_shared->calls.clear();
}

int ScriptedRecorder::Created() const
{
    std::lock_guard guard(m_shared->lock);
    return m_shared->created;
}

// Copies the object list under the lock and fires outside it, so sinks may call back into the
// recorder. The references in holds last until the function returns, after the lock has gone. A
// failure does not stop the remaining objects; the first one is returned, and S_OK when there are
// no objects.
HRESULT ScriptedRecorder::FireStatusChanged()
{
    std::vector<CComPtr<IUnknown>> holds;
    std::vector<RecorderObject*> objects;
    {
        std::lock_guard guard(m_shared->lock);
        for (RecorderObject* object : m_shared->objects) {
            holds.emplace_back(static_cast<IOvantaRecorder*>(object));
            objects.push_back(object);
        }
    }
    HRESULT result = S_OK;
    for (RecorderObject* object : objects)
        if (const HRESULT hr = object->Fire(); FAILED(hr) && SUCCEEDED(result))
            result = hr;
    return result;
}

void ScriptedRecorder::Kill()
{
    std::vector<CComPtr<IUnknown>> holds;
    std::vector<RecorderObject*> objects;
    {
        std::lock_guard guard(m_shared->lock);
        // Set before the class is revoked, so a factory a client still holds refuses from now on.
        m_shared->dead = true;
        for (RecorderObject* object : m_shared->objects) {
            holds.emplace_back(static_cast<IOvantaRecorder*>(object));
            objects.push_back(object);
        }
    }
    Revoke();
    // Outside the locked block, because Disconnect takes the same lock for each object.
    for (RecorderObject* object : objects)
        object->Disconnect();
}

HRESULT ScriptedRecorder::Revive()
{
    {
        // Cleared before serving, since the factory refuses to create objects while the flag is
        // set.
        std::lock_guard guard(m_shared->lock);
        m_shared->dead = false;
    }
    return Serve();
}

std::size_t ScriptedRecorder::CallCount(const std::string& method) const
{
    std::lock_guard guard(m_shared->lock);
    return static_cast<std::size_t>(std::count_if(m_shared->calls.begin(), m_shared->calls.end(),
                                                  [&](const RecorderCall& call) { return call.method == method; }));
}

bool ScriptedRecorder::WaitForCall(const std::string& method, std::size_t count, int limitMs) const
{
    std::unique_lock guard(m_shared->lock);
    // Recounts the log at each wake-up, so calls made before the wait count and a count of 0
    // returns at once. Answer wakes waiters before it runs the method's body, so the call's
    // effect, such as the state change of StartRecording, may still be on its way when this
    // returns.
    return m_shared->called.wait_for(guard, std::chrono::milliseconds(limitMs), [&] {
        return static_cast<std::size_t>(std::count_if(m_shared->calls.begin(), m_shared->calls.end(),
                                                      [&](const RecorderCall& call) { return call.method == method; })) >= count;
    });
}

} // namespace Vorlane::Testing
