#pragma once
// CTimeline: turns production texts into running editing-services graphs on
// a worker thread of its own. Callers only queue texts; the worker parses
// each into a model, prepares it, builds the DES timeline, makes the own
// filters, lets the render engine build the graph and connects the group
// outputs through those filters to the renderers a derived class supplies.
// Every failing step is an entry of the error list.

#include "timeline/errors/timeline_error_list.h"
#include "timeline/graph/dx_graph_ops.h"
#include "timeline/graph/filter_blocker.h"
#include "timeline/production/timeline_model.h"

#include "platform/des/des.h"
#include "platform/dshow/graph/graph_interfaces.h"
#include "platform/mfc/map_string_to_ptr.h"
#include "platform/win32/sync.h"

#include <atomic>

struct IRenderEngine;
class CWinThread;

// Runs one step of the owner's work on the worker, with its argument.
using TimelinePumpCallback = void (*)(void* argument);

// A derived class calls StopWorker first in its own destructor, so that no
// slot of it runs on the worker while it goes.
class CTimeline {
public:
    // Starts the worker.
    CTimeline();
    // Stops and joins the worker, then releases the graph and both models.
    virtual ~CTimeline();
    CTimeline(const CTimeline&) = delete;
    CTimeline& operator=(const CTimeline&) = delete;

    // Queues text for the worker; a newer text replaces one not yet taken.
    virtual BOOL SetTimelineXml(const CString& text, BOOL forceRebuild);
    virtual BOOL UsesOutputLimits();
    virtual void TakePendingTimelineXml(CString& text, BOOL& forceRebuild);
    // The own filters of the current model; E_FAIL at the first that cannot be made.
    virtual HRESULT CreateGraphFilters();
    virtual BOOL IsEmptyTimelineXml(const CString& text);
    virtual void OnTimelineApplied(const CString& text);
    virtual void OnEmptyTimeline(const CString& text);
    // Connects the two output pins (either may be null) to the renderers.
    virtual HRESULT ConnectRenderers(CTimelineModel* model, IGraphBuilder* graph, IPin* videoPin, IPin* audioPin) = 0;
    virtual void ParseTimelineXml(const CString& text, int index, int count);
    // Rebuilds the graph or updates it in place; S_OK or E_FAIL.
    virtual HRESULT ApplyTimeline(const CString& text, BOOL forceRebuild);
    virtual BOOL NeedsRebuild(CTimelineModel* oldModel, CTimelineModel* newModel);
    virtual BOOL CreateRenderEngine(CTimelineModel* model, IAMTimeline* timeline);
    virtual BOOL BuildVideoTracks(CTimelineModel* model, IAMTimeline* timeline);
    virtual BOOL HasAudioTracks(CTimelineModel* model);
    virtual BOOL BuildAudioTracks(CTimelineModel* model, IAMTimeline* timeline);
    virtual HRESULT SetSilentSource(IAMTimelineObj* node);
    virtual void RetireCurrentModel();
    // Deletes both models and scraps the render engine and the DES timeline.
    virtual void ReleaseEngine();
    // A text failed and its graph is gone (after the error callback).
    virtual void OnTimelineFailed(const CString& text);

    // Set by the owner before its first text.
    TimelineErrorCallback m_errorCallback = nullptr;
    void* m_errorContext = nullptr;
    // Written only while the pump lock is held.
    std::atomic<TimelinePumpCallback> m_pumpCallback{nullptr};
    std::atomic<void*> m_pumpArgument{nullptr};

    CTimelineErrorList& ErrorList() { return m_errors; }
    HANDLE PumpLock() const { return m_pumpLock; }

protected:
    // One timeline text of a list; TRUE when it was applied.
    BOOL ProcessTimelineText(const CString& text, BOOL forceRebuild, int index, int count);
    // Video track index: its groups, lanes, clips and still frames.
    BOOL BuildVideoTrack(CTimelineModel* model, IAMTimeline* timeline, int index, REFERENCE_TIME end);
    HRESULT AddBackgroundTrack(CTimelineModel* model, IAMTimeline* timeline);
    HRESULT CreateSubComposition(IAMTimeline* timeline, IAMTimelineComp* parent, IAMTimelineComp** out);
    // width and height 0: no stretch mode (sound).
    HRESULT AddClipSource(CTimelineModel* model, IAMTimeline* timeline, IAMTimelineTrack* track, const CClipInfo& clip,
                          int width, int height);
    HRESULT SetClipSourceFilter(IAMTimelineObj* node, const CString& fileName, int kind);
    HRESULT AddNamedFiltersToGraph(IGraphBuilder* graph);
    HRESULT ConnectGroupOutputs(CTimelineModel* model, IGraphBuilder* graph, IPin** videoPin, IPin** audioPin);
    HRESULT InsertColorConverter(IGraphBuilder* graph, IBaseFilter* filter, IPin* pin, IPin** outputPin);
    HRESULT UpdateInPlace(CTimelineModel* oldModel, CTimelineModel* newModel);
    // Enters the filter in the named-filter map (not counted) under name.
    void AddNamedFilter(const wchar_t* name, IBaseFilter* filter);
    HRESULT AddToRunningObjectTable(IUnknown* graph, DWORD* cookie);
    void RemoveFromRunningObjectTable(DWORD cookie);
    // Error code with the extra text, severity error or warning.
    void ReportError(int code, const wchar_t* extra = nullptr, int severity = CTimelineErrorList::kSeverityError);
    // Hands the whole list to the error callback under the list's event.
    void DeliverErrors();
    // Stops the worker and waits for it, dispatching this thread's messages.
    void StopWorker();

    CDXGraphOps m_graphOps;
    CTimelineModel* m_pModel = nullptr;
    CTimelineModel* m_pRetiredModel = nullptr;
    CString m_pendingXml;
    int m_pendingForceRebuild = 0;
    std::atomic<int> m_pending{0};
    int m_rebuilt = 1;
    CCriticalSection m_queueLock;
    std::atomic<int> m_stop{0};
    HANDLE m_threadEnded = nullptr;
    IRenderEngine* m_pRenderEngine = nullptr;
    IAMTimeline* m_pTimeline = nullptr;
    // Filter name -> IBaseFilter* of the own filters for the next graph (not owned).
    CMapStringToPtr m_namedFilters;
    CFilterBlocker m_filterBlocker;
    HANDLE m_pumpLock = nullptr;
    CTimelineErrorList m_errors;
    ULONG_PTR m_gdiplusToken = 0;
    DWORD m_rotCookie = 0;

private:
    static UINT WorkerEntry(LPVOID parameter);
    void WorkerLoop();

    CWinThread* m_thread = nullptr;
};
