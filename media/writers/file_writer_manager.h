#pragma once
// The end of a group's raw sample chain: each uncompressed sample goes, by
// its stream id, to the current file writer with times that start the file
// at zero and leave the paused time out. Start, pause, resume and stop take
// effect at the instant of the media clock they were asked at, whatever
// samples are still on their way: a sample is placed by the time it was
// captured (MFSampleExtension_DeviceTimestamp; samples without one count
// from the file's first, taken as captured at the start), and the file's
// time 0 is the start. The controlling thread starts and stops
// files through two events that the sample path consumes; a group with a
// microphone whose camera was lost gets blank frames on its video track.

#include "media/capture/samplers.h"
#include "media/writers/file_writer.h"

#include "platform/com/comptr.h"
#include "platform/mf/video/dxgi_manager.h"
#include "platform/win32/sync.h"

#include <atomic>
#include <map>
#include <memory>
#include <utility>
#include <vector>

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
    void Pause() override;
    void Resume() override;
    // The file ends now (or where an open pause began) and closes once every
    // stream has delivered up to there; after 2 s it closes with what came.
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
    struct Span {
        LONGLONG from, to;
    };

    // Under lock.
    void CheckEvents();
    // The capture instant of a sample of that time; an explicit one when given.
    LONGLONG CaptureInstant(LONGLONG sampleTime, const UINT64* captured);
    // Where a sample captured at that instant goes in the file; false when it
    // is before the start, in a pause or after the end. The first one placed
    // starts the elapsed time.
    bool FileTime(LONGLONG at, LONGLONG* time);
    // Notes how far the stream has come, for the stop.
    void NoteDelivery(int id, bool video, LONGLONG at, LONGLONG duration);
    // A stop is waiting and every stream has delivered up to its end.
    bool CaughtUp() const;
    // Ends the stopped file (once).
    void FinishStop();
    void UpdateTimes(bool video, LONGLONG at, LONGLONG fileTime, LONGLONG duration);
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

    // Under lock, on the media clock: the file's time 0, its finished pauses
    // in order, the beginning of an open one, and the stop's end (0 none).
    LONGLONG startAt = 0;
    std::vector<Span> pauses;
    LONGLONG pauseAt = 0;
    LONGLONG endAt = 0;
    bool pauseOpen = false;
    bool stopping = false;
    bool stopPending = false;
    // The sample path has taken this file's start.
    bool startTaken = false;
    // Sample time minus capture instant for samples without one, fixed by
    // the file's first such sample, taken as captured at the start; moved by
    // the sources' pause when their times leave it out (the first sample
    // after it would seem captured before they resumed). The file time of
    // the file's first sample.
    bool unstampedOffsetSet = false;
    LONGLONG unstampedOffset = 0;
    LONGLONG sourcesPausedAt = 0;
    LONGLONG sourcesResumedAt = 0;
    bool sourcesPaused = false;
    bool sourcesResumed = false;
    bool fileStarted = false;
    LONGLONG firstFileTime = 0;
    // How far each stream that delivered since the start has come (the end
    // of its newest capture) and whether it is video.
    struct Reach {
        bool video;
        LONGLONG end;
    };
    std::map<int, Reach> reached;

    // Under lock: whether the writer's file is open, where the file's video
    // track ends (from its start), and whether the gap filler's refusal of a
    // missing frame rate was logged.
    bool writerOpen = false;
    LONGLONG videoTrackEnd = 0;
    bool gapRateLogged = false;
};
