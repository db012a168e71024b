// The timeline preview's hold on the graph and the DES timeline of a build.

#include "timeline/preview/timeline_preview.h"

#include <log4cxx/logger.h>

namespace {

// Holds one reference each to the graph and the timeline and hands out further ones under
// m_holdLock. Both getters fail while loading. SetGraph ends the loading, then seeks, reads the
// picture size and adopts the video window under the pump token.
log4cxx::LoggerPtr TimelinePreviewLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("TimelinePreview");
    return logger;
}

template <class T>
void Replace(T*& held, T* next)
{
    // The new object is referenced before the old one is released, so setting the same pointer
    // again can't destroy it.
    if (next)
        next->AddRef();
    if (held)
        held->Release();
    held = next;
}

} // namespace

CTimelinePreview::CTimelinePreview(CTimelineErrorList* errors) : CMoviePreview(errors) {}

CTimelinePreview::~CTimelinePreview()
{
    // The window goes first, while the lock and both references still exist for its last messages.
    if (m_hWnd)
        DestroyWindow();
    CSingleLock lock(&m_holdLock, TRUE);
    Replace<IGraphBuilder>(m_graph, nullptr);
    Replace<IAMTimeline>(m_timeline, nullptr);
}

HRESULT CTimelinePreview::GetGraph(IGraphBuilder** graph)
{
    if (!graph || m_loading)
        return E_FAIL;
    CSingleLock lock(&m_holdLock, TRUE);
    *graph = m_graph;
    if (!m_graph)
        return E_FAIL;
    m_graph->AddRef();
    return S_OK;
}

HRESULT CTimelinePreview::GetTimeline(IAMTimeline** timeline)
{
    if (!timeline || m_loading)
        return E_FAIL;
    CSingleLock lock(&m_holdLock, TRUE);
    *timeline = m_timeline;
    if (!m_timeline)
        return E_FAIL;
    m_timeline->AddRef();
    return S_OK;
}

void CTimelinePreview::SetTimeline(IAMTimeline* timeline)
{
    CSingleLock lock(&m_holdLock, TRUE);
    Replace(m_timeline, timeline);
}

void CTimelinePreview::SetGraph(IGraphBuilder* graph)
{
    {
        CSingleLock lock(&m_holdLock, TRUE);
        Replace(m_graph, graph);
    }
    // Cleared only after the swap, so GetGraph can't hand out the previous graph in between.
    m_loading = 0;
    if (!graph) {
        m_position = 0;
        ReadNativeVideoSize(nullptr);
        return;
    }
    ExecSeek();
    if (FAILED(ReadNativeVideoSize(graph)))
        LOG4CXX_DEBUG(TimelinePreviewLog(), "SetGraph(): the graph has no picture size");
    CComQIPtr<IVideoWindow> window(graph);
    // The window's handle is read under the pump token only: its WM_DESTROY
    // takes the token for good before the handle goes.
    if (!window || !TakePumpToken())
        return;
    OAHWND owner = 0;
    if (FAILED(window->get_Owner(&owner)) || reinterpret_cast<HWND>(owner) != m_hWnd) {
        // Hidden before the owner changes, so the video doesn't flash up as a window of its own.
        window->put_Visible(OAFALSE);
        window->put_AutoShow(OAFALSE);
        if (SUCCEEDED(window->put_Owner(reinterpret_cast<OAHWND>(m_hWnd))))
            window->put_WindowStyle(static_cast<LONG>(WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN));
    }
    GivePumpToken();
}
