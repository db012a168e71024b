#pragma once
// The end of a group's raw sample chain: each uncompressed sample goes, by
// its stream id, to the current file writer with times that start the file
// at zero and leave the paused time out. The controlling thread starts and
// stops files through two events that the sample path consumes; a group
// with a microphone whose camera was lost gets blank frames on its video
// track.

#include "media/capture/samplers.h"
#include "media/writers/file_writer.h"

#include "platform/com/comptr.h"
#include "platform/mf/video/dxgi_manager.h"
#include "platform/win32/sync.h"

#include <atomic>
#include <map>
#include <memory>
#include <utility>

class CFileWriterManager : public IMediaSampleListenerMF,
                           public IFileWriterManager,
                           public Vorlane::MFUtils::IDXGIDeviceManagerProvider {
public:
    // status: the group's, not owned; may be null.
    explicit CFileWriterManager(ISamplerStatus* status);
    // Closes an open file first.
    ~CFileWriterManager() override;
    CFileWriterManager(const CFileWriterManager&) = delete;
    CFileWriterManager& operator=(const CFileWriterManager&) = delete;

    // IMediaSampleListenerMF: both sample paths always answer S_OK.
    HRESULT OnMediaSampleData(const BYTE* data, DWORD size, LONGLONG time, LONGLONG duration, IMFMediaType* type,
                              DWORD kind, INT_PTR cookie) override;
    HRESULT OnMediaSample(IMFSample* sample, IMFMediaType* type, DWORD kind, INT_PTR cookie) override;
    void ErrorNotification(HRESULT, _ErrSeverityMF) override {}
    // With create, makes the writer of the current type when there is none.
    virtual IFileWriter* GetWriter(bool create);

    // IFileWriterManager
    bool SetDeviceManager(IMFDXGIDeviceManager* manager) override;
    bool Start(const CString& file, int writerType, bool waitForResume) override;
    void Pause() override { pauseRequested = true; }
    void Resume() override;
    // Gives the sample path 2 s to close the file; then closes it itself.
    bool StopAndWait() override;
    LONGLONG GetElapsedMs() override { return (lastTime.load() - startTime.load()) * 100 / 1000000; }
    bool IsStarted() override { return started; }
    bool IsPaused() override { return paused; }
    void SetVideoSourceValues(int height, int width) override;
    void SetFrameRate(float fps) override { frameRate = fps; }
    bool SetProfile(const CString& text) override;
    int AddStream() override;
    bool SetStreamInfo(int id, IQvxMediaTypeInfo* info) override;
    bool SetStreamFrameSize(int id, UINT32 width, UINT32 height) override;
    bool SetStreamFrameRate(int id, UINT32 fps) override;
    bool OnSourcesPaused() override;
    bool OnSourcesResumed() override;
    bool OnSourceRemoved() override;

    // IDXGIDeviceManagerProvider
    HRESULT GetDXGIDeviceManager(IMFDXGIDeviceManager** manager) override;

protected:
    // The writer of a type (1 Windows Media with the profile, 2 MP4), or
    // none for another.
    virtual IFileWriter* NewWriter(int type, const CString& profile);

private:
    // Under lock.
    void CheckEvents(LONGLONG sampleTime);
    void UpdateTimes(bool video, LONGLONG time, LONGLONG duration);
    void FillVideoGap(LONGLONG end);
    bool HasAudioSource() const { return samplerStatus && samplerStatus->HasAudioSource(); }
    // Closes and deletes the writer when one is open, and lowers pendingWriters.
    void EndFile(bool deleteWriter);
    const char* WriterTypeName() const;

    std::atomic<bool> fillVideoGaps{false};
    std::unique_ptr<IFileWriter> writer;
    ISamplerStatus* samplerStatus;
    HANDLE stopEvent;
    HANDLE startEvent;
    std::atomic<bool> started{false};
    CString fileName;
    std::atomic<bool> paused{false};
    std::atomic<bool> pauseRequested{false};
    std::atomic<bool> resumeRequested{false};
    CString profile;
    int writerType = kMp4WriterType;
    std::atomic<bool> waitingForStart{false};
    std::atomic<float> frameRate{0.0f};
    std::pair<int, int> videoSourceValues{0, 0};
    std::atomic<LONGLONG> startTime{0};
    std::atomic<LONGLONG> lastTime{0};
    std::atomic<int> pendingWriters{0};
    std::map<int, CComPtr<IQvxMediaTypeInfo>> streamInfos;
    std::map<int, std::pair<UINT32, UINT32>> frameSizes;
    std::map<int, UINT32> frameRates;
    std::map<int, int> writerStreams;
    int nextStreamId = 0;
    CComPtr<IMFDXGIDeviceManager> deviceManager;
    CCriticalSection lock;

    // Under lock: whether the writer's file is open, where the file's video
    // track ends (from its start), and whether the gap filler's refusal of a
    // missing frame rate was logged.
    bool writerOpen = false;
    LONGLONG videoTrackEnd = 0;
    bool gapRateLogged = false;
};
