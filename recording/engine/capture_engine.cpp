/*
 * Looks up the capture engine's functions in QVXRec3.dll and hands them out as one table of
 * pointers. The first CaptureEngine or IsCaptureEngineAvailable call made without an override
 * binds the module, and the outcome stands for the rest of the process. If the module or one of
 * its functions is absent, stubs fill the table, so users of the bound table need no null checks.
 * A table set through UseCaptureEngine comes before the bound one.
 */
#include "recording/engine/capture_engine.h"

#include "platform/win32/module.h"

#include <atomic>
#include <log4cxx/logger.h>
#include <mutex>

namespace {

log4cxx::LoggerPtr CaptureEngineLog() { return log4cxx::Logger::getLogger("recording.engine.CaptureEngine"); }

constexpr DWORD kDeadHandle = BRSO_ERROR_INVALID_PARAMETER;

// A call that fails: 0, false or null.
template <typename F>
struct Missing;
template <typename R, typename... A>
struct Missing<R (*)(A...)> {
    static R Call(A...) { return R{}; }
};

DWORD MissingLastError(HBRSOCAPTURE) { return kDeadHandle; }

CaptureEngineCalls MakeMissing()
{
    CaptureEngineCalls calls;
// Each name first gets the stub that returns zero; BrsoGetLastError is then replaced so that a
// failed call has an error code behind it.
#define VORLANE_MISSING_CALL(name) calls.name = &Missing<decltype(&::name)>::Call;
    VORLANE_CAPTURE_ENGINE_CALLS(VORLANE_MISSING_CALL)
#undef VORLANE_MISSING_CALL
    calls.BrsoGetLastError = &MissingLastError;
    return calls;
}

struct Binding {
    CaptureEngineCalls calls;
    bool available = false;
};

const Binding& Bound()
{
    // A local static is initialised once, even when threads arrive together, so a failed load is
    // not tried again.
    static const Binding binding = [] {
        Binding b;
        HMODULE module = Win32::LoadProgramFolderLibrary(L"QVXRec3.dll");
        if (!module) {
            LOG4CXX_ERROR(CaptureEngineLog(), "CaptureEngine(): QVXRec3 is not in the program's folder; recording is unavailable");
            b.calls = MakeMissing();
            return b;
        }
        // Checking goes on after the first absent name, so that the log lists them all.
        bool complete = true;
#define VORLANE_BIND_CALL(name)                                                                                \
    b.calls.name = reinterpret_cast<decltype(&::name)>(GetProcAddress(module, #name));                         \
    if (!b.calls.name) {                                                                                       \
        LOG4CXX_ERROR(CaptureEngineLog(), "CaptureEngine(): QVXRec3 has no " #name);                                        \
        complete = false;                                                                                      \
    }
        VORLANE_CAPTURE_ENGINE_CALLS(VORLANE_BIND_CALL)
#undef VORLANE_BIND_CALL
        if (!complete) {
            // A module without its full set of calls is not used at all.
            FreeLibrary(module);
            // Overwrites the pointers found so far, which led into the freed module.
            b.calls = MakeMissing();
            return b;
        }
        // Kept loaded for the life of the process.
        b.available = true;
        return b;
    }();
    return binding;
}

// Not owned: the table must outlive its use here.
std::atomic<const CaptureEngineCalls*> g_override{nullptr};

} // namespace

const CaptureEngineCalls& CaptureEngine()
{
    if (const CaptureEngineCalls* calls = g_override.load())
        return *calls;
    return Bound().calls;
}

bool IsCaptureEngineAvailable()
{
    if (g_override.load())
        return true;
    return Bound().available;
}

namespace CaptureEngineTesting {

void UseCaptureEngine(const CaptureEngineCalls* calls) { g_override.store(calls); }

CaptureEngineCalls MissingCaptureEngine() { return MakeMissing(); }

} // namespace CaptureEngineTesting
