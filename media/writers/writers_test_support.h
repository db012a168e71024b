#pragma once
// Test support for the writers: capture media types, grid pictures and
// tones, a group's sources feeding a writer manager through samplers on a
// media clock of their own, and a recording double of a file writer.

#include "media/capture/samplers.h"
#include "media/writers/file_writer_manager.h"

#include "platform/com/comptr.h"
#include "platform/mf/mfapi.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace WritersTest {

inline constexpr LONGLONG kSecond = 10000000;

CComPtr<IMFMediaType> VideoType(REFGUID subtype, UINT32 width, UINT32 height, UINT32 fps);
CComPtr<IMFMediaType> PcmType(UINT32 rate, UINT32 channels);
// Only the major type, for paths that look at nothing else.
CComPtr<IMFMediaType> MajorOnly(REFGUID major);

// The grid picture of the media test support as YUY2 or NV12.
std::vector<BYTE> GridFrame(REFGUID subtype, UINT32 width, UINT32 height);
// 16-bit stereo sine of 440 Hz, sample frames first .. first + count.
std::vector<BYTE> Tone(UINT32 rate, UINT32 channels, std::int64_t first, UINT32 count);

CComPtr<IMFSample> MakeSample(const std::vector<BYTE>& bytes, LONGLONG time, LONGLONG duration);

// The group's answers, set by the test.
class FakeStatus : public ISamplerStatus {
public:
    int GetSourceCount() override { return sources; }
    bool HasSources() override { return sources > 0; }
    bool HasVideoSource() override { return video; }
    bool HasAudioSource() override { return audio; }

    int sources = 2;
    bool video = true;
    bool audio = true;
};

// A camera and a microphone of a group, each with its sampler whose first
// listener is the manager, registered under a stream of its own. While they
// live the media clock is theirs: it stands still and moves on with what
// they delivered, so that a start, pause or stop between two deliveries
// comes at that point of the recording.
class Sources {
public:
    struct Options {
        GUID videoSubtype = MFVideoFormat_YUY2;
        UINT32 width = 320, height = 240, fps = 15;
        UINT32 rate = 44100, channels = 2;
        LONGLONG audioChunk = 1000000; // 100 ns
        bool videoAsData = false, audioAsData = true;
        bool withVideo = true, withAudio = true;
    };
    Sources(CFileWriterManager& manager, const Options& options);
    ~Sources();
    Sources(const Sources&) = delete;
    Sources& operator=(const Sources&) = delete;

    // Delivers every frame and audio chunk due before until, in time order;
    // the clock goes on from the last call. Times start at origin.
    void DeliverUntil(LONGLONG until);
    // The camera stops delivering (it was unplugged).
    void StopVideo() { m_videoStopped = true; }
    // The next sample, the clock moved past it: an audio chunk, or a frame
    // when there is no sound.
    void DeliverOneMoreSample();
    LONGLONG Now() const { return m_now; }

    const Options& options() const { return m_options; }
    int videoStream = -1, audioStream = -1;
    LONGLONG origin = 100000000;

private:
    void DeliverVideo(LONGLONG time);
    void DeliverAudio(LONGLONG time);
    // The media clock at the sources' time m_now.
    void MoveClock();

    CFileWriterManager& m_manager;
    Options m_options;
    CComPtr<IMFMediaType> m_videoType, m_audioType;
    std::unique_ptr<CVideoSamplerMF> m_videoSampler;
    std::unique_ptr<CAudioSamplerMF> m_audioSampler;
    std::vector<BYTE> m_frame;
    std::int64_t m_frames = 0, m_audioFrames = 0;
    LONGLONG m_now = 0;
    bool m_videoStopped = false;
    bool m_manualBefore = false;
    LONGLONG m_clockAtOrigin = 0;
};

// Runs StopAndWait on this thread while one more sample is delivered from
// inside its message pump (through a posted message), as running sources
// would. The window lives on this thread.
bool StopWithOneMoreSample(CFileWriterManager& manager, const std::function<void()>& deliver);

// What a recording double of a file writer was told, shared with the test.
struct WriterJournal {
    struct Write {
        int stream;
        LONGLONG start, end;
        DWORD length;
        bool blank, sample;
    };
    std::mutex lock;
    std::vector<std::string> calls;
    std::vector<Write> writes;
    std::vector<CString> profiles;
    int created = 0, deleted = 0, opened = 0, closed = 0;
    bool openResult = true;

    std::vector<Write> Writes(bool blank);
    bool Has(const std::string& call);
};

class RecordingWriter : public IFileWriter {
public:
    explicit RecordingWriter(std::shared_ptr<WriterJournal> journal);
    ~RecordingWriter() override;

    bool SetDeviceManagerProvider(Vorlane::MFUtils::IDXGIDeviceManagerProvider* provider) override;
    bool Open(const CString& file) override;
    int AddStream(IQvxMediaTypeInfo* info) override;
    bool SetStreamFormat(int, IQvxMediaTypeInfo*) override { return true; }
    bool WriteData(int stream, const BYTE* data, DWORD length, LONGLONG start, LONGLONG end) override;
    bool WriteSample(int stream, IMFSample* sample) override;
    bool WriteBlankVideoFrame(int stream, LONGLONG start, LONGLONG end) override;
    bool Close() override;
    bool OnSourcesPaused() override;
    bool OnSourcesResumed() override;
    bool SetStreamFrameSize(int stream, UINT32 width, UINT32 height) override;
    bool SetStreamFrameRate(int stream, UINT32 fps) override;

private:
    void Note(const std::string& call);
    std::shared_ptr<WriterJournal> m_journal;
    int m_nextStream = 10;
};

// A manager whose writers are recording doubles.
class DoubleManager : public CFileWriterManager {
public:
    DoubleManager(ISamplerStatus* status, std::shared_ptr<WriterJournal> journal)
        : CFileWriterManager(status), m_journal(std::move(journal))
    {
    }

protected:
    IFileWriter* NewWriter(int type, const CString& profile) override;

private:
    std::shared_ptr<WriterJournal> m_journal;
};

} // namespace WritersTest
