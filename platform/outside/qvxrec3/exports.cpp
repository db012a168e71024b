// The engine's C entry points: handle checks, last errors, and no exception
// leaving any of them.
#include "platform/outside/qvxrec3/capture.h"
#include "platform/outside/qvxrec3/capture_files.h"
#include "platform/outside/qvxrec3/capture_switches.h"
#include "platform/outside/qvxrec3/files.h"
#include "platform/outside/qvxrec3/handles.h"
#include "platform/outside/qvxrec3/monitor.h"
#include "platform/outside/qvxrec3/qvxrec3_testing.h"
#include "platform/outside/qvxrec3/render.h"
#include "platform/outside/qvxrec3/system_sound.h"

#include <cwchar>
#include <log4cxx/logger.h>
#include <map>

namespace Qvxrec3 {
namespace {

log4cxx::LoggerPtr ExportsLog() { return log4cxx::Logger::getLogger("Qvxrec3"); }

constexpr std::size_t kMaxName = 511;   // characters; the callers' buffers hold 512

// What a capture handle stands for. The error code sits beside the capture rather than in it, and
// is atomic because several threads may call on one handle at once.
struct Entry {
    std::shared_ptr<Capture> capture;
    std::atomic<DWORD> lastError{0};
};

// Never destroyed: captures still finishing at exit keep their threads.
HandleTable<Entry>& Captures()
{
    static auto* table = new HandleTable<Entry>;
    return *table;
}

// Built on first use and never deleted, like the capture table, so no monitor is torn down by
// static destruction at exit.
HandleTable<Monitor>& Monitors()
{
    static auto* table = new HandleTable<Monitor>;
    return *table;
}

// The last failure on this thread, for calls that have no live capture to keep it in: create,
// destroy, recovery and the monitor calls. It must be read on the thread that failed. Success does
// not reset it.
thread_local DWORD t_lastError = 0;

std::mutex& FaultMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Planted failures, keyed by the exported function's name. Hold FaultMutex while touching the map.
std::map<std::string, DWORD>& FailingCalls()
{
    static std::map<std::string, DWORD> calls;
    return calls;
}

// Takes the planted code out of the map, so a planted failure hits exactly one call. After
// FailNextCall("BrsoStopCapture", 7) the next BrsoStopCapture fails with 7, whichever handle it
// gets, and the one after it runs normally. Returns 0 when nothing is planted.
DWORD TakeFailure(const char* name)
{
    std::lock_guard<std::mutex> lock(FaultMutex());
    auto& calls = FailingCalls();
    const auto it = calls.find(name);
    if (it == calls.end())
        return 0;
    const DWORD code = it->second;
    calls.erase(it);
    return code;
}

// Records the code for the thread and, if the handle is live, for the capture too, so
// BrsoGetLastError finds it either way. It returns FALSE so that callers can fail in a single
// statement.
BOOL Failed(const void* h, DWORD code)
{
    t_lastError = code;
    if (auto entry = Captures().Find(h))
        entry->lastError.store(code);
    return FALSE;
}

// A call on a live capture: f returns 0 or an error code.
template <class F> BOOL Call(const char* name, HBRSOCAPTURE h, F&& f)
{
    try {
        // Taken before the handle is looked up, so a planted failure comes first even when the
        // handle is dead.
        if (const DWORD code = TakeFailure(name)) {
            LOG4CXX_WARN(ExportsLog(), name << "(): failing as planted, error " << code);
            return Failed(h, code);
        }
        const auto entry = Captures().Find(h);
        if (!entry)
            return Failed(h, BRSO_ERROR_INVALID_PARAMETER);
        if (const DWORD code = f(*entry->capture))
            return Failed(h, code);
        return TRUE;
    } catch (const std::exception& e) {
        // The exception's text goes to the log alone; the caller sees just the error code.
        LOG4CXX_ERROR(ExportsLog(), name << "(): " << e.what());
        return Failed(h, BRSO_ERROR_RESOURCE_ALLOCATION_FAILED);
    } catch (...) {
        return Failed(h, BRSO_ERROR_RESOURCE_ALLOCATION_FAILED);
    }
}

// Edits the capture's options through Call. The edits below make their checks before they assign,
// so a refused value leaves the stored one as it was. The code that EditOptions returns decides
// the result.
template <class F> BOOL Option(const char* name, HBRSOCAPTURE h, F&& edit)
{
    return Call(name, h, [&](Capture& c) { return c.EditOptions(edit); });
}

// A query: 0 for a dead handle (error 2).
template <class F> DWORD Query(HBRSOCAPTURE h, F&& f)
{
    try {
        const auto entry = Captures().Find(h);
        if (!entry) {
            // With no entry to hold it, the error is kept for this thread alone. Since a live
            // capture may also answer 0, the caller needs the last error to tell the two apart.
            Failed(h, BRSO_ERROR_INVALID_PARAMETER);
            return 0;
        }
        return f(*entry->capture);
    } catch (...) {
        // An exception also reads as 0, but records no error.
        return 0;
    }
}

// Refuses null and anything over kMaxName: 511 characters pass, 512 do not. An empty name passes,
// so callers that need a real one also test its first character.
bool NameFits(LPCWSTR name) { return name && std::wcslen(name) <= kMaxName; }

// The monitors' counterpart of Call. Errors are kept for the calling thread only, as monitors have
// no error field of their own, and planted failures are not consulted.
template <class F> BOOL MonitorCall(HBRSOMONITOR m, F&& f)
{
    try {
        const auto monitor = Monitors().Find(m);
        if (!monitor) {
            t_lastError = BRSO_ERROR_INVALID_PARAMETER;
            return FALSE;
        }
        if (const DWORD code = f(*monitor)) {
            t_lastError = code;
            return FALSE;
        }
        return TRUE;
    } catch (...) {
        t_lastError = BRSO_ERROR_RESOURCE_ALLOCATION_FAILED;
        return FALSE;
    }
}

} // namespace

namespace Testing {

// Copies the capture's current options out for a test to inspect; for an unknown handle it returns
// false and leaves options untouched.
bool StoredOptions(HBRSOCAPTURE h, Options& options)
{
    const auto entry = Captures().Find(h);
    if (entry)
        options = entry->capture->CurrentOptions();
    return entry != nullptr;
}

bool InjectErrorAt(HBRSOCAPTURE h, DWORD ms, DWORD code)
{
    const auto entry = Captures().Find(h);
    if (!entry)
        return false;
    // Starts from the current faults so that a render delay set earlier survives; SetRenderDelay
    // keeps a planted error in the same way.
    Faults f = entry->capture->CurrentFaults();
    f.errorAtMs = ms;
    f.errorCode = code;
    entry->capture->SetFaults(f);
    return true;
}

// The name must be spelled exactly as the entry point passes it to TakeFailure. Planting again
// before the call replaces the pending code. Entry points built on Query or MonitorCall never look
// here, and neither does BrsoDestroyCapture.
void FailNextCall(const std::string& name, DWORD code)
{
    std::lock_guard<std::mutex> lock(FaultMutex());
    FailingCalls()[name] = code;
}

bool SetRenderDelay(HBRSOCAPTURE h, DWORD ms)
{
    const auto entry = Captures().Find(h);
    if (!entry)
        return false;
    Faults f = entry->capture->CurrentFaults();
    f.renderDelayMs = ms;
    entry->capture->SetFaults(f);
    return true;
}

} // namespace Testing
} // namespace Qvxrec3

using namespace Qvxrec3;

extern "C" {

// A live capture answers with its own last error, whichever thread caused it, and 0 if none of its
// calls has failed. For any other handle, such as null or one already destroyed, the calling
// thread's last error is returned.
DWORD BrsoGetLastError(HBRSOCAPTURE h)
{
    try {
        if (const auto entry = Captures().Find(h))
            return entry->lastError.load();
    } catch (...) {
    }
    return t_lastError;
}

HBRSOCAPTURE BrsoCreateCaptureW(void)
{
    try {
        if (const DWORD code = TakeFailure("BrsoCreateCaptureW")) {
            t_lastError = code;
            return nullptr;
        }
        ReadCaptureSwitches();
        auto entry = std::make_shared<Entry>();
        entry->capture = std::make_shared<Capture>();
        // A null from Add means that no handle could be given out; the caller then gets null
        // together with an allocation error.
        void* h = Captures().Add(std::move(entry));
        if (!h)
            t_lastError = BRSO_ERROR_RESOURCE_ALLOCATION_FAILED;
        return static_cast<HBRSOCAPTURE>(h);
    } catch (...) {
        t_lastError = BRSO_ERROR_RESOURCE_ALLOCATION_FAILED;
        return nullptr;
    }
}

// Removes the handle before detaching the capture, so later lookups already fail while Detach
// runs. A second destroy of the same handle finds nothing and fails with an invalid parameter
// error, kept for the thread.
BOOL BrsoDestroyCapture(HBRSOCAPTURE h)
{
    try {
        const auto entry = Captures().Remove(h);
        if (!entry) {
            t_lastError = BRSO_ERROR_INVALID_PARAMETER;
            return FALSE;
        }
        entry->capture->Detach();
        return TRUE;
    } catch (...) {
        t_lastError = BRSO_ERROR_RESOURCE_ALLOCATION_FAILED;
        return FALSE;
    }
}

BOOL BrsoSetCompressedVideoCallback(HBRSOCAPTURE h, BrsoCompressedVideoCallback callback, void* context)
{
    return Call("BrsoSetCompressedVideoCallback", h, [&](Capture& c) {
        // The function and its context are replaced in one edit, so they are handed over as a
        // pair. The other callback setters do the same.
        return c.EditCallbacks([&](Callbacks& cb) { cb.compressed = callback, cb.compressedContext = context; });
    });
}

BOOL BrsoSetStateChangeCallback(HBRSOCAPTURE h, BrsoStateChangeCallback callback, void* context)
{
    return Call("BrsoSetStateChangeCallback", h, [&](Capture& c) {
        return c.EditCallbacks([&](Callbacks& cb) { cb.state = callback, cb.stateContext = context; });
    });
}

BOOL BrsoSetVideoCallback(HBRSOCAPTURE h, BrsoVideoCallback callback, DWORD enable, void* context)
{
    return Call("BrsoSetVideoCallback", h, [&](Capture& c) {
        // With enable at 0 a null function is stored, whatever callback was passed; the context is
        // still replaced.
        return c.EditCallbacks([&](Callbacks& cb) { cb.video = enable ? callback : nullptr, cb.videoContext = context; });
    });
}

BOOL BrsoSetErrorCallback(HBRSOCAPTURE h, BrsoErrorCallback callback, void* context)
{
    return Call("BrsoSetErrorCallback", h, [&](Capture& c) {
        return c.EditCallbacks([&](Callbacks& cb) { cb.error = callback, cb.errorContext = context; });
    });
}

BOOL BrsoSetAudioCallback(HBRSOCAPTURE h, BrsoAudioCallback callback, void* context)
{
    return Call("BrsoSetAudioCallback", h, [&](Capture& c) {
        return c.EditCallbacks([&](Callbacks& cb) { cb.audio = callback, cb.audioContext = context; });
    });
}

BOOL BrsoSetStartPaused(HBRSOCAPTURE h, BOOL paused)
{
    // The comma makes the lambda assign first and then return 0, the success code that EditOptions
    // expects. The other setters without a check use the same form.
    return Option("BrsoSetStartPaused", h, [&](Options& o) { return o.startPaused = paused != 0, 0u; });
}

BOOL BrsoSetAudioBufferSize(HBRSOCAPTURE h, DWORD ms)
{
    return Option("BrsoSetAudioBufferSize", h, [&](Options& o) {
        // Both ends are allowed: 10 and 1000 pass, 9 and 1001 are refused.
        if (ms < 10 || ms > 1000)
            return DWORD{BRSO_ERROR_INVALID_PARAMETER};
        o.bufferMs = ms;
        // Spelled as DWORD because all returns of a lambda with a deduced type must agree, and a
        // plain 0 would be an int.
        return DWORD{0};
    });
}

BOOL BrsoSetCaptureLayeredWindows(HBRSOCAPTURE h, BOOL capture)
{
    return Option("BrsoSetCaptureLayeredWindows", h, [&](Options& o) { return o.layeredWindows = capture != 0, 0u; });
}

BOOL BrsoSetOutput(HBRSOCAPTURE h, DWORD mode)
{
    return Option("BrsoSetOutput", h, [&](Options& o) {
        if (mode != BRSO_OUTPUT_AVI_FILE)
            return DWORD{BRSO_ERROR_INVALID_PARAMETER};
        o.output = mode;
        return DWORD{0};
    });
}

BOOL BrsoSetInput(HBRSOCAPTURE h, DWORD kind, DWORD /*reserved*/, const RECT* rectangle)
{
    return Option("BrsoSetInput", h, [&](Options& o) {
        // The kind is checked first, so a wrong kind gives the input error even when the rectangle
        // is null as well.
        if (kind != BRSO_INPUT_RECTANGLE)
            return DWORD{BRSO_ERROR_INVALID_INPUT};
        if (!rectangle)
            return DWORD{BRSO_ERROR_INVALID_PARAMETER};
        // Widened before subtracting, as the difference of two 32-bit edges can overflow: right
        // 2147483647 and left -1 give 2147483648, which the limit below then refuses. An inverted
        // rectangle gives a negative size and fails the lower limit.
        const long long w = static_cast<long long>(rectangle->right) - rectangle->left;
        const long long hgt = static_cast<long long>(rectangle->bottom) - rectangle->top;
        if (w < 2 || hgt < 2 || w > 32767 || hgt > 32767)
            return DWORD{BRSO_ERROR_INVALID_PARAMETER};
        o.rect = *rectangle;
        o.hasInput = true;
        return DWORD{0};
    });
}

BOOL BrsoSetHideCaptureRectangle(HBRSOCAPTURE h, BOOL hide)
{
    return Option("BrsoSetHideCaptureRectangle", h, [&](Options& o) { return o.hideRectangle = hide != 0, 0u; });
}

BOOL BrsoSetCaptureFrameRate(HBRSOCAPTURE h, DWORD num, DWORD den, DWORD unit)
{
    return Option("BrsoSetCaptureFrameRate", h, [&](Options& o) {
        // Caps num / den / unit at 60 without dividing. With den 1 and unit 1, 60 passes and 61
        // does not; with unit 60 the highest num is 3600. The 60ull keeps the product in 64 bits,
        // where even the largest den fits.
        if (num == 0 || den == 0 || (unit != 1 && unit != 60 && unit != 3600) ||
            std::uint64_t{num} > 60ull * den * unit)
            return DWORD{BRSO_ERROR_INVALID_PARAMETER};
        o.rateNum = num, o.rateDen = den, o.rateUnit = unit;
        return DWORD{0};
    });
}

BOOL BrsoSetAviKeyframeRate(HBRSOCAPTURE h, DWORD frames)
{
    return Option("BrsoSetAviKeyframeRate", h, [&](Options& o) {
        if (frames == 0)
            return DWORD{BRSO_ERROR_INVALID_PARAMETER};
        o.keyFrameRate = frames;
        return DWORD{0};
    });
}

BOOL BrsoSetAviVideoCodec(HBRSOCAPTURE h, DWORD fourcc)
{
    return Option("BrsoSetAviVideoCodec", h, [&](Options& o) {
        // Only 0 is refused here; any other code is stored without asking whether a codec for it
        // exists.
        if (fourcc == 0)
            return DWORD{BRSO_ERROR_INVALID_PARAMETER};
        o.codec = fourcc;
        return DWORD{0};
    });
}

BOOL BrsoSetCapture32BitAs24Bit(HBRSOCAPTURE h, BOOL as24)
{
    return Option("BrsoSetCapture32BitAs24Bit", h, [&](Options& o) { return o.as24Bit = as24 != 0, 0u; });
}

BOOL BrsoSetAviAudioFormat(HBRSOCAPTURE h, const WAVEFORMATEX* format)
{
    // FromRecord writes straight into the option, and its error code becomes the result of the
    // call. The microphone and system sound formats are stored separately.
    return Option("BrsoSetAviAudioFormat", h,
                  [&](Options& o) { return AudioFormat::FromRecord(format, o.microphoneFormat); });
}

BOOL BrsoSetSystemAudioFormat(HBRSOCAPTURE h, const WAVEFORMATEX* format)
{
    return Option("BrsoSetSystemAudioFormat", h,
                  [&](Options& o) { return AudioFormat::FromRecord(format, o.systemFormat); });
}

BOOL BrsoSetAudioSource(HBRSOCAPTURE h, DWORD source)
{
    return Option("BrsoSetAudioSource", h, [&](Options& o) {
        if (source > 1)
            return DWORD{BRSO_ERROR_INVALID_PARAMETER};
        // Source 1 turns the microphone on and source 0 turns it off.
        o.microphone = source == 1;
        return DWORD{0};
    });
}

BOOL BrsoSetAudioCaptureDevice(HBRSOCAPTURE h, UINT device)
{
    return Option("BrsoSetAudioCaptureDevice", h, [&](Options& o) { return o.device = device, 0u; });
}

BOOL BrsoSetSystemAudioFileNameW(HBRSOCAPTURE h, LPCWSTR fileName)
{
    return Option("BrsoSetSystemAudioFileNameW", h, [&](Options& o) {
        // Unlike BrsoSetFileNameW, this accepts an empty name.
        if (!NameFits(fileName))
            return DWORD{BRSO_ERROR_INVALID_PARAMETER};
        o.systemFile = fileName;
        return DWORD{0};
    });
}

BOOL BrsoSetSystemAudioVolumeAccordingToSpeakerVolume(HBRSOCAPTURE h, BOOL apply)
{
    return Option("BrsoSetSystemAudioVolumeAccordingToSpeakerVolume", h,
                  [&](Options& o) { return o.speakerScaled = apply != 0, 0u; });
}

BOOL BrsoSetSystemAudio(HBRSOCAPTURE h, BOOL record)
{
    return Option("BrsoSetSystemAudio", h, [&](Options& o) {
        // The loopback device is looked up only when switching on, so switching off works on a
        // machine without one.
        if (record && FindLoopback().id.empty())
            return DWORD{BRSO_ERROR_SYSTEM_AUDIO_SETUP_FAILED};
        o.systemAudio = record != 0;
        return DWORD{0};
    });
}

BOOL BrsoSetTempFolderW(HBRSOCAPTURE h, LPCWSTR folder, LPCWSTR prefix)
{
    return Option("BrsoSetTempFolderW", h, [&](Options& o) {
        // NameFits has to come first: IsSafePrefix takes a std::wstring, which must not be built
        // from a null pointer. An empty prefix is allowed.
        if (!NameFits(folder) || !NameFits(prefix) || !IsSafePrefix(prefix))
            return DWORD{BRSO_ERROR_INVALID_PARAMETER};
        // The folder must already exist and belong to the effective user. This failure has its own
        // code, so a caller can tell it from a malformed name.
        if (!IsOwnedDirectory(PathFromWide(folder)))
            return DWORD{BRSO_ERROR_TEMP_FOLDER_UNINITIALIZED};
        o.tempFolder = folder;
        o.prefix = prefix;
        return DWORD{0};
    });
}

BOOL BrsoSetFileNameW(HBRSOCAPTURE h, LPCWSTR fileName)
{
    return Option("BrsoSetFileNameW", h, [&](Options& o) {
        // Reading the first character relies on NameFits having ruled out null. Whether the target
        // folder exists is not checked at this point.
        if (!NameFits(fileName) || !*fileName)
            return DWORD{BRSO_ERROR_INVALID_PARAMETER};
        o.fileName = fileName;
        return DWORD{0};
    });
}

BOOL BrsoStartCapture(HBRSOCAPTURE h)
{
    return Call("BrsoStartCapture", h, [](Capture& c) { return c.Start(); });
}

BOOL BrsoPauseCapture(HBRSOCAPTURE h)
{
    return Call("BrsoPauseCapture", h, [](Capture& c) { return c.Pause(); });
}

BOOL BrsoResumeCapture(HBRSOCAPTURE h)
{
    return Call("BrsoResumeCapture", h, [](Capture& c) { return c.Resume(); });
}

BOOL BrsoStopCapture(HBRSOCAPTURE h)
{
    return Call("BrsoStopCapture", h, [](Capture& c) { return c.Stop(); });
}

DWORD BrsoGetCaptureState(HBRSOCAPTURE h)
{
    return Query(h, [](Capture& c) { return c.State(); });
}

DWORD BrsoGetMediaLength(HBRSOCAPTURE h)
{
    return Query(h, [](Capture& c) { return c.MediaLengthMs(); });
}

DWORD BrsoGetFrameCount(HBRSOCAPTURE h)
{
    return Query(h, [](Capture& c) { return c.FrameCount(); });
}

BOOL BrsoGetCaptureFrameRate(HBRSOCAPTURE h, DWORD* num, DWORD* den, DWORD* unit)
{
    return Call("BrsoGetCaptureFrameRate", h, [&](Capture& c) {
        if (!num || !den || !unit)
            return DWORD{BRSO_ERROR_INVALID_PARAMETER};
        // One copy of the options supplies all three values, so they belong to the same setting.
        // On failure the caller's variables stay untouched.
        const Options o = c.CurrentOptions();
        *num = o.rateNum, *den = o.rateDen, *unit = o.rateUnit;
        return DWORD{0};
    });
}

DWORD BrsoGetVolumeLevel(HBRSOCAPTURE h)
{
    return Query(h, [](Capture& c) { return c.VolumeLevel(); });
}

BOOL BrsoGetFileNameW(HBRSOCAPTURE h, LPWSTR buffer, DWORD characters)
{
    return Call("BrsoGetFileNameW", h, [&](Capture& c) {
        const std::wstring name = c.CurrentOptions().fileName;
        // The size must leave room for the terminator: a name of 5 characters needs a buffer of 6.
        // A buffer of 512 holds any name that BrsoSetFileNameW accepts. When it is too small,
        // nothing is written.
        if (!buffer || characters <= name.size())
            return DWORD{BRSO_ERROR_INVALID_PARAMETER};
        std::wmemcpy(buffer, name.c_str(), name.size() + 1);
        return DWORD{0};
    });
}

DWORD BrsoGetVideoFileSize(HBRSOCAPTURE h)
{
    return Query(h, [](Capture& c) { return c.VideoFileSize(); });
}

DWORD BrsoGetAudioFileSize(HBRSOCAPTURE h)
{
    return Query(h, [](Capture& c) { return c.AudioFileSize(); });
}

DWORD BrsoGetRenderingPercentComplete(HBRSOCAPTURE h)
{
    return Query(h, [](Capture& c) { return c.RenderingPercent(); });
}

BOOL BrsoCaptureActionIsRunning(HBRSOCAPTURE h)
{
    // A dead handle reads as not running, because Query answers 0 for it.
    return Query(h, [](Capture& c) { return c.ActionRunning() ? DWORD{1} : DWORD{0}; });
}

// Renders on the calling thread and returns when that is done. No capture is involved, so errors
// go to the thread's last error. A null microphoneFile means there is no microphone track, while
// the other two names must not be empty.
BOOL BrsoRecoverType2AVI(LPCWSTR screenFile, LPCWSTR microphoneFile, LPCWSTR outputFile,
                         BrsoProgressCallback progress, void* context)
{
    try {
        if (const DWORD code = TakeFailure("BrsoRecoverType2AVI"))
            return Failed(nullptr, code);
        if (!NameFits(screenFile) || !*screenFile || !NameFits(outputFile) || !*outputFile ||
            (microphoneFile && !NameFits(microphoneFile)))
            return Failed(nullptr, BRSO_ERROR_INVALID_PARAMETER);
        // RenderAvi's percentages go through the splitter, and the callback gets what the splitter
        // passes on. The callback may be null; rendering then runs without reports.
        ProgressSplitter splitter([&](double increment) {
            if (progress)
                progress(increment, context);
        });
        const DWORD error = RenderAvi(PathFromWide(screenFile), microphoneFile ? PathFromWide(microphoneFile) : "",
                                      PathFromWide(outputFile), [&](int percent) { splitter.To(percent); });
        return error ? Failed(nullptr, error) : TRUE;
    } catch (...) {
        // Exceptions count as a rendering failure here, not as the allocation failure that Call
        // reports.
        return Failed(nullptr, BRSO_ERROR_RENDERING_FAILED);
    }
}

// The last two parameters are ignored.
BOOL BrsoRecoverSystemAudio(LPCWSTR rawFile, LPCWSTR outputFile, DWORD, DWORD)
{
    try {
        if (const DWORD code = TakeFailure("BrsoRecoverSystemAudio"))
            return Failed(nullptr, code);
        if (!NameFits(rawFile) || !*rawFile || !NameFits(outputFile) || !*outputFile)
            return Failed(nullptr, BRSO_ERROR_INVALID_PARAMETER);
        const DWORD error = RenderSystemAudio(PathFromWide(rawFile), PathFromWide(outputFile));
        return error ? Failed(nullptr, error) : TRUE;
    } catch (...) {
        return Failed(nullptr, BRSO_ERROR_RENDERING_FAILED);
    }
}

HBRSOMONITOR BrsoAudioMonitorCreateSystemAudioMonitor(void)
{
    try {
        void* m = Monitors().Add(std::make_shared<Monitor>());
        if (!m)
            t_lastError = BRSO_ERROR_RESOURCE_ALLOCATION_FAILED;
        return static_cast<HBRSOMONITOR>(m);
    } catch (...) {
        t_lastError = BRSO_ERROR_RESOURCE_ALLOCATION_FAILED;
        return nullptr;
    }
}

BOOL BrsoAudioMonitorSetApplySystemSpeakerVolume(HBRSOMONITOR m, BOOL apply)
{
    return MonitorCall(m, [&](Monitor& monitor) { return monitor.SetApplySpeakerVolume(apply != 0), 0u; });
}

BOOL BrsoAudioMonitorSetVolumeCallback(HBRSOMONITOR m, BrsoVolumeCallback callback, void* context)
{
    return MonitorCall(m, [&](Monitor& monitor) { return monitor.SetCallback(callback, context), 0u; });
}

BOOL BrsoAudioMonitorStart(HBRSOMONITOR m)
{
    // Start supplies its own error code; the other monitor calls fail only for an unknown handle
    // or an exception.
    return MonitorCall(m, [](Monitor& monitor) { return monitor.Start(); });
}

BOOL BrsoAudioMonitorStop(HBRSOMONITOR m)
{
    return MonitorCall(m, [](Monitor& monitor) { return monitor.Stop(), 0u; });
}

BOOL BrsoAudioMonitorDestroy(HBRSOMONITOR m)
{
    try {
        const auto monitor = Monitors().Remove(m);
        if (!monitor) {
            t_lastError = BRSO_ERROR_INVALID_PARAMETER;
            return FALSE;
        }
        // Called whether or not the monitor was ever started, and only after its handle has been
        // removed, so no new call can find it.
        monitor->Stop();
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

} // extern "C"
