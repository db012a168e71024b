#pragma once
// The capture engine's calls in one table, bound at the first use from
// "QVXRec3.dll" in the program's own folder. The engine's header gives the
// types only; nothing links the module. Without the module every call fails
// as on a dead handle: null handles, false results, last error 2.

#include "platform/outside/qvxrec3/qvxrec3.h"

#define VORLANE_CAPTURE_ENGINE_CALLS(X)                                                                         \
    X(BrsoGetLastError) X(BrsoCreateCaptureW) X(BrsoDestroyCapture) X(BrsoSetCompressedVideoCallback)            \
    X(BrsoSetStateChangeCallback) X(BrsoSetVideoCallback) X(BrsoSetErrorCallback) X(BrsoSetAudioCallback)        \
    X(BrsoSetStartPaused) X(BrsoSetAudioBufferSize) X(BrsoSetCaptureLayeredWindows) X(BrsoSetOutput)            \
    X(BrsoSetInput) X(BrsoSetHideCaptureRectangle) X(BrsoSetCaptureFrameRate) X(BrsoSetAviKeyframeRate)        \
    X(BrsoSetAviVideoCodec) X(BrsoSetCapture32BitAs24Bit) X(BrsoSetAviAudioFormat) X(BrsoSetSystemAudioFormat) \
    X(BrsoSetAudioSource) X(BrsoSetAudioCaptureDevice) X(BrsoSetSystemAudioFileNameW)                           \
    X(BrsoSetSystemAudioVolumeAccordingToSpeakerVolume) X(BrsoSetSystemAudio) X(BrsoSetTempFolderW)             \
    X(BrsoSetFileNameW) X(BrsoStartCapture) X(BrsoPauseCapture) X(BrsoResumeCapture) X(BrsoStopCapture)         \
    X(BrsoGetCaptureState) X(BrsoGetMediaLength) X(BrsoGetFrameCount) X(BrsoGetCaptureFrameRate)               \
    X(BrsoGetVolumeLevel) X(BrsoGetFileNameW) X(BrsoGetVideoFileSize) X(BrsoGetAudioFileSize)                   \
    X(BrsoGetRenderingPercentComplete) X(BrsoCaptureActionIsRunning) X(BrsoRecoverType2AVI)                     \
    X(BrsoRecoverSystemAudio) X(BrsoAudioMonitorCreateSystemAudioMonitor)                                        \
    X(BrsoAudioMonitorSetApplySystemSpeakerVolume) X(BrsoAudioMonitorSetVolumeCallback) X(BrsoAudioMonitorStart) \
    X(BrsoAudioMonitorStop) X(BrsoAudioMonitorDestroy)

struct CaptureEngineCalls {
#define VORLANE_CAPTURE_ENGINE_MEMBER(name) decltype(&::name) name = nullptr;
    VORLANE_CAPTURE_ENGINE_CALLS(VORLANE_CAPTURE_ENGINE_MEMBER)
#undef VORLANE_CAPTURE_ENGINE_MEMBER
};

// The table in use; bound from the program folder at the first call.
const CaptureEngineCalls& CaptureEngine();
// Whether the module was found with every call (binds it when not yet done).
bool IsCaptureEngineAvailable();

namespace CaptureEngineTesting {
// Tests hand a table of their own (the linked static core), before the
// first use or between recordings; null goes back to the module.
void UseCaptureEngine(const CaptureEngineCalls* calls);
// Every call failing as without the module.
CaptureEngineCalls MissingCaptureEngine();
} // namespace CaptureEngineTesting
