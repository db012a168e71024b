#pragma once
// CRecordEngine: one recording at a time over the capture engine: prepare,
// start, pause, resume, stop, cancel and rollover into a new segment. Every
// finished segment's files go to the current presentation and stay in the
// recovery list until the capture engine has finished them. A normal
// recording follows the presentation program's slide show into its table of
// contents; the portable copy's recording makes its own thumbnail.
//
// Every operation runs on the user-interface thread that constructed the
// engine; its long waits keep dispatching that thread's messages. The
// capture engine's callbacks only set events and post to the engine's
// hidden window, so listeners, the presentation and "Recovery.xml" change on
// that thread alone; the table of contents' state is shared with the frame
// callback under the TOC lock. The size queries may come from any thread.

#include "foundation/presentation/presentation.h"
#include "platform/outside/qvxrec3/qvxrec3.h"
#include "recording/camera/camera.h"
#include "recording/engine/record_engine_types.h"
#include "recording/engine/toc_timing.h"
#include "recording/powerpoint/powerpoint_event.h"

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

// Posted to the hidden window: wParam the capture engine's error code.
constexpr UINT WM_RECORD_ENGINE_ERROR = 9604;
// Posted to the hidden window by every state change: hand over what has stopped.
constexpr UINT WM_RECORD_ENGINE_STATE = 9605;
// To the level window: wParam the microphone, lParam level << 16 | full scale.
constexpr UINT WM_RECORDER_AUDIO_LEVEL = 0x0400 + 200;

// A segment whose capture was still rendering when it stopped.
struct RenderingCapture {
    HBRSOCAPTURE capture = nullptr;
    RecordingFiles files;
};

class CCamera;
class CPowerPointEventsHandler;

namespace Gdiplus {
class Image;
}

class CRecordEngine : public IRecordEngine, public IPowerPointEvent {
public:
    CRecordEngine(bool installed, CPresentation* presentation, CPresentation* testPresentation);
    ~CRecordEngine() override;
    CRecordEngine(const CRecordEngine&) = delete;
    CRecordEngine& operator=(const CRecordEngine&) = delete;

    void Init(bool flag) override;
    void StopPowerPointThread() override;
    void AddListener(IEngineListener* listener) override;
    void RemoveListener(IEngineListener* listener) override;
    bool Prepare(RecordingType type, bool keepThumbnail) override;
    bool Start(RecordingType type) override;
    void Stop(StopReason reason) override;
    void Pause() override;
    void Resume() override;
    bool IsCapturing() override;
    bool IsCapturingOrPaused() override;
    bool IsPaused() override;
    bool IsStopped() override;
    bool AllSegmentsStopped() override;
    DWORD GetCaptureState() override;
    bool IsPrepared() override;
    bool* GetPreparedFlag() override;
    void DeleteRecordingFiles() override;
    void SetCaptureMonitor(int index) override;
    void SetCameraDevice(const CString& path) override;
    void SetAudioCaptureDevice(int device) override;
    void SetProfileId(int id) override;
    void SetPresentationInfo(const RecordingPresentationInfo& info) override;
    RecordingPresentationInfo GetPresentationInfo() override;
    DWORD GetRenderingPercent() override;
    DWORD GetRecordingSize() override;
    ULONGLONG GetTotalRecordingSize() override;
    CString GetThumbnailPath() override;
    void SetLevelWindow(HWND window) override;
    bool IsSystemAudioAvailable() override;
    void SetSystemAudio(bool on) override;
    void NotifyEngineError(DWORD code) override;
    void AddRecoveredRecording(const CString& screen, const CString& toc, const CString& systemAudio,
                               const CString& camera) override;
    void Rollover() override;
    HANDLE GetStopEvent() override;
    void StopOnEvent() override;
    HWND GetPptActivePresentationHwnd() override;
    CString GetPresenterName() override;
    DWORD GetCameraFileSize() override;
    void SetCameraEnabled(bool enabled) override;
    void RolloverIfRecording() override;

    // Both are a change of slide.
    void OnSlideShowBegin(IDispatch* window) override;
    void OnSlideShowNextSlide(IDispatch* window) override;

    // "LogError(): " + the code's text + callName, at ERROR.
    static void LogError(DWORD code, const char* callName);
    // The text LogError gives a code ("Unknown Error: " for codes it does not know).
    static const char* ErrorText(DWORD code);

    // The segment's names (tests read them).
    CString GetScreenFile() const { return m_screenFile; }
    CString GetSystemAudioFile() const { return m_systemAudioFile; }
    CString GetTocFile() const { return m_tocFile; }
    CString GetTempFolder() const { return m_tempFolder; }
    std::size_t GetCaptureCount() const;
    std::size_t GetRenderingCount() const;
    // How much the camera's file holds so far, pauses left out (0 without
    // a camera); tests wait for it.
    DWORD GetCameraRecordedMs();
    // The size of the table of contents' rings (0 before the first prepare).
    std::size_t GetTocRingSize();

private:
    static LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static int OnCompressedFrame(const BRSO_COMPRESSED_FRAME* frame, void* context);
    static int OnStateChange(DWORD state, void* context);
    static int OnVideoFrame(const BRSO_VIDEO_FRAME* frame, void* context);
    static int OnErrorVideoCallback(DWORD code, void* context);
    static int OnAudioCallback(DWORD level, void* context);
    static DWORD PowerPointThreadProc(LPVOID parameter);

    bool PrepareRecording(RecordingType type, bool keepThumbnail);
    void CancelRecording();
    bool CreatePPTObjects();
    void RunPowerPointThread();
    // Waits for the attach thread's signal while the thread's messages flow;
    // false when it did not come in time.
    bool WaitForPowerPointAttached();
    void ApplyMicrophone();
    // The camera: opened for the stored path and microphone, started with
    // each segment, released at the presenter's stop, a cancel or a failure.
    bool PrepareToStartCamera();
    void StartCamera();
    void StopCamera(StopReason reason);
    void ReleaseCamera();
    // The presenter's answer to going on without the camera.
    bool AskToRecordWithoutCamera();
    // The live capture's whole frames per second; 0 when it cannot be read.
    DWORD GetActualFrameRate();

    // Table of contents.
    void OpenTocFile();
    void ResetTocTiming();
    void CloseTocFile();
    int OnCompressedVideoCallback(const BRSO_COMPRESSED_FRAME* frame);
    // atStart: the slide shown at the start, whose entry stands at 0.
    void OnSlideChanged(bool atStart = false);
    // The caller holds the TOC lock.
    void WriteTocEntry(DWORD limit);
    void FixTocEntryTime(DWORD limit);
    // Waits up to ms for the TOC lock; SetEvent(m_tocLock) gives it back.
    bool TakeTocLock(DWORD ms);
    // Start's first entry: the slide shown at the start, at time 0.
    void WriteFirstTocEntry();

    // Thumbnail.
    int OnVideoCallback(const BRSO_VIDEO_FRAME* frame);
    void SaveThumbnail(Gdiplus::Image& image);
    void DeleteThumbnail();

    // Files and segments.
    bool CreateTempFolder();
    bool MakeRecordingFileNames();
    void FinalizeSegment();
    void DiscardSegment();
    // Hands over, in order, the stopped segments at the head of the rendering list.
    void HandOverStopped();
    void HandOver(const RecordingFiles& files, const CString& screenFile);
    void UpdateSystemAudioDurations(CPresentation& presentation);
    void SavePresentation(CPresentation& presentation);
    bool IsRendering(HBRSOCAPTURE capture) const;

    // The live capture and the list of captures, under the capture lock.
    HBRSOCAPTURE Live() const { return m_live.load(); }
    void AppendCapture(HBRSOCAPTURE capture);
    // Destroys every capture except those still waiting in the rendering list.
    void DestroyCaptures();

    // Waits; all dispatch this thread's messages.
    bool WaitForState(DWORD state, DWORD limitMs);
    bool WaitForCaptureAction(DWORD limitMs);
    bool WaitForStopped(HBRSOCAPTURE capture);
    void WaitForStopEvent();
    void PumpMessages();

    void ForEachListener(bool lastFirst, const std::function<void(IEngineListener*)>& call);

    std::vector<RenderingCapture> m_rendering;
    mutable std::mutex m_renderingLock;
    std::atomic<bool> m_test{false}; // read by the frame callbacks
    std::vector<HBRSOCAPTURE> m_captures;
    std::atomic<HBRSOCAPTURE> m_live{nullptr};
    mutable std::mutex m_captureLock;     // m_captures, and the handles while a size is read
    std::list<IEngineListener*> m_listeners;
    RecordingPresentationInfo m_info;
    std::unique_ptr<CPowerPointEventsHandler> m_pptHandler;
    int m_monitorIndex = 0;
    std::atomic<HWND> m_levelWindow{nullptr};
    std::atomic<int> m_microphoneBits{16};
    HWND m_window = nullptr;
    // Under the TOC lock: the rings, the previous entry time, the entries
    // written to the open file, the pending entry and the file.
    TocRings m_tocRings;
    int m_lastSlide = -1; // the user-interface thread's
    DWORD m_previousEntryTime = 0;
    DWORD m_tocEntryCount = 0;
    std::unique_ptr<PendingTocEntry> m_pendingEntry;
    int m_tocFd = -1;
    CString m_tocFile;
    // Counts slide changes and segment ends, so that a change overtaken by
    // either while the program was asked makes no entry.
    unsigned m_slideChanges = 0;
    bool m_installed = false;
    RECT m_captureRect{};
    CString m_thumbnailFile; // under m_thumbnailLock
    mutable std::mutex m_thumbnailLock;
    std::atomic<DWORD> m_videoFrames{0};
    std::atomic<bool> m_thumbnailDue{false};
    std::atomic<bool> m_contentsThumbnailTaken{false};
    HANDLE m_stopEvent = nullptr;
    HANDLE m_pptStopEvent = nullptr;
    HANDLE m_stateChange = nullptr;
    HANDLE m_pptAttached = nullptr;
    HANDLE m_tocLock = nullptr;
    std::atomic<ULONGLONG> m_earlierSegmentsSize{0}; // read by size queries on other threads
    std::atomic<int> m_microphone{0};
    CString m_screenFile;
    CString m_systemAudioFile;
    CString m_cameraFile;
    CString m_tempFolder;
    // The screen files of this recording's sets in the recovery list.
    std::vector<CString> m_recordingSets;
    CPresentation* m_presentation = nullptr;
    CPresentation* m_testPresentation = nullptr;
    CString m_cameraPath;
    std::unique_ptr<CCamera> m_camera; // replaced under m_captureLock
    int m_cameraMicrophone = -1;       // the microphone the camera was opened with
    std::atomic<bool> m_cameraEnabled{false}; // read by the video callback
    bool m_prepared = false;
    bool m_systemAudio = false;
    HANDLE m_pptThread = nullptr;
    bool m_init = false;
    DWORD m_uiThread = 0;
    bool m_quitSeen = false;
    int m_quitCode = 0;
};
