/*
 * Runs framework threads and their message loops. AfxBeginThread creates the object and its
 * suspended system thread, stores the priority and then resumes it; on the new thread ThreadMain
 * installs the creator's module state and the current-thread pointer before running either the
 * worker function or InitInstance and Run. Run alternates idle processing with PumpMessage until
 * WM_QUIT arrives. ThreadMain then destroys the thread's windows, releases its temporary wrappers
 * and, with m_bAutoDelete set, deletes the object. The free functions at the end act on the
 * calling thread's object and have a fallback for threads without one.
 */
#include "platform/mfc/win_thread.h"

#include "platform/mfc/afx_state.h"
#include "platform/mfc/module_state.h"
#include "platform/mfc/temp_map.h"
#include "platform/mfc/win_app.h"
#include "platform/mfc/wnd.h"
#include "platform/win32/errors.h"
#include "platform/win32/thread.h"

IMPLEMENT_DYNAMIC(CWinThread, CCmdTarget)

BEGIN_MESSAGE_MAP(CWinThread, CCmdTarget)
END_MESSAGE_MAP()

namespace {

DWORD Entry(LPVOID parameter) { return static_cast<CWinThread*>(parameter)->ThreadMain(); }

BOOL DestroyOne(HWND window, LPARAM)
{
    // Destroying one window also destroys its children and owned windows, so a handle reached
    // later in the enumeration may already be gone.
    if (IsWindow(window))
        DestroyWindow(window);
    return TRUE;
}

} // namespace

CWinThread::CWinThread() = default;

CWinThread::CWinThread(AFX_THREADPROC procedure, LPVOID parameter)
    : m_pfnThreadProc(procedure), m_pThreadParams(parameter)
{
}

CWinThread::~CWinThread()
{
    // Closing the handle does not stop the thread; it only gives up this object's reference to it.
    if (m_hThread)
        CloseHandle(m_hThread);
    if (Afx::CurrentThread() == this)
        Afx::CurrentThread() = nullptr;
}

BOOL CWinThread::CreateThread(DWORD flags, UINT stackSize, LPSECURITY_ATTRIBUTES security)
{
    // m_hThread stays set after the thread has ended, so an object can start a thread only once.
    if (m_hThread) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Always made suspended, so that the handle and id are stored first.
    m_pModuleState = AfxGetModuleState();
    DWORD id = 0;
    HANDLE thread = ::CreateThread(security, stackSize, &Entry, this, CREATE_SUSPENDED, &id);
    if (!thread)
        return FALSE;
    m_hThread = thread;
    m_nThreadID = id;
    // Resuming goes through the local handle and nothing touches the object afterwards: with
    // m_bAutoDelete set, the new thread may already have finished and deleted it.
    if (!(flags & CREATE_SUSPENDED))
        ::ResumeThread(thread);
    return TRUE;
}

DWORD CWinThread::ResumeThread() { return m_hThread ? ::ResumeThread(m_hThread) : static_cast<DWORD>(-1); }

BOOL CWinThread::SetThreadPriority(int priority)
{
    // Only the number is stored; the result tells whether the thread has been created.
    m_nPriority = priority;
    return m_hThread != nullptr;
}

BOOL CWinThread::PostThreadMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::PostThreadMessage(m_nThreadID, message, wParam, lParam);
}

DWORD CWinThread::ThreadMain()
{
    AFX_MANAGE_STATE(m_pModuleState);
    // Set before any user code runs, so that AfxGetThread and AfxGetMainWnd work inside the worker
    // function and InitInstance.
    Afx::CurrentThread() = this;
    DWORD code = 0;
    if (m_pfnThreadProc) {
        code = m_pfnThreadProc(m_pThreadParams);
    } else if (InitInstance()) {
        code = static_cast<DWORD>(Run());
    } else {
        // Run calls ExitInstance itself when its loop ends, so it is called here only when the
        // loop was not entered.
        code = static_cast<DWORD>(ExitInstance());
    }
    // The thread's windows go while its framework state is still there.
    EnumThreadWindows(GetCurrentThreadId(), &DestroyOne, 0);
    // Comes after the windows are destroyed, because their last message handlers may still create
    // temporary wrappers.
    Afx::DeleteTempMaps();
    Afx::CurrentThread() = nullptr;
    // Deletion is the last use of the object; the exit code is returned from a local variable.
    if (m_bAutoDelete)
        Delete();
    return code;
}

BOOL CWinThread::InitInstance() { return FALSE; }

int CWinThread::ExitInstance()
{
    const int code = static_cast<int>(m_msgCur.wParam);
    Afx::DeleteTempMaps();
    return code;
}

// With an empty queue, OnIdle(0) returns TRUE and OnIdle(1) releases the temporaries and returns
// FALSE; PumpMessage then blocks until a message comes. The inner loop empties the queue before
// idling is considered again.
int CWinThread::Run()
{
    for (;;) {
        LONG idleCount = 0;
        bool idle = true;
        while (idle && !::PeekMessage(&m_msgCur, nullptr, 0, 0, PM_NOREMOVE))
            if (!OnIdle(idleCount++))
                idle = false;
        do {
            if (!PumpMessage())
                return ExitInstance();
            // Only a message that counts as activity restarts idling from 0. After one that does
            // not, such as a repeated mouse move, the loop goes straight back to waiting.
            if (IsIdleMessage(&m_msgCur)) {
                idle = true;
                idleCount = 0;
            }
        } while (::PeekMessage(&m_msgCur, nullptr, 0, 0, PM_NOREMOVE));
    }
}

BOOL CWinThread::PumpMessage()
{
    // GetMessage gives 0 for WM_QUIT and -1 on an error; both end the loop.
    if (::GetMessage(&m_msgCur, nullptr, 0, 0) <= 0)
        return FALSE;
    // WM_KICKIDLE has done its work by waking the loop, and IsIdleMessage then lets idling
    // restart, so it is not dispatched.
    if (m_msgCur.message != WM_KICKIDLE && !PreTranslateMessage(&m_msgCur)) {
        ::TranslateMessage(&m_msgCur);
        ::DispatchMessage(&m_msgCur);
    }
    return TRUE;
}

BOOL CWinThread::DispatchThreadMessageEx(MSG* msg)
{
    Afx::MsgCall call;
    call.message = msg->message;
    call.wParam = msg->wParam;
    call.lParam = msg->lParam;
    return DispatchToMap(msg->message, 0, 0, call);
}

BOOL CWinThread::PreTranslateMessage(MSG* msg)
{
    // A message without a window was posted to the thread itself and goes to the thread's message
    // map first. If no entry handles it, it continues like a window message.
    if (!msg->hwnd && DispatchThreadMessageEx(msg))
        return TRUE;
    CWnd* main = GetMainWnd();
    return CWnd::WalkPreTranslateTree(main ? main->m_hWnd : nullptr, msg);
}

BOOL CWinThread::OnIdle(LONG count)
{
    if (count <= 0)
        return TRUE;
    // Pointers obtained from FromHandle for windows without an object of their own end here, so
    // they must not be kept across a return to the message loop.
    Afx::DeleteTempMaps();
    return FALSE;
}

BOOL CWinThread::IsIdleMessage(MSG* msg)
{
    if (msg->message == WM_MOUSEMOVE || msg->message == WM_NCMOUSEMOVE) {
        // Mouse moves can arrive although the pointer has not moved. One with the same message and
        // position as the last is not counted as activity, which would otherwise keep restarting
        // idle processing.
        const bool same = m_lastMouseMessage == msg->message && m_lastMouse.x == msg->pt.x && m_lastMouse.y == msg->pt.y;
        m_lastMouse = msg->pt;
        m_lastMouseMessage = msg->message;
        return !same;
    }
    return msg->message != WM_PAINT && msg->message != 0x0118 /* WM_SYSTIMER */;
}

// The active window comes before the main window, and the application's main window is the last
// resort for worker threads only. A user-interface thread without a window gets null.
CWnd* CWinThread::GetMainWnd()
{
    if (m_pActiveWnd)
        return m_pActiveWnd;
    if (m_pMainWnd)
        return m_pMainWnd;
    // A worker uses the application's main window.
    if (m_pfnThreadProc) {
        if (CWinApp* app = AfxGetApp(); app && static_cast<CWinThread*>(app) != this)
            return app->m_pMainWnd;
    }
    return nullptr;
}

void CWinThread::Delete()
{
    if (m_bAutoDelete)
        delete this;
}

CWinThread* AfxBeginThread(AFX_THREADPROC procedure, LPVOID parameter, int priority, UINT stackSize, DWORD flags,
                           LPSECURITY_ATTRIBUTES security)
{
    if (!procedure)
        return nullptr;
    auto* thread = new CWinThread(procedure, parameter);
    // The thread is kept suspended whatever the flags say, so the priority is stored before any of
    // its code runs. If creation fails, no ThreadMain will delete the object, so it is deleted
    // here.
    if (!thread->CreateThread(flags | CREATE_SUSPENDED, stackSize, security)) {
        delete thread;
        return nullptr;
    }
    thread->SetThreadPriority(priority);
    if (!(flags & CREATE_SUSPENDED))
        thread->ResumeThread();
    // While m_bAutoDelete is TRUE the object disappears when the thread ends. A caller that wants
    // to keep the pointer passes CREATE_SUSPENDED, clears the flag and then resumes the thread.
    return thread;
}

CWinThread* AfxBeginThread(const CRuntimeClass* threadClass, int priority, UINT stackSize, DWORD flags,
                           LPSECURITY_ATTRIBUTES security)
{
    // This check makes the static_cast below valid, since CreateObject returns only a CObject
    // pointer.
    if (!threadClass || !threadClass->IsDerivedFrom(RUNTIME_CLASS(CWinThread)))
        return nullptr;
    auto* thread = static_cast<CWinThread*>(threadClass->CreateObject());
    if (!thread)
        return nullptr;
    if (!thread->CreateThread(flags | CREATE_SUSPENDED, stackSize, security)) {
        delete thread;
        return nullptr;
    }
    thread->SetThreadPriority(priority);
    if (!(flags & CREATE_SUSPENDED))
        thread->ResumeThread();
    return thread;
}

CWinThread* AfxGetThread() { return Afx::CurrentThread(); }

CWnd* AfxGetMainWnd()
{
    CWinThread* thread = AfxGetThread();
    return thread ? thread->GetMainWnd() : nullptr;
}

BOOL AfxPreTranslateMessage(MSG* msg)
{
    if (CWinThread* thread = AfxGetThread())
        return thread->PreTranslateMessage(msg);
    return CWnd::WalkPreTranslateTree(nullptr, msg);
}

BOOL AfxPumpMessage()
{
    if (CWinThread* thread = AfxGetThread())
        return thread->PumpMessage();
    // A thread without a framework object has no m_msgCur, so it pumps through a local message
    // with the same steps.
    MSG msg{};
    if (::GetMessage(&msg, nullptr, 0, 0) <= 0)
        return FALSE;
    if (!AfxPreTranslateMessage(&msg)) {
        ::TranslateMessage(&msg);
        ::DispatchMessage(&msg);
    }
    return TRUE;
}

void AfxPostQuitMessage(int exitCode) { ::PostQuitMessage(exitCode); }
