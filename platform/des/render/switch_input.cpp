// The switch's inputs: a queue of at most two samples per input, filled by
// the upstream streaming thread and read by the switch's output thread.

#include "platform/des/render/switch.h"
#include "platform/des/render/type_position.h"

#include "platform/des/render/audio_mix.h"
#include "platform/des/render/gated_allocator.h"

#include "platform/mmtypes/dshow_guids.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Des {
namespace {

// Frame times from files are rounded in different ways; a frame that starts
// this close after the wanted time still counts as started.
constexpr REFERENCE_TIME kSlack = 10;
// Two, because a frame's end is known only from the start of the one after it. The number also
// sets what is asked of upstream's allocator and the limit below which Active turns to copies.
constexpr long kQueueLength = 2;

// The result points into the type's format block, so it must not outlive type. Null when the
// format is neither of the two video ones.
const BITMAPINFOHEADER* Header(const CMediaType& type)
{
    if (const VIDEOINFOHEADER* info = type.VideoInfo())
        return &info->bmiHeader;
    if (const VIDEOINFOHEADER2* info = type.VideoInfo2())
        return &info->bmiHeader;
    return nullptr;
}

// The filters feeding pin, nearest first.
std::vector<CComPtr<IBaseFilter>> UpstreamFilters(IPin* pin)
{
    std::vector<CComPtr<IBaseFilter>> filters;
    std::vector<CComPtr<IPin>> inputs{CComPtr<IPin>(pin)};
    while (!inputs.empty()) {
        CComPtr<IPin> input = inputs.back();
        inputs.pop_back();
        CComPtr<IPin> peer;
        PIN_INFO info{};
        if (input->ConnectedTo(&peer) != S_OK || !peer || FAILED(peer->QueryPinInfo(&info)) || !info.pFilter)
            continue;
        CComPtr<IBaseFilter> filter;
        // QueryPinInfo returns the filter with a reference already counted; Attach takes that one
        // over instead of adding another.
        filter.Attach(info.pFilter);
        // A filter reached through two of its branches is listed once, which also ends the walk if
        // the connections form a loop.
        if (std::any_of(filters.begin(), filters.end(), [&](const auto& f) { return f.p == filter.p; }))
            continue;
        filters.push_back(filter);
        CComPtr<IEnumPins> pins;
        if (FAILED(filter->EnumPins(&pins)) || !pins)
            continue;
        for (;;) {
            CComPtr<IPin> each;
            ULONG fetched = 0;
            if (pins->Next(1, &each, &fetched) != S_OK || !each)
                break;
            PIN_DIRECTION direction;
            if (SUCCEEDED(each->QueryDirection(&direction)) && direction == PINDIR_INPUT)
                inputs.push_back(each);
        }
    }
    return filters;
}

} // namespace

// Group and clip are kept as references, so the plan that owns them must outlive the pin.
SwitchInputPin::SwitchInputPin(SwitchFilter* filter, CCritSec* lock, HRESULT* hr, LPCWSTR name,
                               const PlanGroup& group, const PlanSource& clip)
    : CBaseInputPin(NAME("Switch input"), filter, lock, hr, name), m_group(group), m_clip(clip)
{
}

// Defined here because the header only declares AudioMixInput, and deleting it through the
// unique_ptr needs the complete type.
SwitchInputPin::~SwitchInputPin() = default;

// Video must match the group exactly. Audio may differ: a throwaway AudioMixInput tries the
// conversion, so a format that CompleteConnect could not configure is refused before the
// connection is made.
HRESULT SwitchInputPin::CheckMediaType(const CMediaType* type)
{
    if (!type)
        return E_POINTER;
    const CMediaType group(m_group.mediaType);
    if (!IsEqualGUID(type->majortype, group.majortype))
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (m_group.isVideo) {
        // Only the group's own picture: RGB32 of its width, height and orientation.
        const BITMAPINFOHEADER* mine = Header(*type);
        const BITMAPINFOHEADER* wanted = Header(group);
        // The height is compared with its sign, which carries the orientation: 480 is bottom-up
        // and -480 top-down, so one does not pass for the other.
        if (!mine || !wanted || !IsEqualGUID(type->subtype, group.subtype) || mine->biWidth != wanted->biWidth ||
            mine->biHeight != wanted->biHeight || mine->biBitCount != wanted->biBitCount ||
            mine->biCompression != wanted->biCompression)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    const WAVEFORMATEX* format = type->WaveFormat();
    if (!format || format->nChannels == 0 || format->nSamplesPerSec == 0 || format->nBlockAlign == 0)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const WAVEFORMATEX* wanted = group.WaveFormat();
    AudioMixInput probe;
    if (!wanted || FAILED(probe.Configure(*format, *wanted, m_clip)))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT SwitchInputPin::GetMediaType(int position, CMediaType* type)
{
    // Compared with S_OK rather than tested for failure, because a success code such as
    // VFW_S_NO_MORE_ITEMS must also reach the caller without a type being set.
    if (const HRESULT hr = CheckOneTypePosition(position, type); hr != S_OK)
        return hr;
    return type->Set(m_group.mediaType);
}

// For audio, builds the converter for the agreed format aside and swaps it in under the mutex only
// when it is configured. A failure here fails the connection.
HRESULT SwitchInputPin::CompleteConnect(IPin* receivePin)
{
    HRESULT hr = CBaseInputPin::CompleteConnect(receivePin);
    if (FAILED(hr) || m_group.isVideo)
        return hr;
    const CMediaType group(m_group.mediaType);
    auto audio = std::make_unique<AudioMixInput>();
    // Both formats can be dereferenced because CheckMediaType has refused audio types without a
    // wave format on either side.
    hr = audio->Configure(*m_mt.WaveFormat(), *group.WaveFormat(), m_clip);
    if (FAILED(hr))
        return hr;
    std::lock_guard lock(m_mutex);
    m_audio = std::move(audio);
    return hr;
}

STDMETHODIMP SwitchInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties)
{
    if (!properties)
        return E_POINTER;
    *properties = {};
    properties->cBuffers = kQueueLength;
    return S_OK;
}

// Makes the gated allocator on the first call and offers the same one from then on. m_gateHeld
// owns it; m_gate is the same object by its class, for SetOpen and SetFlushing, and is set only
// once the reference is held.
STDMETHODIMP SwitchInputPin::GetAllocator(IMemAllocator** allocator)
{
    if (!allocator)
        return E_POINTER;
    *allocator = nullptr;
    CAutoLock lock(m_pLock);
    if (!m_gate) {
        auto* gate = new (std::nothrow) GatedAllocator;
        if (!gate)
            return E_OUTOFMEMORY;
        const HRESULT hr = gate->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&m_gateHeld));
        if (FAILED(hr))
            return hr;
        m_gate = gate;
    }
    *allocator = m_gateHeld;
    m_gateHeld->AddRef();
    return S_OK;
}

// Repeated calls with the same value return early. The list of upstream gates is copied so that
// the allocators are called without the mutex.
void SwitchInputPin::SetGate(bool open)
{
    std::vector<CComPtr<IMemAllocator>> upstream;
    {
        std::lock_guard lock(m_mutex);
        if (m_gateOpen == open)
            return;
        m_gateOpen = open;
        upstream = m_upstreamGates;
    }
    if (m_gate)
        m_gate->SetOpen(open);
    for (const CComPtr<IMemAllocator>& gate : upstream)
        static_cast<GatedAllocator*>(gate.p)->SetOpen(open);
}

// Looks at the allocator of each connected input pin upstream and keeps those that are
// GatedAllocators, so that buffers further up the chain wait as well. Active calls it and Inactive
// clears the result.
void SwitchInputPin::FindChain()
{
    std::vector<CComPtr<IMemAllocator>> found;
    const std::vector<CComPtr<IBaseFilter>> chain = UpstreamFilters(this);
    for (const CComPtr<IBaseFilter>& filter : chain) {
        CComPtr<IEnumPins> pins;
        if (FAILED(filter->EnumPins(&pins)) || !pins)
            continue;
        for (;;) {
            CComPtr<IPin> pin;
            ULONG fetched = 0;
            if (pins->Next(1, &pin, &fetched) != S_OK || !pin)
                break;
            CComPtr<IMemInputPin> input;
            CComPtr<IPin> peer;
            CComPtr<IMemAllocator> allocator;
            if (pin->ConnectedTo(&peer) != S_OK ||
                FAILED(pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input))) || !input ||
                FAILED(input->GetAllocator(&allocator)) || !allocator)
                continue;
            // This test is what makes the static_casts to GatedAllocator here and in SetGate
            // valid; nothing else may be put in the list.
            if (dynamic_cast<GatedAllocator*>(allocator.p))
                found.push_back(allocator);
        }
    }
    bool open = true;
    {
        std::lock_guard lock(m_mutex);
        m_upstreamGates = found;
        m_chain = chain;
        open = m_gateOpen;
    }
    for (const CComPtr<IMemAllocator>& gate : found)
        static_cast<GatedAllocator*>(gate.p)->SetOpen(open);
}

// Runs on upstream's thread and blocks it while the input has enough. S_FALSE tells upstream to
// stop sending; S_OK for a sample from before a seek drops it but keeps upstream going until its
// flush arrives.
STDMETHODIMP SwitchInputPin::Receive(IMediaSample* sample)
{
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT timed = sample->GetTime(&start, &stop);
    std::unique_lock lock(m_mutex);
    if (m_retired || m_ended)
        return S_FALSE;
    if (Discarding())
        return S_OK; // from before the seek: upstream has not flushed yet
    // Turns the sample's time into media time: in a segment starting at 20000000, a sample stamped
    // 400000 starts at 20400000. A sample without a time continues where the last one ended.
    start = SUCCEEDED(timed) ? m_tStart + start : m_nextStart;
    if (!m_group.isVideo) {
        if (!m_audio)
            return VFW_E_NOT_CONNECTED;
        // Audio is taken on demand, not by queue length: with samples known up to 2940 and 2940
        // wanted, upstream waits here until WaitAudio asks for more, say 4410.
        m_changed.wait(lock, [&] {
            return m_inactive || m_flushing || Discarding() || m_retired || m_audio->KnownEnd() < m_wantedEnd;
        });
        if (m_flushing || m_retired || m_inactive)
            return S_FALSE;
        if (Discarding())
            return S_OK;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        // Back to time within the segment, since the converter was given the segment's start by
        // Reset in NewSegment.
        REFERENCE_TIME stamp = start - m_tStart;
        hr = m_audio->Add(SUCCEEDED(timed) ? &stamp : nullptr, data, sample->GetActualDataLength());
        if (m_audio->Ended())
            m_ended = true;
        m_changed.notify_all();
        return FAILED(hr) ? hr : (m_ended ? S_FALSE : S_OK);
    }
    // GetTime also succeeds for a sample with a start but no stop time. Only S_OK means that stop
    // is real; otherwise the next untimed frame gets this one's start.
    m_nextStart = timed == S_OK ? m_tStart + stop : start;
    // A frame past the clip's media end only tells that the one before was the last.
    const bool still = m_clip.mediaStop <= m_clip.mediaStart;
    // With media from 0 to 10000000, a frame at 10000000 ends the input. When both ends are
    // 10000000, that frame is kept, and only one starting after 10000010 ends it.
    if (start > m_clip.mediaStop + kSlack || (!still && start >= m_clip.mediaStop)) {
        m_ended = true;
        m_changed.notify_all();
        return S_FALSE;
    }
    // The wait ends for room or for a change of state, so the states are tested again afterwards
    // to tell which it was.
    m_changed.wait(lock, [&] {
        return m_queue.size() < static_cast<size_t>(kQueueLength) || m_inactive || m_flushing || Discarding() ||
               m_retired;
    });
    if (m_flushing || m_retired || m_inactive)
        return S_FALSE;
    if (Discarding())
        return S_OK; // from before the seek
    CComPtr<IMediaSample> kept(sample);
    if (m_copyFrames) {
        // Upstream lends too few buffers to leave one with us: keep a copy.
        lock.unlock();
        kept.Release();
        BYTE* from = nullptr;
        BYTE* to = nullptr;
        // GetBuffer may block until a copy comes back, and the output thread needs the mutex to
        // drop frames from the queue. Holding the lock here could leave both threads waiting.
        if (FAILED(m_own->GetBuffer(&kept, nullptr, nullptr, 0)) || !kept)
            return S_FALSE; // stopping
        sample->GetPointer(&from);
        kept->GetPointer(&to);
        const long length = std::min(sample->GetActualDataLength(), kept->GetSize());
        std::memcpy(to, from, static_cast<size_t>(length));
        kept->SetActualDataLength(length);
        lock.lock();
        // A flush, seek, retirement or stop may have come while the lock was released, so the
        // frame may no longer be wanted. The room in the queue is still there, as only this method
        // adds frames.
        if (m_flushing || m_retired || m_inactive)
            return S_FALSE;
        if (Discarding())
            return S_OK;
    }
    m_queue.push_back({std::move(kept), start});
    m_changed.notify_all();
    return S_OK;
}

// An end from before the seek, or during a flush, says nothing about the new position and is
// ignored. Otherwise the last queued frame stays, and WaitFrame goes on answering with it.
STDMETHODIMP SwitchInputPin::EndOfStream()
{
    std::lock_guard lock(m_mutex);
    if (Discarding() || m_flushing)
        return S_OK;
    if (m_audio)
        m_audio->EndOfStream();
    m_ended = true;
    m_changed.notify_all();
    return S_OK;
}

// The base class goes first so that it refuses new samples; then the gate is told, and last a
// Receive already waiting is woken and returns S_FALSE.
STDMETHODIMP SwitchInputPin::BeginFlush()
{
    CBaseInputPin::BeginFlush();
    if (m_gate)
        m_gate->SetFlushing(true);
    std::lock_guard lock(m_mutex);
    m_flushing = true;
    m_queue.clear();
    m_changed.notify_all();
    return S_OK;
}

// The base class comes last, so samples are accepted again only after the old end and queue are
// cleared. During a seek, this flush marks where stale samples stop and Discarding turns false.
STDMETHODIMP SwitchInputPin::EndFlush()
{
    if (m_gate)
        m_gate->SetFlushing(false);
    std::lock_guard lock(m_mutex);
    m_flushing = false;
    m_ended = false;
    m_queue.clear();
    if (m_seeking)
        m_flushedSinceSeek = true;
    m_changed.notify_all();
    return CBaseInputPin::EndFlush();
}

// A segment announced while samples are being discarded belongs to the old position and must not
// reset the audio. The base class stores start as m_tStart, which Receive adds to sample times.
STDMETHODIMP SwitchInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    std::lock_guard lock(m_mutex);
    m_nextStart = start;
    if (m_audio && !Discarding())
        m_audio->Reset(start);
    return CBasePin::NewSegment(start, stop, rate);
}

// Checks how many buffers the agreed allocator really has. With fewer than two, holding one frame
// while waiting for the next could leave upstream without a buffer, so frames are copied into
// m_own.
HRESULT SwitchInputPin::Active()
{
    ALLOCATOR_PROPERTIES lent{};
    const bool fewBuffers = m_group.isVideo && m_pAllocator && SUCCEEDED(m_pAllocator->GetProperties(&lent)) &&
                            lent.cBuffers < kQueueLength;
    if (fewBuffers && !m_own) {
        HRESULT hr = CreateMemoryAllocator(&m_own);
        if (FAILED(hr))
            return hr;
        // One buffer more than the queue holds, as the output thread may still hold a frame that
        // has left the queue.
        ALLOCATOR_PROPERTIES wanted{kQueueLength + 1, static_cast<LONG>(GroupBufferBytes(m_group)), 1, 0}, actual{};
        hr = m_own->SetProperties(&wanted, &actual);
        if (FAILED(hr))
            return hr;
    }
    if (fewBuffers) {
        const HRESULT hr = m_own->Commit();
        if (FAILED(hr))
            return hr;
    }
    {
        // The states are reset before the base class activates the pin; a chain stop noted in an
        // earlier activation no longer counts.
        std::lock_guard lock(m_mutex);
        m_inactive = false;
        m_copyFrames = fewBuffers;
        m_chainStopped = false;
    }
    FindChain();
    return CBaseInputPin::Active();
}

// Wakes a waiting Receive and returns the queued samples to their allocator; Decommit then ends a
// GetBuffer that Receive may be blocked in. m_retired is left as it is, since only a seek changes
// it back.
HRESULT SwitchInputPin::Inactive()
{
    {
        std::lock_guard lock(m_mutex);
        m_inactive = true;
        m_upstreamGates.clear();
        m_chain.clear();
        m_queue.clear();
        m_ended = false;
        m_flushing = false;
        m_changed.notify_all();
    }
    if (m_own)
        m_own->Decommit();
    return CBaseInputPin::Inactive();
}

// The flag stays set until it is cleared, so a wait begun after the abort ends at once too. It
// does not end Receive's waits.
void SwitchInputPin::SetAbort(bool abort)
{
    std::lock_guard lock(m_mutex);
    m_abort = abort;
    m_changed.notify_all();
}

// Never blocks and always leaves the newest frame. With frames at 0 and 400000 and need 399995,
// the first goes, because the second counts as started within the slack.
void SwitchInputPin::DrainBefore(REFERENCE_TIME need)
{
    std::lock_guard lock(m_mutex);
    bool dropped = false;
    while (m_queue.size() >= 2 && m_queue[1].start <= need + kSlack) {
        m_queue.pop_front();
        dropped = true;
    }
    if (dropped)
        m_changed.notify_all();
}

// The frame shown at m is the last one starting by then, certain only when a later one is queued
// or none can follow. With frames at 0 and 400000, m = 200000 gives the first at once; m = 400000
// drops it and waits for the next.
FrameWait SwitchInputPin::WaitFrame(REFERENCE_TIME m, CComPtr<IMediaSample>& frame)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_abort)
            return FrameWait::Abort;
        while (m_queue.size() >= 2 && m_queue[1].start <= m + kSlack) {
            m_queue.pop_front();
            // Receive may be waiting for this room; without the wake-up, both threads would wait
            // for each other.
            m_changed.notify_all();
        }
        const bool known = m_ended || m_retired || !IsConnected() ||
                           (!m_queue.empty() && m_queue.back().start > m + kSlack);
        // During a seek or flush the end flag and the queue may describe the old position, so the
        // answer is held back.
        if (known && !Discarding() && !m_flushing)
            break;
        m_changed.wait(lock);
    }
    if (m_queue.empty() || m_queue.front().start > m + kSlack)
        return FrameWait::Black;
    // The frame also stays in the queue, so the next interval can be given the same one.
    frame = m_queue.front().sample;
    return FrameWait::Frame;
}

bool SwitchInputPin::Retire()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_retired)
            return false;
        m_retired = true;
        m_queue.clear();
        m_changed.notify_all();
    }
    // Called after the block above because SetGate takes m_mutex, which is not recursive.
    SetGate(true); // upstream finds its samples refused and can stop
    return true;
}

// Tries once and does not block: if a filter has not reached state, nothing is stopped and
// m_chainStopped stays false, so a later call can try again. The filters are called without the
// mutex, since stopping one may wait for a thread that needs it in Receive.
void SwitchInputPin::StopChainWhenSettled(FILTER_STATE state)
{
    std::vector<CComPtr<IBaseFilter>> filters;
    {
        std::lock_guard lock(m_mutex);
        filters = m_chain;
    }
    bool stopped = true, settled = true;
    for (const CComPtr<IBaseFilter>& filter : filters) {
        FILTER_STATE now = State_Stopped;
        filter->GetState(0, &now);
        stopped = stopped && now == State_Stopped;
        settled = settled && now == state;
    }
    if (!stopped && settled) {
        // The source first, so that no thread is delivering into a stopped filter.
        for (auto it = filters.rbegin(); it != filters.rend(); ++it)
            (*it)->Stop();
        stopped = true;
    }
    std::lock_guard lock(m_mutex);
    // An empty chain does not count as stopped, so RestartChain has nothing to undo for it.
    m_chainStopped = stopped && !filters.empty();
}

// Testing and clearing the flag under one lock lets one stop be undone only once. A state other
// than State_Running pauses the filters.
void SwitchInputPin::RestartChain(FILTER_STATE state, REFERENCE_TIME start)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_chainStopped)
            return;
        m_chainStopped = false;
    }
    std::vector<CComPtr<IBaseFilter>> filters;
    {
        std::lock_guard lock(m_mutex);
        filters = m_chain;
    }
    // Nearest first, the reverse of stopping, so that a filter is ready before the one feeding it
    // starts to deliver.
    for (const CComPtr<IBaseFilter>& filter : filters)
        state == State_Running ? filter->Run(start) : filter->Pause();
}

bool SwitchInputPin::ChainStopped()
{
    std::lock_guard lock(m_mutex);
    return m_chainStopped;
}

// To be called before upstream is seeked: from here until EndFlush or EndSeek, arriving samples
// are dropped and the output thread's waits do not take the old state for an answer.
void SwitchInputPin::BeginSeek()
{
    std::lock_guard lock(m_mutex);
    m_seeking = true;
    m_flushedSinceSeek = false;
    m_queue.clear();
    m_ended = false;
    // A source restarted by the seek may deliver before EndSeek: it must not be refused as past the clip.
    m_retired = false;
    m_changed.notify_all();
}

// Ends the discarding even if no flush came. An input not wanted at the new position counts as
// retired, so its samples are refused and Retire returns false for it.
void SwitchInputPin::EndSeek(bool wanted)
{
    std::lock_guard lock(m_mutex);
    m_seeking = false;
    m_retired = !wanted;
    if (!wanted)
        m_queue.clear();
    m_changed.notify_all();
}

CComPtr<IMediaSeeking> SwitchInputPin::UpstreamSeeking()
{
    CComPtr<IMediaSeeking> seeking;
    CComPtr<IPin> peer;
    if (ConnectedTo(&peer) == S_OK && peer)
        peer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
    return seeking;
}

// Raising m_wantedEnd is what lets a waiting Receive take more, hence the wake-up before the loop.
// An input that is retired, unconnected or without a converter answers true, so it cannot hold up
// the mix.
bool SwitchInputPin::WaitAudio(std::int64_t end)
{
    std::unique_lock lock(m_mutex);
    m_wantedEnd = end;
    m_changed.notify_all();
    for (;;) {
        if (m_abort)
            return false;
        if (!m_audio || m_retired || !IsConnected() || m_audio->Ready(end))
            if (!Discarding() && !m_flushing)
                return true;
        m_changed.wait(lock);
    }
}

// A retired input adds nothing, which leaves silence in its place. WaitAudio must have returned
// true for the range first.
void SwitchInputPin::MixInto(std::int64_t from, MixAccumulator& mix)
{
    std::lock_guard lock(m_mutex);
    if (m_audio && !m_retired)
        m_audio->MixInto(from, mix);
}

// Called after mixing with the end of the range just mixed, which is where the next MixInto
// starts.
void SwitchInputPin::DropAudioBefore(std::int64_t position)
{
    std::lock_guard lock(m_mutex);
    if (m_audio)
        m_audio->DropBefore(position);
    m_changed.notify_all();
}

} // namespace Des
