/*
 * Carries out the tb calls in memory, without a network. Each exported function builds a Recorder,
 * which holds the one state mutex for the whole call and takes a scripted result if one is queued.
 * Without a script the call checks the instance and updates its flags: configuration comes first,
 * then start, then sessions and events. Calls leave through Done, which stores the call and
 * appends it to the log. The functions in namespace Tallybird lock the same non-recursive mutex,
 * so they must not be called while a Recorder is alive.
 */
#include "platform/outside/tallybird/tallybird.h"

#include "platform/win32/root.h"
#include "platform/win32/text.h"

#include <charconv>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>

namespace {

// The progress of one instance. Stopping clears started but leaves configured set, so an instance
// can be started again without a new configuration.
struct Instance {
    bool configured = false;
    bool started = false;
    bool inSession = false;
};

struct State {
    std::mutex mutex;
    std::map<TB_INSTANCE, Instance> instances;
    // Numbering begins at 1, which leaves 0 free to mean that no instance was created.
    TB_INSTANCE next = 1;
    std::vector<Tallybird::Call> calls;
    // Pending results by function name, used up from the front.
    std::map<std::string, std::deque<int>> scripts;
};

// Built on first use, which the language makes thread-safe, so calls from other static
// initialisers find it ready.
State& TheState()
{
    static State state;
    return state;
}

// Writes a text argument for the log. A null pointer gives a bare null, which stays distinct from
// the quoted text "null" and from an empty text. Quotes, backslashes and newlines are escaped, so
// one call stays on one line.
std::string Text(const wchar_t* text)
{
    if (text == nullptr)
        return "null";
    std::string out = "\"";
    for (char c : Win32::ToUtf8(text)) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + "\"";
}

// Gives the shortest digits that read back as the same double, whatever the locale: 12.5 is logged
// as 12.5.
std::string Number(double value)
{
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// The record of one call in progress. It keeps the mutex from construction to destruction, so
// taking the script, changing the state and storing the call form one step, and calls are listed
// in the order in which they got the lock.
class Recorder {
public:
    Recorder(const char* function, std::vector<std::string> arguments)
        : m_lock(TheState().mutex), m_call{function, std::move(arguments), 0}
    {
        auto& scripts = TheState().scripts;
        auto it = scripts.find(m_call.function);
        // A used-up queue stays in the map, so an empty one has to count as no script.
        if (it != scripts.end() && !it->second.empty()) {
            m_scripted = it->second.front();
            it->second.pop_front();
        }
    }

    bool Scripted() const { return m_scripted.has_value(); }
    // Valid only when Scripted() is true.
    int ScriptedResult() const { return *m_scripted; }

    // The pointer leads into the map, so it holds only until the instance is erased or the
    // Recorder releases the lock.
    Instance* Find(TB_INSTANCE instance)
    {
        auto& instances = TheState().instances;
        auto it = instances.find(instance);
        return it == instances.end() ? nullptr : &it->second;
    }

    // Stores the result and hands it back, so callers can write return call.Done(...). A path that
    // skipped it would leave no record of the call.
    int Done(int result)
    {
        m_call.result = result;
        TheState().calls.push_back(m_call);
        try {
            // Opened for appending and closed again on each call, so the line is written out
            // before the call returns.
            std::ofstream log(Win32::RootSubdir("tallybird") / "calls.log", std::ios::app);
            log << m_call.Line() << '\n';
        } catch (const std::exception&) {
            // The log is for tests; a call never fails because of it.
        }
        return result;
    }

private:
    // Declared first, so it is taken before the other members are set up and released after they
    // are gone.
    std::lock_guard<std::mutex> m_lock;
    Tallybird::Call m_call;
    std::optional<int> m_scripted;
};

// The common checks of a call on an instance; 0 when the call may proceed.
int Check(Instance* instance, bool needsConfig, bool needsStart, std::initializer_list<const wchar_t*> texts)
{
    // The order of the tests decides the code when several things are wrong: a null text on an
    // instance without configuration gives TB_INVALID_PARAMETER, not TB_CONFIG_NOT_CREATED.
    if (instance == nullptr)
        return TB_INVALID_PARAMETER;
    for (const wchar_t* text : texts)
        if (text == nullptr)
            return TB_INVALID_PARAMETER;
    if (needsConfig && !instance->configured)
        return TB_CONFIG_NOT_CREATED;
    if (needsStart && !instance->started)
        return TB_NOT_STARTED;
    return 0;
}

// The setters need a configuration but no start. The text is checked and recorded, not kept with
// the instance.
int SetText(const char* function, TB_INSTANCE instance, const wchar_t* text)
{
    Recorder call(function, {std::to_string(instance), Text(text)});
    if (call.Scripted())
        return call.Done(call.ScriptedResult());
    int rc = Check(call.Find(instance), true, false, {text});
    return call.Done(rc ? rc : TB_OK);
}

// The shared ending of the three event calls. The caller's Recorder already holds the lock and the
// arguments.
int Event(Recorder& call, TB_INSTANCE instance, std::initializer_list<const wchar_t*> texts)
{
    if (call.Scripted())
        return call.Done(call.ScriptedResult());
    int rc = Check(call.Find(instance), true, true, texts);
    return call.Done(rc ? rc : TB_OK);
}

} // namespace

extern "C" {

TB_INSTANCE tbCreateInstance()
{
    Recorder call("tbCreateInstance", {});
    State& state = TheState();
    // A scripted number leaves next as it was. The normal path hands out 1, 2, 3 and so on.
    TB_INSTANCE instance = call.Scripted() ? call.ScriptedResult() : state.next++;
    // A scripted 0 plays a failed creation and leaves no instance behind.
    if (instance != 0)
        state.instances[instance] = Instance{};
    return call.Done(instance);
}

int tbDestroyInstance(TB_INSTANCE instance)
{
    Recorder call("tbDestroyInstance", {std::to_string(instance)});
    // A scripted result returns before the erase, so the instance stays alive even if the script
    // says TB_OK.
    if (call.Scripted())
        return call.Done(call.ScriptedResult());
    if (call.Find(instance) == nullptr)
        return call.Done(TB_INVALID_PARAMETER);
    TheState().instances.erase(instance);
    return call.Done(TB_OK);
}

int tbCreateConfig(TB_INSTANCE instance, const wchar_t* serverUrl, const wchar_t* productId, const wchar_t* version,
                   const wchar_t* build, int reserved)
{
    Recorder call("tbCreateConfig", {std::to_string(instance), Text(serverUrl), Text(productId), Text(version),
                                     Text(build), std::to_string(reserved)});
    if (call.Scripted())
        return call.Done(call.ScriptedResult());
    Instance* found = call.Find(instance);
    // No configuration is asked for, as this is the call that makes it. The texts are tested
    // before the repeat check, so a second call with a null text reports the parameter.
    int rc = Check(found, false, false, {serverUrl, productId, version, build});
    if (rc)
        return call.Done(rc);
    if (found->configured)
        return call.Done(TB_CONFIG_ALREADY_CREATED);
    found->configured = true;
    return call.Done(TB_OK);
}

int tbSetFilePath(TB_INSTANCE instance, const wchar_t* path) { return SetText("tbSetFilePath", instance, path); }

int tbSetProductEdition(TB_INSTANCE instance, const wchar_t* edition)
{
    return SetText("tbSetProductEdition", instance, edition);
}

int tbSetProductLanguage(TB_INSTANCE instance, const wchar_t* language)
{
    return SetText("tbSetProductLanguage", instance, language);
}

int tbStart(TB_INSTANCE instance, int reserved)
{
    Recorder call("tbStart", {std::to_string(instance), std::to_string(reserved)});
    if (call.Scripted())
        return call.Done(call.ScriptedResult());
    Instance* found = call.Find(instance);
    // Only the configuration is required, so starting an instance that already runs succeeds
    // again.
    int rc = Check(found, true, false, {});
    if (rc)
        return call.Done(rc);
    found->started = true;
    return call.Done(TB_OK);
}

int tbStop(TB_INSTANCE instance, int reserved)
{
    Recorder call("tbStop", {std::to_string(instance), std::to_string(reserved)});
    if (call.Scripted())
        return call.Done(call.ScriptedResult());
    // Stopping what never started, or was stopped already, is harmless.
    Instance* found = call.Find(instance);
    int rc = Check(found, false, false, {});
    if (rc)
        return call.Done(rc);
    found->started = false;
    found->inSession = false;
    return call.Done(TB_OK);
}

int tbSessionStart(TB_INSTANCE instance, int reserved)
{
    Recorder call("tbSessionStart", {std::to_string(instance), std::to_string(reserved)});
    if (call.Scripted())
        return call.Done(call.ScriptedResult());
    Instance* found = call.Find(instance);
    int rc = Check(found, true, true, {});
    if (rc)
        return call.Done(rc);
    found->inSession = true;
    return call.Done(TB_OK);
}

int tbSessionStop(TB_INSTANCE instance, int reserved)
{
    Recorder call("tbSessionStop", {std::to_string(instance), std::to_string(reserved)});
    if (call.Scripted())
        return call.Done(call.ScriptedResult());
    Instance* found = call.Find(instance);
    int rc = Check(found, true, true, {});
    if (rc)
        return call.Done(rc);
    found->inSession = false;
    return call.Done(TB_OK);
}

int tbEventTrack(TB_INSTANCE instance, const wchar_t* category, const wchar_t* event, int reserved1, int reserved2)
{
    Recorder call("tbEventTrack", {std::to_string(instance), Text(category), Text(event), std::to_string(reserved1),
                                   std::to_string(reserved2)});
    return Event(call, instance, {category, event});
}

int tbEventTrackNum(TB_INSTANCE instance, const wchar_t* category, const wchar_t* event, double value, int reserved1,
                    int reserved2)
{
    Recorder call("tbEventTrackNum", {std::to_string(instance), Text(category), Text(event), Number(value),
                                      std::to_string(reserved1), std::to_string(reserved2)});
    return Event(call, instance, {category, event});
}

int tbEventTrackTxt(TB_INSTANCE instance, const wchar_t* category, const wchar_t* event, const wchar_t* text,
                    int reserved1, int reserved2)
{
    Recorder call("tbEventTrackTxt", {std::to_string(instance), Text(category), Text(event), Text(text),
                                      std::to_string(reserved1), std::to_string(reserved2)});
    return Event(call, instance, {category, event, text});
}

} // extern "C"

namespace Tallybird {

std::string Call::Line() const
{
    std::string line = function + "(";
    for (std::size_t i = 0; i < arguments.size(); ++i)
        line += (i ? ", " : "") + arguments[i];
    return line + ") -> " + std::to_string(result);
}

std::vector<Call> Calls()
{
    std::lock_guard<std::mutex> lock(TheState().mutex);
    return TheState().calls;
}

std::vector<std::string> CallNames()
{
    std::vector<std::string> names;
    // Calls() returns a copy made under the lock, so the loop runs on its own data without holding
    // it.
    for (const Call& call : Calls())
        names.push_back(call.function);
    return names;
}

void ScriptResults(const std::string& function, std::vector<int> results)
{
    std::lock_guard<std::mutex> lock(TheState().mutex);
    auto& queue = TheState().scripts[function];
    // Results add to those still waiting from earlier scripts. The name must match the one the
    // call gives its Recorder, such as "tbStart", or the script is never used.
    queue.insert(queue.end(), results.begin(), results.end());
}

int LiveInstances()
{
    std::lock_guard<std::mutex> lock(TheState().mutex);
    return static_cast<int>(TheState().instances.size());
}

void Reset()
{
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.instances.clear();
    state.calls.clear();
    state.scripts.clear();
    // The next instance is 1 again, so log lines that contain its number can be predicted after a
    // reset.
    state.next = 1;
}

} // namespace Tallybird
