/*
 * Builds and runs a capture graph that hands samplers raw buffers with a Media Foundation type.
 * AddSampler creates the graph on first use and has a chain built for the sampler; FinishChain
 * records the pin where the chain ends and, for uncompressed delivery, puts a grabber there whose
 * callback leads to OnSample on the streaming thread. Prepare then puts renderers on the recorded
 * tails, sets the clock and pauses the graph, and Start refuses until that has worked. Clear drops
 * everything but the sampler list and the time offset, from which Rebuild makes the graph again.
 */
#include "media/capture/media_graph.h"

#include "media/capture/capture_chains.h"
#include "media/devices/ds_utils.h"

#include "platform/mf/mfapi.h"
#include "platform/mmtypes/system_classes.h"

#include <algorithm>

using namespace DunveyDsUtils;

namespace {

bool SameCrossbars(const CSystemDevice& a, const CSystemDevice& b)
{
    // Two missing crossbars count as equal, one missing does not; past this test both pointers can
    // be dereferenced.
    if (!a.m_pCrossbar || !b.m_pCrossbar)
        return !a.m_pCrossbar && !b.m_pCrossbar;
    return *a.m_pCrossbar == *b.m_pCrossbar;
}

bool InList(const CSystemDevice* device, const DeviceVector& list)
{
    // A null device matches no entry, because SameCaptureDevice answers false for null.
    return std::any_of(list.begin(), list.end(),
                       [device](const CSystemDevice& present) { return SameCaptureDevice(device, &present); });
}

} // namespace

bool SameCaptureDevice(const CSystemDevice* a, const CSystemDevice* b)
{
    if (!a || !b)
        return false;
    return a == b || (*a == *b && SameCrossbars(*a, *b));
}

// --- callback ---------------------------------------------------------------------

STDMETHODIMP CMediaSampleCallback::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (IsEqualGUID(iid, IID_ISampleGrabberCB) || IsEqualGUID(iid, IID_IUnknown)) {
        *object = static_cast<ISampleGrabberCB*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaSampleCallback::AddRef() { return static_cast<ULONG>(++m_cRef); }

STDMETHODIMP_(ULONG) CMediaSampleCallback::Release()
{
    // The new count is kept in a local because m_cRef is gone once the object has deleted itself.
    const LONG left = --m_cRef;
    if (left == 0)
        delete this;
    return static_cast<ULONG>(left);
}

// The result tells only how the copy into m_mt went. S_OK can therefore come with m_pMFType empty,
// and OnSample drops samples in that state.
HRESULT CMediaSampleCallback::SetMediaType(const AM_MEDIA_TYPE* type)
{
    if (!type)
        return E_POINTER;
    // Released first, so that no failure below can leave the old Media Foundation type beside a
    // new m_mt.
    m_pMFType.Release();
    const HRESULT hr = m_mt.Set(*type);
    if (FAILED(hr)) {
        m_bTypeFromSample = false;
        return hr;
    }
    CComPtr<IMFMediaType> converted;
    if (SUCCEEDED(MFCreateMediaType(&converted)) && SUCCEEDED(MFInitMediaTypeFromAMMediaType(converted, &m_mt))) {
        m_pMFType = converted;
        m_bTypeFromSample = true;
    } else {
        // The emptied type fails the IsValid test in OnSample, and the false flag lets the next
        // type attached to a sample be tried.
        m_mt = CMediaType();
        m_bTypeFromSample = false;
    }
    return hr;
}

STDMETHODIMP CMediaSampleCallback::SampleCB(double, IMediaSample* sample)
{
    // DirectShow samples carry a type only where the format changes. One that converts sets the
    // flag, and types attached to later samples are then ignored.
    if (sample && !m_bTypeFromSample) {
        AM_MEDIA_TYPE* attached = nullptr;
        if (sample->GetMediaType(&attached) == S_OK && attached) {
            SetMediaType(attached);
            // GetMediaType allocates the structure for the caller, and SetMediaType took its own
            // copy, so it is freed here whether or not the type was accepted.
            DeleteMediaType(attached);
        }
    }
    if (m_pfnSample)
        m_pfnSample(sample, m_mt, static_cast<CMediaSampleCallback*>(m_pContext));
    return S_OK;
}

// --- graph ------------------------------------------------------------------------

CMediaGraph::CMediaGraph(IResolutionRestrictions* restrictions) : m_pRestrictions(restrictions) {}

// Stops and waits before Clear takes the filters out. The samplers are borrowed pointers and are
// not deleted.
CMediaGraph::~CMediaGraph()
{
    if (m_pGraph)
        Stop(true);
    Clear();
}

bool CMediaGraph::CanAcceptDevice(const CSystemDevice* device)
{
    if (!device)
        return false;
    // A device without the audio bit counts as video.
    const bool audio = (device->m_nDeviceType & kDeviceAudio) != 0;
    return std::none_of(m_samplers.begin(), m_samplers.end(),
                        [audio](const CMediaSamplerBase* s) { return s->m_bAudio == audio; });
}

bool CMediaGraph::HasDevice(const CSystemDevice* device)
{
    return std::any_of(m_samplers.begin(), m_samplers.end(),
                       [device](const CMediaSamplerBase* s) { return SameCaptureDevice(s->GetDevice(), device); });
}

bool CMediaGraph::HasMissingDevice(const DeviceVector& audioDevices, const DeviceVector& videoDevices)
{
    // Each sampler's device is looked up in both lists, whatever its medium. A graph without
    // samplers has nothing missing.
    return std::any_of(m_samplers.begin(), m_samplers.end(), [&](const CMediaSamplerBase* s) {
        return !InList(s->GetDevice(), audioDevices) && !InList(s->GetDevice(), videoDevices);
    });
}

// The members are set only when both objects exist and are joined, so a failure leaves both empty
// and the next call starts afresh.
bool CMediaGraph::EnsureGraph()
{
    if (m_pGraph && m_pBuilder)
        return true;
    m_pGraph.Release();
    m_pBuilder.Release();
    CComPtr<IGraphBuilder> graph;
    CComPtr<ICaptureGraphBuilder2> builder;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph))) ||
        FAILED(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_ALL, IID_ICaptureGraphBuilder2,
                                reinterpret_cast<void**>(&builder))) ||
        FAILED(builder->SetFiltergraph(graph)))
        return false;
    m_pGraph = graph;
    m_pBuilder = builder;
    return true;
}

bool CMediaGraph::BuildChain(CMediaSamplerBase* sampler)
{
    return sampler->m_bAudio ? CaptureChains::BuildAudioChain(*this, sampler)
                             : CaptureChains::BuildVideoChain(*this, sampler);
}

bool CMediaGraph::AddSampler(CMediaSamplerBase* sampler)
{
    if (!sampler)
        return false;
    // Refused before EnsureGraph and BuildChain, so a second sampler of the same medium leaves the
    // graph unchanged.
    if (std::any_of(m_samplers.begin(), m_samplers.end(),
                    [sampler](const CMediaSamplerBase* s) { return s->m_bAudio == sampler->m_bAudio; }))
        return false;
    // Carries an offset set earlier over to a sampler that joins later.
    sampler->m_rtTimeOffset = m_rtTimeOffset;
    if (!EnsureGraph() || !BuildChain(sampler))
        return false;
    // Listed only after its chain is built, because Rebuild, SetTimeOffset and the device queries
    // go through every listed sampler. The pointer is borrowed, so the sampler must outlive its
    // use here.
    m_samplers.push_back(sampler);
    return true;
}

bool CMediaGraph::FinishChain(IPin* pin, CMediaSamplerBase* sampler, bool audio)
{
    if (!pin || !sampler || !m_pGraph)
        return false;
    CMediaType& type = audio ? m_mtAudio : m_mtVideo;
    if (!audio)
        type.SetType(&MEDIATYPE_Video);
    if (sampler->m_dwMask & kUncompressedDelivery) {
        // The type must be read before the grabber goes in: InsertSampleGrabber passes this same
        // member to the grabber as the type to accept.
        if (FAILED(GetPinConnectionMediaType(m_pGraph, pin, &type)))
            return false;
        return InsertSampleGrabber(pin, sampler, audio);
    }
    (audio ? m_pAudioTail : m_pVideoTail) = pin;
    return SUCCEEDED(GetPinConnectionMediaType(m_pGraph, pin, &type));
}

bool CMediaGraph::InsertSampleGrabber(IPin* tail, CMediaSamplerBase* sampler, bool audio)
{
    // Only a CMediaSamplerMF has the OnSampleData entry that OnSample calls, so other samplers are
    // turned down before a filter is created.
    auto* receiver = dynamic_cast<CMediaSamplerMF*>(sampler);
    if (!receiver)
        return false;
    CComPtr<IBaseFilter> grabberFilter;
    if (FAILED(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&grabberFilter))) ||
        FAILED(m_pGraph->AddFilter(grabberFilter, L"SampleGrabber")))
        return false;
    CComQIPtr<ISampleGrabber> grabber(grabberFilter.p);
    CMediaType& type = audio ? m_mtAudio : m_mtVideo;
    const GUID major = audio ? MEDIATYPE_Audio : MEDIATYPE_Video;
    // Set before the pins are connected, because a SampleGrabber uses this type to decide which
    // connection it accepts.
    if (!grabber || FAILED(grabber->SetMediaType(&type)))
        return false;
    CComPtr<IPin> input, output;
    if (!FindPinByMajorType(grabberFilter, PINDIR_INPUT, &major, &input) || !ConnectPins(m_pGraph, tail, input) ||
        !FindPinByMajorType(grabberFilter, PINDIR_OUTPUT, &major, &output))
        return false;
    (audio ? m_pAudioTail : m_pVideoTail) = output;
    // Read again from the output pin, since this is the type the callback will convert and
    // GetMediaType will report.
    type.SetType(&major);
    if (FAILED(GetPinConnectionMediaType(m_pGraph, output, &type)))
        return false;

    CComPtr<CMediaSampleCallback> callback;
    // A new callback starts with a count of 1. Attach takes over that reference; a plain
    // assignment would add a second one and leak the object.
    callback.Attach(new CMediaSampleCallback);
    if (FAILED(callback->SetMediaType(&type)))
        return false;
    callback->m_pfnSample = &CMediaGraph::OnSample;
    // A plain pointer to itself, without AddRef: a counted one would keep the callback alive for
    // good.
    callback->m_pContext = callback.p;
    // SetMediaType has just set this flag. Clearing it lets the first type attached to a sample
    // replace the grabber's.
    callback->m_bTypeFromSample = false;
    callback->m_pSampler = receiver;
    callback->m_bDisabled = 0;
    // Callback mode 0 selects SampleCB; BufferCB is not implemented. SetCallback comes last, so no
    // sample meets a callback that is half set up.
    return SUCCEEDED(grabber->SetBufferSamples(FALSE)) && SUCCEEDED(grabber->SetCallback(callback, 0));
}

// Drops a sample without a word when the callback is disabled, the type has no Media Foundation
// form or the buffer can't be had. Times go out as the sample has them; the time offset is not
// added here.
void CMediaGraph::OnSample(IMediaSample* sample, const CMediaType& type, CMediaSampleCallback* callback)
{
    if (!sample || !type.IsValid() || !callback || callback->m_bDisabled)
        return;
    auto* sampler = dynamic_cast<CMediaSamplerMF*>(callback->m_pSampler.load());
    if (!sampler)
        return;
    REFERENCE_TIME start = 0, stop = 0;
    if (FAILED(sample->GetTime(&start, &stop)))
        start = stop = 0;
    BYTE* buffer = nullptr;
    if (FAILED(sample->GetPointer(&buffer)))
        return;
    const LONG length = sample->GetActualDataLength();
    // The local reference keeps the type alive through the call below.
    CComPtr<IMFMediaType> mfType = callback->m_pMFType;
    if (!mfType)
        return;
    // A negative length is raised to 0 before the cast, which would otherwise make it a huge
    // DWORD. Times 200 and 500 give start 200 and duration 300.
    sampler->OnSampleData(kUncompressedDelivery, buffer, static_cast<DWORD>(std::max<LONG>(length, 0)), start,
                          stop - start, mfType);
}

bool CMediaGraph::RefreshRotateFlip(CMediaSamplerBase* sampler, bool skip)
{
    if (skip || !sampler || sampler->m_bAudio || std::find(m_samplers.begin(), m_samplers.end(), sampler) == m_samplers.end())
        return false;
    auto* details = dynamic_cast<CVideoSamplerDetails*>(sampler);
    ICameraConfig* config = details ? details->GetCameraConfig() : nullptr;
    if (!config)
        return false;
    const int rotation = config->GetRotateFlip();
    // Once the chain has a resize filter, each new rotation, 0 included, is only a setting on it.
    // Without one, rotation 0 needs nothing and any other value needs a rebuild.
    if (m_pResize)
        return SUCCEEDED(m_pResize->SetRotateFlipType(rotation));
    if (m_pGraph && rotation != 0)
        return Rebuild();
    return true;
}

// Ends with the graph running, even if it was stopped or not yet prepared before. On failure it
// returns at once and the old graph is not restored.
bool CMediaGraph::Rebuild()
{
    REFERENCE_TIME t0 = 0;
    if (m_bPrepared) {
        OAFilterState state = State_Stopped;
        // The clock must be read before Clear, which releases the graph that holds it. t0 stays 0
        // for an unprepared graph, and the offset is then left alone.
        if (!ReadClock(&t0) || !ReadState(&state))
            return false;
        if (state != State_Stopped)
            Stop(true);
    }
    Clear();
    for (CMediaSamplerBase* sampler : m_samplers)
        if (!EnsureGraph() || !BuildChain(sampler))
            return false;
    if (!Prepare(true) || !Start(true))
        return false;
    if (t0 != 0) {
        REFERENCE_TIME t1 = 0;
        if (!ReadClock(&t1))
            return false;
        // With an offset of 30000000, t0 = 1000000000 and t1 = 1004000000 the new offset is
        // 34000000, or 0.4 seconds more.
        const REFERENCE_TIME offset = m_rtTimeOffset - t0 + t1;
        const REFERENCE_TIME noDvOffset = 0;
        // The DV part is already inside m_rtTimeOffset, so 0 is passed to keep it from being added
        // twice.
        SetTimeOffset(&offset, &noDvOffset);
    }
    return true;
}

bool CMediaGraph::ReadClock(REFERENCE_TIME* time)
{
    CComQIPtr<IMediaFilter> filter(m_pGraph.p);
    CComPtr<IReferenceClock> clock;
    if (!filter || FAILED(filter->GetSyncSource(&clock)) || !clock)
        return false;
    return SUCCEEDED(clock->GetTime(time));
}

bool CMediaGraph::ReadState(OAFilterState* state)
{
    CComQIPtr<IMediaControl> control(m_pGraph.p);
    return control && SUCCEEDED(control->GetState(100, state));
}

bool CMediaGraph::GetMediaInfo(CMediaSamplerBase* sampler, IQvxMediaTypeInfo** out)
{
    if (!sampler || !out)
        return false;
    // The sampler's medium alone picks the type, which is valid only between the building of the
    // chain and Clear.
    const CMediaType& type = sampler->m_bAudio ? m_mtAudio : m_mtVideo;
    if (!type.IsValid())
        return false;
    *out = new (std::nothrow) CQvxMediaInfoDS(type);
    return true;
}

bool CMediaGraph::GetMediaType(CMediaSamplerBase* sampler, CMediaType* out)
{
    if (!sampler || !out)
        return false;
    const CMediaType& type = sampler->m_bAudio ? m_mtAudio : m_mtVideo;
    if (!type.IsValid())
        return false;
    return SUCCEEDED(out->Set(type));
}

bool CMediaGraph::GetStartTime(REFERENCE_TIME* out)
{
    CComQIPtr<IGraphConfig> config(m_pGraph.p);
    return out && config && SUCCEEDED(config->GetStartTime(out));
}

void CMediaGraph::SetTimeOffset(const REFERENCE_TIME* offset, const REFERENCE_TIME* dvOffset)
{
    if (!offset)
        return;
    // Replaces the old offset instead of adding to it. With 50000000 and a DV offset of 3000000 a
    // DV graph gets 53000000, any other 50000000.
    m_rtTimeOffset = *offset;
    if (dvOffset && !m_samplers.empty()) {
        const CSystemDevice* device = m_samplers.front()->GetDevice();
        if (device && (device->m_nDeviceType & kDeviceDv))
            m_rtTimeOffset += *dvOffset;
    }
    for (CMediaSamplerBase* sampler : m_samplers)
        sampler->m_rtTimeOffset = m_rtTimeOffset;
}

bool CMediaGraph::Prepare(bool wait)
{
    // A prepared graph is not paused again, even if it has been stopped since; Start can run it
    // straight away.
    if (m_bPrepared)
        return true;
    if (!m_pGraph)
        return false;
    // A tail is empty when its medium has no sampler. A renderer that can't be added or connected
    // does not fail the preparation.
    for (IPin* tail : {m_pAudioTail.p, m_pVideoTail.p}) {
        if (!tail)
            continue;
        CComPtr<IBaseFilter> renderer;
        CComPtr<IPin> input;
        if (SUCCEEDED(AddFilterByCLSID(m_pGraph, CLSID_NullRenderer, nullptr, &renderer)) &&
            FindPinByMajorType(renderer, PINDIR_INPUT, nullptr, &input))
            ConnectPins(m_pGraph, tail, input);
    }
    CComPtr<IReferenceClock> clock;
    CComQIPtr<IMediaFilter> filter(m_pGraph.p);
    // Without a sync source set here the filter graph would choose a clock by itself when it runs.
    // A failure here is passed over.
    if (SUCCEEDED(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                                   reinterpret_cast<void**>(&clock))) &&
        clock && filter)
        filter->SetSyncSource(clock);
    CComQIPtr<IMediaControl> control(m_pGraph.p);
    if (!control || FAILED(control->Pause()))
        return false;
    // Without waiting, the accepted Pause call is enough to count as prepared.
    m_bPrepared = wait ? WaitForState(State_Paused, 5) : true;
    return m_bPrepared;
}

bool CMediaGraph::Start(bool wait)
{
    if (!m_bPrepared)
        return false;
    CComQIPtr<IMediaControl> control(m_pGraph.p);
    if (!control || FAILED(control->Run()))
        return false;
    return wait ? WaitForState(State_Running, 5) : true;
}

bool CMediaGraph::Pause(bool wait)
{
    CComQIPtr<IMediaControl> control(m_pGraph.p);
    if (!control || FAILED(control->Pause()))
        return false;
    return wait ? WaitForState(State_Paused, 5) : true;
}

// Leaves m_bPrepared as it is, so Start works again without another Prepare.
bool CMediaGraph::Stop(bool wait)
{
    CComQIPtr<IMediaControl> control(m_pGraph.p);
    if (!control || FAILED(control->Stop()))
        return false;
    return wait ? WaitForState(State_Stopped, 5) : true;
}

bool CMediaGraph::Clear()
{
    m_pResize.Release();
    m_pAudioTail.Release();
    m_pVideoTail.Release();
    if (m_pGraph) {
        // Filters hold references among themselves through their pins.
        CComPtr<IEnumFilters> filters;
        // The filters are collected first because removing one changes the graph and puts the
        // enumerator out of step.
        std::vector<CComPtr<IBaseFilter>> all;
        if (SUCCEEDED(m_pGraph->EnumFilters(&filters)) && filters)
            for (CComPtr<IBaseFilter> next; filters->Next(1, &next, nullptr) == S_OK; next.Release())
                all.push_back(next);
        for (CComPtr<IBaseFilter>& f : all)
            m_pGraph->RemoveFilter(f);
    }
    m_pBuilder.Release();
    m_pGraph.Release();
    m_mtAudio = CMediaType();
    m_mtVideo = CMediaType();
    m_bPrepared = false;
    return true;
}

// Asks once and then up to ten times more, each time waiting at most seconds * 100 ms: 5 gives 500
// ms an ask and 5.5 seconds in all. A graph settled in another state answers without waiting and
// uses up the asks quickly.
bool CMediaGraph::WaitForState(int state, int seconds)
{
    CComQIPtr<IMediaControl> control(m_pGraph.p);
    if (!control)
        return false;
    OAFilterState current = State_Running;
    HRESULT hr = control->GetState(seconds * 100, &current);
    for (int again = 0; again < 10 && (hr == VFW_S_STATE_INTERMEDIATE || current != state); ++again)
        hr = control->GetState(seconds * 100, &current);
    // Any success code but the intermediate one will do, so a live source that reports it can't
    // cue still counts as paused.
    return hr != VFW_S_STATE_INTERMEDIATE && SUCCEEDED(hr) && current == state;
}
