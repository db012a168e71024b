#pragma once
// Filters around the timeline filters under test: a video source that
// delivers the frames a test hands it, an audio source of 16-bit buffers
// with seeking, and a sink that keeps what it receives; all run in the
// platform's filter graph.

#include "platform/com/comptr.h"
#include "platform/dshow/graph/graph_interfaces.h"
#include "platform/dshow/seeking.h"
#include "platform/dshow/source.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace FiltersTest {

inline constexpr REFERENCE_TIME kSecond = 10000000;

// RGB32 with a VIDEOINFOHEADER of the size.
CMediaType VideoType(LONG width, LONG height);
// PCM with a WAVEFORMATEX.
CMediaType AudioType(WORD channels, DWORD samplesPerSecond, WORD bitsPerSample);

// COM, the graph classes and a new filter graph.
CComPtr<IGraphBuilder> MakeGraph();
IPin* PinOf(IBaseFilter* filter, int index);

// Waits on the condition under the lock, up to ten seconds.
bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
               const std::function<bool()>& done);

// An upstream filter's seeking: records each call as text and answers S_OK.
class SeekRecorder : public CMediaPosition, public IMediaSeeking {
public:
    explicit SeekRecorder(LPUNKNOWN outer);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

    STDMETHODIMP GetCapabilities(DWORD* capabilities) override;
    STDMETHODIMP CheckCapabilities(DWORD* capabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID* format) override;
    STDMETHODIMP QueryPreferredFormat(GUID* format) override;
    STDMETHODIMP GetTimeFormat(GUID* format) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* format) override;
    STDMETHODIMP SetTimeFormat(const GUID* format) override;
    STDMETHODIMP GetDuration(LONGLONG* duration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* stop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* current) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                   const GUID* sourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
    STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    STDMETHODIMP SetRate(double rate) override;
    STDMETHODIMP GetRate(double* rate) override;
    STDMETHODIMP GetPreroll(LONGLONG* preroll) override;

    STDMETHODIMP get_Duration(REFTIME* length) override;
    STDMETHODIMP put_CurrentPosition(REFTIME time) override;
    STDMETHODIMP get_CurrentPosition(REFTIME* time) override;
    STDMETHODIMP get_StopTime(REFTIME* time) override;
    STDMETHODIMP put_StopTime(REFTIME time) override;
    STDMETHODIMP get_PrerollTime(REFTIME* time) override;
    STDMETHODIMP put_PrerollTime(REFTIME time) override;
    STDMETHODIMP put_Rate(double rate) override;
    STDMETHODIMP get_Rate(double* rate) override;
    STDMETHODIMP CanSeekForward(LONG* can) override;
    STDMETHODIMP CanSeekBackward(LONG* can) override;

    std::vector<std::string> Calls();
    // Run by SetPositions after it has been noted.
    std::function<void()> onSetPositions;

private:
    HRESULT Note(std::string call);
    std::mutex m_lock;
    std::vector<std::string> m_calls;
};

struct Frame {
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    BYTE fill = 0;     // every byte of the frame
    LONG length = -1;  // bytes; -1 the type's sample size
    bool timed = true;
    std::optional<DWORD> pixel = std::nullopt; // when set, every 32-bit pixel in place of fill
};

class ScriptedSource;

// Delivers the frames pushed to it, in order, and ends the stream when told.
class ScriptedStream : public CSourceStream {
public:
    ScriptedStream(ScriptedSource* source, HRESULT* hr, const CMediaType& type, LONG buffers, LONG bufferBytes);
    ~ScriptedStream() override;

    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT FillBuffer(IMediaSample* sample) override;
    HRESULT Deliver(IMediaSample* sample) override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    void Push(const Frame& frame);
    void PushEndOfStream();
    // Frames whose delivery has begun, and ended.
    bool WaitDelivering(size_t count);
    bool WaitDelivered(size_t count);
    SeekRecorder& Seeking() { return m_seeking; }
    // Without it the stream answers no seeking interface.
    bool seekable = true;
    // A seek flushes downstream and restarts delivery, as a source's does.
    bool restartOnSeek = false;

private:
    void Restart();

    CMediaType m_type;
    LONG m_buffers;
    LONG m_bufferBytes;
    SeekRecorder m_seeking;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::optional<Frame>> m_queue; // nullopt: end of stream
    bool m_closing = false;
    size_t m_delivering = 0;
    size_t m_delivered = 0;
};

class ScriptedSource : public CSource {
public:
    // bufferBytes 0: the type's sample size.
    explicit ScriptedSource(const CMediaType& type, LONG buffers = 4, LONG bufferBytes = 0);
    ScriptedStream* stream;
};

struct AudioOptions {
    WORD channels = 2;
    DWORD samplesPerSecond = 48000;
    WORD bitsPerSample = 16;
    LONG valuesPerBuffer = 9600;  // 0.1 s of 48 kHz stereo
    LONGLONG buffers = 30;        // per start of delivery
    // The value at an index counted from the start of the media.
    std::function<int16_t(LONGLONG)> value = [](LONGLONG index) { return static_cast<int16_t>(index % 20000); };
};

class AudioSource;

// Buffer i after a seek to s holds the values from s on; its times start at
// 0 again, as a source's after a seek do.
class AudioStream : public CSourceStream, public CSourceSeeking {
public:
    AudioStream(AudioSource* source, HRESULT* hr, const AudioOptions& options);

    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT OnThreadCreate() override;
    HRESULT OnThreadStartPlay() override;
    HRESULT FillBuffer(IMediaSample* sample) override;

    REFERENCE_TIME BufferDuration() const;
    // The bytes the source delivers for buffer index after a seek to start.
    std::vector<BYTE> BufferBytes(REFERENCE_TIME start, LONGLONG index) const;

protected:
    HRESULT ChangeStart() override;
    HRESULT ChangeStop() override { return S_OK; }
    HRESULT ChangeRate() override { return S_OK; }

private:
    AudioOptions m_options;
    LONGLONG m_index = 0;
    CCritSec m_seekLock;
};

class AudioSource : public CSource {
public:
    explicit AudioSource(const AudioOptions& options = {});
    AudioStream* stream;
};

struct Received {
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    bool timed = false;
    std::vector<BYTE> bytes;
};

class CollectingSink;

class CollectingPin : public CBaseInputPin {
public:
    CollectingPin(CollectingSink* sink, HRESULT* hr);
    HRESULT CheckMediaType(const CMediaType* type) override;
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

private:
    CollectingSink* m_sink;
};

// Keeps every sample it receives (renders at once, without a clock), and
// notes flushes and ends of stream in its journal as "Flush" and "End".
class CollectingSink : public CBaseFilter {
public:
    explicit CollectingSink(GUID majorType);
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int index) override { return index == 0 ? &m_pin : nullptr; }

    std::vector<Received> Samples();
    std::vector<std::string> Journal();
    size_t Count();
    bool WaitForCount(size_t count);
    bool WaitForEnd(size_t ends = 1);
    void Clear();

private:
    friend class CollectingPin;
    void Note(std::string line);
    GUID m_majorType;
    CCritSec m_filterLock;
    CollectingPin m_pin;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Received> m_samples;
    std::vector<std::string> m_journal;
    size_t m_ends = 0;
};

} // namespace FiltersTest
