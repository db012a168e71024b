/*
 * Provides the filters and registrations that the graph tests run against. The source's worker
 * thread hands out samples with computed times and the sink records their start times; option
 * structs switch on special behaviour, such as a live source that gives nothing while paused or a
 * sink that gets stuck. A seek enters through the Seeking object, which passes it to
 * TestStream::Seek to restart the worker. Converters are announced through registry keys that name
 * a separate module, whereas the splitter and the renderer are registered from code with class
 * factories defined here.
 */
#include "platform/dshow/graph/graph_test_filters.h"

#include "platform/com/object.h"
#include "platform/win32/regkey.h"

#include <chrono>
#include <thread>

namespace GraphTest {

const CLSID CLSID_TestSink = Win32::MakeGuid("{47A7E5FF-0000-4F00-9000-000000000001}");
const CLSID CLSID_TestSource = Win32::MakeGuid("{47A7E5FF-0000-4F00-9000-000000000002}");

// --- source ----------------------------------------------------------------------

class TestStream::Seeking : public CSourceSeeking {
public:
    Seeking(TestStream* stream, LPUNKNOWN outer, HRESULT* hr, REFERENCE_TIME duration)
        : CSourceSeeking(L"Test seeking", outer, hr, &m_lock), m_stream(stream)
    {
        m_rtDuration = duration;
        m_rtStop = duration;
    }

protected:
    HRESULT ChangeStart() override { return m_stream->Seek(m_rtStart); }
    // Stop and rate changes are accepted without effect: the stream runs to its last frame at rate
    // 1.
    HRESULT ChangeStop() override { return S_OK; }
    HRESULT ChangeRate() override { return S_OK; }

private:
    CCritSec m_lock;
    // Not owned: the stream owns this object, so the pointer stays valid for its lifetime.
    TestStream* m_stream;
};

TestStream::TestStream(TestSource* filter, HRESULT* hr, const SourceOptions& options)
    : CSourceStream(L"Test stream", hr, filter, L"Out"), m_options(options), m_source(filter)
{
    HRESULT seekingResult = S_OK;
    m_seeking = std::make_unique<Seeking>(this, GetOwner(), &seekingResult, options.frames * kFrame);
}

// Defined here because destroying the unique_ptr needs the complete Seeking class, which is
// defined above.
TestStream::~TestStream() = default;

STDMETHODIMP TestStream::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    // A live stream hides its seeking interface. Otherwise the query goes to the helper, which was
    // given the pin's owner and so shares its identity.
    if (IsEqualIID(iid, IID_IMediaSeeking) && !m_options.live)
        return m_seeking->NonDelegatingQueryInterface(iid, object);
    return CSourceStream::NonDelegatingQueryInterface(iid, object);
}

HRESULT TestStream::FillBuffer(IMediaSample* sample)
{
    // A live source delivers nothing until it runs. The stop check in the loop is needed because
    // stopping from pause would otherwise wait for a worker that does not end.
    while (m_options.live && !m_source->Running()) {
        if (StopRequested())
            return S_FALSE;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int index = m_next++;
    if (index >= m_options.frames)
        return S_FALSE;
    // Sample times count from the segment start, not from the start of the stream: after a seek to
    // 3 * kFrame, m_next is 3 and the next sample gets 0 to kFrame. A negative segment start
    // counts as 0.
    const REFERENCE_TIME base = std::max<REFERENCE_TIME>(lastSegmentStart.load(), 0);
    REFERENCE_TIME start = index * kFrame - base;
    REFERENCE_TIME stop = start + kFrame;
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    sample->SetActualDataLength(sample->GetSize());
    return S_OK;
}

HRESULT TestStream::GetMediaType(int position, CMediaType* type)
{
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    *type = VideoType(Subtype(m_options.subtype));
    return S_OK;
}

HRESULT TestStream::CheckMediaType(const CMediaType* type)
{
    return IsEqualGUID(*type->Subtype(), Subtype(m_options.subtype)) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TestStream::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    // The request is raised and not lowered, so larger wishes from the other side survive.
    request->cBuffers = std::max<LONG>(request->cBuffers, 2);
    request->cbBuffer = std::max<LONG>(request->cbBuffer, kWidth * kHeight * 4);
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(request, &actual);
}

HRESULT TestStream::OnThreadStartPlay()
{
    // The same clamp as in FillBuffer keeps the announced segment start in step with the sample
    // times.
    const REFERENCE_TIME start = std::max<REFERENCE_TIME>(lastSegmentStart.load(), 0);
    ++newSegments;
    return DeliverNewSegment(start, m_options.frames * kFrame, 1.0);
}

HRESULT TestStream::Seek(REFERENCE_TIME start)
{
    lastSegmentStart = start;
    // The division rounds down to a whole frame. A seek to 2.5 * kFrame resumes at frame 2, whose
    // start time then comes out as minus half a frame.
    m_next = static_cast<int>(start / kFrame);
    // With no worker running there is nothing to flush; the next start picks up the stored
    // position.
    if (m_source->IsStopped())
        return S_OK;
    ++flushes;
    // The order matters. The begin flush and the decommit release a worker blocked downstream or
    // waiting for a buffer, so StopThread can return; the flush ends after the worker is gone, so
    // no old sample slips in behind it. Active then starts a new worker, which announces the new
    // segment.
    DeliverBeginFlush();
    if (m_pAllocator)
        m_pAllocator->Decommit();
    StopThread();
    DeliverEndFlush();
    return Active();
}

TestSource::TestSource(const SourceOptions& options, HRESULT* hr)
    : CSource(L"Test source", nullptr, CLSID_TestSource, hr), m_options(options)
{
    m_stream = new TestStream(this, hr, options);
}

TestSource::~TestSource() { delete m_stream; }

STDMETHODIMP TestSource::GetState(DWORD milliseconds, FILTER_STATE* state)
{
    const HRESULT hr = CSource::GetState(milliseconds, state);
    // A success code that tells the graph not to wait for a first sample, which fits FillBuffer
    // holding samples back until the source runs.
    if (SUCCEEDED(hr) && m_options.live && *state == State_Paused)
        return VFW_S_CANT_CUE;
    return hr;
}

// --- sink ------------------------------------------------------------------------

TestSink::TestSink(const SinkOptions& options, HRESULT* hr)
    : CBaseRenderer(CLSID_TestSink, L"Test sink", nullptr, hr), m_options(options)
{
    if (options.clock)
        CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                         reinterpret_cast<void**>(&m_clock));
}

TestSink::~TestSink()
{
    if (m_options.destroyed)
        *m_options.destroyed = true;
}

STDMETHODIMP TestSink::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    // The clock is an object of its own, so a query on the returned interface does not lead back
    // to the sink.
    if (IsEqualIID(iid, IID_IReferenceClock) && m_clock)
        return GetInterface(m_clock, object);
    if (IsEqualIID(iid, IID_IVideoWindow) && m_options.videoWindow)
        return GetInterface(static_cast<IVideoWindow*>(this), object);
    return CBaseRenderer::NonDelegatingQueryInterface(iid, object);
}

HRESULT TestSink::CheckMediaType(const CMediaType* type)
{
    if (m_options.subtype < 0 || IsEqualGUID(*type->Subtype(), Subtype(m_options.subtype)))
        return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TestSink::DoRenderSample(IMediaSample* sample)
{
    REFERENCE_TIME start = 0, stop = 0;
    sample->GetTime(&start, &stop);
    {
        // The streaming thread appends while a test may read, and the block ends the lock before
        // NotifyEvent calls out.
        std::lock_guard lock(sampleLock);
        sampleStarts.push_back(start);
    }
    ++rendered;
    if (m_options.notifyEachSample)
        NotifyEvent(EC_USER, rendered, 0);
    return S_OK;
}

HRESULT TestSink::CompleteConnect(IPin*)
{
    // The counter rises on each call, but Reconnect is asked for on the first alone, since a
    // reconnection completes a connection again and could otherwise go on without end.
    if (++completeConnects == 1 && m_options.reconnectOnConnect && GetFilterGraph())
        reconnectAnswer = GetFilterGraph()->Reconnect(InputPin());
    return S_OK;
}

STDMETHODIMP TestSink::Pause()
{
    // A success code in failPause means no failure is wanted. This check comes first, so a failing
    // sink does not wait at the gate.
    if (FAILED(m_options.failPause))
        return m_options.failPause;
    if (m_options.pauseGate)
        WaitForSingleObject(m_options.pauseGate, INFINITE);
    return CBaseRenderer::Pause();
}

STDMETHODIMP TestSink::GetState(DWORD milliseconds, FILTER_STATE* state)
{
    // A stuck sink behaves normally except when paused: it then waits out the given time and
    // reports that the change is not finished. INFINITE is cut to one second, so that a caller
    // gets an answer.
    if (!m_options.stuck || m_State != State_Paused)
        return CBaseRenderer::GetState(milliseconds, state);
    *state = State_Paused;
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds == INFINITE ? 1000 : milliseconds));
    return VFW_S_STATE_INTERMEDIATE;
}

// --- helpers -------------------------------------------------------------------------

template <class T, class Options>
CComPtr<IBaseFilter> Make(const Options& options, T** raw)
{
    HRESULT hr = S_OK;
    auto* filter = new T(options, &hr);
    CComPtr<IBaseFilter> result;
    // A new filter starts with a count of zero. The temporary reference keeps it alive through the
    // query, and after the release the result holds the one that remains.
    filter->NonDelegatingAddRef();
    filter->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&result));
    filter->NonDelegatingRelease();
    // The raw pointer carries no reference and is good as long as the returned pointer, or another
    // reference, exists.
    if (raw)
        *raw = filter;
    return result;
}

CComPtr<IBaseFilter> MakeSource(const SourceOptions& options, TestSource** raw) { return Make(options, raw); }
CComPtr<IBaseFilter> MakeSink(const SinkOptions& options, TestSink** raw) { return Make(options, raw); }

CComPtr<IGraphBuilder> MakeGraph()
{
    CComPtr<IGraphBuilder> graph;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                     reinterpret_cast<void**>(&graph));
    return graph;
}

CComPtr<IPin> PinOf(IBaseFilter* filter, PIN_DIRECTION direction, int index)
{
    CComPtr<IEnumPins> pins;
    filter->EnumPins(&pins);
    for (;;) {
        CComPtr<IPin> pin;
        ULONG fetched = 0;
        if (pins->Next(1, &pin, &fetched) != S_OK)
            return {};
        PIN_DIRECTION found;
        pin->QueryDirection(&found);
        // The index counts pins of the wanted direction alone, since it is lowered after the
        // direction has matched. On the splitter, output 1 passes over In and First and returns
        // Second.
        if (found == direction && index-- == 0)
            return pin;
    }
}

bool IsConnected(IPin* pin)
{
    CComPtr<IPin> peer;
    return pin && SUCCEEDED(pin->ConnectedTo(&peer)) && peer;
}

std::wstring ClassText(REFCLSID clsid)
{
    WCHAR text[40] = {};
    StringFromGUID2(clsid, text, 40);
    return text;
}

std::wstring ConverterModulePath()
{
    const std::string path = GRAPH_TEST_MODULE_PATH;
    return std::wstring(path.begin(), path.end());
}

void RegisterConverter(int index, DWORD merit, bool anyInput)
{
    const ConverterEntry converter = Converter(index);
    const std::wstring clsid = ClassText(converter.clsid);
    const std::wstring name = converter.name ? converter.name : L"Step " + std::to_wstring(converter.in) + L" to " +
                                                          std::to_wstring(converter.out);
    // Two entries are needed: this one lets COM create the class from the module, the one under
    // Instance lets the graph find it as a candidate.
    CRegKey server;
    server.Create(HKEY_CLASSES_ROOT, (L"CLSID\\" + clsid + L"\\InprocServer32").c_str());
    server.SetStringValue(nullptr, ConverterModulePath().c_str());
    server.SetStringValue(L"ThreadingModel", L"Both");
    CRegKey entry;
    entry.Create(HKEY_CLASSES_ROOT,
                 (L"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\" + clsid).c_str());
    entry.SetStringValue(L"FriendlyName", name.c_str());
    entry.SetStringValue(L"CLSID", clsid.c_str());
    entry.SetDWORDValue(L"Merit", merit);
    CRegKey in, out;
    in.Create(entry, L"Pins\\In0");
    // With anyInput the subtype is GUID_NULL, which makes the entry a candidate whatever subtype
    // is to be converted.
    in.SetStringValue(L"Types",
                     DShow::FormatMediaTypePairs({{MEDIATYPE_Video, anyInput ? GUID_NULL : Subtype(converter.in)}}).c_str());
    out.Create(entry, L"Pins\\Out0");
    out.SetStringValue(L"Types", DShow::FormatMediaTypePairs({{MEDIATYPE_Video, Subtype(converter.out)}}).c_str());
}

namespace {
// The class object function gets no context, so the subtype travels through this global. A later
// registration changes what the factory makes from then on.
std::atomic<int> g_rendererSubtype{kSubtypeC};

HRESULT TestRendererClassObject(REFCLSID, REFIID iid, void** object)
{
    struct Factory : Com::UnknownImpl, IClassFactory {
        explicit Factory(IUnknown* outer) : UnknownImpl(outer) {}
        HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID iid, void** object) override
        {
            SinkOptions options;
            options.subtype = g_rendererSubtype;
            CComPtr<IBaseFilter> sink = MakeSink(options);
            return sink->QueryInterface(iid, object);
        }
        HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
        void* FindInterface(REFIID iid) override
        {
            return IsEqualIID(iid, IID_IClassFactory) ? static_cast<IClassFactory*>(this) : nullptr;
        }
    };
    return Com::CreateInstance<Factory>(nullptr, iid, object);
}
} // namespace

// A filter with one input and two outputs of fixed subtypes; it streams nothing.
class TestSplitter : public CBaseFilter {
public:
    class Input : public CBaseInputPin {
    public:
        Input(TestSplitter* filter, HRESULT* hr) : CBaseInputPin(L"Split in", filter, &filter->m_lock, hr, L"In") {}
        HRESULT CheckMediaType(const CMediaType* type) override
        {
            return IsEqualGUID(*type->Subtype(), Subtype(kSubtypeA)) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
    };
    class Output : public CBaseOutputPin {
    public:
        Output(TestSplitter* filter, HRESULT* hr, LPCWSTR name, int subtype)
            : CBaseOutputPin(L"Split out", filter, &filter->m_lock, hr, name), m_subtype(subtype)
        {
        }
        HRESULT CheckMediaType(const CMediaType* type) override
        {
            return IsEqualGUID(*type->Subtype(), Subtype(m_subtype)) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
        HRESULT GetMediaType(int position, CMediaType* type) override
        {
            if (position != 0)
                return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
            *type = VideoType(Subtype(m_subtype));
            return S_OK;
        }
        HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
        {
            request->cBuffers = 1;
            request->cbBuffer = kWidth * kHeight * 4;
            ALLOCATOR_PROPERTIES actual{};
            return allocator->SetProperties(request, &actual);
        }

    private:
        int m_subtype;
    };

    // The unused int is there because Make passes an options argument to the constructor.
    TestSplitter(int, HRESULT* hr)
        : CBaseFilter(L"Test splitter", nullptr, &m_lock, CLSID_TestSplitter, hr), m_input(this, hr),
          m_first(this, hr, L"First", kSubtypeB), m_second(this, hr, L"Second", 9)
    {
    }
    int GetPinCount() override { return 3; }
    CBasePin* GetPin(int index) override
    {
        CBasePin* pins[] = {&m_input, &m_first, &m_second};
        return index >= 0 && index < 3 ? pins[index] : nullptr;
    }

private:
    // Declared before the pins, which are given its address, so that it is destroyed after them.
    CCritSec m_lock;
    Input m_input;
    Output m_first, m_second;
};

const CLSID CLSID_TestSplitter = Win32::MakeGuid("{47A7E5FF-0000-4F00-9000-000000000003}");

void RegisterTestSplitter()
{
    DShow::PlatformFilter splitter;
    splitter.clsid = CLSID_TestSplitter;
    splitter.friendlyName = L"Test Splitter";
    splitter.merit = MERIT_NORMAL;
    // These types mirror what the pins accept, B on First and 9 on Second. Keep them in agreement,
    // or the graph would pick the filter for a type it refuses.
    splitter.pins = {{PINDIR_INPUT, {{MEDIATYPE_Video, Subtype(kSubtypeA)}}},
                     {PINDIR_OUTPUT, {{MEDIATYPE_Video, Subtype(kSubtypeB)}, {MEDIATYPE_Video, Subtype(9)}}}};
    splitter.getClassObject = [](REFCLSID, REFIID iid, void** object) {
        struct Factory : Com::UnknownImpl, IClassFactory {
            explicit Factory(IUnknown* outer) : UnknownImpl(outer) {}
            HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID iid, void** object) override
            {
                TestSplitter* raw = nullptr;
                CComPtr<IBaseFilter> filter = Make<TestSplitter>(0, &raw);
                return filter->QueryInterface(iid, object);
            }
            HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
            void* FindInterface(REFIID iid) override
            {
                return IsEqualIID(iid, IID_IClassFactory) ? static_cast<IClassFactory*>(this) : nullptr;
            }
        };
        return Com::CreateInstance<Factory>(nullptr, iid, object);
    };
    DShow::RegisterPlatformFilter(splitter);
}

void RegisterTestRenderer(int subtype, DWORD merit)
{
    g_rendererSubtype = subtype;
    DShow::PlatformFilter renderer;
    renderer.clsid = CLSID_TestSink;
    renderer.friendlyName = L"Test Renderer";
    renderer.merit = merit;
    renderer.pins = {{PINDIR_INPUT, {{MEDIATYPE_Video, Subtype(subtype)}}}};
    renderer.getClassObject = TestRendererClassObject;
    DShow::RegisterPlatformFilter(renderer);
}

} // namespace GraphTest
