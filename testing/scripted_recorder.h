#pragma once
// A scripted recorder for the add-in's tests: an automation object of the
// recorder's interface whose answers a test sets, which records every call,
// fails the methods a test names, fires RecorderStatusChanged on request and
// can be killed (disconnected: every later call fails as a dead server
// would). Serve() makes this process the recorder's class for the test's
// root, so that other processes and this one create it by its CLSID.

#include "platform/com/comptr.h"
#include "platform/com/variant.h"
#include "recorder/app/automation/ovanta_recorder_automation.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Vorlane::Testing {

struct RecorderScript {
    LONG state = orsStopped;
    std::wstring user;
    // Returned as an array of texts; absent: GetUserProfiles answers E_FAIL.
    std::optional<std::vector<std::wstring>> profiles = std::vector<std::wstring>{};
    // A raw answer of GetUserProfiles instead of profiles (an odd shape).
    std::optional<CComVariant> rawProfiles;
    // Methods by name answering this failure.
    std::map<std::string, HRESULT> faults;
    // A successful StartRecording moves to orsCapturing and StopRecording
    // to orsPostRecord, as the recorder's own state would.
    bool stateFollowsCalls = false;
};

struct RecorderCall {
    std::string method;
    std::wstring text; // a text argument
    LONG number = 0;   // a number argument
};

class ScriptedRecorder {
public:
    ScriptedRecorder();
    ~ScriptedRecorder();
    ScriptedRecorder(const ScriptedRecorder&) = delete;
    ScriptedRecorder& operator=(const ScriptedRecorder&) = delete;

    // Registers the class object for the test's root (and the recorder's type
    // library from this program, for calls from other processes).
    HRESULT Serve();
    void Revoke();

    void SetScript(const RecorderScript& script);
    RecorderScript Script() const;
    void SetState(LONG state);
    void SetUser(const std::wstring& user);
    std::vector<RecorderCall> Calls() const;
    std::vector<std::string> CallNames() const;
    void ClearCalls();
    // Objects created for clients so far.
    int Created() const;
    // RecorderStatusChanged to every advised sink of every object.
    HRESULT FireStatusChanged();
    // Every object stops answering (RPC_E_DISCONNECTED) and is disconnected.
    void Kill();
    // After Kill: serves the class again; the killed objects stay dead.
    HRESULT Revive();
    // Waits until method has been called count times in all, woken by each
    // call; false after limitMs.
    bool WaitForCall(const std::string& method, std::size_t count = 1, int limitMs = 20000) const;
    // The calls of method so far.
    std::size_t CallCount(const std::string& method) const;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    DWORD m_cookie = 0;
};

// Registers the recorder's type library embedded in this program.
HRESULT RegisterRecorderTypeLibrary();

} // namespace Vorlane::Testing
