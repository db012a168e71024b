/*
 * Pairs each frame of the first input with the frames the other inputs hold for the same moment,
 * has Mix compose them and sends the result downstream. A primary frame is held in
 * WaitForSecondaryInputs until no connected secondary needs waiting for or the hold runs out;
 * Transform mixes in place or into a new output sample and delivers. m_mixTime links the threads:
 * it holds the waiting frame's start, and a stop or a mix moves it, which ends the hold. Locks
 * nest as filter lock, receive lock, then the inputs' buffer locks, and the receive lock is left
 * while waiting.
 */
#include "timeline/filters/video_track_mixer.h"

#include "platform/dshow/graph/graph_interfaces.h"
#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/win32/time.h"
#include "timeline/filters/multi_pos_pass_thru.h"
#include "timeline/filters/time_arithmetic.h"
#include "timeline/filters/video_track_mixer_pins.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

using TimelineFilters::AddTimes;

namespace {

log4cxx::LoggerPtr VideoTrackMixerLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Timeline.VideoTrackMixer");
    return logger;
}

// Milliseconds a primary frame may be held, counted from m_holdStart: 3 seconds when the graph has
// a clock, 10 when it has none.
constexpr DWORD kHoldWithClock = 3000;
constexpr DWORD kHoldWithoutClock = 10000;
// The hold counts on the tick count; the events are looked at this often.
constexpr DWORD kHoldSlice = 10;

// WaitForEvents returns these as a plain DWORD, so the values must stay in step with the list at
// its declaration.
enum HoldResult : DWORD { kNewFrame = 0, kStateChange = 1, kTimedOut = 2, kFlushing = 3 };

} // namespace

CVideoTrackMixer::CVideoTrackMixer(LPCWSTR name, LPUNKNOWN outer)
    : CBaseFilter(name, outer, &m_csFilter, GUID_NULL)
{
    // The status is kept because the destructor may shut GDI+ down only if this startup succeeded.
    Gdiplus::GdiplusStartupInput input;
    m_gdiplusStatus = static_cast<int>(Gdiplus::GdiplusStartup(&m_gdiplusToken, &input, nullptr));
    if (m_gdiplusStatus != Gdiplus::Ok)
        LOG4CXX_WARN(VideoTrackMixerLog(), "CVideoTrackMixer(): GDI+ did not start, status " << m_gdiplusStatus);
    // Both events are auto-reset and start unsignalled: a wait that returns for one of them also
    // clears it.
    m_newFrameEvent = ::CreateEvent(nullptr, FALSE, FALSE, nullptr);
    m_stateChangeEvent = ::CreateEvent(nullptr, FALSE, FALSE, nullptr);
}

CVideoTrackMixer::~CVideoTrackMixer()
{
    for (int i = 0, count = InputCount(); i < count; ++i)
        delete m_inputs[i];
    delete m_pOutput;
    if (m_newFrameEvent)
        ::CloseHandle(m_newFrameEvent);
    if (m_stateChangeEvent)
        ::CloseHandle(m_stateChangeEvent);
    if (m_gdiplusStatus == Gdiplus::Ok)
        Gdiplus::GdiplusShutdown(m_gdiplusToken);
}

// Pins are made on demand and in order, so asking for input 3 while only one exists creates inputs
// 2 and 3 and returns m_inputs[2]. Index 0 is the output, 1 to kMaxInputs are the inputs, and
// anything else gives null.
CBasePin* CVideoTrackMixer::GetPin(int index)
{
    if (index < 0 || index > kMaxInputs)
        return nullptr;
    CAutoLock lock(&m_csFilter);
    if (!m_pOutput) {
        HRESULT hr = S_OK;
        m_pOutput = new (std::nothrow) CVideoTrackMixerOutputPin(this, &hr);
        if (!m_pOutput)
            return nullptr;
    }
    if (index == 0)
        return m_pOutput;
    int count = InputCount();
    while (count < index) {
        HRESULT hr = S_OK;
        auto* pin = new (std::nothrow) CVideoTrackMixerInputPin(this, &hr, count > 0);
        if (!pin)
            return nullptr;
        // The pointer is stored before the count is raised with release order. InputCount reads
        // with acquire order, so a thread that sees the new count without the filter lock also
        // sees the pointer.
        m_inputs[count] = pin;
        m_inputCount.store(++count, std::memory_order_release);
        IncrementPinVersion();
    }
    return m_inputs[index - 1];
}

CVideoTrackMixerInputPin* CVideoTrackMixer::Input(int index) const
{
    return index >= 0 && index < InputCount() ? m_inputs[index] : nullptr;
}

REFERENCE_TIME CVideoTrackMixer::SeekOffset() const { return m_pOutput ? m_pOutput->SeekOffset() : 0; }

// The height may be negative, for a top-down picture, so its magnitude counts. 320 by -240 gives
// 307200 bytes; 32768 by 16384 would need 2147483648, one more than a LONG holds, and gives 0.
LONG CVideoTrackMixer::PictureBytes(const BITMAPINFOHEADER* header)
{
    if (!header || header->biWidth <= 0 || header->biHeight == 0)
        return 0;
    const long long bytes = 4LL * header->biWidth * std::llabs(static_cast<long long>(header->biHeight));
    return bytes > 0x7FFFFFFFLL ? 0 : static_cast<LONG>(bytes);
}

int CVideoTrackMixer::FramesPerSecond(REFERENCE_TIME start, REFERENCE_TIME stop)
{
    // In double: the times are the upstream filter's and may be anything.
    const double duration = static_cast<double>(stop) - static_cast<double>(start);
    if (!(duration > 0))
        return 0;
    // Times are in units of 100 ns, and adding 0.5 rounds to the nearest rate: a duration of
    // 400000 gives 25, 333667 gives 29.97 and so 30. The lower bound of 1 keeps the result within
    // an int.
    return static_cast<int>(10000000.0 / std::max(duration, 1.0) + 0.5);
}

// --- state changes ---------------------------------------------------------

STDMETHODIMP CVideoTrackMixer::Stop()
{
    CAutoLock lock(&m_csFilter);
    // This comes before any wait for the receive lock: a primary frame on hold sees that m_mixTime
    // is no longer its start, and the event wakes it at once, so WaitForSecondaryInputs gives up
    // and the frame is dropped.
    m_mixTime = -1;
    ::SetEvent(m_stateChangeEvent);
    if (m_State == State_Stopped)
        return S_OK;
    // Without both ends connected nothing streams, so only the state changes and neither
    // StopStreaming nor the pins are called.
    CVideoTrackMixerInputPin* first = Input(0);
    if (!first || !first->IsConnected() || !m_pOutput || !m_pOutput->IsConnected()) {
        m_State = State_Stopped;
        m_bEOSDelivered = FALSE;
        return S_OK;
    }
    // Inactive inputs decommit their allocators, so that upstream waits for
    // a buffer end and the receive lock comes free.
    for (int i = 0, count = InputCount(); i < count; ++i)
        if (m_inputs[i]->IsConnected())
            m_inputs[i]->Inactive();
    // The filter lock is already held here, so code holding the receive lock must not ask for the
    // filter lock, or the two threads would block each other.
    CAutoLock receiving(&m_csReceive);
    m_pOutput->Inactive();
    const HRESULT hr = StopStreaming();
    // If StopStreaming fails the state stays as it was. Clearing m_bEOSDelivered lets the next
    // Pause without an input announce the end of the stream again.
    if (SUCCEEDED(hr)) {
        m_State = State_Stopped;
        m_bEOSDelivered = FALSE;
    }
    return hr;
}

STDMETHODIMP CVideoTrackMixer::Pause()
{
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Paused)
        return S_OK;
    GetPin(0);
    CVideoTrackMixerInputPin* first = Input(0);
    HRESULT hr = S_OK;
    if (!first || !first->IsConnected()) {
        // With no first input no frame will ever come, so downstream is told that the stream has
        // ended instead of being left to wait for one. The flag keeps repeated pauses from sending
        // it twice.
        if (m_pOutput && m_pOutput->IsConnected() && !m_bEOSDelivered) {
            m_pOutput->DeliverEndOfStream();
            m_bEOSDelivered = TRUE;
        }
        m_State = State_Paused;
    } else if (!m_pOutput || !m_pOutput->IsConnected()) {
        m_State = State_Paused;
    } else {
        // StartStreaming runs only when coming from the stopped state; a pause from running goes
        // straight to the base class.
        if (m_State == State_Stopped) {
            CAutoLock receiving(&m_csReceive);
            hr = StartStreaming();
        }
        if (SUCCEEDED(hr))
            hr = CBaseFilter::Pause();
    }
    m_bSampleSkipped = FALSE;
    m_bQualityChanged = FALSE;
    return hr;
}

STDMETHODIMP CVideoTrackMixer::Run(REFERENCE_TIME start)
{
    CAutoLock lock(&m_csFilter);
    // Running from a pause keeps the media time where it was: a primary frame
    // held for its secondaries since the pause is still the next to mix, so the
    // mix time stays (a stop or a seek moves it).
    return CBaseFilter::Run(start);
}

// --- the filter's hooks ----------------------------------------------------

HRESULT CVideoTrackMixer::GetMediaType(int, CMediaType*) { return E_UNEXPECTED; }
// Defaults for derived classes to override. They agree to whatever is proposed, except that
// AlterQuality answers S_FALSE, meaning the quality message was not handled here.
HRESULT CVideoTrackMixer::CheckTransform(const CMediaType*, const CMediaType*) { return S_OK; }
HRESULT CVideoTrackMixer::StartStreaming() { return S_OK; }
HRESULT CVideoTrackMixer::StopStreaming() { return S_OK; }
HRESULT CVideoTrackMixer::AlterQuality(Quality) { return S_FALSE; }
HRESULT CVideoTrackMixer::SetMediaType(PIN_DIRECTION, const CMediaType*) { return S_OK; }
HRESULT CVideoTrackMixer::CheckConnect(PIN_DIRECTION, IPin*) { return S_OK; }
HRESULT CVideoTrackMixer::BreakConnect(PIN_DIRECTION) { return S_OK; }

HRESULT CVideoTrackMixer::CheckInputType(const CMediaType* type)
{
    if (!type)
        return E_POINTER;
    // The format type is checked before VideoInfo is read, because the format block is a
    // VIDEOINFOHEADER only when that GUID says so.
    if (!IsEqualGUID(*type->FormatType(), FORMAT_VideoInfo) || !IsEqualGUID(*type->Type(), MEDIATYPE_Video) ||
        !IsEqualGUID(*type->Subtype(), MEDIASUBTYPE_RGB32))
        return E_INVALIDARG;
    const VIDEOINFOHEADER* info = type->VideoInfo();
    if (!info || PictureBytes(&info->bmiHeader) == 0)
        return E_INVALIDARG;
    return S_OK;
}

// The output allocator must match what the first input's allocator has. If upstream uses 4 buffers
// of 307200 bytes, that is what is requested; with the first input unconnected, the request falls
// to one buffer of one byte.
HRESULT CVideoTrackMixer::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    if (InputCount() == 0)
        return E_FAIL;
    if (!allocator || !request)
        return E_POINTER;
    // What the first input was given; 1, 1 and 0 while it is not connected.
    ALLOCATOR_PROPERTIES taken{1, 1, 0, 0};
    CVideoTrackMixerInputPin* first = m_inputs[0];
    if (first->IsConnected()) {
        IMemAllocator* upstream = first->Allocator();
        ALLOCATOR_PROPERTIES properties{};
        if (upstream && SUCCEEDED(upstream->GetProperties(&properties)))
            taken = properties;
    }
    request->cBuffers = std::max<LONG>(1, taken.cBuffers);
    request->cbBuffer = std::max<LONG>(1, taken.cbBuffer);
    request->cbAlign = taken.cbAlign;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr))
        return hr;
    // An allocator may succeed and still grant less than was asked, so the granted values are
    // compared too, and a shortfall refuses the connection.
    if (actual.cBuffers < taken.cBuffers || actual.cbBuffer < taken.cbBuffer || actual.cbAlign < taken.cbAlign) {
        LOG4CXX_WARN(VideoTrackMixerLog(), "DecideBufferSize(): the allocator granted " << actual.cBuffers << " × "
                                                                          << actual.cbBuffer << " bytes, below "
                                                                          << taken.cBuffers << " × "
                                                                          << taken.cbBuffer);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CVideoTrackMixer::ReconnectPin(IPin* pin, const AM_MEDIA_TYPE* type)
{
    IFilterGraph* graph = m_pGraph;
    if (!graph)
        return VFW_E_NOT_IN_GRAPH;
    // Only ReconnectEx can propose a media type. A graph without IFilterGraph2 gets a plain
    // Reconnect, and the type is then left to the pins' negotiation.
    IFilterGraph2* graph2 = nullptr;
    if (SUCCEEDED(graph->QueryInterface(Com::IidOf<IFilterGraph2>(), reinterpret_cast<void**>(&graph2))) && graph2) {
        const HRESULT hr = graph2->ReconnectEx(pin, type);
        graph2->Release();
        return hr;
    }
    return graph->Reconnect(pin);
}

HRESULT CVideoTrackMixer::CompleteConnect(PIN_DIRECTION direction, IPin*)
{
    if (!m_pGraph)
        return VFW_E_NOT_IN_GRAPH;
    CVideoTrackMixerInputPin* first = Input(0);
    // A new output connection pushes its type to the first input, and the outcome does not affect
    // the output's own connection. The other direction reconnects only when the two types differ,
    // so the exchange ends once they agree.
    if (direction == PINDIR_OUTPUT) {
        if (first && first->IsConnected())
            ReconnectPin(first, &m_pOutput->CurrentMediaType());
        return S_OK;
    }
    if (m_pOutput && m_pOutput->IsConnected() && first && first->IsConnected() &&
        first->CurrentMediaType() != m_pOutput->CurrentMediaType())
        return ReconnectPin(m_pOutput, &first->CurrentMediaType());
    return S_OK;
}

HRESULT CVideoTrackMixer::EndOfStream()
{
    // Without a connected output there is nobody to tell, which counts as success. The flush and
    // segment calls below follow the same rule.
    return m_pOutput && m_pOutput->IsConnected() ? m_pOutput->DeliverEndOfStream() : S_OK;
}

HRESULT CVideoTrackMixer::BeginFlush()
{
    return m_pOutput && m_pOutput->IsConnected() ? m_pOutput->DeliverBeginFlush() : S_OK;
}

HRESULT CVideoTrackMixer::EndFlush()
{
    return m_pOutput && m_pOutput->IsConnected() ? m_pOutput->DeliverEndFlush() : S_OK;
}

HRESULT CVideoTrackMixer::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    return m_pOutput && m_pOutput->IsConnected() ? m_pOutput->DeliverNewSegment(start, stop, rate) : S_OK;
}

// --- waiting, mixing, delivery ---------------------------------------------

DWORD CVideoTrackMixer::WaitForEvents(REFERENCE_TIME start, ULONGLONG deadline)
{
    // When both events are set the wait reports the lower index, so a new frame wins and the state
    // change stays signalled for the next wait.
    const HANDLE events[2] = {m_newFrameEvent, m_stateChangeEvent};
    CVideoTrackMixerInputPin* primary = m_inputs[0];
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return kTimedOut;
        // The last slice is cut to what is left: with 4 ms to the deadline the wait is 4 ms, not
        // 10.
        const DWORD slice = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, kHoldSlice));
        const DWORD woke = ::WaitForMultipleObjects(2, events, FALSE, slice);
        if (woke == WAIT_OBJECT_0)
            return kNewFrame;
        if (woke == WAIT_OBJECT_0 + 1)
            return kStateChange;
        // A flushing primary (its upstream seeking) must not wait out the hold.
        if (primary->IsFlushing())
            return kFlushing;
        // Catches a moved mix time even when its event was already used up by an earlier wait.
        if (m_mixTime != start)
            return kStateChange;
        // A failed wait returns at once, so going round again would spin until the deadline.
        // Reporting a timeout lets the frame be mixed with what is there.
        if (woke == WAIT_FAILED)
            return kTimedOut;
    }
}

// The caller must have set m_mixTime to start and m_holdStart to the arrival tick. If m_mixTime
// differs on entry, the loop is skipped and the frame is dropped.
BOOL CVideoTrackMixer::WaitForSecondaryInputs(REFERENCE_TIME start, int framesPerSecond)
{
    if (!m_clockQueried) {
        // The clock the graph gave this filter, read without the receive lock:
        // the graph may be waiting in our Stop. The graph itself is not asked:
        // its lock would be taken while upstream holds its receive lock, and
        // the graph's Stop takes them the other way round.
        m_csReceive.Unlock();
        BOOL hasClock = FALSE;
        {
            CAutoLock filter(&m_csFilter);
            hasClock = m_pClock != nullptr;
        }
        m_csReceive.Lock();
        m_graphHasClock = hasClock;
        m_clockQueried = TRUE;
    }
    // One frame's length in 100 ns units: 25 frames per second give 400000. An unknown rate of 0
    // counts as 1 and gives a whole second.
    const REFERENCE_TIME window = 10000000 / std::max(framesPerSecond, 1);
    // Measured from the frame's arrival and fixed before the loop, so secondary frames that
    // trickle in cannot prolong the hold. Arriving at tick 5000 with a clock, the frame waits
    // until 8000 at the latest.
    const ULONGLONG deadline = m_holdStart + (m_graphHasClock ? kHoldWithClock : kHoldWithoutClock);
    while (m_mixTime == start) {
        bool waiting = false;
        for (int i = 1, count = InputCount(); i < count && !waiting; ++i) {
            CVideoTrackMixerInputPin* pin = m_inputs[i];
            if (!pin->IsConnected())
                continue;
            CAutoLock buffer(&pin->m_bufferLock);
            waiting = pin->NeedsWaiting(start, window);
        }
        if (!waiting)
            return TRUE;
        // Stop needs the receive lock to finish, so it must not be held during the wait.
        // Everything it guards may have changed afterwards, which is why the loop tests the mix
        // time and the inputs afresh.
        m_csReceive.Unlock();
        const DWORD woke = WaitForEvents(start, deadline);
        m_csReceive.Lock();
        switch (woke) {
        // Time is up: the frame is mixed with whatever the secondaries have, not dropped.
        case kTimedOut:
            return TRUE;
        case kFlushing:
            return FALSE;
        case kStateChange:
            // Stop moves m_mixTime before it sets the event, so clearing the event here cannot
            // lose a stop; the loop condition still sees the new value.
            if (m_mixTime != start)
                return FALSE;
            ::ResetEvent(m_stateChangeEvent);
            break;
        default:
            break;
        }
    }
    return FALSE;
}

HRESULT CVideoTrackMixer::MixSamples(IMediaSample* primary, IMediaSample* output)
{
    CVideoTrackMixerInputPin* first = Input(0);
    if (!first || !primary)
        return E_FAIL;
    // A local copy of the type: info and the header given to Mix point into it, so they stay valid
    // until this method returns.
    CMediaType type(first->CurrentMediaType());
    const VIDEOINFOHEADER* info = type.VideoInfo();
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    // GetTime must return exactly S_OK. A sample with a start but no stop time returns a different
    // success code and is refused, since both times are needed below.
    if (!info || primary->GetActualDataLength() <= 0 || primary->GetTime(&start, &stop) != S_OK)
        return E_FAIL;
    // Mix reads and writes whole pictures: a frame shorter than its picture is dropped.
    const LONG pictureBytes = PictureBytes(&info->bmiHeader);
    if (primary->GetActualDataLength() < pictureBytes) {
        // The flag is shared with the output buffer check below, so one warning of either kind
        // silences both while the frames go on being dropped.
        if (!first->m_warnedSize) {
            first->m_warnedSize = true;
            LOG4CXX_WARN(VideoTrackMixerLog(), "MixSamples(): a primary frame of " << primary->GetActualDataLength()
                                                                        << " bytes for a picture of "
                                                                        << pictureBytes << "; such frames are dropped");
        }
        return E_FAIL;
    }
    PINSAMPLE out{};
    BYTE* outData = nullptr;
    if (output) {
        const VIDEOINFOHEADER* outInfo = m_pOutput->CurrentMediaType().VideoInfo();
        const LONG outBytes = outInfo ? PictureBytes(&outInfo->bmiHeader) : 0;
        if (outBytes == 0 || output->GetSize() < outBytes || FAILED(output->GetPointer(&outData)) || !outData) {
            if (!first->m_warnedSize) {
                first->m_warnedSize = true;
                LOG4CXX_WARN(VideoTrackMixerLog(), "MixSamples(): the output buffer of " << output->GetSize()
                                                                              << " bytes does not hold a picture of "
                                                                              << outBytes << " bytes");
            }
            return E_FAIL;
        }
        output->SetActualDataLength(outBytes);
        out.header = const_cast<BITMAPINFOHEADER*>(&outInfo->bmiHeader);
        out.data = outData;
    }
    // Sample times count from the last seek, so its start is added to both: 0 to 400000 after a
    // seek to 50000000 becomes 50000000 to 50400000. Secondaries are picked by the shifted start.
    const REFERENCE_TIME offset = SeekOffset();
    start = AddTimes(start, offset);
    stop = AddTimes(stop, offset);
    m_mixTime = stop;
    BYTE* data = nullptr;
    primary->GetPointer(&data);

    // Read once, so that an input added meanwhile is not unlocked without having been locked. The
    // locks stay held through Mix because a PINSAMPLE carries bare pointers, and the pictures
    // behind them must not be replaced while being read.
    const int count = InputCount();
    for (int i = 0; i < count; ++i)
        m_inputs[i]->m_bufferLock.Lock();
    CArray<PINSAMPLE> inputs;
    inputs.SetSize(count);
    inputs[0] = PINSAMPLE{const_cast<BITMAPINFOHEADER*>(&info->bmiHeader), data, start, stop};
    // The position in the array is the input's number, and unconnected inputs keep their place.
    // Each entry is zeroed first, so one that PickEntry leaves alone reads as having no picture.
    for (int i = 1; i < count; ++i) {
        inputs[i] = PINSAMPLE{};
        m_inputs[i]->PickEntry(start, &inputs[i]);
    }
    if (output) {
        out.start = start;
        out.stop = stop;
    } else {
        // In place the output shares its data pointer with inputs[0], so Mix overwrites the
        // primary picture as it writes.
        out = inputs[0];
    }
    Mix(inputs, out);
    for (int i = count - 1; i >= 0; --i)
        m_inputs[i]->m_bufferLock.Unlock();
    return S_OK;
}

// On success the caller owns the reference in *out and must release it. The times come from the
// first input's sample properties, not from the sample argument, which supplies only the media
// times.
HRESULT CVideoTrackMixer::InitializeOutputSample(IMediaSample* sample, IMediaSample** out)
{
    const AM_SAMPLE2_PROPERTIES* props = m_inputs[0]->SampleProps();
    const DWORD flags = (m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0) |
                        (!(props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT) ? AM_GBF_NOTASYNCPOINT : 0);
    REFERENCE_TIME start = props->tStart;
    REFERENCE_TIME stop = props->tStop;
    const bool timed = props->dwSampleFlags & AM_SAMPLE_TIMEVALID;
    const bool stopValid = props->dwSampleFlags & AM_SAMPLE_STOPVALID;
    IMediaSample* created = nullptr;
    const HRESULT hr =
        m_pOutput->GetDeliveryBuffer(&created, timed ? &start : nullptr, stopValid ? &stop : nullptr, flags);
    if (FAILED(hr))
        return hr;
    // Buffers are reused by the allocator, so an untimed frame has its times cleared explicitly;
    // otherwise it could carry those of an earlier frame.
    if (timed)
        created->SetTime(&start, stopValid ? &stop : nullptr);
    else
        created->SetTime(nullptr, nullptr);
    created->SetSyncPoint((props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT) != 0);
    created->SetPreroll((props->dwSampleFlags & AM_SAMPLE_PREROLL) != 0);
    // A skipped frame leaves a gap in the output even if the input had none, so it is marked as a
    // discontinuity as well.
    if ((props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) || m_bSampleSkipped)
        created->SetDiscontinuity(TRUE);
    LONGLONG mediaStart = 0;
    LONGLONG mediaEnd = 0;
    if (sample->GetMediaTime(&mediaStart, &mediaEnd) == S_OK)
        created->SetMediaTime(&mediaStart, &mediaEnd);
    *out = created;
    return S_OK;
}

HRESULT CVideoTrackMixer::Transform(CVideoTrackMixerInputPin*, IMediaSample* sample, BOOL* receiveLockReleased)
{
    const AM_SAMPLE2_PROPERTIES* props = m_inputs[0]->SampleProps();
    // Samples of other streams are not pictures and pass through unmixed.
    if (props->dwStreamId != AM_STREAM_MEDIA)
        return m_pOutput->Deliver(sample);
    if (!m_copyMode) {
        // In this mode the receive lock stays held during delivery and *receiveLockReleased is
        // left as it was.
        const HRESULT hr = MixSamples(sample, nullptr);
        return SUCCEEDED(hr) ? m_pOutput->Deliver(sample) : hr;
    }
    IMediaSample* out = nullptr;
    HRESULT hr = InitializeOutputSample(sample, &out);
    if (FAILED(hr))
        return hr;
    hr = MixSamples(sample, out);
    if (SUCCEEDED(hr)) {
        // Deliver can block downstream, so the receive lock is left first, and the flag tells the
        // caller not to unlock it again. When mixing fails the lock is still held and the flag
        // untouched.
        m_csReceive.Unlock();
        *receiveLockReleased = TRUE;
        hr = m_pOutput->Deliver(out);
        m_bSampleSkipped = FALSE;
    }
    // Drops this method's own reference whether or not the sample was delivered; without it the
    // allocator would run out of buffers.
    out->Release();
    return hr;
}
