// The timeline view control: its view, the preview window's place and the
// page's playback requests.

#include "timeline/preview/timeline_view_ctrl.h"

#include <algorithm>
#include <new>

// Each playback call and handler looks the preview up afresh through Preview(), so a missing view
// or a destroyed preview window ends in E_FAIL or in nothing done. Creation builds the preview
// inside this window and then names the window as the view's notification target. The view's
// posted load message thereby comes back here and refreshes the preview.
BEGIN_MESSAGE_MAP(CTimelineViewCOMCtrl, CWnd)
    ON_WM_CREATE()
    ON_WM_SIZE()
    ON_WM_ERASEBKGND()
    ON_MESSAGE(WM_TIMELINE_LOADED, &CTimelineViewCOMCtrl::OnTimelineLoaded)
END_MESSAGE_MAP()

CTimelineViewCOMCtrl::CTimelineViewCOMCtrl() : m_view(new (std::nothrow) CTimelineView()) {}

CTimelineViewCOMCtrl::~CTimelineViewCOMCtrl()
{
    delete m_view;
    // DestroyWindow can still send messages to the handlers; the null makes Preview() answer null
    // for them.
    m_view = nullptr;
    if (m_hWnd)
        DestroyWindow();
}

CTimelinePreview* CTimelineViewCOMCtrl::Preview() const
{
    if (!m_view)
        return nullptr;
    CTimelinePreview* preview = m_view->GetPreview();
    // The preview object can outlive its window, so the handle is checked too.
    return preview && preview->GetSafeHwnd() ? preview : nullptr;
}

HRESULT CTimelineViewCOMCtrl::Pause()
{
    CTimelinePreview* preview = Preview();
    return preview && preview->Pause() ? S_OK : E_FAIL;
}

HRESULT CTimelineViewCOMCtrl::SetPosition(LONGLONG time)
{
    CTimelinePreview* preview = Preview();
    if (!preview)
        return E_FAIL;
    preview->SetPosition(time, TRUE);
    return S_OK;
}

HRESULT CTimelineViewCOMCtrl::GetDuration(LONGLONG* duration)
{
    CTimelinePreview* preview = Preview();
    if (!duration || !preview)
        return E_FAIL;
    *duration = preview->GetDuration();
    return S_OK;
}

int CTimelineViewCOMCtrl::OnCreate(LPCREATESTRUCT)
{
    const int result = static_cast<int>(Default());
    if (result == -1 || !m_view)
        return result;
    m_view->CreatePreviewWindow(m_hWnd);
    m_view->SetNotifyWindow(m_hWnd);
    return result;
}

void CTimelineViewCOMCtrl::OnSize(UINT type, int width, int height)
{
    // When the page calls directly, the current message may be its own WM_SIZE or something
    // unrelated; Default() must run just for this window's own.
    if (GetCurrentMessage() && GetCurrentMessage()->message == WM_SIZE && GetCurrentMessage()->hwnd == m_hWnd)
        Default();
    (void)type;
    if (CTimelinePreview* preview = Preview())
        preview->MoveWindow(0, 0, std::max(0, width), std::max(0, height), TRUE);
}

BOOL CTimelineViewCOMCtrl::OnEraseBkgnd(CDC* dc)
{
    if (!dc || !dc->GetSafeHdc())
        return TRUE;
    RECT client{};
    GetClientRect(&client);
    ::FillRect(dc->GetSafeHdc(), &client, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
    return TRUE;
}

LRESULT CTimelineViewCOMCtrl::OnTimelineLoaded(WPARAM, LPARAM)
{
    // wParam is ignored: new graph, in-place update and failed text all refresh.
    if (CTimelinePreview* preview = Preview())
        preview->Refresh();
    return 0;
}
