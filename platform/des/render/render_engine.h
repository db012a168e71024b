#pragma once
// The render engine: turns a timeline's plan into a filter graph with one
// switch per group and one source chain per source; each group's switch
// output pin delivers the group's frames or samples in timeline time.

#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/des/des.h"
#include "platform/des/timeline_plan.h"
#include "platform/dshow/graph/graph_interfaces.h"

#include <memory>
#include <mutex>
#include <vector>

struct IRenderEngine : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetTimelineObject(IAMTimeline* timeline) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTimelineObject(IAMTimeline** timeline) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTimelineDirty(BOOL* dirty) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetRenderRange(REFERENCE_TIME start, REFERENCE_TIME stop) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetRenderRange2(double start, double stop) = 0;
    // Builds the graph: a switch per group, a chain per source.
    virtual HRESULT STDMETHODCALLTYPE ConnectFrontEnd() = 0;
    // Stops the graph and removes and releases everything built.
    virtual HRESULT STDMETHODCALLTYPE ScrapIt() = 0;
    virtual HRESULT STDMETHODCALLTYPE RenderOutputPins() = 0;
    // S_OK with null before a build.
    virtual HRESULT STDMETHODCALLTYPE GetFilterGraph(IGraphBuilder** graph) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFilterGraph(IGraphBuilder* graph) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSourceConnectCallback(IUnknown* callback) = 0;
    // The output pin of a group, in group order.
    virtual HRESULT STDMETHODCALLTYPE GetGroupOutputPin(long group, IPin** pin) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDynamicReconnectLevel(long level) = 0;
    virtual HRESULT STDMETHODCALLTYPE DoSmartRecompression() = 0;
    virtual HRESULT STDMETHODCALLTYPE UseInSmartRecompressionGraph() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSourceNameValidation(BSTR filter, IUnknown* callback, LONG flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Commit() = 0;
    virtual HRESULT STDMETHODCALLTYPE Decommit() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCaps(long index, long* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVendorString(BSTR* vendor) = 0;

protected:
    ~IRenderEngine() = default;
};
COM_DECLARE_IID(IRenderEngine, "{6BEE3A81-66C9-11D2-918F-00C0DF10D434}")

struct IRenderEngine2 : IUnknown {
    // The class of the resizer put after each video source whose type is not the group's.
    virtual HRESULT STDMETHODCALLTYPE SetResizerGUID(GUID resizer) = 0;

protected:
    ~IRenderEngine2() = default;
};
COM_DECLARE_IID(IRenderEngine2, "{6BEE3A82-66C9-11D2-918F-00C0DF10D434}")

inline constexpr IID IID_IRenderEngine = Com::IidOf<IRenderEngine>();
inline constexpr IID IID_IRenderEngine2 = Com::IidOf<IRenderEngine2>();

namespace Des {

// Registers the render engine class. Idempotent; also run when the library loads.
void RegisterRenderClasses();

class SwitchFilter;

class RenderEngine : public Com::UnknownImpl, public IRenderEngine, public IRenderEngine2 {
public:
    static constexpr bool kAggregatable = false;
    explicit RenderEngine(IUnknown* outer);
    ~RenderEngine() override;

    HRESULT STDMETHODCALLTYPE SetTimelineObject(IAMTimeline* timeline) override;
    HRESULT STDMETHODCALLTYPE GetTimelineObject(IAMTimeline** timeline) override;
    HRESULT STDMETHODCALLTYPE GetTimelineDirty(BOOL* dirty) override;
    HRESULT STDMETHODCALLTYPE SetRenderRange(REFERENCE_TIME start, REFERENCE_TIME stop) override;
    HRESULT STDMETHODCALLTYPE SetRenderRange2(double start, double stop) override;
    HRESULT STDMETHODCALLTYPE ConnectFrontEnd() override;
    HRESULT STDMETHODCALLTYPE ScrapIt() override;
    HRESULT STDMETHODCALLTYPE RenderOutputPins() override;
    HRESULT STDMETHODCALLTYPE GetFilterGraph(IGraphBuilder** graph) override;
    HRESULT STDMETHODCALLTYPE SetFilterGraph(IGraphBuilder* graph) override;
    HRESULT STDMETHODCALLTYPE SetSourceConnectCallback(IUnknown* callback) override;
    HRESULT STDMETHODCALLTYPE GetGroupOutputPin(long group, IPin** pin) override;
    HRESULT STDMETHODCALLTYPE SetDynamicReconnectLevel(long level) override;
    HRESULT STDMETHODCALLTYPE DoSmartRecompression() override;
    HRESULT STDMETHODCALLTYPE UseInSmartRecompressionGraph() override;
    HRESULT STDMETHODCALLTYPE SetSourceNameValidation(BSTR filter, IUnknown* callback, LONG flags) override;
    HRESULT STDMETHODCALLTYPE Commit() override;
    HRESULT STDMETHODCALLTYPE Decommit() override;
    HRESULT STDMETHODCALLTYPE GetCaps(long index, long* value) override;
    HRESULT STDMETHODCALLTYPE GetVendorString(BSTR* vendor) override;

    HRESULT STDMETHODCALLTYPE SetResizerGUID(GUID resizer) override;

    long DynamicReconnectLevel();

protected:
    void* FindInterface(REFIID iid) override;

private:
    void ScrapLocked();

    std::mutex m_lock; // the application's calls
    CComPtr<IAMTimeline> m_timeline;
    long m_reconnectLevel = 0;
    GUID m_resizer{};
    bool m_hasResizer = false;
    std::shared_ptr<const TimelinePlan> m_plan;
    CComPtr<IGraphBuilder> m_graph;
    std::vector<CComPtr<IBaseFilter>> m_switches; // one per group, in group order
};

} // namespace Des
