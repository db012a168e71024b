#pragma once
// The interfaces by which a media group, its file writer manager and the
// file writers meet: what the manager asks the group about its sources, the
// manager's operations, and what every file writer does.

#include "media/devices/media_type_info.h"

#include "platform/mf/mfobjects.h"
#include "platform/outside/mfutils/mfutils.h"
#include "platform/win32/cstring.h"

// The group's answers about its sources.
struct ISamplerStatus {
    virtual int GetSourceCount() = 0;
    virtual bool HasSources() = 0;
    virtual bool HasVideoSource() = 0;
    virtual bool HasAudioSource() = 0;

protected:
    ~ISamplerStatus() = default;
};

// Writer types of IFileWriterManager::Start.
inline constexpr int kWmvWriterType = 1;
inline constexpr int kMp4WriterType = 2;

// One output file. Streams are added (and sized) before Open; times count
// 100 ns from the file's start.
struct IFileWriter {
    virtual ~IFileWriter() = default;
    virtual bool SetDeviceManagerProvider(Vorlane::MFUtils::IDXGIDeviceManagerProvider* provider) = 0;
    virtual bool Open(const CString& file) = 0;
    // The writer's stream index, -1 on failure.
    virtual int AddStream(IQvxMediaTypeInfo* info) = 0;
    virtual bool SetStreamFormat(int stream, IQvxMediaTypeInfo* info) = 0;
    virtual bool WriteData(int stream, const BYTE* data, DWORD length, LONGLONG start, LONGLONG end) = 0;
    virtual bool WriteSample(int stream, IMFSample* sample) = 0;
    virtual bool WriteBlankVideoFrame(int stream, LONGLONG start, LONGLONG end) = 0;
    virtual bool Close() = 0;
    virtual bool OnSourcesPaused() = 0;
    virtual bool OnSourcesResumed() = 0;
    virtual bool SetStreamFrameSize(int stream, UINT32 width, UINT32 height) = 0;
    virtual bool SetStreamFrameRate(int stream, UINT32 fps) = 0;
};

struct IMFDXGIDeviceManager;

// Starting, pausing and stopping the recording file of one group, and the
// streams it writes (the ids are the cookies under which the group hands
// each stream's samples to the manager).
struct IFileWriterManager {
    virtual ~IFileWriterManager() = default;
    virtual bool SetDeviceManager(IMFDXGIDeviceManager* manager) = 0;
    // The file opens with the first sample after the start (after Resume
    // when told to wait).
    virtual bool Start(const CString& file, int writerType, bool waitForResume) = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    // Dispatches the calling thread's window messages while it waits for the
    // sample path to close the file.
    virtual bool StopAndWait() = 0;
    // The recorded time without the pauses.
    virtual LONGLONG GetElapsedMs() = 0;
    virtual bool IsStarted() = 0;
    virtual bool IsPaused() = 0;
    virtual void SetVideoSourceValues(int height, int width) = 0;
    virtual void SetFrameRate(float fps) = 0;
    virtual bool SetProfile(const CString& profile) = 0;
    virtual int AddStream() = 0;
    virtual bool SetStreamInfo(int id, IQvxMediaTypeInfo* info) = 0;
    virtual bool SetStreamFrameSize(int id, UINT32 width, UINT32 height) = 0;
    virtual bool SetStreamFrameRate(int id, UINT32 fps) = 0;
    virtual bool OnSourcesPaused() = 0;
    virtual bool OnSourcesResumed() = 0;
    // After a capture device of the group was removed.
    virtual bool OnSourceRemoved() = 0;
};

// A Media Foundation type of the writer's own, copied from the info's.
HRESULT CopyWriterType(IQvxMediaTypeInfo* info, IMFMediaType** copy);
