#pragma once
// The presenter's camera and microphone, written into a Windows Media file
// beside the screen recording through a media source manager of its own.

#include "media/capture/samplers.h"
#include "media/devices/system_device.h"
#include "media/manager/media_group.h"
#include "media/manager/media_source_manager.h"

#include "platform/gdi/gdi_types.h"
#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

#include <atomic>
#include <memory>

class CCamera : public IMediaSampleListenerMF, public IMediaSrcMgrListener {
public:
    enum State { kIdle = 0, kSampling = 1, kWriting = 2, kWriterPaused = 3, kFailed = 4 };
    // The camera's capture size when the device offers none within the maximum.
    static constexpr LONG kMaxWidth = 320, kMaxHeight = 240;

    // Chooses the capture size at most 320 x 240 for the device.
    explicit CCamera(const CString& devicePath);
    ~CCamera();
    CCamera(const CCamera&) = delete;
    CCamera& operator=(const CCamera&) = delete;

    // Samples the camera (and the microphone when set) in a media group.
    bool Open();
    // Starts the group's writer on file with the camera profile.
    bool StartRecording(const CString& file, bool startPaused);
    int GetState();
    bool PauseWriter();
    bool ResumeWriter();
    bool StopWriter();
    // Stops and destroys the group.
    void Release();

    void SetMicrophone(int waveInId) { m_microphone = waveInId; }
    int GetMicrophone() const { return m_microphone; }
    bool HasFailed() const { return m_failed.load(); }
    const CString& GetOutputFile() const { return m_outputFile; }
    SIZE GetCaptureSize() const { return m_size; }
    int GetGroupKey() const { return m_groupKey; }
    CMediaSourceManager& Manager() { return *m_manager; }

    // IMediaSampleListenerMF
    HRESULT OnMediaSampleData(const BYTE*, DWORD, LONGLONG, LONGLONG, IMFMediaType*, DWORD, INT_PTR) override
    {
        return 0;
    }
    HRESULT OnMediaSample(IMFSample*, IMFMediaType*, DWORD, INT_PTR) override { return 0; }
    void ErrorNotification(HRESULT code, _ErrSeverityMF severity) override;

    // IMediaSrcMgrListener
    void OnMediaSourceArrived(const DunveyDsUtils::CSystemDevice&, int) override {}
    void OnMediaSourceRemoved(const DunveyDsUtils::CSystemDevice&, int) override {}
    void OnRecordingSourceChanged(const DunveyDsUtils::CSystemDevice& record, bool lost) override;

    // The largest offered size within maximum: by width for a device whose
    // display name starts with "C920" or that is not listed, else by area.
    // 1 (size the maximum) when none fits or the device has no moniker; a
    // failed listing is returned as it is.
    static HRESULT ChooseCaptureResolution(CMediaSourceManager& manager, const CString& devicePath,
                                           DunveyDsUtils::CSystemDevice& device, SIZE maximum, SIZE& size);
    // True when a camera with that path cannot be opened; leaves no group.
    static bool IsConfiguredCameraUnavailable(const CString& devicePath);
    static bool ReindexCameraFile(const CString& path);

private:
    std::unique_ptr<CMediaSourceManager> m_manager;
    DunveyDsUtils::CSystemDevice m_device;
    int m_groupKey = 0;
    CString m_devicePath;
    CString m_outputFile;
    SIZE m_size{kMaxWidth, kMaxHeight};
    int m_microphone = -1;
    std::atomic<bool> m_failed{false};
    bool m_listening = false;
};
