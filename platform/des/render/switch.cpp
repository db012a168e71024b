// The switch filter: its state changes, the seeks fanned out to its sources
// and the video output thread.

#include "platform/des/render/switch.h"

#include "platform/mmtypes/dshow_guids.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace Des {
namespace {

log4cxx::LoggerPtr SwitchLog() { return log4cxx::Logger::getLogger("Des.Switch"); }

// {3C1A7E52-9B04-4D6F-8E21-5A0B7C3D9F64}
constexpr CLSID kSwitchClsid{0x3C1A7E52, 0x9B04, 0x4D6F, {0x8E, 0x21, 0x5A, 0x0B, 0x7C, 0x3D, 0x9F, 0x64}};

} // namespace

// The plan pointer is read to set up the group and the duration, so m_plan must be declared before
// them in the class. A group index out of range throws from at().
SwitchFilter::SwitchFilter(std::shared_ptr<const TimelinePlan> plan, size_t group, HRESULT* hr)
    : CBaseFilter(NAME("Switch"), nullptr, &m_lock, kSwitchClsid, hr), m_plan(std::move(plan)),
      m_group(*m_plan->groups.at(group)), m_duration(m_plan->duration), m_output(this, &m_lock, hr),
      m_stopPosition(m_plan->duration)
{
    // Input pin i belongs to source i. StreamVideo turns a source's place in the list into a pin
    // index, so the two orders must stay the same.
    for (size_t i = 0; i < m_group.sources.size(); ++i) {
        const std::wstring name = L"Input " + std::to_wstring(i);
        m_inputs.push_back(std::make_unique<SwitchInputPin>(this, &m_lock, hr, name.c_str(), m_group,
                                                            m_group.sources[i]));
    }
}

SwitchFilter::~SwitchFilter()
{
    // A std::thread destroyed while joinable ends the process, so the thread is told to stop,
    // woken from any wait on an input, and joined.
    m_stopThread = true;
    for (auto& input : m_inputs)
        input->SetAbort(true);
    if (m_thread.joinable())
        m_thread.join();
}

int SwitchFilter::GetPinCount() { return static_cast<int>(m_inputs.size()) + 1; }

CBasePin* SwitchFilter::GetPin(int index)
{
    if (index < 0 || index > static_cast<int>(m_inputs.size()))
        return nullptr;
    // The output pin comes after all the inputs.
    if (index == static_cast<int>(m_inputs.size()))
        return &m_output;
    return m_inputs[static_cast<size_t>(index)].get();
}

STDMETHODIMP SwitchFilter::Stop()
{
    // State changes take m_control first and m_lock second; keep that order everywhere. Both are
    // held during the join below, so nothing the streaming thread calls may wait for either.
    CAutoLock control(&m_control);
    CAutoLock lock(&m_lock);
    m_stopThread = true;
    m_streamState = State_Stopped;
    for (auto& input : m_inputs)
        input->SetAbort(true);
    // Inactive pins decommit the allocators, so a thread waiting for a buffer wakes.
    const HRESULT hr = CBaseFilter::Stop();
    if (m_thread.joinable())
        m_thread.join();
    return hr;
}

STDMETHODIMP SwitchFilter::Pause()
{
    CAutoLock control(&m_control);
    CAutoLock lock(&m_lock);
    // Read before the base class changes m_State. Only the step from stopped starts a thread;
    // pausing a running filter leaves the existing one alone.
    const bool wasStopped = m_State == State_Stopped;
    const HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr))
        return hr;
    m_streamState = State_Paused;
    if (wasStopped)
        StartStreaming();
    return hr;
}

STDMETHODIMP SwitchFilter::Run(REFERENCE_TIME start)
{
    CAutoLock control(&m_control);
    CAutoLock lock(&m_lock);
    // For a stopped filter the base class calls Pause first, which starts the streaming thread.
    // The locks can be taken again by the same thread, so that nested call does not block.
    const HRESULT hr = CBaseFilter::Run(start);
    if (SUCCEEDED(hr))
        m_streamState = State_Running;
    return hr;
}

void SwitchFilter::StartStreaming()
{
    // A thread that ran to its end is still joinable, and assigning a new one over it would end
    // the process.
    if (m_thread.joinable())
        m_thread.join();
    m_stopThread = false;
    for (auto& input : m_inputs)
        input->SetAbort(false);
    if (!m_output.IsConnected())
        return;
    // Chains of clips still far ahead wait before filling buffers.
    for (auto& input : m_inputs) {
        const PlanSource& clip = input->Clip();
        // A clip that is already over is opened here too, because UpdateInputs skips such clips
        // before it reaches its own gate step.
        input->SetGate(clip.start < m_segmentStart + kChainLead || clip.stop <= m_segmentStart);
    }
    // Sent before the thread exists, so the segment always precedes its first sample.
    m_output.DeliverNewSegment(m_segmentStart, std::min<REFERENCE_TIME>(m_stopPosition, m_duration), 1.0);
    m_thread = std::thread([this] {
        if (m_group.isVideo)
            StreamVideo();
        else
            StreamAudio();
    });
}

void SwitchFilter::StopStreaming()
{
    m_stopThread = true;
    for (auto& input : m_inputs)
        input->SetAbort(true);
    if (m_thread.joinable())
        m_thread.join();
}

// Runs once per output interval, before its frame is fetched. Clips that have ended are retired,
// those starting within kChainLead of the interval's end may begin to fill, and video inputs drop
// frames older than the moment to be shown. A clip that has not started drops only what lies
// before its first media time.
void SwitchFilter::UpdateInputs(REFERENCE_TIME t, REFERENCE_TIME next, bool audio)
{
    for (auto& input : m_inputs) {
        const PlanSource& clip = input->Clip();
        if (t >= clip.stop) {
            input->Retire();
            input->StopChainWhenSettled(m_streamState);
            continue;
        }
        if (clip.start < next + kChainLead)
            input->SetGate(true);
        if (!audio)
            input->DrainBefore(t < clip.start ? clip.mediaStart : clip.MediaTimeAt(t));
    }
}

bool SwitchFilter::DeliverBuffer(IMediaSample* sample, REFERENCE_TIME start, REFERENCE_TIME stop, long length,
                                 bool first)
{
    sample->SetTime(&start, &stop);
    sample->SetActualDataLength(length);
    sample->SetSyncPoint(TRUE);
    sample->SetDiscontinuity(first);
    const HRESULT hr = m_output.Deliver(sample);
    // Only S_OK keeps the stream going. S_FALSE, with which downstream says it wants no more, ends
    // it quietly, as do failures caused by stopping; any other failure is logged and aborts the
    // graph.
    if (hr == S_OK)
        return true;
    if (FAILED(hr) && !m_stopThread && hr != VFW_E_WRONG_STATE) {
        LOG4CXX_WARN(SwitchLog(), "DeliverBuffer(): downstream refused a sample: 0x" << std::hex << hr);
        NotifyEvent(EC_ERRORABORT, hr, 0);
    }
    return false;
}

void SwitchFilter::EndStreaming(bool reachedEnd)
{
    if (reachedEnd && !m_stopThread)
        m_output.DeliverEndOfStream();
}

std::int64_t SwitchFilter::FirstInterval(REFERENCE_TIME origin) const
{
    const FrameGrid& grid = m_group.grid;
    // Finds the interval that contains origin. If Index gives a frame at 1000000 for an origin of
    // 900000, k steps back to the frame before it.
    std::int64_t k = grid.Index(origin);
    if (grid.Time(k) > origin)
        --k;
    return k;
}

bool SwitchFilter::NextInterval(std::int64_t& k, REFERENCE_TIME origin, REFERENCE_TIME& t, REFERENCE_TIME& next) const
{
    const FrameGrid& grid = m_group.grid;
    // Worked out afresh on each call, so a stop position set while streaming takes effect at the
    // next interval.
    const REFERENCE_TIME stop = std::min<REFERENCE_TIME>(m_stopPosition, m_duration);
    // The first interval is cut at origin. With grid times 0, 666667 and 1333333 and an origin of
    // 500000, the intervals are 500000 to 666667, then 666667 to 1333333.
    t = std::max(grid.Time(k), origin);
    if (t >= stop)
        return false;
    next = std::min(grid.Time(k + 1), stop);
    ++k;
    return true;
}

void SwitchFilter::StreamVideo()
{
    const REFERENCE_TIME origin = m_segmentStart;
    std::int64_t k = FirstInterval(origin);
    const long frameBytes = GroupBufferBytes(m_group);
    bool first = true;
    while (!m_stopThread) {
        REFERENCE_TIME t = 0, next = 0;
        if (!NextInterval(k, origin, t, next))
            return EndStreaming(true);
        // An empty interval yields no sample; k has already moved on, so the loop still advances.
        if (next <= t)
            continue;
        UpdateInputs(t, next, false);
        CComPtr<IMediaSample> frame;
        if (const PlanSource* shown = m_group.ShownAt(t)) {
            // The offset of the shown clip within the group's sources is also the index of its
            // pin. When no clip is shown, frame stays empty and the output is black.
            SwitchInputPin* input = m_inputs[static_cast<size_t>(shown - m_group.sources.data())].get();
            if (input->WaitFrame(shown->MediaTimeAt(t), frame) == FrameWait::Abort)
                return;
        }
        CComPtr<IMediaSample> out;
        if (FAILED(m_output.GetDeliveryBuffer(&out, nullptr, nullptr, 0)) || !out)
            return;
        BYTE* to = nullptr;
        out->GetPointer(&to);
        const long length = std::min<long>(frameBytes, out->GetSize());
        BYTE* from = nullptr;
        if (frame && SUCCEEDED(frame->GetPointer(&from)) && from) {
            // A frame shorter than the output picture is padded with zeros, so nothing is left
            // over from the buffer's last use.
            const long copied = std::min<long>(length, frame->GetActualDataLength());
            std::memcpy(to, from, static_cast<size_t>(copied));
            std::memset(to + copied, 0, static_cast<size_t>(length - copied));
        } else {
            std::memset(to, 0, static_cast<size_t>(length)); // black
        }
        // Delivery may block for a long time, so the source gets its buffer back first.
        frame.Release();
        // Sample times count from the segment start: after a seek to 5 s the first frame is
        // stamped 0.
        if (!DeliverBuffer(out, t - origin, next - origin, length, first))
            return;
        first = false;
        m_position = next;
    }
}

HRESULT SwitchFilter::SeekSources(REFERENCE_TIME t)
{
    HRESULT result = S_OK;
    for (auto& input : m_inputs) {
        const PlanSource& clip = input->Clip();
        // Clips that end at or before t need no seek, but still go through BeginSeek and EndSeek.
        const bool wanted = clip.stop > t;
        input->BeginSeek();
        if (wanted) {
            if (CComPtr<IMediaSeeking> seeking = input->UpstreamSeeking()) {
                // A clip that starts after t is positioned at its own beginning.
                LONGLONG current = clip.MediaTimeAt(std::max(t, clip.start));
                // A still asks for a little more than its one instant, so that
                // the source delivers the frame holding it.
                LONGLONG stop = clip.mediaStop > clip.mediaStart ? clip.mediaStop : clip.mediaStart + UNITS;
                const HRESULT hr = seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                                                         AM_SEEKING_AbsolutePositioning);
                if (FAILED(hr)) {
                    LOG4CXX_WARN(SwitchLog(), "SeekSources(): a source refused the seek: 0x" << std::hex << hr);
                    // The first failure is the one returned; the remaining sources are still
                    // moved.
                    if (SUCCEEDED(result))
                        result = hr;
                }
            }
        }
        input->EndSeek(wanted);
        // A chain stopped after its clip is wanted again: it starts from the new position.
        if (wanted && m_State != State_Stopped)
            input->RestartChain(m_State, m_tStart);
    }
    return result;
}

HRESULT SwitchFilter::Seek(REFERENCE_TIME current, REFERENCE_TIME stop)
{
    // State changes wait for the seek; the filter lock is not held while the
    // sources seek, since their locks come before it when pins connect.
    CAutoLock control(&m_control);
    const bool active = m_State != State_Stopped;
    if (active) {
        m_stopThread = true;
        for (auto& input : m_inputs)
            input->SetAbort(true);
        // Flushing downstream frees a thread blocked in a delivery, which the join in
        // StopStreaming would otherwise wait for.
        if (m_output.IsConnected())
            m_output.DeliverBeginFlush();
        StopStreaming();
    }
    // The positions change only once the thread has been joined, since it reads them while
    // streaming.
    m_segmentStart = current;
    m_stopPosition = stop;
    m_position = current;
    const HRESULT hr = SeekSources(current);
    if (active) {
        // The flush must end before streaming restarts, as downstream refuses samples during one.
        // Streaming restarts even if a source refused the seek.
        if (m_output.IsConnected())
            m_output.DeliverEndFlush();
        StartStreaming();
    }
    return FAILED(hr) ? hr : S_OK;
}

HRESULT SwitchFilter::SetStop(REFERENCE_TIME stop)
{
    CAutoLock lock(&m_lock);
    // Stored as given; the readers limit it to the timeline's duration.
    m_stopPosition = stop;
    return S_OK;
}

REFERENCE_TIME SwitchFilter::StopPosition() { return std::min<REFERENCE_TIME>(m_stopPosition, m_duration); }

// While video streams, this is the end of the last frame delivered, in timeline time.
REFERENCE_TIME SwitchFilter::CurrentPosition() { return m_position; }

} // namespace Des
