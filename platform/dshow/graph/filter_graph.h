/*
 * Declares the object that stands for a whole filter graph behind many COM interfaces, and the
 * helpers its methods share. The private methods are grouped by task and work on common members:
 * the filter list, the state with its clock, the seek start and the event queue. Building relies
 * on m_lock, which the public calls take; it is recursive, so helpers such as RemoveMember may
 * take it again. Smaller locks guard the snapshot, the site and the events, so that work on those
 * need not wait for a long building call. The journal and pin helpers in Detail need no graph
 * object.
 */
#pragma once
// The filter graph manager: builds graphs of filters (by hand and by
// intelligent connect), moves them through their states on one clock,
// collects their events and seeks them. Free-threaded: one recursive lock
// serialises building and state changes; waits run without it; events take
// only the queue's lock.

#include "platform/com/object.h"
#include "platform/dshow/dshow_base.h"
#include "platform/dshow/graph/filter_registry.h"
#include "platform/dshow/graph/graph_interfaces.h"
#include "platform/dshow/media_type.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace DShow {

// Several bases share method names, and the parameters tell them apart: Run() is IMediaControl's,
// Run(start) is IMediaFilter's. Whichever interface a caller holds, it reaches the same state.
class FilterGraph : public Com::UnknownImpl,
                    public IFilterGraph2,
                    public IMediaControl,
                    public IMediaFilter,
                    public IMediaSeeking,
                    public IMediaPosition,
                    public IMediaEventEx,
                    public IMediaEventSink,
                    public IGraphConfig,
                    public IObjectWithSite,
                    public IVideoWindow,
                    public IBasicVideo {
public:
    static constexpr bool kAggregatable = false;

    // Creates only the event handle; the rest comes from the initialisers below, so a new graph is
    // empty, stopped and without a clock.
    explicit FilterGraph(IUnknown* outer);
    // Enumerators from EnumFilters hold a reference to the graph, so this does not run while one
    // of them is alive.
    ~FilterGraph() override;

    // IFilterGraph
    HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* filter, LPCWSTR name) override;
    // Works in any state: the filter is stopped and its connections are undone at both ends before
    // it leaves.
    HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* filter) override;
    HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** filters) override;
    HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR name, IBaseFilter** filter) override;
    // Joins exactly these two pins and inserts nothing. A null type lets them negotiate.
    HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) override;
    // Called from within a running connection, it only queues the request and returns S_OK.
    HRESULT STDMETHODCALLTYPE Reconnect(IPin* pin) override;
    HRESULT STDMETHODCALLTYPE Disconnect(IPin* pin) override;
    HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override;
    // IGraphBuilder, IFilterGraph2
    HRESULT STDMETHODCALLTYPE Connect(IPin* out, IPin* in) override;
    HRESULT STDMETHODCALLTYPE Render(IPin* out) override;
    HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR file, LPCWSTR playList) override;
    HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR file, LPCWSTR filterName, IBaseFilter** filter) override;
    HRESULT STDMETHODCALLTYPE SetLogFile(DWORD_PTR file) override;
    HRESULT STDMETHODCALLTYPE Abort() override;
    HRESULT STDMETHODCALLTYPE ShouldOperationContinue() override;
    HRESULT STDMETHODCALLTYPE AddSourceFilterForMoniker(IMoniker* moniker, IBindCtx* context, LPCWSTR filterName,
                                                        IBaseFilter** filter) override;
    HRESULT STDMETHODCALLTYPE ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE RenderEx(IPin* out, DWORD flags, DWORD* context) override;

    // IDispatch (of the automation interfaces): not supported.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

    // IMediaControl and IMediaFilter
    HRESULT STDMETHODCALLTYPE Run() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    // The automation form takes a LONG, the IMediaFilter form below a DWORD; INFINITE has the same
    // bits as -1.
    HRESULT STDMETHODCALLTYPE GetState(LONG milliseconds, OAFilterState* state) override;
    HRESULT STDMETHODCALLTYPE RenderFile(BSTR file) override;
    HRESULT STDMETHODCALLTYPE AddSourceFilter(BSTR file, IDispatch** filter) override;
    HRESULT STDMETHODCALLTYPE get_FilterCollection(IDispatch** collection) override;
    HRESULT STDMETHODCALLTYPE get_RegFilterCollection(IDispatch** collection) override;
    HRESULT STDMETHODCALLTYPE StopWhenReady() override;
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;
    // start is the clock time that counts as stream time zero, so a sample stamped 0 is due at
    // start.
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
    HRESULT STDMETHODCALLTYPE GetState(DWORD milliseconds, FILTER_STATE* state) override;
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override;
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override;

    // IMediaSeeking
    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* capabilities) override;
    HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* capabilities) override;
    HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* format) override;
    HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* format) override;
    HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* format) override;
    HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* format) override;
    HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* format) override;
    HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* duration) override;
    HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* stop) override;
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* current) override;
    HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                                const GUID* sourceFormat) override;
    HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                           DWORD stopFlags) override;
    HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* current, LONGLONG* stop) override;
    HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    HRESULT STDMETHODCALLTYPE SetRate(double rate) override;
    HRESULT STDMETHODCALLTYPE GetRate(double* rate) override;
    HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* preroll) override;

    // IMediaPosition
    HRESULT STDMETHODCALLTYPE get_Duration(REFTIME* length) override;
    HRESULT STDMETHODCALLTYPE put_CurrentPosition(REFTIME time) override;
    HRESULT STDMETHODCALLTYPE get_CurrentPosition(REFTIME* time) override;
    HRESULT STDMETHODCALLTYPE get_StopTime(REFTIME* time) override;
    HRESULT STDMETHODCALLTYPE put_StopTime(REFTIME time) override;
    HRESULT STDMETHODCALLTYPE get_PrerollTime(REFTIME* time) override;
    HRESULT STDMETHODCALLTYPE put_PrerollTime(REFTIME time) override;
    HRESULT STDMETHODCALLTYPE put_Rate(double rate) override;
    HRESULT STDMETHODCALLTYPE get_Rate(double* rate) override;
    HRESULT STDMETHODCALLTYPE CanSeekForward(LONG* can) override;
    HRESULT STDMETHODCALLTYPE CanSeekBackward(LONG* can) override;

    // IMediaEventEx, IMediaEventSink
    HRESULT STDMETHODCALLTYPE GetEventHandle(OAEVENT* event) override;
    // An event may carry allocated parameters, so the caller passes each one it gets to
    // FreeEventParams afterwards.
    HRESULT STDMETHODCALLTYPE GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG milliseconds) override;
    HRESULT STDMETHODCALLTYPE WaitForCompletion(LONG milliseconds, LONG* code) override;
    HRESULT STDMETHODCALLTYPE CancelDefaultHandling(LONG code) override;
    HRESULT STDMETHODCALLTYPE RestoreDefaultHandling(LONG code) override;
    HRESULT STDMETHODCALLTYPE FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) override;
    HRESULT STDMETHODCALLTYPE SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instance) override;
    HRESULT STDMETHODCALLTYPE SetNotifyFlags(LONG flags) override;
    HRESULT STDMETHODCALLTYPE GetNotifyFlags(LONG* flags) override;
    // Filters may call this from their streaming threads while a state change holds m_lock.
    // Waiting for that lock here could deadlock with a Stop that waits for the same thread.
    HRESULT STDMETHODCALLTYPE Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;

    // IGraphConfig
    HRESULT STDMETHODCALLTYPE Reconnect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type, IBaseFilter* using_,
                                        HANDLE abortEvent, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE Reconfigure(IGraphConfigCallback* callback, PVOID context, DWORD flags,
                                          HANDLE abortEvent) override;
    HRESULT STDMETHODCALLTYPE AddFilterToCache(IBaseFilter* filter) override;
    HRESULT STDMETHODCALLTYPE EnumCacheFilter(IEnumFilters** filters) override;
    HRESULT STDMETHODCALLTYPE RemoveFilterFromCache(IBaseFilter* filter) override;
    HRESULT STDMETHODCALLTYPE GetStartTime(REFERENCE_TIME* start) override;
    HRESULT STDMETHODCALLTYPE PushThroughData(IPin* out, IPinConnection* connection, HANDLE abortEvent) override;
    HRESULT STDMETHODCALLTYPE SetFilterFlags(IBaseFilter* filter, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE GetFilterFlags(IBaseFilter* filter, DWORD* flags) override;
    HRESULT STDMETHODCALLTYPE RemoveFilterEx(IBaseFilter* filter, DWORD flags) override;

    // IObjectWithSite: the site's IAMGraphBuilderCallback judges candidates.
    HRESULT STDMETHODCALLTYPE SetSite(IUnknown* site) override;
    HRESULT STDMETHODCALLTYPE GetSite(REFIID iid, void** site) override;

    // IVideoWindow and IBasicVideo: the renderer's, called outside the lock.
#define DSHOW_DECLARE_OVERRIDE(name, parameters, arguments) HRESULT STDMETHODCALLTYPE name parameters override;
    // The list passes each method's name, parameters and arguments to the macro; a declaration
    // needs only the first two.
    DSHOW_VIDEO_WINDOW_METHODS(DSHOW_DECLARE_OVERRIDE)
    DSHOW_BASIC_VIDEO_METHODS(DSHOW_DECLARE_OVERRIDE)
#undef DSHOW_DECLARE_OVERRIDE

    // The filters in order of addition, with their names.
    struct Member {
        CComPtr<IBaseFilter> filter;
        // The name passed to JoinFilterGraph: unique in the graph and at most 127 characters long.
        std::wstring name;
    };
    // Counts changes to the set of filters.
    LONG Version();

protected:
    void* FindInterface(REFIID iid) override;

private:
    // A reconnection asked for, possibly while another connection is running. It keeps its own pin
    // reference and type, since it may run after the asking call has returned.
    struct PendingReconnect {
        CComPtr<IPin> pin;
        // Empty when the pins are to agree on a type themselves.
        std::optional<CMediaType> type;
    };
    // The parameters are plain LONG_PTR values, so dropping an entry does not free what they may
    // refer to.
    struct QueuedEvent {
        LONG code;
        LONG_PTR param1;
        LONG_PTR param2;
    };
    // Only named here: the connect methods take it by reference, which needs no definition.
    struct Search;

    // Building (under m_lock).
    bool Contains(IBaseFilter* filter);
    // Also false for a null pin or one that reports no filter.
    bool PinInGraph(IPin* pin);
    HRESULT CheckPair(IPin* out, IPin* in);
    // Expects a pair that has passed CheckPair or was connected before; it does not test the pins
    // again.
    HRESULT ConnectPins(IPin* out, IPin* in, const AM_MEDIA_TYPE* type);
    void EndConnectOperation();
    HRESULT ReconnectNow(PendingReconnect& request);
    HRESULT RequestReconnect(IPin* pin, const AM_MEDIA_TYPE* type);
    // Empty when no free name is left, which AddMember reports as VFW_E_DUPLICATE_NAME.
    std::wstring UniqueName(const std::wstring& wanted);
    std::wstring DefaultName(IBaseFilter* filter);
    // Does not take the lock, unlike RemoveMember, so the caller has to hold it.
    HRESULT AddMember(IBaseFilter* filter, LPCWSTR name);
    HRESULT RemoveMember(IBaseFilter* filter);
    std::wstring PinLabel(IPin* pin);

    // Intelligent connect (graph_connect.cpp).
    HRESULT ConnectThrough(IPin* out, IPin* target, int inserted, Search& search);
    // inserted goes by value and search by reference: each attempt has its own count, while all of
    // them work on one Search.
    HRESULT TryIntermediate(IBaseFilter* filter, IPin* out, IPin* target, int inserted, Search& search);
    template <class Ask>
    bool AskSite(const char* call, const std::wstring& name, Ask ask);
    bool SelectedBySite(IMoniker* moniker, const std::wstring& name);
    bool CreatedBySite(IBaseFilter* filter, const std::wstring& name);

    // States and clock (graph_control.cpp).
    std::vector<CComPtr<IBaseFilter>> DownstreamFirst();
    // Plain pointers without references, usable only as long as something else, such as m_filters
    // under m_lock, keeps the filters alive.
    std::vector<IBaseFilter*> Renderers();
    HRESULT ChangeState(FILTER_STATE target);
    HRESULT TransitionResult(FILTER_STATE target);
    void ChooseClock();
    void DistributeClock();
    REFERENCE_TIME ClockNow();
    REFERENCE_TIME StreamTimeNow();
    HRESULT WaitForState(DWORD milliseconds, FILTER_STATE* state);

    // Events (graph_events.cpp).
    void ResetCompletion();

    // Seeking (graph_seeking.cpp).
    std::vector<CComPtr<IMediaSeeking>> RendererSeeking();
    HRESULT SeekRenderers(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags);
    HRESULT NotImplementedFormat();
    // Takes the getter as a member pointer, so any IMediaSeeking method with a single LONGLONG*
    // fits, such as GetDuration or GetStopPosition. The calling convention is part of the type and
    // has to match.
    HRESULT LargestOverRenderers(HRESULT (STDMETHODCALLTYPE IMediaSeeking::*get)(LONGLONG*), LONGLONG* value);
    HRESULT HasCapability(DWORD capability, LONG* can);
    // REFTIME is a double in seconds, while media time counts 100 ns units: 1.5 s is 15,000,000.
    HRESULT InSeconds(HRESULT (STDMETHODCALLTYPE IMediaSeeking::*get)(LONGLONG*), REFTIME* seconds);

    template <class I, class Call>
    HRESULT ForwardToRenderer(Call call);

    // Recursive because filters call back on the same thread: a pin may ask for a reconnection
    // from inside Connect, while ConnectDirect holds the lock.
    std::recursive_mutex m_lock;
    // Whoever changes this list also raises m_version and calls UpdateSnapshot; otherwise
    // enumerators and readers of the snapshot go on with an old set.
    std::vector<Member> m_filters;
    // The members again, for calls that must not wait for a state change.
    std::mutex m_snapshotLock;
    std::vector<CComPtr<IBaseFilter>> m_snapshot;
    // Needs m_lock held and takes m_snapshotLock inside it, which fixes the order of the two.
    void UpdateSnapshot();
    // Enumerators only test it for equality with the version of their snapshot.
    LONG m_version = 1;
    // Filters kept ready outside the graph. None is listed twice and none is a member at the same
    // time.
    std::vector<CComPtr<IBaseFilter>> m_cache;

    // Above zero while a pin's Connect runs. It is a count because one Connect may lead to another
    // on the same thread.
    int m_connectDepth = 0;
    // Set while reconnections run, so that requests made meanwhile join the queue and are not
    // drained from within.
    bool m_runningReconnects = false;
    std::deque<PendingReconnect> m_reconnects;

    // Connecting, reconnecting and disconnecting pins require State_Stopped; adding and removing
    // filters do not.
    FILTER_STATE m_state = State_Stopped;
    CComPtr<IReferenceClock> m_clock;
    // Tells a clock not yet chosen from a choice of none, as m_clock is null in both cases.
    bool m_clockDecided = false;
    // REFERENCE_TIME counts 100 ns units, so one second is 10,000,000.
    REFERENCE_TIME m_tStart = 0;
    bool m_haveStart = false;
    REFERENCE_TIME m_pausedStreamTime = 0;
    bool m_restartStream = true;
    LONGLONG m_seekStart = 0;

    // Recursive because GetSite calls the site while holding it, and the site may call back on the
    // same thread.
    std::recursive_mutex m_siteLock;
    CComPtr<IUnknown> m_site;

    // A plain mutex, as std::condition_variable waits on no other kind.
    std::mutex m_eventLock;
    std::condition_variable m_eventArrived;
    std::deque<QueuedEvent> m_events;
    // Owned by the graph: made in the constructor and closed in the destructor, which skips it if
    // creation failed.
    HANDLE m_eventHandle = nullptr;
    // Plain pointers that keep no filter alive.
    std::vector<IBaseFilter*> m_awaitingComplete;
    bool m_completeSent = false;
    // Atomic, so it can be read without m_eventLock.
    std::atomic<bool> m_atEnd{false};
};

namespace Detail {

// The test journal: one line per building call while on.
void Journal(const std::string& line);
// Lets callers skip building a costly line; Journal tests the flag again itself.
bool JournalOn();
void SetJournal(bool on);
std::vector<std::string> TakeJournal();

// A new system clock, without COM activation (any thread may ask).
HRESULT CreateSystemClock(IReferenceClock** clock);

// The process's plug-in preferences.
bool PreferredClass(REFGUID subtype, CLSID& clsid);
bool IsClassDisabled(REFCLSID clsid);

// Small pin helpers.
std::vector<CComPtr<IPin>> PinsOf(IBaseFilter* filter);
// Gives PINDIR_INPUT for a null pin.
PIN_DIRECTION DirectionOf(IPin* pin);
CComPtr<IBaseFilter> FilterOf(IPin* pin);
CComPtr<IPin> PeerOf(IPin* pin);
// Like FilterName, gives "?" when there is nothing to ask or the query fails.
std::wstring PinName(IPin* pin);
std::wstring FilterName(IBaseFilter* filter);
std::string HresultText(HRESULT hr);

} // namespace Detail
} // namespace DShow
