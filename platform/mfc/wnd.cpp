// CWnd: binding objects to windows, creation, destruction and the framework's
// window procedure.
#include "platform/mfc/wnd.h"

#include "platform/mfc/afx_state.h"
#include "platform/mfc/temp_map.h"
#include "platform/mfc/win_app.h"
#include "platform/ui/controls/creation_hook.h"
#include "platform/win32/errors.h"
#include "platform/win32/module.h"
#include "platform/win32/thread.h"

#include <map>
#include <mutex>

IMPLEMENT_DYNCREATE(CWnd, CCmdTarget)
IMPLEMENT_DYNAMIC(CScrollBar, CWnd)

namespace {

// Maps each window to the one object bound to it. It is shared by all threads, hence the mutex;
// temporary wrappers are not entered here.
struct PermanentMap {
    std::mutex mutex;
    std::map<HWND, CWnd*> windows;
};

PermanentMap& Permanent()
{
    static PermanentMap* map = new PermanentMap; // outlives static windows
    return *map;
}

// Only the addresses of these two constants matter: they serve as kinds for the temporary map, so
// one handle can have a CWnd wrapper and a CScrollBar wrapper at the same time.
const char g_wndKind = 0;
const char g_scrollBarKind = 0;

void ReleaseTemporaryWnd(CObject* object)
{
    auto* wnd = static_cast<CWnd*>(object);
    // With the handle cleared, the destructor returns at once and leaves the window alone.
    wnd->m_hWnd = nullptr;
    delete wnd;
}

WNDPROC ProcedureOf(HWND window) { return reinterpret_cast<WNDPROC>(GetWindowLongPtr(window, GWLP_WNDPROC)); }

// Marks AfxWndProc during static initialisation as a procedure that runs the creation hook.
// CreateWithHook asks for this mark before it sets a hook.
const bool g_afxProcAware = [] {
    Ui::MarkHookAware(&AfxWndProc);
    return true;
}();

// Restores the message being handled when the handler returns.
class CurrentMessageScope {
public:
    // Handlers can send further messages, so the outer message is saved by value. If a WM_COMMAND
    // handler causes a WM_SIZE, Default() in the outer handler forwards WM_COMMAND again once the
    // inner one returns.
    CurrentMessageScope(HWND window, UINT message, WPARAM wParam, LPARAM lParam) : m_saved(Afx::CurrentMessage())
    {
        Afx::CurrentMessage() = MSG{window, message, wParam, lParam, 0, {0, 0}};
    }
    ~CurrentMessageScope() { Afx::CurrentMessage() = m_saved; }
    CurrentMessageScope(const CurrentMessageScope&) = delete;
    CurrentMessageScope& operator=(const CurrentMessageScope&) = delete;

private:
    MSG m_saved;
};

} // namespace

LRESULT AfxWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    static_cast<void>(g_afxProcAware);
    CWnd* wnd = CWnd::FromHandlePermanent(window);
    if (!wnd) {
        // The first message of a window under creation arrives before CreateWindowEx returns. The
        // hook set by CreateWithHook binds the object now, so that it also sees the creation
        // messages; a window still unbound afterwards gets default handling.
        Ui::RunCreationHook(window);
        wnd = CWnd::FromHandlePermanent(window);
    }
    if (!wnd)
        return ::DefWindowProc(window, message, wParam, lParam);
    CurrentMessageScope scope(window, message, wParam, lParam);
    return wnd->WindowProc(message, wParam, lParam);
}

CWnd::CWnd() = default;

CWnd::~CWnd()
{
    if (!m_hWnd)
        return;
    // An object that is not the registered one, such as a temporary wrapper, does not own the
    // window and only drops the handle.
    if (FromHandlePermanent(m_hWnd) != this) {
        m_hWnd = nullptr;
        return;
    }
    const HWND window = m_hWnd;
    // A window can be destroyed only by the thread that created it. An empty m_hWnd afterwards
    // shows that OnNcDestroy ran and detached the object. Derived parts are already gone at this
    // point, so overrides of PostNcDestroy in derived classes are not called.
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId() && ::DestroyWindow(window) && !m_hWnd)
        return;
    // Another thread's window, or one that would not go: let it go unbound.
    if (m_pfnSuper && ProcedureOf(window) == &AfxWndProc)
        SetWindowLongPtr(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    // Takes the object out of the map, so that later messages no longer find a deleted object.
    Detach();
}

CWnd* CWnd::FromHandlePermanent(HWND window)
{
    if (!window)
        return nullptr;
    PermanentMap& map = Permanent();
    std::lock_guard lock(map.mutex);
    const auto found = map.windows.find(window);
    return found == map.windows.end() ? nullptr : found->second;
}

// A registered object is preferred; otherwise the result is a temporary wrapper that lasts until
// the thread's temporaries are released, so it should not be stored.
CWnd* CWnd::FromHandle(HWND window)
{
    if (!window)
        return nullptr;
    if (CWnd* wnd = FromHandlePermanent(window))
        return wnd;
    return Afx::Temporary<CWnd>(
        &g_wndKind, window,
        [window] {
            CWnd* wnd = new CWnd;
            wnd->m_hWnd = window;
            return wnd;
        },
        ReleaseTemporaryWnd);
}

CScrollBar* Afx::ScrollBarFromHandle(HWND window)
{
    if (!window)
        return nullptr;
    // A slider or other control sending the scroll messages is no scroll bar:
    // it gets a temporary wrapper of its handle rather than a wrongly typed pointer.
    if (auto* bar = dynamic_cast<CScrollBar*>(CWnd::FromHandlePermanent(window)))
        return bar;
    return Temporary<CScrollBar>(
        &g_scrollBarKind, window,
        [window] {
            auto* bar = new CScrollBar;
            bar->m_hWnd = window;
            return bar;
        },
        ReleaseTemporaryWnd);
}

// Binds without touching the window procedure. Fails for a null or dead handle, for an object that
// already has a window, and for a window bound to another object.
BOOL CWnd::Attach(HWND window)
{
    if (!window || m_hWnd || !::IsWindow(window))
        return FALSE;
    PermanentMap& map = Permanent();
    {
        std::lock_guard lock(map.mutex);
        // Looking up an unknown window inserts a null slot, so finding and claiming the entry is
        // one step under the lock, and two threads cannot both claim the same window.
        CWnd*& slot = map.windows[window];
        if (slot && slot != this)
            return FALSE;
        slot = this;
    }
    m_hWnd = window;
    return TRUE;
}

HWND CWnd::Detach()
{
    const HWND window = m_hWnd;
    if (!window)
        return nullptr;
    PermanentMap& map = Permanent();
    {
        std::lock_guard lock(map.mutex);
        const auto found = map.windows.find(window);
        // Only this object's own entry is removed, so detaching a temporary wrapper leaves the
        // registered object in place.
        if (found != map.windows.end() && found->second == this)
            map.windows.erase(found);
    }
    m_hWnd = nullptr;
    // Forgets the original procedure, so code that wants to restore it must do so before calling
    // Detach.
    m_pfnSuper = nullptr;
    return window;
}

void CWnd::PreSubclassWindow() {}

BOOL CWnd::SubclassWindow(HWND window)
{
    if (!Attach(window))
        return FALSE;
    // Called when the handle is already usable but the window's messages still go to the old
    // procedure.
    PreSubclassWindow();
    const WNDPROC old = ProcedureOf(window);
    // A window that already uses AfxWndProc keeps m_pfnSuper null and falls back to the system's
    // default. Storing AfxWndProc there would make DefWindowProc call back into this object
    // without end.
    if (old != &AfxWndProc) {
        m_pfnSuper = old;
        SetWindowLongPtr(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc));
    }
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent)
{
    if (!parent)
        return FALSE;
    HWND control = ::GetDlgItem(parent->m_hWnd, static_cast<int>(id));
    return control ? SubclassWindow(control) : FALSE;
}

HWND CWnd::UnsubclassWindow()
{
    if (!m_hWnd)
        return nullptr;
    // The procedure is restored first, because Detach clears m_pfnSuper.
    if (m_pfnSuper)
        SetWindowLongPtr(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    return Detach();
}

// Called from the creation hook, or after creation for classes that do not run it. It reports
// nothing; CreateWithHook finds out from m_hWnd whether the binding worked.
void CWnd::AttachForCreation(HWND window)
{
    if (!Attach(window))
        return;
    PreSubclassWindow();
    const WNDPROC current = ProcedureOf(window);
    if (current != &AfxWndProc) {
        m_pfnSuper = current;
        SetWindowLongPtr(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc));
    }
}

BOOL CWnd::PreCreateWindow(CREATESTRUCT& cs)
{
    if (!cs.lpszClass)
        cs.lpszClass = Afx::DefaultWindowClass();
    return TRUE;
}

BOOL CWnd::Create(LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                  CCreateContext* /*context*/)
{
    // The rectangle holds edges, while CreateEx takes a size: left 10, top 20, right 110, bottom
    // 50 becomes 100 by 30 at (10, 20). For a child window the menu argument carries the control
    // id.
    return CreateEx(0, className, windowName, style | WS_CHILD, rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top, parent ? parent->m_hWnd : nullptr,
                    reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr);
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect,
                    CWnd* parent, UINT id, LPVOID param)
{
    return CreateEx(exStyle, className, windowName, style, rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top, parent ? parent->m_hWnd : nullptr,
                    reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), param);
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU idOrMenu, LPVOID param)
{
    if (m_hWnd) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The parameters are gathered in a structure so that PreCreateWindow can change them. All of
    // its fields except hInstance are passed on from there.
    CREATESTRUCT cs{};
    cs.lpCreateParams = param;
    cs.hInstance = AfxGetInstanceHandle();
    cs.hMenu = idOrMenu;
    cs.hwndParent = parent;
    cs.cy = height;
    cs.cx = width;
    cs.y = y;
    cs.x = x;
    cs.style = static_cast<LONG>(style);
    cs.lpszName = windowName;
    cs.lpszClass = className;
    cs.dwExStyle = exStyle;
    if (!PreCreateWindow(cs)) {
        // PostNcDestroy runs on this path too, so a class that deletes itself there is not leaked.
        // The caller must then not use such an object after FALSE.
        PostNcDestroy();
        return FALSE;
    }
    return CreateWithHook(cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style), cs.x, cs.y, cs.cx,
                          cs.cy, cs.hwndParent, cs.hMenu, cs.lpCreateParams);
}

BOOL CWnd::CreateWithHook(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, int x, int y, int width,
                          int height, HWND parent, HMENU idOrMenu, LPVOID param)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    // The hook is set only if the class's procedure will run it. Otherwise it would stay pending
    // and could bind this object to some other window created in the meantime.
    const bool aware = className && GetClassInfoEx(AfxGetInstanceHandle(), className, &wc) &&
                       Ui::IsHookAware(wc.lpfnWndProc);
    bool hooked = false;
    if (aware)
        Ui::SetCreationHook([this, &hooked](HWND window) {
            hooked = true;
            AttachForCreation(window);
        });
    HWND window = CreateWindowEx(exStyle, className, windowName, style, x, y, width, height, parent, idOrMenu,
                                 AfxGetInstanceHandle(), param);
    // Removes a hook that was not used, for example because creation failed before the first
    // message.
    Ui::ClearCreationHook();
    if (!window) {
        // A window that got as far as its hook went through WM_NCDESTROY already.
        if (!hooked)
            PostNcDestroy();
        return FALSE;
    }
    // Such a class has already handled its creation messages without this object; only later
    // messages reach it.
    if (!m_hWnd)
        AttachForCreation(window);   // a class that does not run the hook: bound after creation
    // FALSE here means that the window exists but could not be bound, for instance because another
    // object already holds it.
    return m_hWnd == window;
}

BOOL CWnd::DestroyWindow()
{
    if (!m_hWnd)
        return FALSE;
    // The WM_NCDESTROY sent during this call reaches OnNcDestroy, which detaches the object and
    // may delete it through PostNcDestroy, so no member is used afterwards.
    return ::DestroyWindow(m_hWnd);
}

void CWnd::PostNcDestroy() {}

void CWnd::OnNcDestroy()
{
    // The main window of a framework thread: its end ends the thread's loop.
    if (CWinThread* thread = AfxGetThread(); thread && thread->m_pMainWnd == this) {
        ::PostQuitMessage(0);
        thread->m_pMainWnd = nullptr;
    }
    // Covers an application main window that is destroyed on a thread whose framework object is
    // not the application; no quit message is posted for it here.
    if (CWinThread* app = AfxGetApp(); app && app->m_pMainWnd == this)
        app->m_pMainWnd = nullptr;
    const HWND window = m_hWnd;
    // The original procedure must still see WM_NCDESTROY to release its own data, so this comes
    // before m_pfnSuper is cleared by Detach.
    Default();
    // The procedure is put back only if AfxWndProc is still installed. If other code has
    // subclassed the window since, its procedure stays in place.
    if (m_pfnSuper && ProcedureOf(window) == &AfxWndProc)
        SetWindowLongPtr(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    Detach();
    // Has to be the last statement, since an override may delete the object.
    PostNcDestroy();
}

// For a subclassed window the default behaviour is that of its original class, such as a button's
// own procedure; the system default applies only without one.
LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (m_pfnSuper)
        return ::CallWindowProc(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProc(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    // The message map comes first; a message it does not handle gets the default behaviour, and
    // only then is the result taken from there.
    if (!OnWndMsg(message, wParam, lParam, &result))
        result = DefWindowProc(message, wParam, lParam);
    return result;
}

LRESULT CWnd::Default()
{
    // Forwards the parameters as they arrived, so changes a handler makes to its own copies have
    // no effect here.
    const MSG& current = Afx::CurrentMessage();
    return DefWindowProc(current.message, current.wParam, current.lParam);
}

// Points at the slot that CurrentMessageScope overwrites for nested messages; copy the message if
// it is needed later.
const MSG* CWnd::GetCurrentMessage() { return &Afx::CurrentMessage(); }

namespace Afx {

LPCTSTR DefaultWindowClass()
{
    // Registered on first use, and the same name is returned from then on. A class background may
    // be a system colour index plus one in place of a brush; the one is added so that index 0
    // differs from a null brush.
    static const LPCTSTR name =
        AfxRegisterWndClass(CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, ::LoadCursor(nullptr, IDC_ARROW),
                            reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1)));
    return name;
}

} // namespace Afx

LPCTSTR AfxRegisterWndClass(UINT classStyle, HCURSOR cursor, HBRUSH background, HICON icon)
{
    static std::mutex mutex;
    // Never freed, and an entry is not changed once filled, so the returned name pointers stay
    // valid for the life of the process.
    static std::map<std::wstring, std::wstring>* names = new std::map<std::wstring, std::wstring>;
    CString name;
    // The name is built from all the attributes: equal arguments lead to the same class, and a
    // different cursor or style gives another name and so another class.
    name.Format(L"Afx:%p:%x:%p:%p:%p", GetModuleHandle(nullptr), classStyle, static_cast<void*>(cursor),
                static_cast<void*>(background), static_cast<void*>(icon));
    std::lock_guard lock(mutex);
    auto& stored = (*names)[name.GetString()];
    if (stored.empty()) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.style = classStyle;
        wc.lpfnWndProc = &AfxWndProc;
        wc.hInstance = GetModuleHandle(nullptr);
        wc.hIcon = icon;
        wc.hCursor = cursor;
        wc.hbrBackground = background;
        wc.lpszClassName = name.GetString();
        WNDCLASSEXW existing{};
        // A class already registered under this name is reused as it is.
        if (!GetClassInfoEx(wc.hInstance, wc.lpszClassName, &existing))
            RegisterClassEx(&wc);
        stored = name.GetString();
    }
    return stored.c_str();
}
