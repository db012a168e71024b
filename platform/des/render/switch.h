#pragma once
// The switch of a group: one input per source of the group's plan and one
// output pin that delivers the group's frames or samples in timeline time,
// on one output thread. Each input keeps at most two samples (current and
// look-ahead) under its own mutex; nothing is held while calling downstream.

#include "platform/des/timeline_plan.h"
#include "platform/dshow/seeking.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Des {

class AudioMixInput;
class MixAccumulator;
class SwitchFilter;

// The bytes of one video frame, or of the longest audio buffer, of the group.
long GroupBufferBytes(const PlanGroup& group);

// How long before its start a clip's chain may begin to fill buffers.
inline constexpr REFERENCE_TIME kChainLead = UNITS / 4;

class GatedAllocator;

// What the output thread got from the input it waits on.
enum class FrameWait { Frame, Black, Abort };

class SwitchInputPin : public CBaseInputPin {
public:
    SwitchInputPin(SwitchFilter* filter, CCritSec* lock, HRESULT* hr, LPCWSTR name, const PlanGroup& group,
                   const PlanSource& clip);
    ~SwitchInputPin() override;

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;
    // The buffers upstream fills: handed out only once the clip is near.
    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    const PlanSource& Clip() const { return m_clip; }

    // The output thread's side.
    // Ends every wait of the output thread (stop, seek) or clears that.
    void SetAbort(bool abort);
    // Drops queued frames older than the one needed at media time need.
    void DrainBefore(REFERENCE_TIME need);
    // Waits until the frame shown at media time m is known.
    FrameWait WaitFrame(REFERENCE_TIME m, CComPtr<IMediaSample>& frame);
    // The clip is over: drops everything, and answers S_FALSE from now on.
    // True the first time.
    bool Retire();
    // Lets upstream fill buffers (open), or makes it wait until the clip is near.
    void SetGate(bool open);
    // Finds the chain's filters and the gated allocators among them, shut
    // and opened with this one.
    void FindChain();

    // The filters upstream of this input, stopped once its clip is over so
    // that their decoder and buffers go, and started again by a seek back.
    // Waits until the graph has brought each of them to state (the switch's),
    // so that a state change still on its way does not start them again.
    void StopChainWhenSettled(FILTER_STATE state);
    void RestartChain(FILTER_STATE state, REFERENCE_TIME start);
    bool ChainStopped();

    // Audio: waits until samples up to group position end are known.
    bool WaitAudio(std::int64_t end);
    void MixInto(std::int64_t from, MixAccumulator& mix);
    void DropAudioBefore(std::int64_t position);

    // Seeks, on the application's thread: stale samples are dropped until
    // upstream has flushed; then the queue refills.
    void BeginSeek();
    void EndSeek(bool wanted);
    // The upstream pin's seeking, counted; null when it has none.
    CComPtr<IMediaSeeking> UpstreamSeeking();

private:
    bool Discarding() const { return m_seeking && !m_flushedSinceSeek; }

    const PlanGroup& m_group;
    const PlanSource& m_clip;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    struct Frame {
        CComPtr<IMediaSample> sample;
        REFERENCE_TIME start; // media time
    };
    std::deque<Frame> m_queue;
    REFERENCE_TIME m_nextStart = 0; // for samples without a time
    bool m_ended = false;   // end of stream, or the media went past the clip
    bool m_retired = false; // the timeline went past the clip
    bool m_abort = false;    // the output thread's waits end
    bool m_inactive = true;  // the filter is stopped: Receive's waits end
    bool m_seeking = false;
    bool m_flushedSinceSeek = false;
    bool m_flushing = false;
    std::int64_t m_wantedEnd = 0; // audio: the group position the output thread waits for
    std::unique_ptr<AudioMixInput> m_audio;
    bool m_copyFrames = false;     // upstream's allocator lends fewer than two buffers
    CComPtr<IMemAllocator> m_own; // the copies' buffers then
    bool m_chainStopped = false;
    CComPtr<IMemAllocator> m_gateHeld; // the gated allocator offered upstream
    GatedAllocator* m_gate = nullptr;
    std::vector<CComPtr<IMemAllocator>> m_upstreamGates; // each a GatedAllocator
    std::vector<CComPtr<IBaseFilter>> m_chain;           // nearest first, while active
    bool m_gateOpen = true;
};

class SwitchOutputPin : public CBaseOutputPin, public IMediaSeeking {
public:
    SwitchOutputPin(SwitchFilter* filter, CCritSec* lock, HRESULT* hr);
    ~SwitchOutputPin() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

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

private:
    class Position;
    SwitchFilter* m_switch;
    std::unique_ptr<Position> m_position;
};

class SwitchFilter : public CBaseFilter {
public:
    // The switch of plan->groups[group].
    SwitchFilter(std::shared_ptr<const TimelinePlan> plan, size_t group, HRESULT* hr);
    ~SwitchFilter() override;

    int GetPinCount() override;
    CBasePin* GetPin(int index) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;

    const PlanGroup& Group() const { return m_group; }
    SwitchOutputPin* OutputPin() { return &m_output; }
    SwitchInputPin* InputPin(size_t source) { return m_inputs[source].get(); }
    size_t InputCount() const { return m_inputs.size(); }

    // Seeking of the output pin.
    HRESULT Seek(REFERENCE_TIME current, REFERENCE_TIME stop);
    HRESULT SetStop(REFERENCE_TIME stop);
    REFERENCE_TIME Duration() const { return m_duration; }
    REFERENCE_TIME StopPosition();
    REFERENCE_TIME CurrentPosition();
    // Positions every source for timeline time t (the build seeks to 0).
    HRESULT SeekSources(REFERENCE_TIME t);

private:
    void StartStreaming();
    void StopStreaming();
    void StreamVideo();
    void StreamAudio();
    // The output threads' walk over the frame grid from origin, the segment's
    // start: the first interval's index, then each interval [t, next) cut at
    // origin and at the stop; false once t reaches the stop.
    std::int64_t FirstInterval(REFERENCE_TIME origin) const;
    bool NextInterval(std::int64_t& k, REFERENCE_TIME origin, REFERENCE_TIME& t, REFERENCE_TIME& next) const;
    // Updates every input for timeline time t: retires clips that are over
    // and drains the rest; the shown input is not waited on here.
    // Clips starting before next + kChainLead may fill buffers.
    void UpdateInputs(REFERENCE_TIME t, REFERENCE_TIME next, bool audio);
    // Stamps and delivers one buffer; false when delivery should end.
    bool DeliverBuffer(IMediaSample* sample, REFERENCE_TIME start, REFERENCE_TIME stop, long length, bool first);
    void EndStreaming(bool reachedEnd);

    const std::shared_ptr<const TimelinePlan> m_plan;
    const PlanGroup& m_group;
    const REFERENCE_TIME m_duration;
    CCritSec m_control; // state changes and seeks, taken before m_lock
    CCritSec m_lock;    // the filter's and its pins' lock
    std::vector<std::unique_ptr<SwitchInputPin>> m_inputs;
    SwitchOutputPin m_output;

    std::thread m_thread;
    std::atomic<bool> m_stopThread{false};
    bool m_newSegmentSent = false;
    std::atomic<REFERENCE_TIME> m_segmentStart{0};
    std::atomic<REFERENCE_TIME> m_stopPosition;
    std::atomic<REFERENCE_TIME> m_position{0};
    std::atomic<FILTER_STATE> m_streamState{State_Stopped}; // m_State, for the output threads
};

} // namespace Des
