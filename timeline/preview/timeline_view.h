#pragma once
// CTimelineView: the timeline engine that can be seen and heard. It makes
// the renderers and the preview window, connects the render engine's two
// output pins to them, hands each built graph to the preview and tells the
// window that owns it by posted messages.

#include "timeline/engine/timeline.h"
#include "timeline/preview/timeline_preview.h"

#include "foundation/presentation/timeline_view_holder.h"

#include <atomic>

// Posted to the notification window. wParam of WM_TIMELINE_LOADED: 1 a new
// graph was built, 0 the graph was updated in place, 2 the text failed.
inline constexpr UINT WM_TIMELINE_LOADED = 0x75A;
inline constexpr UINT WM_TIMELINE_PREVIEW_NOTIFY = 0x75B;
inline constexpr UINT WM_TIMELINE_EMPTY = 0x75C;
inline constexpr WPARAM kTimelineLoadFailed = 2;

class CTimelineView : public CTimeline, public IMoviePreviewWnd, public ITimelineXmlView {
public:
    CTimelineView();
    ~CTimelineView() override;

    // The renderers and the preview window as a child filling parent's
    // client area; its handle, or NULL. With a preview in place its window
    // moves into parent instead.
    HWND CreatePreviewWindow(HWND parent);
    // Null before a preview exists.
    CTimelinePreview* GetPreview() const { return m_preview; }

    // The window that receives the view's messages; may stay null.
    void SetNotifyWindow(HWND window) { m_notifyWindow = window; }
    HWND GetNotifyWindow() const { return m_notifyWindow; }

    BOOL SetTimelineXml(const CString& text, BOOL forceRebuild) override;
    void TakePendingTimelineXml(CString& text, BOOL& forceRebuild) override;
    HRESULT CreateGraphFilters() override;
    void OnTimelineApplied(const CString& text) override;
    void OnEmptyTimeline(const CString& text) override;
    void OnTimelineFailed(const CString& text) override;
    HRESULT ConnectRenderers(CTimelineModel* model, IGraphBuilder* graph, IPin* videoPin, IPin* audioPin) override;
    BOOL NeedsRebuild(CTimelineModel* oldModel, CTimelineModel* newModel) override;

    void OnPreviewNotify(IMoviePreview* sender) override;

protected:
    // The video renderers for parent (the null renderer in the hidden window)
    // and the colour converter.
    BOOL CreateRenderers(BOOL hidden);
    void Post(UINT message, WPARAM wParam);

    IBaseFilter* m_audioRenderer = nullptr;
    IBaseFilter* m_vmr9Renderer = nullptr;
    IBaseFilter* m_vmr7Renderer = nullptr;
    IBaseFilter* m_spareClassicRenderer = nullptr;
    IBaseFilter* m_classicRenderer = nullptr;
    IBaseFilter* m_colorConverter = nullptr;
    CCriticalSection m_audioPathLock;
    std::atomic<CTimelinePreview*> m_preview{nullptr};
    std::atomic<HWND> m_notifyWindow{nullptr};
    std::atomic<int> m_directSound{1};
    BOOL m_newSystem = TRUE;
    CWnd m_hiddenWindow;

private:
    // Visible renderers made after a preview began in the hidden window;
    // taken into use with the next text, under the queue lock.
    IBaseFilter* m_nextVmr9Renderer = nullptr;
    IBaseFilter* m_nextVmr7Renderer = nullptr;
    bool m_nextRenderers = false;
};
