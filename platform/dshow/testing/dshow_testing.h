#pragma once
// Filters and a minimal graph for tests of filters: a push source with
// seeking, an in-place transform, a counting renderer, a memory stream and a
// pull sink for IAsyncReader, and TestGraph, which holds filters, connects
// them, changes their states renderers first and records their events.
// Everything speaks the interfaces only, so another graph can drive the
// filters too.

#include "platform/dshow/async_reader.h"
#include "platform/dshow/renderer.h"
#include "platform/dshow/seeking.h"
#include "platform/dshow/source.h"
#include "platform/dshow/transform.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace DShow::Testing {

inline constexpr GUID kTestClsid{0x1B0E3C52, 0x7A1F, 0x4D0B, {0x9E, 0x55, 0x3C, 0x2D, 0x1A, 0x0B, 0x9F, 0x01}};
inline constexpr REFERENCE_TIME kFrameTime = 400000; // 40 ms

// Video, RGB32, no format block, samples of bytes.
CMediaType TestType(LONG bytes = 4096);

// Polls done every millisecond for up to the time.
bool WaitFor(const std::function<bool()>& done, int milliseconds = 5000);

// A CUnknown-derived object with one reference for the test's scope.
template <class T>
struct Held {
    template <class... Args>
    explicit Held(Args&&... args) : p(new T(std::forward<Args>(args)...))
    {
        p->NonDelegatingAddRef();
    }
    ~Held() { p->NonDelegatingRelease(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    T* operator->() const { return p; }
    T* get() const { return p; }
    IPin* Pin(int index) const { return static_cast<IPin*>(p->GetPin(index)); }
    IBaseFilter* Filter() const { return static_cast<IBaseFilter*>(p); }
    T* p;
};

struct Event {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
};

// The graph: holds its filters counted, disconnects and releases them when
// it goes. States change renderers (filters without connected outputs)
// first, then upstream.
class TestGraph : public CUnknown, public IFilterGraph, public IMediaEventSink {
public:
    TestGraph();
    ~TestGraph() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

    // VFW_E_DUPLICATE_NAME for a name in use; a null name gets a new one.
    STDMETHODIMP AddFilter(IBaseFilter* filter, LPCWSTR name) override;
    // Disconnects the filter's pins (both ends) first; stopped only.
    STDMETHODIMP RemoveFilter(IBaseFilter* filter) override;
    STDMETHODIMP EnumFilters(IEnumFilters** filters) override;
    STDMETHODIMP FindFilterByName(LPCWSTR name, IBaseFilter** filter) override;
    // Stopped, both filters in the graph, output to input.
    STDMETHODIMP ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) override;
    // Breaks the connection and makes it again with a new negotiation.
    STDMETHODIMP Reconnect(IPin* pin) override;
    STDMETHODIMP Disconnect(IPin* pin) override;
    STDMETHODIMP SetDefaultSyncSource() override;

    STDMETHODIMP Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;

    // Given to every filter, now and when added.
    HRESULT SetSyncSource(IReferenceClock* clock);
    HRESULT Pause();
    HRESULT Run(REFERENCE_TIME start = 0);
    HRESULT Stop();
    // The filters in the order states change.
    std::vector<IBaseFilter*> StateOrder();
    // Filters with a connected input and no connected output.
    int RendererCount();

    std::vector<Event> Events();
    std::vector<LONG> Codes();
    void ClearEvents();

private:
    struct Entry {
        IBaseFilter* filter; // counted
        std::wstring name;
    };
    bool Contains(IBaseFilter* filter);
    HRESULT ForEachInOrder(const std::function<HRESULT(IBaseFilter*)>& change);

    std::recursive_mutex m_lock;
    std::vector<Entry> m_filters;
    IReferenceClock* m_clock = nullptr; // counted
    int m_named = 0;
    std::mutex m_eventLock;
    std::vector<Event> m_events;
};

// Runs the graph until every renderer has sent EC_COMPLETE (S_OK), a filter
// aborted (its HRESULT) or the time is up (VFW_E_TIMEOUT); stops it then.
HRESULT RunToEndOfStream(TestGraph* graph, DWORD milliseconds = 10000);

// --- filters ---------------------------------------------------------------

class PushSource;

// Sample i starts at i × kFrameTime after the segment start; its bytes are
// the content frame number (segment start / kFrameTime + i) modulo 256, its
// length bytes − i % 7. Seeking restarts delivery: flush, new segment, times
// from 0 again.
class PushStream : public CSourceStream, public CSourceSeeking {
public:
    PushStream(PushSource* filter, HRESULT* hr, LONG bytes);

    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    // Lends the buffers read-only when the source says so.
    HRESULT DecideAllocator(IMemInputPin* input, IMemAllocator** allocator) override;
    HRESULT OnThreadCreate() override;
    HRESULT OnThreadStartPlay() override;
    HRESULT FillBuffer(IMediaSample* sample) override;

protected:
    HRESULT ChangeStart() override;
    HRESULT ChangeStop() override { return S_OK; }
    HRESULT ChangeRate() override { return m_dRateSeeking > 0 ? S_OK : E_INVALIDARG; }

private:
    PushSource* m_owner;
    LONG m_bytes;
    LONGLONG m_index = 0;
    CCritSec m_seekLock;
};

class PushSource : public CSource {
public:
    explicit PushSource(LONG bytes = 4096, LONG buffers = 2, REFCLSID clsid = kTestClsid);
    PushStream* stream;
    // Samples per start of the thread (< 0: endless), the sample whose fill fails.
    LONGLONG limit = -1;
    LONGLONG failAt = -1;
    LONG buffers;
    bool readOnly = false;
};

// Adds one to every byte in place.
class InPlaceIncrementer : public CTransInPlaceFilter {
public:
    explicit InPlaceIncrementer(bool modifiesData = true);
    HRESULT CheckInputType(const CMediaType* type) override;
    HRESULT Transform(IMediaSample* sample) override;
};

struct Rendered {
    REFERENCE_TIME start, stop;
    bool sync, discontinuity;
    LONG length;
    BYTE first, last;
    REFERENCE_TIME streamTime; // when rendered; -1 without a clock
};

// Records what it renders; the journal holds "BeginFlush", "EndFlush",
// "Segment <start> <stop> <rate>" (seen at the next sample) and
// "Sample <start>" in order.
class CountingRenderer : public CBaseRenderer {
public:
    // With copy false only the counts and times are kept (benchmarks).
    explicit CountingRenderer(bool keep = true, REFCLSID clsid = kTestClsid);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT DoRenderSample(IMediaSample* sample) override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

    size_t Count();
    std::vector<Rendered> Samples();
    std::vector<std::string> Journal();
    REFERENCE_TIME SegmentStart() { return InputPin()->CurrentStartTime(); }

private:
    void Note(std::string line);
    bool m_keep;
    std::mutex m_mutex;
    size_t m_count = 0;
    std::vector<Rendered> m_rendered;
    std::vector<std::string> m_journal;
    std::string m_segment;
};

// Bytes in memory as a stream, with the alignment given.
class MemoryStream : public CAsyncStream {
public:
    explicit MemoryStream(std::vector<BYTE> bytes, DWORD alignment = 1);
    HRESULT SetPointer(LONGLONG position) override;
    HRESULT Read(BYTE* buffer, DWORD bytesToRead, BOOL align, LPDWORD bytesRead) override;
    LONGLONG Size(LONGLONG* available = nullptr) override;
    DWORD Alignment() override { return m_alignment; }
    void Lock() override { m_lock.lock(); }
    void Unlock() override { m_lock.unlock(); }
    const std::vector<BYTE>& Bytes() const { return m_bytes; }

private:
    std::vector<BYTE> m_bytes;
    DWORD m_alignment;
    LONGLONG m_position = 0;
    std::mutex m_lock;
};

// A reader over a memory stream, of type Stream with the given subtype.
class MemoryReader : public CAsyncReader {
public:
    MemoryReader(std::vector<BYTE> bytes, DWORD alignment = 1, const GUID& subtype = GUID_NULL);
    ~MemoryReader() override;
    MemoryStream* Stream() { return &m_stream; }

private:
    MemoryStream m_stream;
};

class PullSink;

class PullSinkPin : public CBasePin {
public:
    PullSinkPin(PullSink* sink, HRESULT* hr);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT BreakConnect() override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }
    IAsyncReader* Reader() { return m_reader; }

private:
    void Pull();
    PullSink* m_sink;
    IAsyncReader* m_reader = nullptr;       // counted
    IMemAllocator* m_allocator = nullptr;   // counted
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Reads the whole stream through IAsyncReader with requests in flight, in
// chunks of the size given, then sends EC_COMPLETE (EC_ERRORABORT on a
// failed read).
class PullSink : public CBaseFilter {
public:
    explicit PullSink(LONG chunk = 64 * 1024, LONG inFlight = 4);
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int index) override { return index == 0 ? &m_pin : nullptr; }
    std::vector<BYTE> Received();

private:
    friend class PullSinkPin;
    CCritSec m_lock;
    PullSinkPin m_pin;
    LONG m_chunk;
    LONG m_inFlight;
    std::mutex m_dataLock;
    std::vector<BYTE> m_data;
};

} // namespace DShow::Testing
