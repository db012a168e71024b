/*
 * Builds a frame window around its view, arranges the docked bars and the view in the client area,
 * and passes commands, keys and focus between them. LoadFrame leads through Create to OnCreate,
 * which makes the view when a creation context names a class for it. After that each change of
 * size ends in RecalcLayout, which finds the view by its pane id, while commands and focus follow
 * m_pViewActive. A form view hands its keys to the frames above it before the dialog manager sees
 * them. Frames and views must be allocated with new, because PostNcDestroy deletes them.
 */
#include "platform/mfc/frame_wnd.h"

#include "platform/mfc/control_bar.h"
#include "platform/mfc/menu.h"
#include "platform/mfc/win_app.h"
#include "platform/ui/resources/raw_resources.h"
#include "platform/win32/resources.h"

#include <algorithm>

IMPLEMENT_DYNCREATE(CFrameWnd, CWnd)
IMPLEMENT_DYNAMIC(CView, CWnd)
IMPLEMENT_DYNAMIC(CFormView, CView)

const CRect CFrameWnd::rectDefault(CW_USEDEFAULT, CW_USEDEFAULT, 0, 0);

BEGIN_MESSAGE_MAP(CFrameWnd, CWnd)
    ON_WM_CREATE()
    ON_WM_SIZE()
    ON_WM_SETFOCUS()
    ON_WM_CLOSE()
    ON_WM_INITMENUPOPUP()
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(CView, CWnd)
    ON_WM_PAINT()
    ON_MESSAGE(WM_INITIALUPDATE, &CView::OnInitialUpdateMessage)
END_MESSAGE_MAP()

BOOL CFrameWnd::PreCreateWindow(CREATESTRUCT& cs)
{
    // LoadFrame passes no class name, so its frames get this one. A system colour used as a class
    // brush needs the + 1, since colour 0 would otherwise read as no brush.
    if (!cs.lpszClass)
        cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS, ::LoadCursor(nullptr, IDC_ARROW),
                                           reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1)));
    // A flag for the framework only, part of LoadFrame's default style. It is taken out before the
    // window is made.
    cs.style &= ~FWS_ADDTOTITLE;
    return TRUE;
}

BOOL CFrameWnd::Create(LPCTSTR className, LPCTSTR title, DWORD style, const RECT& rect, CWnd* parent,
                       LPCTSTR /*menuName*/, DWORD exStyle, CCreateContext* context)
{
    // CW_USEDEFAULT in left makes the whole rectangle default. The sizes must not be computed
    // then: in rectDefault, 0 minus CW_USEDEFAULT does not fit an int.
    const bool defaultRect = rect.left == CW_USEDEFAULT;
    // OnCreate runs inside CreateEx and reads this member, so it has to be set before the call.
    m_pCreatingContext = context;
    const BOOL created =
        CreateEx(exStyle, className, title, style, rect.left, defaultRect ? CW_USEDEFAULT : rect.top,
                 defaultRect ? CW_USEDEFAULT : rect.right - rect.left, defaultRect ? CW_USEDEFAULT : rect.bottom - rect.top,
                 parent ? parent->m_hWnd : nullptr, nullptr, context);
    m_pCreatingContext = nullptr;
    return created;
}

BOOL CFrameWnd::LoadFrame(UINT resourceId, DWORD style, CWnd* parent, CCreateContext* context)
{
    CString title;
    title.LoadString(resourceId);
    // For "Layout frame\nLayout" the break is at 12, and Left(12) keeps "Layout frame". Without a
    // break the whole string is the title.
    const int lineBreak = title.Find(L'\n');
    if (lineBreak >= 0)
        title = title.Left(lineBreak);
    // A table loaded earlier through LoadAccelTable is kept. An id without a table leaves the
    // handle null, which does not make LoadFrame fail.
    if (!m_hAccelTable)
        m_hAccelTable = ::LoadAccelerators(AfxGetResourceHandle(), MAKEINTRESOURCE(resourceId));
    if (!Create(nullptr, title.GetString(), style, rectDefault, parent, nullptr, 0, context))
        return FALSE;
    // Views the frame made itself while it was created get their initial
    // update now; those of a creation context had theirs in CreateView.
    if (!context)
        SendMessageToDescendants(WM_INITIALUPDATE, 0, 0, TRUE);
    return TRUE;
}

void CFrameWnd::OnInitMenuPopup(CMenu* popup, UINT, BOOL sysMenu)
{
    // The system menu's items are not application commands, so no handler is asked about them.
    if (sysMenu || !popup || !popup->m_hMenu)
        return;
    // One state object serves the whole popup; the index and the id are set anew for each command
    // item before its update.
    CCmdUI state;
    state.m_pMenu = popup;
    state.m_nIndexMax = popup->GetMenuItemCount();
    for (UINT i = 0; i < state.m_nIndexMax; ++i) {
        const UINT id = popup->GetMenuItemID(static_cast<int>(i));
        if (id == 0 || id == static_cast<UINT>(-1))
            continue;   // a separator or a submenu
        state.m_nIndex = i;
        state.m_nID = id;
        state.DoUpdate(this);
    }
}

BOOL CFrameWnd::LoadAccelTable(LPCTSTR name)
{
    // The old handle is replaced even when the load fails, and the frame then translates no keys.
    m_hAccelTable = ::LoadAccelerators(AfxGetResourceHandle(), name);
    return m_hAccelTable != nullptr;
}

BOOL CFrameWnd::PreTranslateMessage(MSG* msg)
{
    // TranslateAccelerator sends the command to this frame, from where it takes the usual route.
    // TRUE tells the caller that the key is used up and must not be dispatched too.
    if (msg && msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST && m_hWnd && m_hAccelTable &&
        ::TranslateAccelerator(m_hWnd, m_hAccelTable, msg))
        return TRUE;
    return CWnd::PreTranslateMessage(msg);
}

int CFrameWnd::OnCreate(LPCREATESTRUCT cs)
{
    if (CWnd::OnCreate(cs) == -1)
        return -1;
    CCreateContext* context = m_pCreatingContext;
    // A frame made without Create has no member set, so the context is taken from the creation
    // parameter. Anything passed there must therefore be a CCreateContext or null.
    if (!context && cs)
        context = static_cast<CCreateContext*>(cs->lpCreateParams);
    // A view that cannot be made stops the frame's creation too. A context without a view class is
    // no error and gives a frame without a view.
    if (context && context->m_pNewViewClass && !CreateView(context))
        return -1;
    return 0;
}

CView* CFrameWnd::CreateView(CCreateContext* context, UINT id)
{
    // The check of the class is what makes the static_cast below valid.
    if (!context || !context->m_pNewViewClass || !context->m_pNewViewClass->IsDerivedFrom(RUNTIME_CLASS(CView)))
        return nullptr;
    auto* view = static_cast<CView*>(context->m_pNewViewClass->CreateObject());
    if (!view)
        return nullptr;
    if (!view->Create(nullptr, nullptr, AFX_WS_DEFAULT_VIEW, CRect(0, 0, 0, 0), this, id, context))
        return nullptr;   // a view that failed deleted itself
    // The order matters: OnInitialUpdate finds the view active and already at its size. The view
    // is created with an empty rectangle, and RecalcLayout sizes only AFX_IDW_PANE_FIRST, so a
    // view with another id stays empty.
    SetActiveView(view);
    RecalcLayout();
    view->OnInitialUpdate();
    return view;
}

void CFrameWnd::SetActiveView(CView* view, BOOL notify)
{
    CView* previous = m_pViewActive;
    if (previous == view)
        return;
    // Set before the notifications, so both views already find the new one through GetActiveView.
    // The old view hears first, then the new one.
    m_pViewActive = view;
    if (notify) {
        if (previous)
            previous->OnActivateView(FALSE, view, previous);
        if (view)
            view->OnActivateView(TRUE, view, previous);
    }
}

void CFrameWnd::RecalcLayout(BOOL /*notify*/)
{
    if (!m_hWnd)
        return;
    CRect client;
    GetClientRect(&client);
    // top and bottom enclose the room still free. In a client area 200 high, a top bar of 54 and a
    // bottom bar of 20 leave the view 126, starting at 54.
    int top = 0;
    int bottom = client.Height();
    for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        // Null for the view and for windows without a permanent object, which are passed over.
        auto* bar = dynamic_cast<CControlBar*>(FromHandlePermanent(child));
        // A bar shown in a frame not yet shown takes its place too.
        if (!bar || !(::GetWindowLong(child, GWL_STYLE) & WS_VISIBLE))
            continue;
        const DWORD align = bar->m_dwStyle & (CBRS_ALIGN_TOP | CBRS_ALIGN_BOTTOM);
        if (!align)
            continue;
        const CSize size = bar->CalcFixedLayout(TRUE, TRUE);
        // A bar gets no more than the room left: with 30 free, a bar of 54 gets 30 and the next
        // one 0.
        const int height = std::max<int>(0, std::min<int>(size.cy, bottom - top));
        if (align & CBRS_ALIGN_TOP) {
            ::MoveWindow(child, 0, top, client.Width(), height, TRUE);
            top += height;
        } else {
            bottom -= height;
            ::MoveWindow(child, 0, bottom, client.Width(), height, TRUE);
        }
    }
    // Found by id and not through m_pViewActive, so a view the frame made itself is placed too.
    HWND pane = ::GetDlgItem(m_hWnd, static_cast<int>(AFX_IDW_PANE_FIRST));
    if (!pane)
        return;
    ::MoveWindow(pane, 0, top, client.Width(), std::max(0, bottom - top), TRUE);
}

void CFrameWnd::OnSize(UINT type, int cx, int cy)
{
    CWnd::OnSize(type, cx, cy);
    // A minimized window has no useful client area; the layout stays as it was until the next
    // size.
    if (type != SIZE_MINIMIZED)
        RecalcLayout();
}

void CFrameWnd::OnSetFocus(CWnd* oldWnd)
{
    if (m_pViewActive && m_pViewActive->m_hWnd)
        m_pViewActive->SetFocus();
    else
        CWnd::OnSetFocus(oldWnd);
}

// The frame deletes itself in the course of this call, so nothing may touch it afterwards.
void CFrameWnd::OnClose() { DestroyWindow(); }

BOOL CFrameWnd::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo)
{
    // The view first (unless the command comes from it), then the frame, then the application.
    if (m_pViewActive && m_pViewActive->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo))
        return TRUE;
    if (CWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo))
        return TRUE;
    if (CWinApp* app = AfxGetApp())
        return app->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
    return FALSE;
}

void CFrameWnd::PostNcDestroy() { delete this; }

BOOL CView::Create(LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                   CCreateContext* context)
{
    return CWnd::Create(className, windowName, style, rect, parent, id, context);
}

void CView::OnInitialUpdate() {}

// Calls the virtual method, so a derived view's own update runs.
LRESULT CView::OnInitialUpdateMessage(WPARAM, LPARAM)
{
    OnInitialUpdate();
    return 0;
}
void CView::OnDraw(CDC* /*dc*/) {}
void CView::OnActivateView(BOOL /*activate*/, CView* /*activateView*/, CView* /*deactivateView*/) {}

void CView::OnPaint()
{
    // Its constructor begins the paint and its destructor ends it, which validates the window.
    // Without that, WM_PAINT would keep coming.
    CPaintDC dc(this);
    OnDraw(&dc);
}

void CView::PostNcDestroy() { delete this; }

CFormView::CFormView(UINT templateId) : m_lpszTemplateName(MAKEINTRESOURCE(templateId)) {}
CFormView::CFormView(LPCTSTR templateName) : m_lpszTemplateName(templateName) {}

BOOL CFormView::Create(LPCTSTR /*className*/, LPCTSTR /*windowName*/, DWORD style, const RECT& rect, CWnd* parent,
                       UINT id, CCreateContext* /*context*/)
{
    // The resource module is searched first, then the null module. module follows the search,
    // because LoadResource needs the module in which the template was found.
    HRSRC found = FindResource(AfxGetResourceHandle(), m_lpszTemplateName, RT_DIALOG);
    HINSTANCE module = AfxGetResourceHandle();
    if (!found && module) {
        module = nullptr;
        found = FindResource(nullptr, m_lpszTemplateName, RT_DIALOG);
    }
    const auto* form = found ? static_cast<LPCDLGTEMPLATE>(LockResource(LoadResource(module, found))) : nullptr;
    if (!form) {
        // No window exists yet whose end could delete the view, so it is deleted here. No member
        // may be used after this, and the caller must drop its pointer.
        PostNcDestroy();
        return FALSE;
    }
    // The template made into a child of the frame.
    DLGTEMPLATE child = *form;
    // Whether the view is visible depends on the style argument alone; the template's WS_VISIBLE
    // is removed first.
    child.style = (form->style & ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME | WS_VISIBLE)) |
                  WS_CHILD | (style & WS_VISIBLE);
    child.caption.clear();
    if (!CreateDlgIndirect(&child, parent, AfxGetInstanceHandle()))
        return FALSE;
    // The id by which RecalcLayout finds the view.
    SetDlgCtrlID(static_cast<int>(id));
    // Moved while still hidden and shown only afterwards, so the form does not appear at the
    // template's own place first.
    MoveWindow(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, FALSE);
    if (style & WS_VISIBLE)
        ShowWindow(SW_SHOW);
    return TRUE;
}

// FALSE carries the members' values into the controls.
void CFormView::OnInitialUpdate() { UpdateData(FALSE); }
void CFormView::OnDraw(CDC* /*dc*/) {}

BOOL CFormView::PreTranslateMessage(MSG* msg)
{
    if (msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST && m_hWnd) {
        // The dialog manager would eat the frames' accelerators: they go first.
        for (CWnd* parent = GetParent(); parent && parent->m_hWnd; parent = parent->GetParent())
            if (auto* frame = dynamic_cast<CFrameWnd*>(parent); frame && frame->PreTranslateMessage(msg))
                return TRUE;
        // Tab, arrow keys and the like move between the form's controls here. A key the dialog
        // manager does not use gives FALSE and is dispatched as usual.
        return ::IsDialogMessage(m_hWnd, msg);
    }
    return FALSE;
}
