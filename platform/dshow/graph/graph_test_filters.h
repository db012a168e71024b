#pragma once
// Filters and registry helpers for the graph tests and benchmark: a push
// source (live or seekable), a renderer with switches for the faults a
// graph must survive, and registration of the test module's converters.

#include "platform/dshow/graph/graph_interfaces.h"
#include "platform/dshow/graph/filter_registry.h"
#include "platform/dshow/graph/test_module/graph_test_types.h"
#include "platform/dshow/renderer.h"
#include "platform/dshow/seeking.h"
#include "platform/dshow/source.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace GraphTest {

struct SourceOptions {
    int subtype = kSubtypeA;
    int frames = 3;
    bool live = false; // paused: VFW_S_CANT_CUE, and no data until running
};

class TestSource;

class TestStream : public CSourceStream {
public:
    TestStream(TestSource* filter, HRESULT* hr, const SourceOptions& options);
    ~TestStream() override;

    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;
    HRESULT FillBuffer(IMediaSample* sample) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT OnThreadStartPlay() override;
    // Flushes downstream and starts again at start.
    HRESULT Seek(REFERENCE_TIME start);

    std::atomic<int> flushes{0};
    std::atomic<int> newSegments{0};
    std::atomic<REFERENCE_TIME> lastSegmentStart{-1};

private:
    class Seeking;
    SourceOptions m_options;
    TestSource* m_source;
    std::unique_ptr<Seeking> m_seeking;
    std::atomic<int> m_next{0};
};

class TestSource : public CSource {
public:
    TestSource(const SourceOptions& options, HRESULT* hr);
    ~TestSource() override;
    STDMETHODIMP GetState(DWORD milliseconds, FILTER_STATE* state) override;
    bool Running() const { return m_State == State_Running; }
    TestStream* Stream() { return m_stream; }

private:
    SourceOptions m_options;
    TestStream* m_stream = nullptr;
};

struct SinkOptions {
    int subtype = -1;                 // accepted subtype; -1 takes any
    HRESULT failPause = S_OK;         // Pause fails with it
    bool stuck = false;               // never completes a pause
    bool reconnectOnConnect = false;  // asks the graph to reconnect from its first CompleteConnect
    bool clock = false;               // offers an IReferenceClock
    bool videoWindow = false;         // offers an IVideoWindow
    HANDLE pauseGate = nullptr;       // Pause waits for it
    bool notifyEachSample = false;    // sends EC_USER from the streaming thread per sample
    std::atomic<bool>* destroyed = nullptr;
};

extern const CLSID CLSID_TestSink;
extern const CLSID CLSID_TestSource;

class TestSink : public CBaseRenderer, public IVideoWindow {
public:
    TestSink(const SinkOptions& options, HRESULT* hr);
    ~TestSink() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT DoRenderSample(IMediaSample* sample) override;
    HRESULT CompleteConnect(IPin* pin) override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP GetState(DWORD milliseconds, FILTER_STATE* state) override;

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
    template <class... T>
    static HRESULT Accept(T&&...)
    {
        return S_OK;
    }
#define GRAPH_TEST_WINDOW_METHOD(name, parameters, arguments) \
    HRESULT STDMETHODCALLTYPE name parameters override        \
    {                                                         \
        windowCalls.push_back(#name);                         \
        return Accept arguments;                              \
    }
    DSHOW_VIDEO_WINDOW_METHODS(GRAPH_TEST_WINDOW_METHOD)
#undef GRAPH_TEST_WINDOW_METHOD

    std::atomic<int> rendered{0};
    std::atomic<int> completeConnects{0};
    std::atomic<HRESULT> reconnectAnswer{E_PENDING};
    std::vector<std::string> windowCalls;
    std::vector<REFERENCE_TIME> sampleStarts;
    std::mutex sampleLock;

private:
    SinkOptions m_options;
    CComPtr<IReferenceClock> m_clock;
};

// New filters with one reference.
CComPtr<IBaseFilter> MakeSource(const SourceOptions& options, TestSource** raw = nullptr);
CComPtr<IBaseFilter> MakeSink(const SinkOptions& options, TestSink** raw = nullptr);
CComPtr<IGraphBuilder> MakeGraph();

CComPtr<IPin> PinOf(IBaseFilter* filter, PIN_DIRECTION direction, int index = 0);
bool IsConnected(IPin* pin);

// Writes the module converter's class and filter entries into the registry.
// anyInput registers the input for every video subtype.
void RegisterConverter(int index, DWORD merit = MERIT_NORMAL, bool anyInput = false);
std::wstring ConverterModulePath();
std::wstring ClassText(REFCLSID clsid);

// Registers the test renderer (accepting C) as a platform filter.
void RegisterTestRenderer(int subtype, DWORD merit = MERIT_NORMAL);

// Registers "Test Splitter": input A, outputs B and subtype 9.
extern const CLSID CLSID_TestSplitter;
void RegisterTestSplitter();

} // namespace GraphTest
