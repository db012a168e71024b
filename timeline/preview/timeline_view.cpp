// The timeline view: its renderers and preview window, the texts it queues,
// the renderers it connects on the worker and the graphs it hands over.

#include "timeline/preview/timeline_view.h"

#include "timeline/clock/my_ref_clock.h"
#include "timeline/engine/output_geometry.h"
#include "timeline/wait/wait_with_message_pump.h"

#include "foundation/util/version_utils.h"
#include "platform/des/render/render_engine.h"
#include "platform/dshow/playback/playback.h"
#include "platform/mmtypes/guid_define.h"

#include <log4cxx/logger.h>

#include <new>

namespace {

// Takes timeline texts, builds their graphs with the right renderers and hands each finished graph
// to the preview window. SetTimelineXml marks the preview as loading and queues the text;
// TakePendingTimelineXml takes it together with any renderers parked for it. ConnectRenderers
// completes the graph, and OnTimelineApplied or OnTimelineFailed ends the loading through
// SetGraph. m_queueLock keeps the text and the parked renderers together, and the outcome reaches
// the notify window as posted messages.
log4cxx::LoggerPtr TimelineViewLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("TimelineView");
    return logger;
}

constexpr const wchar_t* kPreviewWindowText = L"Dovrelanti_who_else?";
constexpr int kHiddenWindowWarning = 203;

template <class T>
void ReleaseAndClear(T*& object)
{
    if (object) {
        object->Release();
        object = nullptr;
    }
}

// A filter of the class, or null.
IBaseFilter* MakeFilter(REFCLSID clsid, HRESULT* result = nullptr)
{
    IBaseFilter* filter = nullptr;
    const HRESULT hr =
        CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    // Stored on success and failure alike, so CreateGraphFilters can tell a missing class from
    // other errors.
    if (result)
        *result = hr;
    if (FAILED(hr))
        return nullptr;
    return filter;
}

} // namespace

// Version 6.0 is Windows Vista. From there on VMR9 is available to the view; below it each queued
// text gets a classic renderer.
CTimelineView::CTimelineView() : m_newSystem(IsWindowsVersionOrGreater(6, 0, 0) ? TRUE : FALSE) {}

CTimelineView::~CTimelineView()
{
    // The callback is cleared under m_pumpLock, so no pump step starts on a preview that is about
    // to be deleted.
    if (WaitWithMessagePump(m_pumpLock)) {
        m_pumpCallback = nullptr;
        m_pumpArgument = nullptr;
        SetEvent(m_pumpLock);
    }
    // The worker's steps use the preview, the render engine and the filters, so it must have ended
    // before these are released.
    StopWorker();
    delete m_preview.exchange(nullptr);
    if (m_pRenderEngine) {
        m_pRenderEngine->ScrapIt();
        ReleaseAndClear(m_pRenderEngine);
    }
    // The preview may live inside the hidden window, so that window goes only after the preview
    // has been deleted.
    if (m_hiddenWindow.m_hWnd)
        m_hiddenWindow.DestroyWindow();
    for (IBaseFilter** filter : {&m_audioRenderer, &m_vmr9Renderer, &m_vmr7Renderer, &m_spareClassicRenderer,
                                 &m_classicRenderer, &m_colorConverter, &m_nextVmr9Renderer, &m_nextVmr7Renderer})
        ReleaseAndClear(*filter);
}

void CTimelineView::Post(UINT message, WPARAM wParam)
{
    if (const HWND window = m_notifyWindow)
        ::PostMessage(window, message, wParam, 0);
}

// --- renderers and the preview window ---

BOOL CTimelineView::CreateRenderers(BOOL hidden)
{
    if (hidden) {
        // The null renderer takes the place of VMR9, so ConnectRenderers needs no case of its own
        // for a hidden start.
        m_vmr9Renderer = MakeFilter(CLSID_NullRenderer);
        if (!m_vmr9Renderer) {
            LOG4CXX_ERROR(TimelineViewLog(), "CreateRenderers(): no null renderer");
            return FALSE;
        }
    } else {
        if (m_newSystem)
            m_vmr9Renderer = MakeFilter(CLSID_VideoMixingRenderer9);
        m_vmr7Renderer = MakeFilter(CLSID_VideoMixingRenderer);
    }
    // One of the two is enough, since ConnectRenderers falls back from VMR9 to VMR7.
    if (!m_vmr9Renderer && !m_vmr7Renderer) {
        LOG4CXX_ERROR(TimelineViewLog(), "CreateRenderers(): no video renderer");
        return FALSE;
    }
    // The converter is made once and kept for later graphs.
    if (!m_colorConverter)
        m_colorConverter = MakeFilter(CLSID_Colour);
    if (!m_colorConverter) {
        LOG4CXX_ERROR(TimelineViewLog(), "CreateRenderers(): no colour space converter");
        return FALSE;
    }
    return TRUE;
}

HWND CTimelineView::CreatePreviewWindow(HWND parent)
{
    // A null parent doesn't count as hidden, even while the hidden window has no handle and both
    // are null.
    const BOOL hidden = parent && parent == m_hiddenWindow.m_hWnd;
    if (CTimelinePreview* preview = m_preview) {
        // Moved into the new parent; a start in the hidden window gets its
        // visible renderers from the next text on.
        HWND window = preview->GetSafeHwnd();
        const HWND previous = window ? ::GetParent(window) : nullptr;
        if (!hidden && previous && previous == m_hiddenWindow.m_hWnd) {
            IBaseFilter* vmr9 = m_newSystem ? MakeFilter(CLSID_VideoMixingRenderer9) : nullptr;
            IBaseFilter* vmr7 = MakeFilter(CLSID_VideoMixingRenderer);
            // The filters are created before the lock is taken, so the worker isn't held up by
            // their creation. A set parked earlier and not yet taken is released first.
            CSingleLock lock(&m_queueLock, TRUE);
            ReleaseAndClear(m_nextVmr9Renderer);
            ReleaseAndClear(m_nextVmr7Renderer);
            m_nextVmr9Renderer = vmr9;
            m_nextVmr7Renderer = vmr7;
            // If neither renderer could be made, the flag stays false and the null renderer
            // remains in use.
            m_nextRenderers = vmr9 || vmr7;
        }
        // The window is made to fill its new parent. The size change reaches OnSize, which
        // requests a new layout.
        if (window && parent && parent != previous) {
            ::SetParent(window, parent);
            RECT client{};
            ::GetClientRect(parent, &client);
            ::MoveWindow(window, 0, 0, client.right, client.bottom, TRUE);
        }
        return window;
    }

    if (!CreateRenderers(hidden))
        return nullptr;
    LPCTSTR className = AfxRegisterWndClass(0, ::LoadCursor(nullptr, IDC_ARROW),
                                            static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH)), nullptr);
    RECT client{};
    if (parent)
        ::GetClientRect(parent, &client);
    HWND window = ::CreateWindowEx(0, className, kPreviewWindowText, WS_CHILD | WS_VISIBLE, 0, 0, client.right,
                                   client.bottom, parent, nullptr, nullptr, nullptr);
    if (!window) {
        LOG4CXX_ERROR(TimelineViewLog(), "CreatePreviewWindow(): the window was not created");
        return nullptr;
    }
    auto* preview = new (std::nothrow) CTimelinePreview(&m_errors);
    // No preview has taken over the bare window yet, so it must be destroyed here.
    if (!preview) {
        ::DestroyWindow(window);
        return nullptr;
    }
    preview->SetNotifyTarget(this);
    // The argument and the callback are set together under m_pumpLock, the same lock under which
    // the destructor clears them.
    if (WaitWithMessagePump(m_pumpLock)) {
        m_pumpArgument = static_cast<CMoviePreview*>(preview);
        m_pumpCallback = &CMoviePreview::PumpStep;
        SetEvent(m_pumpLock);
    }
    m_preview = preview;
    // Attaching the window gives the pump its token. Until then TakePumpToken returns false at
    // once.
    preview->SubclassWindow(window);
    return preview->GetSafeHwnd();
}

// --- texts ---

BOOL CTimelineView::SetTimelineXml(const CString& text, BOOL forceRebuild)
{
    // A text can come before the view has a preview. A preview in a hidden popup then lets it be
    // built, and CreatePreviewWindow later moves that preview into the visible parent.
    if (!m_preview) {
        ReportError(kHiddenWindowWarning, nullptr, CTimelineErrorList::kSeverityWarning);
        if (!m_hiddenWindow.m_hWnd) {
            LPCTSTR className = AfxRegisterWndClass(0);
            m_hiddenWindow.CreateEx(0, className, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr);
        }
        if (m_hiddenWindow.m_hWnd)
            CreatePreviewWindow(m_hiddenWindow.m_hWnd);
    }
    CTimelinePreview* preview = m_preview;
    if (!preview) {
        LOG4CXX_ERROR(TimelineViewLog(), "SetTimelineXml(): no preview; the text is not queued");
        return FALSE;
    }
    // Set before the text is queued, so nobody gets the old graph for the new text. The position
    // goes to 0 because SetGraph seeks the new graph to the position kept.
    preview->SetLoading(TRUE);
    preview->SetPosition(0);
    // Held until the base class has queued the text, so the worker takes the text and its spare
    // renderer together.
    CSingleLock lock(&m_queueLock, TRUE);
    if (!m_newSystem) {
        // A spare left from a text that was never taken is replaced by a new one.
        ReleaseAndClear(m_spareClassicRenderer);
        m_spareClassicRenderer = MakeFilter(CLSID_VideoRenderer);
    }
    return CTimeline::SetTimelineXml(text, forceRebuild);
}

void CTimelineView::TakePendingTimelineXml(CString& text, BOOL& forceRebuild)
{
    ReleaseAndClear(m_classicRenderer);
    CSingleLock lock(&m_queueLock, TRUE);
    // The reference moves over without AddRef, so the spare must be cleared or it would be
    // released twice.
    m_classicRenderer = m_spareClassicRenderer;
    m_spareClassicRenderer = nullptr;
    // Parked renderers come into use only here, when a new text is taken, so a build in progress
    // keeps the ones it began with.
    if (m_nextRenderers) {
        ReleaseAndClear(m_vmr9Renderer);
        ReleaseAndClear(m_vmr7Renderer);
        m_vmr9Renderer = m_nextVmr9Renderer;
        m_vmr7Renderer = m_nextVmr7Renderer;
        m_nextVmr9Renderer = nullptr;
        m_nextVmr7Renderer = nullptr;
        m_nextRenderers = false;
    }
    CTimeline::TakePendingTimelineXml(text, forceRebuild);
}

// --- the worker's steps ---

HRESULT CTimelineView::CreateGraphFilters()
{
    ReleaseAndClear(m_audioRenderer);
    // Tells OnTimelineApplied whether sound goes through DirectSound; when it is 0 that step sets
    // a clock on the graph.
    m_directSound = 1;
    HRESULT hr = S_OK;
    m_audioRenderer = MakeFilter(CLSID_DSoundRender, &hr);
    if (!m_audioRenderer) {
        m_directSound = 0;
        // Only a missing class or missing sound hardware is answered with a null renderer, so such
        // machines still show the picture. Other errors end the build.
        if (hr == REGDB_E_CLASSNOTREG || hr == VFW_E_NO_AUDIO_HARDWARE)
            m_audioRenderer = MakeFilter(CLSID_NullRenderer);
        if (!m_audioRenderer) {
            LOG4CXX_ERROR(TimelineViewLog(), "CreateGraphFilters(): no sound renderer: 0x" << std::hex << hr);
            return E_FAIL;
        }
    }
    AddNamedFilter(L"Audio Filter", m_audioRenderer);
    return CTimeline::CreateGraphFilters();
}

HRESULT CTimelineView::ConnectRenderers(CTimelineModel*, IGraphBuilder* graph, IPin* videoPin, IPin* audioPin)
{
    if (videoPin) {
        // The test for S_OK also refuses success codes such as VFW_S_DUPLICATE_NAME, which
        // AddFilter returns when the name was already taken.
        if (!m_colorConverter || graph->AddFilter(m_colorConverter, L"color converter") != S_OK)
            return E_FAIL;
        if (m_graphOps.DXConnectPinToFilter(graph, videoPin, m_colorConverter, 0, FALSE) != 0)
            return E_FAIL;
        CTimelinePreview* preview = m_preview;
        const BOOL fitted = preview && preview->GetFitToWindow();
        // The classic renderer serves only the natural size. A fitted preview, or a text without a
        // classic renderer, goes to the mixing renderers.
        if (!m_classicRenderer || fitted) {
            bool done = false;
            if (m_vmr9Renderer && graph->AddFilter(m_vmr9Renderer, L"vmr9") == S_OK)
                done = SUCCEEDED(m_graphOps._DXConnectFilters(graph, m_colorConverter, m_vmr9Renderer, 0, TRUE));
            if (!done) {
                // VMR9 is taken out before VMR7 is tried, so no unconnected renderer stays in the
                // graph.
                if (m_vmr9Renderer)
                    graph->RemoveFilter(m_vmr9Renderer);
                if (!m_vmr7Renderer || graph->AddFilter(m_vmr7Renderer, L"Video Mixing Renderer") < 0 ||
                    m_graphOps._DXConnectFilters(graph, m_colorConverter, m_vmr7Renderer, 0, FALSE) < 0)
                    return E_FAIL;
            }
        } else {
            // The overlay settings of IDirectDrawVideo are not offered here.
            if (graph->AddFilter(m_classicRenderer, L"vmr") != S_OK ||
                m_graphOps._DXConnectFilters(graph, m_colorConverter, m_classicRenderer, 0, FALSE) < 0)
                return E_FAIL;
        }
    }
    if (audioPin) {
        const HRESULT hr = m_graphOps.DXConnectPinToFilter(graph, audioPin, m_audioRenderer, 0, FALSE);
        if (hr < 0)
            return hr;
    }
    return S_OK;
}

void CTimelineView::OnTimelineApplied(const CString&)
{
    if (CTimelinePreview* preview = m_preview) {
        // The duration is set before the graph is handed over, so it is known when SetGraph seeks.
        if (m_pTimeline && m_pRenderEngine) {
            REFERENCE_TIME duration = 0;
            if (SUCCEEDED(m_pTimeline->GetDuration(&duration)))
                preview->SetDuration(duration);
        }
        CComPtr<IGraphBuilder> graph;
        if (!m_pRenderEngine || FAILED(m_pRenderEngine->GetFilterGraph(&graph)) || !graph) {
            // The null graph also ends the loading; GetGraph then fails because nothing is held.
            preview->SetGraph(nullptr);
            preview->SetTimeline(nullptr);
        } else {
            preview->SetGraph(graph);
            preview->SetTimeline(m_pTimeline);
            CSingleLock lock(&m_audioPathLock, TRUE);
            // The DirectSound renderer normally provides the graph's clock. When it is not in use,
            // a CMyRefClock is set to pace playback.
            if (!m_directSound) {
                HRESULT hr = S_OK;
                auto* clock = new (std::nothrow) CMyRefClock(L"timeline clock", nullptr, &hr, nullptr);
                if (clock) {
                    // The new clock starts with a count of zero, so a reference is held across the
                    // calls. The final release frees the clock if the graph did not take it.
                    clock->NonDelegatingAddRef();
                    CComQIPtr<IMediaFilter> filter(graph.p);
                    if (SUCCEEDED(hr) && filter)
                        filter->SetSyncSource(static_cast<IReferenceClock*>(clock));
                    clock->NonDelegatingRelease();
                }
            }
        }
    }
    if (!m_stop)
        Post(WM_TIMELINE_LOADED, static_cast<WPARAM>(m_rebuilt));
}

void CTimelineView::OnTimelineFailed(const CString&)
{
    if (CTimelinePreview* preview = m_preview) {
        // Dropping the graph also clears the loading flag, so a failed text doesn't leave the
        // preview loading for good.
        preview->SetGraph(nullptr);
        preview->SetTimeline(nullptr);
    }
    if (!m_stop)
        Post(WM_TIMELINE_LOADED, kTimelineLoadFailed);
}

void CTimelineView::OnEmptyTimeline(const CString& text)
{
    if (IsEmptyTimelineXml(text))
        Post(WM_TIMELINE_EMPTY, 0);
}

BOOL CTimelineView::NeedsRebuild(CTimelineModel* oldModel, CTimelineModel* newModel)
{
    // The null checks come first, so a missing model means a rebuild and DiffersFrom is never
    // called on null.
    if (!oldModel || !newModel || newModel->DiffersFrom(oldModel))
        return TRUE;
    CSingleLock lock(&m_audioPathLock, TRUE);
    // Models that compare equal still need a rebuild when their output sizes differ, for example
    // 1280 x 720 against 1920 x 1080.
    const SIZE older = GetTrackOutputSize(*oldModel, 0, UsesOutputLimits());
    const SIZE newer = GetTrackOutputSize(*newModel, 0, UsesOutputLimits());
    return older.cx != newer.cx || older.cy != newer.cy;
}

// Only a message is posted, so the preview's thread goes on without waiting for the receiver.
void CTimelineView::OnPreviewNotify(IMoviePreview*) { Post(WM_TIMELINE_PREVIEW_NOTIFY, 0); }
