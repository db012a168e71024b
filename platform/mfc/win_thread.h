#pragma once
// CWinThread: a framework thread. A worker runs a function; a user-interface
// thread (a class derived from CWinThread, started by its run-time class)
// runs InitInstance and then its message loop, which hands every message to
// PreTranslateMessage (the thread's message map for thread messages, then the
// windows from the message's window up) before dispatching it.
//
// A framework thread runs under the module state of the thread that created
// it, so a module's worker finds the module's own resources.
//
// AfxGetMainWnd: the calling framework thread's main window; a worker without
// one of its own sees the application's; a thread the framework did not
// start has none.

#include "platform/mfc/cmd_target.h"
#include "platform/ui/ui_types.h"
#include "platform/win32/thread.h"

class CWnd;
struct AFX_MODULE_STATE;

using AFX_THREADPROC = UINT (*)(LPVOID parameter);

// Posted to a thread to run its idle processing.
#define WM_KICKIDLE 0x036Au

class CWinThread : public CCmdTarget {
    DECLARE_DYNAMIC(CWinThread)
public:
    CWinThread();
    CWinThread(AFX_THREADPROC procedure, LPVOID parameter);
    ~CWinThread() override;

    // Starts the thread (CREATE_SUSPENDED: after ResumeThread).
    BOOL CreateThread(DWORD flags = 0, UINT stackSize = 0, LPSECURITY_ATTRIBUTES security = nullptr);
    DWORD ResumeThread();
    // Kept for callers; the scheduler's priorities are not changed.
    int GetThreadPriority() const { return m_nPriority; }
    BOOL SetThreadPriority(int priority);
    BOOL PostThreadMessage(UINT message, WPARAM wParam, LPARAM lParam);
    operator HANDLE() const { return m_hThread; }

    virtual BOOL InitInstance();
    virtual int ExitInstance();
    virtual int Run();
    virtual BOOL PreTranslateMessage(MSG* msg);
    // Gets, pre-translates and dispatches one message; FALSE on WM_QUIT.
    virtual BOOL PumpMessage();
    // count 0 asks for more idle time; later calls release the temporary
    // wrapper objects and end the idle processing.
    virtual BOOL OnIdle(LONG count);
    virtual BOOL IsIdleMessage(MSG* msg);
    virtual CWnd* GetMainWnd();
    // Deletes the object when m_bAutoDelete.
    virtual void Delete();

    CWnd* m_pMainWnd = nullptr;
    CWnd* m_pActiveWnd = nullptr;
    BOOL m_bAutoDelete = TRUE;
    HANDLE m_hThread = nullptr;
    DWORD m_nThreadID = 0;
    MSG m_msgCur{};
    AFX_MODULE_STATE* m_pModuleState = nullptr; // the creator's
    AFX_THREADPROC m_pfnThreadProc = nullptr;
    LPVOID m_pThreadParams = nullptr;

    // The thread's own entry; runs on the new thread.
    DWORD ThreadMain();

protected:
    // Runs a thread message through the thread's message map.
    BOOL DispatchThreadMessageEx(MSG* msg);
    int m_nPriority = THREAD_PRIORITY_NORMAL;

    DECLARE_MESSAGE_MAP()

private:
    POINT m_lastMouse{-1, -1};
    UINT m_lastMouseMessage = 0;
};

CWinThread* AfxBeginThread(AFX_THREADPROC procedure, LPVOID parameter, int priority = THREAD_PRIORITY_NORMAL,
                           UINT stackSize = 0, DWORD flags = 0, LPSECURITY_ATTRIBUTES security = nullptr);
// A user-interface thread of a dynamically creatable CWinThread class.
CWinThread* AfxBeginThread(const CRuntimeClass* threadClass, int priority = THREAD_PRIORITY_NORMAL, UINT stackSize = 0,
                           DWORD flags = 0, LPSECURITY_ATTRIBUTES security = nullptr);
// The calling thread's framework object, null for a thread the framework did not start.
CWinThread* AfxGetThread();
CWnd* AfxGetMainWnd();
// One message of the calling thread's loop; FALSE on WM_QUIT.
BOOL AfxPumpMessage();
// The framework's pre-translation of msg on the calling thread.
BOOL AfxPreTranslateMessage(MSG* msg);
void AfxPostQuitMessage(int exitCode);
