#pragma once
// What the recorder's windows see of the recording engine: the recording
// and stop kinds, the presenter record, the listener and the engine's
// operations.

#include "platform/ui/ui_types.h"
#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

enum RecordingType {
    kRecordingNormal = 0,
    kRecordingTest = 1,
    kRecordingRollover = 2,         // a further segment after a rollover
    kRecordingRolloverPaused = 3,   // a further segment that starts paused
    kRecordingTestRollover = 4,     // a further segment of a test recording
};

enum StopReason {
    kStopAndDelete = 0,
    kStopByPresenter = 1,
    kStopForRollover = 2,
    kStopCancel = 3,
};

// The capture engine's states.
constexpr DWORD kCaptureCapturing = 2;
constexpr DWORD kCaptureStopped = 8;
constexpr DWORD kCapturePaused = 16;
constexpr DWORD kCaptureRendering = 17;

// The presenter of the coming presentation, as the sign-in fills it. The
// auth code and the password hash never reach a log or a file.
struct RecordingPresentationInfo {
    CString authCode;
    CString userName;
    CString fullName;
    CString email;
    CString passwordHash;
    int guest = 0;
};

// Told on the user-interface thread.
class IEngineListener {
public:
    virtual ~IEngineListener() = default;
    // A new recording started, or the recording resumed.
    virtual void OnRecordingStarted() = 0;
    virtual void OnRecordingStopping() = 0;
    virtual void OnRecordingStopped() = 0;
    virtual void OnRecordingPaused() = 0;
    virtual void OnRecordingError(DWORD code) = 0;
    // The presenter declined to record without the camera.
    virtual void OnRecordingCancelRequested() = 0;
};

class IRecordEngine {
public:
    virtual ~IRecordEngine() = default;
    virtual void Init(bool flag) = 0;
    virtual void StopPowerPointThread() = 0;
    virtual void AddListener(IEngineListener* listener) = 0;
    virtual void RemoveListener(IEngineListener* listener) = 0;
    // True when prepared.
    virtual bool Prepare(RecordingType type, bool keepThumbnail) = 0;
    // True when the capture reached its state.
    virtual bool Start(RecordingType type) = 0;
    virtual void Stop(StopReason reason) = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    virtual bool IsCapturing() = 0;
    virtual bool IsCapturingOrPaused() = 0;
    virtual bool IsPaused() = 0;
    virtual bool IsStopped() = 0;
    virtual bool AllSegmentsStopped() = 0;
    virtual DWORD GetCaptureState() = 0;
    virtual bool IsPrepared() = 0;
    virtual bool* GetPreparedFlag() = 0;
    virtual void DeleteRecordingFiles() = 0;
    virtual void SetCaptureMonitor(int index) = 0;
    virtual void SetCameraDevice(const CString& path) = 0;
    virtual void SetAudioCaptureDevice(int device) = 0;
    virtual void SetProfileId(int id) = 0;
    virtual void SetPresentationInfo(const RecordingPresentationInfo& info) = 0;
    virtual RecordingPresentationInfo GetPresentationInfo() = 0;
    virtual DWORD GetRenderingPercent() = 0;
    virtual DWORD GetRecordingSize() = 0;
    virtual ULONGLONG GetTotalRecordingSize() = 0;
    virtual CString GetThumbnailPath() = 0;
    virtual void SetLevelWindow(HWND window) = 0;
    virtual bool IsSystemAudioAvailable() = 0;
    virtual void SetSystemAudio(bool on) = 0;
    virtual void NotifyEngineError(DWORD code) = 0;
    virtual void AddRecoveredRecording(const CString& screen, const CString& toc, const CString& systemAudio,
                                       const CString& camera) = 0;
    virtual void Rollover() = 0;
    virtual HANDLE GetStopEvent() = 0;
    virtual void StopOnEvent() = 0;
    virtual HWND GetPptActivePresentationHwnd() = 0;
    virtual CString GetPresenterName() = 0;
    virtual DWORD GetCameraFileSize() = 0;
    virtual void SetCameraEnabled(bool enabled) = 0;
    virtual void RolloverIfRecording() = 0;
};
