#pragma once
// A minimal frame and view: CFrameWnd hosts one view (AFX_IDW_PANE_FIRST)
// that fills its client area below the top-aligned and above the
// bottom-aligned control bars; commands go to the active view first, then
// the frame, then the application. LoadFrame also loads the accelerator
// table of its resource id, which the frame's PreTranslateMessage applies. CFormView is a view made from a dialog
// template. Frames and views delete themselves when their window goes.

#include "platform/mfc/wnd.h"
#include "platform/ui/accelerators.h"

#define AFX_IDW_PANE_FIRST 0xE900u
#define AFX_WS_DEFAULT_VIEW (WS_CHILD | WS_VISIBLE | WS_BORDER)
#define FWS_ADDTOTITLE 0x00008000u

class CView;

struct CCreateContext {
    const CRuntimeClass* m_pNewViewClass = nullptr;
    CView* m_pLastView = nullptr;
};

class CFrameWnd : public CWnd {
    DECLARE_DYNCREATE(CFrameWnd)
public:
    static const CRect rectDefault;

    BOOL Create(LPCTSTR className, LPCTSTR title, DWORD style = WS_OVERLAPPEDWINDOW, const RECT& rect = rectDefault,
                CWnd* parent = nullptr, LPCTSTR menuName = nullptr, DWORD exStyle = 0,
                CCreateContext* context = nullptr);
    // The title is string resourceId up to its first line break.
    virtual BOOL LoadFrame(UINT resourceId, DWORD style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, CWnd* parent = nullptr,
                           CCreateContext* context = nullptr);

    CView* GetActiveView() const { return m_pViewActive; }
    void SetActiveView(CView* view, BOOL notify = TRUE);
    CView* CreateView(CCreateContext* context, UINT id = AFX_IDW_PANE_FIRST);
    // Visible control bars that are the frame's children stand, in child
    // order, along the edge their CBRS_ALIGN_TOP or CBRS_ALIGN_BOTTOM names,
    // as wide as the client area and as high as their CalcFixedLayout; the
    // view takes what is left.
    virtual void RecalcLayout(BOOL notify = TRUE);
    // The edges where bars may dock (CBRS_ALIGN_*).
    void EnableDocking(DWORD dockStyle) { m_dwDockStyle = dockStyle & 0xF000u; }   // CBRS_ALIGN_ANY
    DWORD GetDockingStyle() const { return m_dwDockStyle; }
    // False when the current resource module has no such table.
    BOOL LoadAccelTable(LPCTSTR name);
    BOOL PreTranslateMessage(MSG* msg) override;

    HACCEL m_hAccelTable = nullptr;

    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;

protected:
    void PostNcDestroy() override;
    int OnCreate(LPCREATESTRUCT cs);
    void OnSize(UINT type, int cx, int cy);
    void OnSetFocus(CWnd* oldWnd);
    void OnClose();
    // Each command item of the popup asks its ON_UPDATE_COMMAND_UI handler
    // (the view first, as commands go) for its state and text.
    void OnInitMenuPopup(CMenu* popup, UINT index, BOOL sysMenu);

    CView* m_pViewActive = nullptr;
    CCreateContext* m_pCreatingContext = nullptr;
    DWORD m_dwDockStyle = 0;

    DECLARE_MESSAGE_MAP()
};

// Sent to a frame's views once the frame exists (LoadFrame without a
// creation context): each runs its initial update.
constexpr UINT WM_INITIALUPDATE = 0x0364;

class CView : public CWnd {
    DECLARE_DYNAMIC(CView)
public:
    BOOL Create(LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                CCreateContext* context = nullptr) override;
    virtual void OnInitialUpdate();
    virtual void OnDraw(CDC* dc);
    virtual void OnActivateView(BOOL activate, CView* activateView, CView* deactivateView);

protected:
    void PostNcDestroy() override;
    void OnPaint();
    LRESULT OnInitialUpdateMessage(WPARAM, LPARAM);

    DECLARE_MESSAGE_MAP()
};

class CFormView : public CView {
    DECLARE_DYNAMIC(CFormView)
public:
    explicit CFormView(UINT templateId);
    explicit CFormView(LPCTSTR templateName);

    BOOL Create(LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                CCreateContext* context = nullptr) override;
    void OnInitialUpdate() override;
    void OnDraw(CDC* dc) override;
    BOOL PreTranslateMessage(MSG* msg) override;

    LPCTSTR m_lpszTemplateName;
};
