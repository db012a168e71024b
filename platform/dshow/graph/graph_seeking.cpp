// Seeking: every renderer seeks (upstream through its pass-through); the
// graph keeps the stream position: start + stream time.

#include "platform/dshow/graph/filter_graph.h"

#include <log4cxx/logger.h>

namespace DShow {
namespace {

log4cxx::LoggerPtr GraphSeekingLog() { return log4cxx::Logger::getLogger("DShow.FilterGraph"); }

// Media time counts units of 100 nanoseconds, so 1.5 seconds is 15,000,000 units.
constexpr double kUnitsPerSecond = 10000000.0;

// A null format counts as media time, which ConvertTimeFormat relies on; the other callers reject
// null before they get here.
bool IsMediaTime(const GUID* format) { return !format || IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME); }

} // namespace

// Renderers without IMediaSeeking are left out, so an empty result means that nothing in the graph
// can seek. The returned pointers hold references of their own.
std::vector<CComPtr<IMediaSeeking>> FilterGraph::RendererSeeking()
{
    std::vector<CComPtr<IMediaSeeking>> seeking;
    for (IBaseFilter* renderer : Renderers()) {
        CComPtr<IMediaSeeking> seek;
        if (SUCCEEDED(renderer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seek))) && seek)
            seeking.push_back(seek);
    }
    return seeking;
}

// One success is enough: results of E_FAIL, S_OK, E_FAIL give S_OK. If none succeeds, the first
// failure other than E_NOTIMPL is returned, and E_NOTIMPL remains when there is no renderer to
// ask.
HRESULT FilterGraph::SeekRenderers(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags)
{
    HRESULT result = E_NOTIMPL;
    for (CComPtr<IMediaSeeking>& seek : RendererSeeking()) {
        // Each renderer gets fresh copies because SetPositions may write to its arguments, and one
        // renderer's answer must not become the next one's target.
        LONGLONG currentCopy = current ? *current : 0;
        LONGLONG stopCopy = stop ? *stop : 0;
        // The copies are thrown away, so asking for times back would be wasted; the graph's own
        // SetPositions fills in the caller's values.
        const HRESULT hr = seek->SetPositions(&currentCopy, currentFlags & ~AM_SEEKING_ReturnTime, &stopCopy,
                                              stopFlags & ~AM_SEEKING_ReturnTime);
        if (SUCCEEDED(hr) && (result == E_NOTIMPL || FAILED(result)))
            result = hr;
        else if (FAILED(hr) && result == E_NOTIMPL)
            result = hr;
    }
    return result;
}

HRESULT STDMETHODCALLTYPE FilterGraph::GetCapabilities(DWORD* capabilities)
{
    if (!capabilities)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    auto seeking = RendererSeeking();
    if (seeking.empty()) {
        *capabilities = 0;
        return E_NOTIMPL;
    }
    // Starts with every bit set and keeps what all renderers share: 0x7 and 0x5 leave 0x5. A
    // renderer that fails to answer counts as 0 and clears everything.
    DWORD all = ~0u;
    for (CComPtr<IMediaSeeking>& seek : seeking) {
        DWORD caps = 0;
        if (FAILED(seek->GetCapabilities(&caps)))
            caps = 0;
        all &= caps;
    }
    *capabilities = all;
    return S_OK;
}

// Reduces the request to what the graph can do. With 0x5 available, asking for 0x7 gives 0x5 and
// S_FALSE, and asking for 0x2 gives 0 and E_FAIL. If GetCapabilities fails, the request is left
// unchanged.
HRESULT STDMETHODCALLTYPE FilterGraph::CheckCapabilities(DWORD* capabilities)
{
    if (!capabilities)
        return E_POINTER;
    DWORD ours = 0;
    const HRESULT hr = GetCapabilities(&ours);
    if (FAILED(hr))
        return hr;
    const DWORD asked = *capabilities;
    *capabilities = asked & ours;
    if (*capabilities == asked)
        return S_OK;
    return *capabilities ? S_FALSE : E_FAIL;
}

HRESULT STDMETHODCALLTYPE FilterGraph::IsFormatSupported(const GUID* format)
{
    if (!format)
        return E_POINTER;
    return IsMediaTime(format) ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE FilterGraph::QueryPreferredFormat(GUID* format)
{
    if (!format)
        return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilterGraph::GetTimeFormat(GUID* format) { return QueryPreferredFormat(format); }

HRESULT STDMETHODCALLTYPE FilterGraph::IsUsingTimeFormat(const GUID* format)
{
    if (!format)
        return E_POINTER;
    return IsMediaTime(format) ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE FilterGraph::SetTimeFormat(const GUID* format)
{
    if (!format)
        return E_POINTER;
    return IsMediaTime(format) ? S_OK : NotImplementedFormat();
}

// Shared by duration and stop position, with the getter passed as a member pointer. Renderers
// answering 50,000,000 and 48,000,000 give 50,000,000; those that fail are skipped. With no answer
// the value is 0 and the result E_NOTIMPL.
HRESULT FilterGraph::LargestOverRenderers(HRESULT (STDMETHODCALLTYPE IMediaSeeking::*get)(LONGLONG*),
                                          LONGLONG* value)
{
    if (!value)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    HRESULT result = E_NOTIMPL;
    *value = 0;
    for (CComPtr<IMediaSeeking>& seek : RendererSeeking()) {
        LONGLONG answer = 0;
        if (SUCCEEDED((seek.p->*get)(&answer))) {
            *value = result == S_OK ? std::max(*value, answer) : answer;
            result = S_OK;
        }
    }
    return result;
}

HRESULT STDMETHODCALLTYPE FilterGraph::GetDuration(LONGLONG* duration)
{
    return LargestOverRenderers(&IMediaSeeking::GetDuration, duration);
}

HRESULT STDMETHODCALLTYPE FilterGraph::GetStopPosition(LONGLONG* stop)
{
    return LargestOverRenderers(&IMediaSeeking::GetStopPosition, stop);
}

// Computed from the graph's own clock without asking renderers for their position: a seek to
// 30,000,000 followed by 5,000,000 of stream time gives 35,000,000. The result is capped at the
// stop position when one is known.
HRESULT STDMETHODCALLTYPE FilterGraph::GetCurrentPosition(LONGLONG* current)
{
    if (!current)
        return E_POINTER;
    // The nested GetStopPosition takes m_lock again, so the lock has to be one that its owner may
    // re-enter.
    std::lock_guard lock(m_lock);
    LONGLONG stop = 0;
    if (m_atEnd && SUCCEEDED(GetStopPosition(&stop))) {
        *current = stop;
        return S_OK;
    }
    *current = m_seekStart + StreamTimeNow();
    if (SUCCEEDED(GetStopPosition(&stop)) && *current > stop)
        *current = stop;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilterGraph::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat,
                                                         LONGLONG source, const GUID* sourceFormat)
{
    if (!target)
        return E_POINTER;
    if (!IsMediaTime(targetFormat) || !IsMediaTime(sourceFormat))
        return NotImplementedFormat();
    *target = source;
    return S_OK;
}

// Resolves both targets to absolute times, has the renderers seek, then restarts the graph's
// position count from the new start. The stop position alone can change without disturbing
// playback.
HRESULT STDMETHODCALLTYPE FilterGraph::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                                    DWORD stopFlags)
{
    const DWORD currentHow = currentFlags & AM_SEEKING_PositioningBitsMask;
    const DWORD stopHow = stopFlags & AM_SEEKING_PositioningBitsMask;
    if ((currentHow && !current) || (stopHow && !stop))
        return E_POINTER;
    std::lock_guard lock(m_lock);
    LONGLONG now = 0;
    // Read before the graph is paused or m_seekStart changes, because relative moves are measured
    // from this value.
    GetCurrentPosition(&now);
    LONGLONG newCurrent = now;
    if (currentHow == AM_SEEKING_AbsolutePositioning)
        newCurrent = *current;
    else if (currentHow == AM_SEEKING_RelativePositioning || currentHow == AM_SEEKING_IncrementalPositioning)
        newCurrent = now + *current;
    LONGLONG newStop = 0;
    if (stopHow) {
        LONGLONG oldStop = 0;
        GetStopPosition(&oldStop);
        // An incremental stop counts from the new current position, a relative one from the old
        // stop. With a new current of 30,000,000 and an old stop of 100,000,000, an offset of
        // 50,000,000 gives 80,000,000 or 150,000,000.
        newStop = stopHow == AM_SEEKING_AbsolutePositioning ? *stop
                  : stopHow == AM_SEEKING_IncrementalPositioning ? newCurrent + *stop
                                                                 : oldStop + *stop;
    }
    // The offsets are already added in, so renderers must see absolute positioning or they would
    // add them a second time. The remaining flag bits pass through unchanged.
    const DWORD forwardCurrent = currentHow ? (currentFlags & ~AM_SEEKING_PositioningBitsMask) |
                                                  AM_SEEKING_AbsolutePositioning
                                            : DWORD{AM_SEEKING_NoPositioning};
    const DWORD forwardStop = stopHow ? (stopFlags & ~AM_SEEKING_PositioningBitsMask) | AM_SEEKING_AbsolutePositioning
                                      : DWORD{AM_SEEKING_NoPositioning};

    // Remembered because the graph is paused just for the seek; it runs again afterwards even if
    // the renderers refused.
    const bool wasRunning = m_state == State_Running;
    if (wasRunning && currentHow)
        ChangeState(State_Paused);
    const HRESULT hr = SeekRenderers(&newCurrent, forwardCurrent, &newStop, forwardStop);
    // Stream time restarts at zero from the new start, so the old elapsed time is not added to it.
    // ResetCompletion also clears m_atEnd, which would otherwise keep reporting the stop position.
    // This comes before running again, so that completions of the new run are counted.
    if (currentHow && SUCCEEDED(hr)) {
        m_seekStart = newCurrent;
        m_pausedStreamTime = 0;
        m_restartStream = true;
        ResetCompletion();
    }
    if (wasRunning && currentHow)
        ChangeState(State_Running);
    if (FAILED(hr)) {
        LOG4CXX_INFO(GraphSeekingLog(), "SetPositions(): the renderers refused, " << Detail::HresultText(hr));
        return hr;
    }
    if (current && (currentFlags & AM_SEEKING_ReturnTime))
        *current = m_seekStart;
    if (stop && (stopFlags & AM_SEEKING_ReturnTime))
        GetStopPosition(stop);
    return hr;
}

// Either pointer may be null to skip that value. If the current position fails, the stop position
// is not asked for.
HRESULT STDMETHODCALLTYPE FilterGraph::GetPositions(LONGLONG* current, LONGLONG* stop)
{
    HRESULT hr = S_OK;
    if (current)
        hr = GetCurrentPosition(current);
    if (stop && SUCCEEDED(hr))
        hr = GetStopPosition(stop);
    return hr;
}

// The whole stream from 0 to its duration counts as available.
HRESULT STDMETHODCALLTYPE FilterGraph::GetAvailable(LONGLONG* earliest, LONGLONG* latest)
{
    if (earliest)
        *earliest = 0;
    return latest ? GetDuration(latest) : S_OK;
}

// Normal speed is the only rate accepted, which matches the constant answer of GetRate.
HRESULT STDMETHODCALLTYPE FilterGraph::SetRate(double rate) { return rate == 1.0 ? S_OK : Com::NotImplemented("SetRate"); }

HRESULT STDMETHODCALLTYPE FilterGraph::GetRate(double* rate)
{
    if (!rate)
        return E_POINTER;
    *rate = 1.0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilterGraph::GetPreroll(LONGLONG* preroll)
{
    if (!preroll)
        return E_POINTER;
    *preroll = 0;
    return S_OK;
}

HRESULT FilterGraph::NotImplementedFormat() { return Com::NotImplemented("time formats other than media time"); }

// --- IMediaPosition: the same in seconds ----------------------------------------

HRESULT FilterGraph::InSeconds(HRESULT (STDMETHODCALLTYPE IMediaSeeking::*get)(LONGLONG*), REFTIME* seconds)
{
    if (!seconds)
        return E_POINTER;
    LONGLONG units = 0;
    // Called through the interface, the member pointer reaches this graph's own override. When no
    // renderer answers, the getter leaves 0, so the seconds are 0 as well and the failure is
    // returned.
    const HRESULT hr = (static_cast<IMediaSeeking*>(this)->*get)(&units);
    *seconds = units / kUnitsPerSecond;
    return hr;
}

HRESULT STDMETHODCALLTYPE FilterGraph::get_Duration(REFTIME* length) { return InSeconds(&IMediaSeeking::GetDuration, length); }

// The cast drops any fraction of a unit: 2.5 seconds becomes 25,000,000. The stop position is left
// alone.
HRESULT STDMETHODCALLTYPE FilterGraph::put_CurrentPosition(REFTIME time)
{
    LONGLONG position = static_cast<LONGLONG>(time * kUnitsPerSecond);
    return SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

HRESULT STDMETHODCALLTYPE FilterGraph::get_CurrentPosition(REFTIME* time) { return InSeconds(&IMediaSeeking::GetCurrentPosition, time); }

HRESULT STDMETHODCALLTYPE FilterGraph::get_StopTime(REFTIME* time) { return InSeconds(&IMediaSeeking::GetStopPosition, time); }

// The null current pointer is allowed because its flags ask for no positioning; for the same
// reason a running graph is not paused.
HRESULT STDMETHODCALLTYPE FilterGraph::put_StopTime(REFTIME time)
{
    LONGLONG stop = static_cast<LONGLONG>(time * kUnitsPerSecond);
    return SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop, AM_SEEKING_AbsolutePositioning);
}

HRESULT STDMETHODCALLTYPE FilterGraph::get_PrerollTime(REFTIME* time)
{
    if (!time)
        return E_POINTER;
    *time = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilterGraph::put_PrerollTime(REFTIME) { return Com::NotImplemented("put_PrerollTime"); }
HRESULT STDMETHODCALLTYPE FilterGraph::put_Rate(double rate) { return SetRate(rate); }
HRESULT STDMETHODCALLTYPE FilterGraph::get_Rate(double* rate) { return GetRate(rate); }

// A failed GetCapabilities leaves caps at 0, so a graph that cannot seek answers OAFALSE with S_OK
// instead of an error.
HRESULT FilterGraph::HasCapability(DWORD capability, LONG* can)
{
    if (!can)
        return E_POINTER;
    DWORD caps = 0;
    GetCapabilities(&caps);
    *can = (caps & capability) ? OATRUE : OAFALSE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilterGraph::CanSeekForward(LONG* can) { return HasCapability(AM_SEEKING_CanSeekForwards, can); }
HRESULT STDMETHODCALLTYPE FilterGraph::CanSeekBackward(LONG* can)
{
    return HasCapability(AM_SEEKING_CanSeekBackwards, can);
}

// --- the renderer's video window and picture ------------------------------------

template <class I, class Call>
HRESULT FilterGraph::ForwardToRenderer(Call call)
{
    // Found without the graph's lock: a state change may be holding it
    // while the renderer waits for the thread that calls here.
    std::vector<CComPtr<IBaseFilter>> members;
    {
        // The lock covers only the copying. The copied pointers keep the filters alive during the
        // queries, even if the graph drops them meanwhile.
        std::lock_guard lock(m_snapshotLock);
        members = m_snapshot;
    }
    CComPtr<I> target;
    // The first filter that offers the interface gets the call; later ones are not asked. With
    // none, the caller receives E_NOINTERFACE.
    for (CComPtr<IBaseFilter>& filter : members)
        if (SUCCEEDED(filter->QueryInterface(Com::IidOf<I>(), reinterpret_cast<void**>(&target))) && target)
            break;
    if (!target)
        return E_NOINTERFACE;
    return call(target.p);
}

// Turns a list entry into a method body. For put_Left the lambda returns target->put_Left (left),
// the parentheses coming from the list, and captures by reference because it runs before the
// method returns.
#define DSHOW_FORWARD(Interface, name, parameters, arguments)                                     \
    HRESULT STDMETHODCALLTYPE FilterGraph::name parameters                                         \
    {                                                                                              \
        return ForwardToRenderer<Interface>([&](Interface* target) { return target->name arguments; }); \
    }
#define DSHOW_FORWARD_WINDOW(name, parameters, arguments) DSHOW_FORWARD(IVideoWindow, name, parameters, arguments)
#define DSHOW_FORWARD_VIDEO(name, parameters, arguments) DSHOW_FORWARD(IBasicVideo, name, parameters, arguments)
// Defines every method of both lists, so an entry added to a list gets its forwarding body here,
// while its declaration in FilterGraph has to match.
DSHOW_VIDEO_WINDOW_METHODS(DSHOW_FORWARD_WINDOW)
DSHOW_BASIC_VIDEO_METHODS(DSHOW_FORWARD_VIDEO)
#undef DSHOW_FORWARD_VIDEO
#undef DSHOW_FORWARD_WINDOW
#undef DSHOW_FORWARD

} // namespace DShow
