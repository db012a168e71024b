// States and the clock: changes go from the renderers upstream; a failed
// change puts every filter back into the graph's previous state.

#include "platform/dshow/graph/filter_graph.h"

#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <chrono>
#include <set>
#include <thread>

namespace DShow {
namespace {

log4cxx::LoggerPtr GraphControlLog() { return log4cxx::Logger::getLogger("DShow.FilterGraph"); }

// A filter with no connected input is not a renderer here, whatever else it says. For the others
// the filter's own IAMFilterMiscFlags answer wins, even when it has output pins; a filter without
// that interface counts as a renderer when it has no outputs at all.
bool IsRenderer(IBaseFilter* filter)
{
    bool connectedInput = false;
    bool outputs = false;
    for (CComPtr<IPin>& pin : Detail::PinsOf(filter)) {
        if (Detail::DirectionOf(pin) == PINDIR_OUTPUT)
            outputs = true;
        else if (Detail::PeerOf(pin))
            connectedInput = true;
    }
    if (!connectedInput)
        return false;
    CComPtr<IAMFilterMiscFlags> flags;
    if (SUCCEEDED(filter->QueryInterface(IID_IAMFilterMiscFlags, reinterpret_cast<void**>(&flags))) && flags)
        return (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER) != 0;
    return !outputs;
}

} // namespace

using namespace Detail;

// Sweeps over the unplaced filters until none is left. With source, decoder and renderer added in
// that order, the first sweep places the renderer, the second the decoder and the third the
// source. ChangeState() depends on this order to have a filter changed before those that feed it.
std::vector<CComPtr<IBaseFilter>> FilterGraph::DownstreamFirst()
{
    // A filter goes after every filter its outputs feed.
    std::vector<CComPtr<IBaseFilter>> ordered;
    std::vector<CComPtr<IBaseFilter>> left;
    for (const Member& member : m_filters)
        left.push_back(member.filter);
    std::set<IBaseFilter*> placed;
    while (!left.empty()) {
        bool progress = false;
        for (auto it = left.begin(); it != left.end();) {
            bool ready = true;
            for (CComPtr<IPin>& pin : PinsOf(*it)) {
                if (DirectionOf(pin) != PINDIR_OUTPUT)
                    continue;
                CComPtr<IPin> peer = PeerOf(pin);
                CComPtr<IBaseFilter> next = FilterOf(peer);
                // A peer outside this graph is never placed, so waiting for it would keep this
                // filter from ever becoming ready; Contains() leaves it out.
                if (next && Contains(next) && !placed.count(next.p))
                    ready = false;
            }
            if (ready) {
                // Recorded during the sweep, so a feeder that comes later in the list can be
                // placed in the same pass. The set holds bare pointers, kept valid by the
                // references in ordered.
                placed.insert(it->p);
                ordered.push_back(*it);
                it = left.erase(it);
                progress = true;
            } else {
                ++it;
            }
        }
        if (!progress) { // cannot happen with cycles refused; keep the rest in order
            ordered.insert(ordered.end(), left.begin(), left.end());
            break;
        }
    }
    return ordered;
}

std::vector<IBaseFilter*> FilterGraph::Renderers()
{
    std::vector<IBaseFilter*> renderers;
    for (const Member& member : m_filters)
        if (IsRenderer(member.filter))
            renderers.push_back(member.filter);
    return renderers;
}

void FilterGraph::ChooseClock()
{
    // Null is a valid decision too: after SetSyncSource(nullptr) a later Pause() must not bring a
    // clock back.
    if (m_clockDecided)
        return;
    m_clockDecided = true;
    m_clock = nullptr;
    // Searching downstream first makes a renderer's clock win over one offered by the filters that
    // feed it.
    for (CComPtr<IBaseFilter>& filter : DownstreamFirst()) {
        CComPtr<IReferenceClock> clock;
        if (SUCCEEDED(filter->QueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&clock))) && clock) {
            m_clock = clock;
            return;
        }
    }
    const HRESULT hr = CreateSystemClock(&m_clock);
    if (FAILED(hr))
        LOG4CXX_WARN(GraphControlLog(), "ChooseClock(): no system clock, " << HresultText(hr) << "; running unclocked");
}

void FilterGraph::DistributeClock()
{
    for (const Member& member : m_filters) {
        // A null clock is handed on as well, which sets the filters running unclocked. A refusal
        // is only logged, so the remaining filters still get the clock.
        const HRESULT hr = member.filter->SetSyncSource(m_clock);
        if (FAILED(hr))
            LOG4CXX_WARN(GraphControlLog(), "DistributeClock(): " << Win32::ToUtf8(member.name) << " refused the clock, "
                                                        << HresultText(hr));
    }
}

REFERENCE_TIME FilterGraph::ClockNow()
{
    REFERENCE_TIME now = 0;
    if (m_clock)
        m_clock->GetTime(&now);
    return now;
}

// Time since the start of the stream, to which ChangeState() adds m_seekStart for a position.
// Running, it is measured from m_tStart; paused, it is the value frozen by ChangeState(); without
// a clock it stays at 0.
REFERENCE_TIME FilterGraph::StreamTimeNow()
{
    switch (m_state) {
    case State_Running:
        return m_clock ? std::max<REFERENCE_TIME>(0, ClockNow() - m_tStart) : 0;
    case State_Paused:
        return m_restartStream ? 0 : m_pausedStreamTime;
    default:
        return 0;
    }
}

// Holds m_lock throughout and takes it again through its recursive calls and TransitionResult(),
// so the lock must be one that the same thread can enter twice.
HRESULT FilterGraph::ChangeState(FILTER_STATE target)
{
    std::lock_guard lock(m_lock);
    const FILTER_STATE previous = m_state;
    if (target == State_Stopped) {
        // Read before m_state changes, because StreamTimeNow() depends on it. With a seek start of
        // 2 s and 1.5 s of stream time the position is 3.5 s.
        const LONGLONG position = m_atEnd ? m_seekStart : m_seekStart + StreamTimeNow();
        HRESULT result = S_OK;
        // A failure does not end the loop: every filter is told to stop, the graph counts as
        // stopped in any case, and the first error is returned.
        for (CComPtr<IBaseFilter>& filter : DownstreamFirst()) {
            const HRESULT hr = filter->Stop();
            if (FAILED(hr) && SUCCEEDED(result))
                result = hr;
        }
        m_state = State_Stopped;
        m_restartStream = true;
        m_pausedStreamTime = 0;
        if (previous != State_Stopped && !m_atEnd && position != m_seekStart) {
            // Playback resumes where it stopped.
            LONGLONG current = position;
            // m_seekStart moves only if the renderers accepted the seek; otherwise the graph would
            // report a position that the sources do not start from.
            if (SUCCEEDED(SeekRenderers(&current, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning)))
                m_seekStart = position;
        }
        ResetCompletion();
        if (FAILED(result))
            LOG4CXX_WARN(GraphControlLog(), "ChangeState(): a filter failed to stop, " << HresultText(result));
        return result;
    }

    // The filters must have their clock before the first of them pauses. A change between paused
    // and running keeps the clock already given.
    if (previous == State_Stopped) {
        ChooseClock();
        DistributeClock();
        ResetCompletion();
        m_restartStream = true;
    }
    const std::vector<CComPtr<IBaseFilter>> order = DownstreamFirst();
    // Takes the number of filters already asked to change, counted from the downstream end, and
    // asks them to return to the previous state.
    auto restore = [&](size_t changed) {
        for (size_t i = 0; i < changed; ++i) {
            if (previous == State_Stopped)
                order[i]->Stop();
            else if (previous == State_Paused)
                order[i]->Pause();
            else
                order[i]->Run(m_tStart);
        }
        // Coming from stopped, the filters not reached yet are stopped as well, so the whole graph
        // is told the same state.
        if (previous == State_Stopped)
            for (size_t i = changed; i < order.size(); ++i)
                order[i]->Stop();
    };

    if (target == State_Paused) {
        // Taken before the filters pause and while m_state is still running; afterwards
        // StreamTimeNow() would give back the stored value instead of reading the clock.
        if (previous == State_Running)
            m_pausedStreamTime = StreamTimeNow();
        for (size_t i = 0; i < order.size(); ++i) {
            const HRESULT hr = order[i]->Pause();
            if (FAILED(hr)) {
                LOG4CXX_WARN(GraphControlLog(), "ChangeState(): " << Win32::ToUtf8(FilterName(order[i])) << " failed to pause, "
                                                        << HresultText(hr));
                // Adds one to include the filter that failed, since it may have changed in part.
                restore(i + 1);
                return hr;
            }
        }
        m_state = State_Paused;
        return TransitionResult(State_Paused);
    }

    // Running: through paused, then from the stream time at the pause.
    if (previous == State_Stopped) {
        // S_FALSE and VFW_S_CANT_CUE are successes, so running goes on without waiting for every
        // filter to finish pausing. The nested call has already stopped the filters if it fails.
        const HRESULT hr = ChangeState(State_Paused);
        if (FAILED(hr))
            return hr;
    }
    const REFERENCE_TIME now = ClockNow();
    // Moving the start forward hides the time spent paused. Paused at 0.5 s of stream time and
    // resumed when the clock reads 10 s, the filters get 9.5 s and continue at 0.5 s.
    const REFERENCE_TIME start = m_restartStream ? now : now - m_pausedStreamTime;
    for (size_t i = 0; i < order.size(); ++i) {
        const HRESULT hr = order[i]->Run(start);
        if (FAILED(hr)) {
            LOG4CXX_WARN(GraphControlLog(), "ChangeState(): " << Win32::ToUtf8(FilterName(order[i])) << " failed to run, "
                                                    << HresultText(hr));
            // m_tStart still holds the old start here, so filters that were running continue on
            // their former time line.
            for (size_t j = 0; j <= i; ++j)
                previous == State_Running ? order[j]->Run(m_tStart) : order[j]->Pause();
            // The nested pause left the graph paused, so it takes a full stop to get back to where
            // the caller began.
            if (previous == State_Stopped)
                ChangeState(State_Stopped);
            return hr;
        }
    }
    m_tStart = start;
    m_haveStart = true;
    m_restartStream = false;
    m_state = State_Running;
    return TransitionResult(State_Running);
}

// Asks with a timeout of 0, because ChangeState() still holds the lock. An unfinished change
// becomes S_FALSE, and a missing cue is passed on only for a pause.
HRESULT FilterGraph::TransitionResult(FILTER_STATE target)
{
    FILTER_STATE state;
    const HRESULT hr = WaitForState(0, &state);
    if (hr == VFW_S_STATE_INTERMEDIATE)
        return S_FALSE;
    if (hr == VFW_S_CANT_CUE && target == State_Paused)
        return VFW_S_CANT_CUE;
    return S_OK;
}

HRESULT FilterGraph::WaitForState(DWORD milliseconds, FILTER_STATE* state)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        milliseconds == INFINITE ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(milliseconds);
    std::vector<CComPtr<IBaseFilter>> filters;
    std::set<IBaseFilter*> afterLive;
    {
        // The lock covers only the copying; the references in filters keep them alive while the
        // waiting goes on without it.
        std::lock_guard lock(m_lock);
        *state = m_state;
        filters = DownstreamFirst();
    }
    if (*state == State_Stopped)
        return S_OK;

    // First look: which filters are live, and which are still changing.
    bool live = false;
    // Waiting has to be left to a second loop: in downstream order a renderer is seen before the
    // live source that excuses it.
    std::vector<CComPtr<IBaseFilter>> changing;
    for (CComPtr<IBaseFilter>& filter : filters) {
        FILTER_STATE filterState;
        const HRESULT hr = filter->GetState(0, &filterState);
        if (FAILED(hr))
            return hr;
        if (hr == VFW_S_CANT_CUE) {
            live = true;
            std::vector<CComPtr<IBaseFilter>> pending{filter};
            // Follows the outputs to everything fed by the live filter. The insert succeeds once
            // per filter, so branches that meet again are walked only once.
            while (!pending.empty()) {
                CComPtr<IBaseFilter> next = pending.back();
                pending.pop_back();
                for (CComPtr<IPin>& pin : PinsOf(next))
                    if (DirectionOf(pin) == PINDIR_OUTPUT)
                        if (CComPtr<IBaseFilter> down = FilterOf(PeerOf(pin)); down && afterLive.insert(down.p).second)
                            pending.push_back(down);
            }
        } else if (hr == VFW_S_STATE_INTERMEDIATE) {
            changing.push_back(filter);
        }
    }
    // Renderers awaiting a live source's data count as done; the rest get
    // what is left of the time.
    for (CComPtr<IBaseFilter>& filter : changing) {
        if (afterLive.count(filter.p))
            continue;
        for (;;) {
            const auto now = Clock::now();
            DWORD left = 0;
            if (deadline == Clock::time_point::max())
                left = INFINITE;
            else if (deadline > now)
                left = static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
            FILTER_STATE filterState;
            const auto asked = Clock::now();
            const HRESULT hr = filter->GetState(left, &filterState);
            if (FAILED(hr))
                return hr;
            if (hr != VFW_S_STATE_INTERMEDIATE)
                break;
            if (left == 0 || Clock::now() >= deadline)
                return VFW_S_STATE_INTERMEDIATE;
            if (Clock::now() - asked < std::chrono::milliseconds(1))
                std::this_thread::sleep_for(std::chrono::milliseconds(1)); // a filter that does not wait
        }
    }
    return live ? VFW_S_CANT_CUE : S_OK;
}

HRESULT STDMETHODCALLTYPE FilterGraph::Run() { return ChangeState(State_Running); }
HRESULT STDMETHODCALLTYPE FilterGraph::Pause() { return ChangeState(State_Paused); }
HRESULT STDMETHODCALLTYPE FilterGraph::Stop() { return ChangeState(State_Stopped); }

// The caller's start time is ignored; ChangeState() works out its own from the clock.
HRESULT STDMETHODCALLTYPE FilterGraph::Run(REFERENCE_TIME) { return ChangeState(State_Running); }

HRESULT STDMETHODCALLTYPE FilterGraph::GetState(LONG milliseconds, OAFilterState* state)
{
    if (!state)
        return E_POINTER;
    FILTER_STATE filterState = State_Stopped;
    // A negative timeout, such as -1, means waiting without limit.
    const HRESULT hr = WaitForState(milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds), &filterState);
    *state = filterState;
    return hr;
}

HRESULT STDMETHODCALLTYPE FilterGraph::GetState(DWORD milliseconds, FILTER_STATE* state)
{
    if (!state)
        return E_POINTER;
    return WaitForState(milliseconds, state);
}

HRESULT STDMETHODCALLTYPE FilterGraph::GetClassID(CLSID* clsid)
{
    if (!clsid)
        return E_POINTER;
    *clsid = CLSID_FilterGraph;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilterGraph::SetSyncSource(IReferenceClock* clock)
{
    std::lock_guard lock(m_lock);
    if (m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    m_clock = clock;
    // Marks even a null clock as decided, so that ChooseClock() leaves it alone at the next
    // Pause() or Run().
    m_clockDecided = true;
    DistributeClock();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilterGraph::GetSyncSource(IReferenceClock** clock)
{
    if (!clock)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    *clock = m_clock;
    // The caller gets its own reference to release. A graph without a clock answers S_OK with
    // null.
    if (*clock)
        (*clock)->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilterGraph::SetDefaultSyncSource()
{
    std::lock_guard lock(m_lock);
    if (m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    // Cleared first, since ChooseClock() would otherwise return at once and keep the present
    // clock.
    m_clockDecided = false;
    ChooseClock();
    DistributeClock();
    return m_clock ? S_OK : E_FAIL;
}

HRESULT STDMETHODCALLTYPE FilterGraph::GetStartTime(REFERENCE_TIME* start)
{
    if (!start)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    // There is no start time to report until a Run() has succeeded.
    if (!m_haveStart)
        return VFW_E_WRONG_STATE;
    *start = m_tStart;
    return S_OK;
}

} // namespace DShow
